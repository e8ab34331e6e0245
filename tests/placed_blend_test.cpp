// The placed blend and the blend that keeps alpha, on whole images in memory: where a placed
// image goes, its bytes against the scalar reference (tests/support/placed_reference.h), and
// alpha blended as a second picture against the independent model of the blend.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "blend/pass/placed_blend.h"
#include "blend/pipeline/whole_images.h"
#include "model_blend.h"
#include "placed_reference.h"
#include "platform/pixel_memory.h"

namespace {

using fixture::AlphaPicture;
using fixture::Picture;
using varnelith::Gravity;
using varnelith::PlaceRequest;
using varnelith::WholeImage;

// Checks varnelith's in-memory image composing against models from the test fixtures, byte for
// byte. Seeded random pictures, some with an alpha plane, go through ToWhole into a stored image,
// ComposeImages combines two of these, and FromWhole brings the result back to top-down rows for
// comparison with the model. One test checks the placing arithmetic alone, two cover placed
// blends, and the last covers the unplaced blend, whose alpha is modelled by turning it into a
// grey picture. The generators have fixed seeds, so a run repeats the same sizes, places and
// ratios.
std::vector<std::uint8_t> RandomPlane(std::int32_t width, std::int32_t rows, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> plane(static_cast<std::size_t>(width) * rows);
    // The ends matter most: fully transparent and fully opaque pixels beside the others.
    for (std::uint8_t& a : plane) {
        const std::uint32_t r = rng() % 4;
        a = r == 0 ? 0 : r == 1 ? 255 : static_cast<std::uint8_t>(rng());
    }
    return plane;
}

// The picture (top-down) as a whole image, stored top-down or bottom-up.
WholeImage ToWhole(const AlphaPicture& picture, bool bottomUp) {
    WholeImage image;
    const std::int32_t width = picture.colour.width, rows = picture.colour.rows;
    image.colour.file.bfType = 0x4D42;
    image.colour.info.biSize = 40;
    image.colour.info.biWidth = width;
    // The sign of the height carries the row order: a negative one marks a top-down image.
    image.colour.info.biHeight = bottomUp ? rows : -rows;
    image.colour.info.biPlanes = 1;
    image.colour.info.biBitCount = 24;
    const std::int64_t stride = varnelith::RowStride(width);
    image.colour.pixels = varnelith::AllocatePixels(static_cast<std::size_t>(stride * rows));
    // The loop below copies only width * 3 bytes of each row, so this gives the padding up to the
    // stride a known value.
    std::memset(image.colour.pixels, 0, static_cast<std::size_t>(stride * rows));
    // A picture without alpha leaves image.alpha null, and that null is what the loop, and later
    // FromWhole, read as "no alpha".
    if (!picture.alpha.empty()) image.alpha = static_cast<std::uint8_t*>(std::malloc(picture.alpha.size()));
    for (std::int32_t r = 0; r < rows; ++r) {
        // Row r of the picture goes to stored row s: with 3 rows stored bottom-up, row 0 goes to 2
        // and row 2 to 0. The alpha plane follows the same order, but its rows are width bytes
        // apart with no padding.
        const std::int32_t s = bottomUp ? rows - 1 - r : r;
        std::memcpy(image.colour.pixels + s * stride, &picture.colour.bgr[static_cast<std::size_t>(r) * width * 3],
                    static_cast<std::size_t>(width) * 3);
        if (image.alpha != nullptr)
            std::memcpy(image.alpha + static_cast<std::size_t>(s) * width, &picture.alpha[static_cast<std::size_t>(r) * width],
                        static_cast<std::size_t>(width));
    }
    return image;
}

// A whole image back as a top-down picture.
AlphaPicture FromWhole(const WholeImage& image) {
    const std::int32_t width = image.colour.info.biWidth;
    // biHeight is negative for a top-down image, so the count comes from RowCount and the order
    // from IsTopDown, not from the raw field.
    const auto rows = static_cast<std::int32_t>(varnelith::RowCount(image.colour.info));
    const bool bottomUp = !varnelith::IsTopDown(image.colour.info);
    AlphaPicture picture{fixture::Filled(width, rows, 0), {}};
    // Alpha stays empty when the image has none, so comparing two pictures' alpha also compares
    // whether they have any.
    if (image.alpha != nullptr) picture.alpha.resize(static_cast<std::size_t>(width) * rows);
    const std::int64_t stride = varnelith::RowStride(width);
    for (std::int32_t r = 0; r < rows; ++r) {
        const std::int32_t s = bottomUp ? rows - 1 - r : r;
        std::memcpy(&picture.colour.bgr[static_cast<std::size_t>(r) * width * 3], image.colour.pixels + s * stride,
                    static_cast<std::size_t>(width) * 3);
        if (image.alpha != nullptr)
            std::memcpy(&picture.alpha[static_cast<std::size_t>(r) * width], image.alpha + static_cast<std::size_t>(s) * width,
                        static_cast<std::size_t>(width));
    }
    return picture;
}

TEST(PlaceImage, GravityAndOffsetsPutTheCornerWhereImageMagickWould) {
    // A 30 x 20 image on a 100 x 50 one.
    struct Case {
        // The first member says whether a gravity applies. Without one, a negative offset counts
        // back from the base's far edge: -10 gives 100 - 30 - 10 = 60 across and 50 - 20 - 10 = 20
        // down. With one, offsets start from that gravity's own edge or centre: kCenter with 3, -4
        // gives 35 + 3 = 38 and 15 - 4 = 11, and kSouth with 2 moves up from 30 to 28.
        PlaceRequest request;
        std::int64_t left, top;
    } cases[] = {
        {{false, Gravity::kNorthWest, 0, 0}, 0, 0},
        {{false, Gravity::kNorthWest, 7, 3}, 7, 3},
        {{false, Gravity::kNorthWest, -10, -10}, 60, 20},   // bottom-right corner 10 in from the base's
        {{false, Gravity::kNorthWest, -1, 4}, 69, 4},
        {{false, Gravity::kNorthWest, 200, 0}, 200, 0},     // wholly outside
        {{false, Gravity::kNorthWest, 0, 0, true, true}, 70, 30},   // "-0,-0": the bottom-right corner
        {{false, Gravity::kNorthWest, 0, 5, true, false}, 70, 5},
        {{true, Gravity::kSouthEast, 0, 0, true, true}, 70, 30},    // a gravity's edges are its own
        {{true, Gravity::kNorthWest, 5, 6}, 5, 6},
        {{true, Gravity::kNorth, 0, 0}, 35, 0},
        {{true, Gravity::kNorthEast, 5, 6}, 65, 6},
        {{true, Gravity::kWest, 0, 0}, 0, 15},
        {{true, Gravity::kCenter, 0, 0}, 35, 15},
        {{true, Gravity::kCenter, 3, -4}, 38, 11},
        {{true, Gravity::kEast, 10, 0}, 60, 15},
        {{true, Gravity::kSouthWest, 0, 0}, 0, 30},
        {{true, Gravity::kSouth, 0, 2}, 35, 28},
        {{true, Gravity::kSouthEast, 10, 10}, 60, 20},
        {{true, Gravity::kSouthEast, -5, -5}, 75, 35},      // outward: partly outside
    };
    for (const Case& c : cases) {
        const varnelith::Placement at = varnelith::PlaceImage(100, 50, 30, 20, c.request);
        EXPECT_EQ(at.left, c.left) << static_cast<int>(c.request.gravity) << " " << c.request.x;
        EXPECT_EQ(at.top, c.top) << static_cast<int>(c.request.gravity) << " " << c.request.y;
    }
    // The centre of a larger placed image rounds down: (4 - 7) / 2 is -2.
    EXPECT_EQ(varnelith::PlaceImage(4, 4, 7, 7, {true, Gravity::kCenter, 0, 0}).left, -2);
}

TEST(PlacedBlend, MatchesTheScalarReferenceWhereverThePlacedImageFalls) {
    std::mt19937 rng(7);
    struct Place {
        std::int64_t left, top;
    };
    // Each ratio runs 24 rounds of seven places, with and without keepAlpha: 1680 compositions in
    // all.
    for (const float ratio : {0.0f, 1.0f, 0.8f, 0.3f, 0.5f}) {
        for (int round = 0; round < 24; ++round) {
            const auto W = static_cast<std::int32_t>(1 + rng() % 40), H = static_cast<std::int32_t>(1 + rng() % 30);
            // The placed image may be larger than the base in either direction, so W - w and H - h
            // below can be negative.
            const auto w = static_cast<std::int32_t>(1 + rng() % 50), h = static_cast<std::int32_t>(1 + rng() % 35);
            // In order: the top-left corner, the bottom-right corner, hanging over the top left,
            // hanging over the bottom right, a random place, and two that just miss, one touching
            // the right edge and one the top edge.
            const Place places[] = {{0, 0}, {W - w, H - h}, {-w / 2, -h / 2}, {W - w / 2, H - h / 2},
                                    {static_cast<std::int64_t>(rng() % (W + 1)), static_cast<std::int64_t>(rng() % (H + 1))},
                                    {W, 0}, {0, -h}};
            // Four rounds in a row go through all the pairings: only the second has alpha, both
            // have it, neither has it, only the first has it.
            const bool firstAlpha = round % 2 == 1, secondAlpha = round % 4 < 2;
            const AlphaPicture first{fixture::Random(W, H, rng()), firstAlpha ? RandomPlane(W, H, rng()) : std::vector<std::uint8_t>{}};
            const AlphaPicture second{fixture::Random(w, h, rng()), secondAlpha ? RandomPlane(w, h, rng()) : std::vector<std::uint8_t>{}};
            for (const Place& place : places) {
                for (const bool keepAlpha : {false, true}) {
                    // The periods 3 and 5 mix the stored row orders: round 0 has both bottom-up,
                    // round 3 only the first, round 5 only the second, round 1 neither. The model
                    // sees top-down pictures, so the stored order must not change a pixel.
                    const WholeImage a = ToWhole(first, round % 3 == 0), b = ToWhole(second, round % 5 == 0);
                    WholeImage out;
                    bool covered = false;
                    // North-west gravity: the offsets from the top-left corner, negative ones too.
                    const varnelith::ComposeRequest asked{true, {true, Gravity::kNorthWest, place.left, place.top}, keepAlpha};
                    ASSERT_TRUE(varnelith::ComposeImages(a, b, ratio, asked, &out, &covered));
                    // The two rectangles must share at least one pixel, and touching edges do not
                    // count. With W = 40 and w = 10, a left of 39 or -9 still overlaps, while 40
                    // or -10 does not.
                    const bool falls = place.left < W && place.left + w > 0 && place.top < H && place.top + h > 0;
                    EXPECT_EQ(covered, falls);
                    // The comparison is made for places outside the base too: composing must
                    // succeed there and still match the model, with only covered turning false.
                    const AlphaPicture expected = fixture::ModelPlaced(first, second, ratio, place.left, place.top, keepAlpha);
                    const AlphaPicture got = FromWhole(out);
                    ASSERT_EQ(got.colour, expected.colour) << W << "x" << H << " " << w << "x" << h << " at " << place.left
                                                           << "," << place.top << " ratio " << ratio;
                    ASSERT_EQ(got.alpha, expected.alpha);
                    // The output keeps the row order of the first image, whatever the order of the
                    // second.
                    EXPECT_EQ(varnelith::IsTopDown(out.colour.info), varnelith::IsTopDown(a.colour.info));
                }
            }
        }
    }
}

TEST(PlacedBlend, AnOpaquePlacedImageGivesTheBlendsBytesAndATransparentOneTheFirsts) {
    std::mt19937 rng(11);
    for (const float ratio : {0.0f, 0.1f, 0.3f, 0.7f, 0.9f, 1.0f, 0.123456f}) {
        // A width of 33 makes 99 bytes of colour a row, which is no multiple of four, so the
        // stored rows carry padding.
        const Picture first = fixture::Random(33, 17, rng()), second = fixture::Random(33, 17, rng());
        // The same size, at the corner: exactly the blend of the two.
        const WholeImage a = ToWhole({first, {}}, true), b = ToWhole({second, std::vector<std::uint8_t>(33 * 17, 255)}, true);
        WholeImage out;
        bool covered = false;
        // Centring equal sizes gives an offset of (33 - 33) / 2 = 0 both ways, so the second image
        // covers the first exactly.
        ASSERT_TRUE(varnelith::ComposeImages(a, b, ratio, {true, {true, Gravity::kCenter, 0, 0}, false}, &out, &covered));
        EXPECT_EQ(FromWhole(out).colour, fixture::ModelBlend(first, second, ratio)) << ratio;
        // Fully transparent: the first, unchanged.
        const WholeImage clear = ToWhole({second, std::vector<std::uint8_t>(33 * 17, 0)}, false);
        // The same out is filled a second time, now from a top-down second image over a bottom-up
        // first one.
        ASSERT_TRUE(varnelith::ComposeImages(a, clear, ratio, {true, {true, Gravity::kCenter, 0, 0}, false}, &out, &covered));
        EXPECT_EQ(FromWhole(out).colour, first) << ratio;
    }
}

// Alpha as a plane of grey: a picture whose three channels are the alpha.
Picture GreyOf(const std::vector<std::uint8_t>& plane, std::int32_t width, std::int32_t rows) {
    return fixture::Painted(width, rows, [&](std::int32_t x, std::int32_t y, int) {
        // A missing plane reads as 255 throughout, so a picture without alpha enters the model as
        // fully opaque.
        return plane.empty() ? std::uint8_t{255} : plane[static_cast<std::size_t>(y) * width + x];
    });
}

TEST(AlphaBlend, AlphaIsBlendedAndResampledAsTheColoursAre) {
    std::mt19937 rng(3);
    struct Case {
        std::int32_t w1, h1, w2, h2;
        bool alpha1, alpha2;
    } cases[] = {
        {20, 10, 20, 10, true, true},    // equal sizes: no resampling
        {31, 17, 12, 40, true, false},   // the first is the base; the second, opaque, resampled
        {9, 30, 25, 7, false, true},     // the second is the base
        {1, 1, 5, 3, true, true},
        {64, 3, 3, 64, true, true},
    };
    for (const Case& c : cases) {
        for (const float ratio : {0.0f, 1.0f, 0.25f, 0.6f}) {
            // Each case gives alpha to at least one picture. Keep that in new cases: GreyOf would
            // show an output without alpha as all 255 instead of as missing.
            const AlphaPicture first{fixture::Random(c.w1, c.h1, rng()), c.alpha1 ? RandomPlane(c.w1, c.h1, rng()) : std::vector<std::uint8_t>{}};
            const AlphaPicture second{fixture::Random(c.w2, c.h2, rng()), c.alpha2 ? RandomPlane(c.w2, c.h2, rng()) : std::vector<std::uint8_t>{}};
            // Bottom-up, as the model takes both pictures in one row order.
            const WholeImage a = ToWhole(first, true), b = ToWhole(second, true);
            WholeImage out;
            bool covered = false;
            // The first false asks for the plain blend of two whole pictures, so the placement
            // stays empty; the last true keeps alpha.
            ASSERT_TRUE(varnelith::ComposeImages(a, b, ratio, {false, {}, true}, &out, &covered));
            // FromWhole gives top-down rows; the model works in stored (bottom-up) order.
            const AlphaPicture got = FromWhole(out);
            // The row order matters to the model once sizes differ and one picture is resampled,
            // so inputs and result are all flipped to the stored order before they are compared.
            const Picture colours = fixture::Flipped(got.colour);
            EXPECT_EQ(colours, fixture::ModelBlend(fixture::Flipped(first.colour), fixture::Flipped(second.colour), ratio));
            // The expected alpha comes from the same model as the colours, run on the grey
            // pictures, so alpha must be resampled and rounded just as a colour channel is.
            const Picture alphaModel = fixture::ModelBlend(fixture::Flipped(GreyOf(first.alpha, c.w1, c.h1)),
                                                           fixture::Flipped(GreyOf(second.alpha, c.w2, c.h2)), ratio);
            const Picture alphaGot = fixture::Flipped(GreyOf(got.alpha, alphaModel.width, alphaModel.rows));
            EXPECT_EQ(alphaGot, alphaModel) << c.w1 << "x" << c.h1 << " " << c.w2 << "x" << c.h2 << " ratio " << ratio;
            // Without keepAlpha, the colours alone.
            ASSERT_TRUE(varnelith::ComposeImages(a, b, ratio, {false, {}, false}, &out, &covered));
            // The call before left alpha in this same out, so this also shows that a new result
            // does not keep the old plane.
            EXPECT_EQ(out.alpha, nullptr);
        }
    }
}

}  // namespace
