// The bilinear sampler: separable interpolation with each column value cut to a byte.
#include <gtest/gtest.h>

#include <random>

#include "bitmap/bitmap.h"
#include "bmp_fixture.h"
#include "model_blend.h"
#include "pass_reference.h"

namespace {

using fixture::Picture;

// The picture's padded pixel array, as the library holds it.
std::vector<std::uint8_t> ArrayOf(const Picture& p) {
    const std::vector<std::uint8_t> file = fixture::EncodeBmp(p, {.padding = 0});
    // The 14-byte file header and the 40-byte info header come to 54 bytes; the pixel array starts
    // right after them.
    return {file.begin() + 54, file.end()};
}

struct SampleCase {
    const char* name;
    // Column and row in pixels. A whole number falls on the pixel itself, with no half-pixel
    // offset: (2, 1) reads channel1[1][2], which is 200.
    float x, y;
    std::uint32_t expected;
};

TEST(SampleBilinear, InterpolatesAsTheFormulaSays) {
    // Channel 1 of a 4 x 3 picture; the other channels hold 255 and must not leak in.
    const std::uint8_t channel1[3][4] = {{10, 30, 0, 90}, {55, 1, 200, 0}, {0, 1, 0, 1}};
    const Picture p = fixture::Painted(4, 3, [&](int x, int y, int c) {
        return c == 1 ? channel1[y][x] : std::uint8_t{255};
    });
    // Four pixels of three bytes make 12 bytes a row, already a multiple of 4, so these rows carry
    // no padding; the random widths below cover padded rows.
    const std::vector<std::uint8_t> pixels = ArrayOf(p);
    const SampleCase cases[] = {
        {"a whole position reads that byte", 2.0f, 1.0f, 200},
        {"halfway between 10 and 30", 0.5f, 0.0f, 20},
        {"a quarter of the way from 0 to 200", 2.0f, 0.25f, 50},
        {"past the last column: that column alone", 3.5f, 0.0f, 90},
        {"past the last row: that row alone", 1.0f, 2.5f, 1},
        {"0.75 is truncated, not rounded", 3.0f, 1.75f, 0},
        // Columns 32.5 and 15.5 are cut to 32 and 15 before they are mixed: 23, not 24.
        {"each column is cut to a byte first", 0.5f, 0.5f, 23},
    };
    for (const SampleCase& c : cases)
        EXPECT_EQ(varnelith::SampleBilinear(pixels.data(), c.x, c.y, 4, 3, 1), c.expected)
            << c.name;
}

TEST(SampleBilinear, MatchesTheModelEverywhereInsideThePicture) {
    std::mt19937 generator(42);
    for (int round = 0; round < 200; ++round) {
        // From one column and one row up, so that pictures with no neighbour to mix with occur
        // too, as do row paddings of 0 to 3 bytes.
        const auto W = static_cast<std::int32_t>(1 + generator() % 37);
        const auto H = static_cast<std::int32_t>(1 + generator() % 23);
        const Picture p = fixture::Random(W, H, generator());
        const std::vector<std::uint8_t> pixels = ArrayOf(p);
        std::uniform_real_distribution<float> xs(0.0f, static_cast<float>(W));
        std::uniform_real_distribution<float> ys(0.0f, static_cast<float>(H));
        for (int k = 0; k < 50; ++k) {
            // Rounding can make the float distribution return its upper bound, so x is held to the
            // largest float below W. Positions between W - 1 and W remain, where the last column
            // stands alone.
            const float x = std::min(xs(generator), std::nextafter(float(W), 0.0f));
            const float y = std::min(ys(generator), std::nextafter(float(H), 0.0f));
            const int c = static_cast<int>(generator() % 3);
            ASSERT_EQ(varnelith::SampleBilinear(pixels.data(), x, y, W, H, c),
                      fixture::ModelSample(p, x, y, c))
                << W << "x" << H << " at " << x << ", " << y << " channel " << c;
        }
    }
}

TEST(SampleBilinear, NeverLeavesTheArrayAtPositionsOutsideThePicture) {
    const Picture p = fixture::Random(3, 2, 7);
    const std::vector<std::uint8_t> pixels = ArrayOf(p);
    // Clamped to the nearest edge pixel.
    EXPECT_EQ(varnelith::SampleBilinear(pixels.data(), -4.0f, -1.0f, 3, 2, 0), p.At(0, 0, 0));
    // The first position outside on both axes: the columns end at 2 and the rows at 1.
    EXPECT_EQ(varnelith::SampleBilinear(pixels.data(), 3.0f, 2.0f, 3, 2, 2), p.At(2, 1, 2));
    // 1e9 fits a 32-bit integer but three bytes per column times that does not, so the position
    // has to be clamped before it becomes an offset.
    EXPECT_EQ(varnelith::SampleBilinear(pixels.data(), 1e9f, 1e9f, 3, 2, 1), p.At(2, 1, 1));
}

}  // namespace
