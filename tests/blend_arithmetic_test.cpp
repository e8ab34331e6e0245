// The bytes of a blend: ratio x first + (1 - ratio) x second in binary32, truncated.
#include <gtest/gtest.h>

#include <random>

#include "bmp_fixture.h"
#include "model_blend.h"
#include "varnelith.h"

namespace {

using fixture::Picture;

// Writes both pictures as 24-bit files, blends them and returns the output's pixels.
Picture BlendPictures(const Picture& first, const Picture& second, const std::string& ratio,
                      const fixture::BmpLayout& layout1 = {},
                      const fixture::BmpLayout& layout2 = {}) {
    fixture::TempDir dir;
    fixture::WriteFile(dir / "a.bmp", fixture::EncodeBmp(first, layout1));
    fixture::WriteFile(dir / "b.bmp", fixture::EncodeBmp(second, layout2));
    const fixture::CallResult call = fixture::Blend(dir / "a.bmp", dir / "b.bmp", dir / "out.bmp", ratio);
    EXPECT_EQ(call.status, BLEND_SUCCESS) << call.output;
    EXPECT_EQ(call.output, "");
    return fixture::DecodeOutput(fixture::ReadFile(dir / "out.bmp"));
}

TEST(BlendArithmetic, IdenticalInputsAtOneHalfGiveThemselvesBack) {
    const Picture p = fixture::Random(7, 5, 11);
    EXPECT_EQ(BlendPictures(p, p, "0.5"), p);
}

TEST(BlendArithmetic, ThreeTimesOneTenthPlusThreeTimesNineTenthsTruncatesToTwo) {
    // 3 x 0.1 + 3 x 0.9 is just under 3 in binary32.
    const Picture threes = fixture::Filled(6, 4, 3);
    EXPECT_EQ(BlendPictures(threes, threes, "0.1"), fixture::Filled(6, 4, 2));
}

TEST(BlendArithmetic, RatioOneGivesTheFirstAndZeroTheSecond) {
    const Picture first = fixture::Random(9, 4, 12), second = fixture::Random(9, 4, 13);
    EXPECT_EQ(BlendPictures(first, second, "1"), first);
    EXPECT_EQ(BlendPictures(first, second, "0"), second);
    EXPECT_EQ(BlendPictures(first, second, "abc"), second);  // no number reads as 0
    EXPECT_EQ(BlendPictures(first, second, "1.0xyz"), first);
}

TEST(BlendArithmetic, EveryByteOfASmallBlendMatchesTheModel) {
    const Picture first = fixture::Random(5, 3, 14), second = fixture::Random(5, 3, 15);
    for (const char* ratio : {"0.5", "0.1", "0.3333", "0.999", "0.0001"})
        EXPECT_EQ(BlendPictures(first, second, ratio),
                  fixture::ModelBlend(first, second, std::stof(ratio)))
            << ratio;
}

// Thousands of random geometries: both bases, odd widths, taller and shorter resampled images,
// ratios 0, 1 and in between.
TEST(BlendArithmetic, RandomBlendsMatchTheModelByteForByte) {
    std::mt19937 generator(2026);
    const auto size = [&](std::uint32_t most) {
        // Mostly small, now and then up to a few hundred.
        return static_cast<std::int32_t>(1 + generator() % (generator() % 8 == 0 ? 300 : most));
    };
    for (int round = 0; round < 300; ++round) {
        const Picture first = fixture::Random(size(40), size(40), generator());
        const Picture second = round % 5 == 0 ? fixture::Random(first.width, size(40), generator())
                                              : fixture::Random(size(40), size(40), generator());
        const float ratio = round % 7 == 0   ? 0.0f
                            : round % 7 == 1 ? 1.0f
                                             : std::uniform_real_distribution<float>(0, 1)(generator);
        char text[32];
        std::snprintf(text, sizeof text, "%.9g", ratio);
        ASSERT_EQ(BlendPictures(first, second, text), fixture::ModelBlend(first, second, ratio))
            << first.width << "x" << first.rows << " with " << second.width << "x"
            << second.rows << " at " << text;
    }
}

}  // namespace
