// Which image is the base, how the other is resampled, and the header the output carries.
#include <gtest/gtest.h>

#include "bmp_fixture.h"
#include "model_blend.h"
#include "varnelith.h"

namespace {

using fixture::BmpLayout;
using fixture::Picture;

struct Blended {
    std::vector<std::uint8_t> first, second, output;
    Picture pixels;
};

Blended BlendFiles(std::vector<std::uint8_t> first, std::vector<std::uint8_t> second,
                   const std::string& ratio) {
    fixture::TempDir dir;
    fixture::WriteFile(dir / "a.bmp", first);
    fixture::WriteFile(dir / "b.bmp", second);
    const fixture::CallResult call = fixture::Blend(dir / "a.bmp", dir / "b.bmp", dir / "out.bmp", ratio);
    EXPECT_EQ(call.status, BLEND_SUCCESS) << call.output;
    Blended b{std::move(first), std::move(second), fixture::ReadFile(dir / "out.bmp"), {}};
    b.pixels = fixture::DecodeOutput(b.output);
    return b;
}

// The info header of the output is the base's, with biSize 40 and biSizeImage the pixel bytes.
void ExpectInfoHeaderOf(const std::vector<std::uint8_t>& output,
                        const std::vector<std::uint8_t>& base) {
    for (std::size_t offset : {18u, 22u, 26u, 28u, 30u, 38u, 42u, 46u, 50u})
        EXPECT_EQ(fixture::Field32(output, offset) & (offset == 26 || offset == 28 ? 0xFFFF : ~0u),
                  fixture::Field32(base, offset) & (offset == 26 || offset == 28 ? 0xFFFF : ~0u))
            << "info header field at " << offset;
}

TEST(BlendGeometry, EqualWidthsMakeTheSecondTheBase) {
    const Picture first = fixture::Random(8, 3, 21), second = fixture::Random(8, 5, 22);
    std::vector<std::uint8_t> secondFile = fixture::EncodeBmp(second);
    fixture::SetField32(secondFile, 38, 1234);  // a resolution of the second's own
    const Blended b = BlendFiles(fixture::EncodeBmp(first), secondFile, "0.3");
    EXPECT_EQ(b.pixels.width, 8);
    EXPECT_EQ(b.pixels.rows, 5);
    ExpectInfoHeaderOf(b.output, b.second);
    EXPECT_EQ(b.pixels, fixture::ModelBlend(first, second, 0.3f));
}

TEST(BlendGeometry, TheWiderSecondIsTheBaseAndTheFirstIsReadAtScaledPositions) {
    // 50 x 100 with 100 x 50: the first is read at x / 2 and 2 y.
    const Picture first = fixture::Random(50, 100, 23), second = fixture::Random(100, 50, 24);
    const Blended b = BlendFiles(fixture::EncodeBmp(first), fixture::EncodeBmp(second), "0.5");
    EXPECT_EQ(b.pixels.width, 100);
    EXPECT_EQ(b.pixels.rows, 50);
    ExpectInfoHeaderOf(b.output, b.second);
    EXPECT_EQ(b.pixels, fixture::ModelBlend(first, second, 0.5f));
    // Pixel (2, 3) of the output mixes pixel (1, 6) of the first, a whole position.
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(b.pixels.At(2, 3, c), static_cast<std::uint8_t>(static_cast<std::uint32_t>(
                                            first.At(1, 6, c) * 0.5f + second.At(2, 3, c) * 0.5f)));
}

TEST(BlendGeometry, ANarrowerSecondMakesTheFirstTheBaseStillWeightedByTheRatio) {
    const Picture first = fixture::Random(31, 9, 25), second = fixture::Random(12, 20, 26);
    const Blended b = BlendFiles(fixture::EncodeBmp(first), fixture::EncodeBmp(second), "1");
    EXPECT_EQ(b.pixels.width, 31);
    EXPECT_EQ(b.pixels.rows, 9);
    ExpectInfoHeaderOf(b.output, b.first);
    EXPECT_EQ(b.pixels, first);  // ratio 1: the first image alone
    EXPECT_EQ(BlendFiles(b.first, b.second, "0.2").pixels, fixture::ModelBlend(first, second, 0.2f));
}

TEST(BlendGeometry, TheOutputCarriesTheBasesFileHeaderWithItsOwnSizes) {
    const Picture first = fixture::Random(4, 4, 27), second = fixture::Random(6, 2, 28);
    std::vector<std::uint8_t> secondFile = fixture::EncodeBmp(second, {.infoSize = 124, .gap = 20});
    secondFile[0] = 'Z';
    fixture::SetField16(secondFile, 6, 0xBEEF);
    fixture::SetField32(secondFile, 2, 1);  // a wrong bfSize is not carried over
    const Blended b = BlendFiles(fixture::EncodeBmp(first), secondFile, "0.5");
    EXPECT_EQ(b.output[0], 'B');
    EXPECT_EQ(b.output[1], 'M');
    EXPECT_EQ(fixture::Field32(b.output, 2), b.output.size());
    EXPECT_EQ(fixture::Field16(b.output, 6), 0xBEEF);
    EXPECT_EQ(fixture::Field32(b.output, 10), 54u);
    EXPECT_EQ(fixture::Field32(b.output, 14), 40u);
    EXPECT_EQ(b.output.size(), 54u + 20 * 2);
}

TEST(BlendGeometry, LongerHeadersColourTablesAndBiSizeImageZeroBlendLikeThePlainForm) {
    const Picture first = fixture::Random(13, 7, 29), second = fixture::Random(10, 11, 30);
    const Blended plain = BlendFiles(fixture::EncodeBmp(first), fixture::EncodeBmp(second), "0.4");
    const BmpLayout layouts[] = {
        {.infoSize = 124},                  // as ImageMagick writes: pixels at byte 138
        {.infoSize = 108, .gap = 1024},     // a colour table before the pixels
        {.infoSize = 56, .gap = 16},
        {.infoSize = 64},
        {.sizeImage = 0},                   // allowed for uncompressed files
        {.sizeImage = 3},                   // smaller than the pixels: the geometry wins
    };
    for (const BmpLayout& layout : layouts) {
        const Blended b = BlendFiles(fixture::EncodeBmp(first, layout), fixture::EncodeBmp(second, layout), "0.4");
        EXPECT_EQ(b.output, plain.output) << layout.infoSize << " " << layout.gap << " " << layout.sizeImage;
    }
}

TEST(BlendGeometry, TheSamePicturesBlendAlikeWhicheverRowOrderEachFileStores) {
    // Pictures with their rows counted from the bottom; a top-down file stores them reversed.
    // The narrower one is resampled vertically too (6 onto 8 rows, 41 onto 23), where a grid
    // counted from the top would give other rows.
    struct Pair {
        Picture first, second;
    };
    const Pair pairs[] = {{fixture::Random(9, 6, 31), fixture::Random(14, 8, 32)},
                          {fixture::Random(37, 23, 35), fixture::Random(19, 41, 36)}};
    for (const Pair& pair : pairs) {
        const Picture expected = fixture::ModelBlend(pair.first, pair.second, 0.6f);
        for (const bool firstTopDown : {false, true})
            for (const bool secondTopDown : {false, true}) {
                const auto encode = [](const Picture& picture, bool topDown) {
                    return topDown ? fixture::EncodeBmp(fixture::Flipped(picture), {.topDown = true})
                                   : fixture::EncodeBmp(picture);
                };
                const Blended b = BlendFiles(encode(pair.first, firstTopDown), encode(pair.second, secondTopDown), "0.6");
                // The output keeps the base's row order.
                const bool baseTopDown = pair.second.width > pair.first.width ? secondTopDown : firstTopDown;
                const auto height = static_cast<std::int32_t>(fixture::Field32(b.output, 22));
                EXPECT_EQ(height, baseTopDown ? -b.pixels.rows : b.pixels.rows);
                EXPECT_EQ(baseTopDown ? fixture::Flipped(b.pixels) : b.pixels, expected)
                    << pair.first.width << "x" << pair.first.rows << (firstTopDown ? " top-down" : " bottom-up")
                    << " with " << pair.second.width << "x" << pair.second.rows
                    << (secondTopDown ? " top-down" : " bottom-up");
            }
    }
}

TEST(BlendGeometry, ImagesOverSixteenMebibytesKeepEveryByteInPlace) {
    // 2999 x 1999 pixels: 17,991,000 bytes, where binary32 offsets would round.
    const Picture big = fixture::Random(2999, 1999, 33);
    Blended b = BlendFiles(fixture::EncodeBmp(big), fixture::EncodeBmp(big), "0.5");
    EXPECT_TRUE(b.pixels == big);

    const Picture small = fixture::Random(1001, 2500, 34);
    b = BlendFiles(fixture::EncodeBmp(small), fixture::EncodeBmp(big), "0.7");
    EXPECT_TRUE(b.pixels == fixture::ModelBlend(small, big, 0.7f));
}

}  // namespace
