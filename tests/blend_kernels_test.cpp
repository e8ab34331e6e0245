// Every fast path of the blend pass, on every instruction set this processor has, against the
// reference pass: identical bytes on thousands of random geometries.
#include <gtest/gtest.h>

#include <random>

#include "blend/blend_pass.h"
#include "bmp_fixture.h"

namespace {

using namespace varnelith;

struct Image {
    BitmapImage bitmap;
    std::vector<std::uint8_t> pixels;
};

Image Make(std::int32_t width, std::int32_t rows, std::mt19937& generator) {
    Image image{};
    image.bitmap.info.biWidth = width;
    image.bitmap.info.biHeight = rows;
    image.pixels.resize(static_cast<std::size_t>(PixelArrayBytes(image.bitmap.info)));
    for (auto& b : image.pixels) b = static_cast<std::uint8_t>(generator());
    // Now and then long runs of extremes, where truncation and clamping are most tested.
    if (generator() % 4 == 0)
        for (std::size_t k = 0; k < image.pixels.size(); ++k) image.pixels[k] = (k / 7) % 2 ? 255 : 0;
    image.bitmap.pixels = image.pixels.data();
    return image;
}

std::string Describe(const Image& base, const Image& other, bool firstIsBase, float ratio) {
    return std::to_string(base.bitmap.info.biWidth) + "x" + std::to_string(base.bitmap.info.biHeight) +
           " base with " + std::to_string(other.bitmap.info.biWidth) + "x" +
           std::to_string(other.bitmap.info.biHeight) + (firstIsBase ? ", first is base" : "") +
           ", ratio " + std::to_string(ratio);
}

TEST(BlendKernels, EveryInstructionSetGivesTheReferenceBytes) {
    int count = 0;
    const BlendKernels* const* kernels = AvailableKernels(&count);
    ASSERT_GE(count, 1);
    std::mt19937 generator(7);
    const auto size = [&](std::uint32_t most) {
        return static_cast<std::int32_t>(1 + generator() % (generator() % 6 == 0 ? 300 : most));
    };
    for (int round = 0; round < 3000; ++round) {
        const std::int32_t W = size(60);
        // Equal widths (with equal and other heights) and narrower resampled images.
        const int shape = round % 4;
        const std::int32_t w = shape == 3 ? W : static_cast<std::int32_t>(1 + generator() % W);
        const std::int32_t H = size(40);
        const std::int32_t h = shape == 0 ? H : size(40);
        const Image base = Make(W, H, generator), other = Make(w, h, generator);
        const bool firstIsBase = w < W && generator() % 2 == 0;
        const float ratio = round % 5 == 0   ? 0.0f
                            : round % 5 == 1 ? 1.0f
                                             : std::uniform_real_distribution<float>(0, 1)(generator);
        std::vector<std::uint8_t> expected(base.pixels.size(), 0);
        BlendPassReference(base.bitmap, other.bitmap, firstIsBase, ratio, expected.data());
        for (int k = 0; k < count; ++k) {
            std::vector<std::uint8_t> got(base.pixels.size(), 0);
            BlendPassWith(*kernels[k], base.bitmap, other.bitmap, firstIsBase, ratio, got.data());
            ASSERT_EQ(got, expected) << kernels[k]->name << ": " << Describe(base, other, firstIsBase, ratio);
        }
    }
}

TEST(BlendKernels, StripsMeetExactlyOnWideImages) {
    // Wider than several strips, with a source a little narrower and one much narrower.
    int count = 0;
    const BlendKernels* const* kernels = AvailableKernels(&count);
    std::mt19937 generator(8);
    for (std::int32_t w : {1, 2, 3, 127, 128, 129, 500, 1023}) {
        const Image base = Make(1024, 5, generator), other = Make(w, 9, generator);
        std::vector<std::uint8_t> expected(base.pixels.size(), 0);
        BlendPassReference(base.bitmap, other.bitmap, false, 0.37f, expected.data());
        for (int k = 0; k < count; ++k) {
            std::vector<std::uint8_t> got(base.pixels.size(), 0);
            BlendPassWith(*kernels[k], base.bitmap, other.bitmap, false, 0.37f, got.data());
            ASSERT_EQ(got, expected) << kernels[k]->name << " with width " << w;
        }
    }
}

TEST(BlendKernels, RowsPastTwoToTheTwentyFourGiveTheReferenceBytes) {
    // Row numbers there are no longer whole in binary32; both passes round them alike.
    int count = 0;
    const BlendKernels* const* kernels = AvailableKernels(&count);
    std::mt19937 generator(9);
    const Image base = Make(1, (1 << 24) + 3, generator), other = Make(1, 7, generator);
    std::vector<std::uint8_t> expected(base.pixels.size(), 0);
    BlendPassReference(base.bitmap, other.bitmap, false, 0.61f, expected.data());
    std::vector<std::uint8_t> got(base.pixels.size(), 0);
    BlendPassWith(*kernels[count - 1], base.bitmap, other.bitmap, false, 0.61f, got.data());
    EXPECT_TRUE(got == expected) << kernels[count - 1]->name;
}

}  // namespace
