/*
 * Blends two whole bitmaps in two ways, from the same images, order flag and ratio, into a buffer
 * the caller provides. BlendPassReference goes over the base one colour byte at a time, asks
 * SampleBilinear for the matching value of the resampled image and writes the mix. BlendPassWith
 * instead describes the images as a shape and three row callbacks, and hands the full range of
 * rows and columns to BlendRowsWith.
 */
#include "pass_reference.h"

#include "blend/pass/blend_pass.h"
#include "resample/bilinear.h"

namespace varnelith {

// Each channel's four neighbours in binary32, then two interpolations through the pass's
// own axis steps.
std::uint32_t SampleBilinear(const std::uint8_t* pixels, float x, float y, std::int32_t W,
                             std::int64_t H, int c) {
    const AxisSample ax = SampleAxis(x, W);
    const AxisSample ay = SampleAxis(y, H);
    const float p00 = FetchChannel(pixels, ax.i0, ay.i0, W, c);
    const float p10 = FetchChannel(pixels, ax.i1, ay.i0, W, c);
    const float p01 = FetchChannel(pixels, ax.i0, ay.i1, W, c);
    const float p11 = FetchChannel(pixels, ax.i1, ay.i1, W, c);

    // Vertically in each column, each column value cut back to a byte; then horizontally.
    const float s1 = p10 * ay.g + p11 * ay.f;
    // With both weights of each axis at 0.5, columns of 10 and 13 and of 10 and 11 give 11.5 and
    // 10.5, cut to 11 and 10, so the result is 10; without these cuts it would be 11.
    const float m1 = static_cast<float>(static_cast<std::uint32_t>(s1) & 0xFFu);
    const float s0 = p00 * ay.g + p01 * ay.f;
    const float m0 = static_cast<float>(static_cast<std::uint32_t>(s0) & 0xFFu);
    return static_cast<std::uint32_t>(m1 * ax.f + m0 * ax.g);
}

namespace {

// Rows of whole images by their stored index, which the pass takes for its row numbers.
struct WholeImages {
    const BitmapImage* base;
    const BitmapImage* resampled;
    std::uint8_t* out;
};

const std::uint8_t* WholeBaseRow(const void* context, std::int64_t y) {
    const auto* images = static_cast<const WholeImages*>(context);
    return images->base->pixels + y * RowStride(images->base->info.biWidth);
}

const std::uint8_t* WholeResampledRow(const void* context, std::int64_t row) {
    const auto* images = static_cast<const WholeImages*>(context);
    return images->resampled->pixels + row * RowStride(images->resampled->info.biWidth);
}

// The output has the base's width, so its rows step by the base's stride.
std::uint8_t* WholeOutRow(const void* context, std::int64_t y) {
    const auto* images = static_cast<const WholeImages*>(context);
    return images->out + y * RowStride(images->base->info.biWidth);
}

}  // namespace

void BlendPassReference(const BitmapImage& base, const BitmapImage& resampled, bool firstIsBase,
                        float ratio, std::uint8_t* out) {
    const std::int32_t W = base.info.biWidth;
    const std::int64_t H = RowCount(base.info);
    const std::int32_t w = resampled.info.biWidth;
    const std::int64_t h = RowCount(resampled.info);
    const float g = 1.0f - ratio;
    // Each scale is rounded to binary32 once and then multiplied by the index; another order of
    // operations could round differently and change a byte.
    const float scaleX = static_cast<float>(w) / static_cast<float>(W);
    const float scaleY = static_cast<float>(h) / static_cast<float>(H);

    for (std::int64_t i = 0; i < H; ++i) {
        const float ys = scaleY * static_cast<float>(i);
        for (std::int64_t j = 0; j < W; ++j) {
            const float xs = scaleX * static_cast<float>(j);
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t b = FetchChannel(base.pixels, j, i, W, c);
                const std::uint32_t r =
                    SampleBilinear(resampled.pixels, xs, ys, w, h, c) & 0xFFu;
                // ratio weighs whichever image is first: at 0.25, b = 200 and r = 100 mix to 125
                // when the base is first and to 175 when it is second.
                const float first = static_cast<float>(firstIsBase ? b : r);
                const float second = static_cast<float>(firstIsBase ? r : b);
                const float mix = first * ratio + second * g;
                out[PixelOffset(j, i, W, c)] =
                    static_cast<std::uint8_t>(static_cast<std::uint32_t>(mix));
            }
        }
    }
}

void BlendPassWith(const BlendKernels& kernels, const BitmapImage& base, const BitmapImage& resampled,
                   bool firstIsBase, float ratio, std::uint8_t* out) {
    const PassShape shape = ShapeOf(base.info, resampled.info, firstIsBase, ratio);
    const WholeImages images{&base, &resampled, out};
    // rows holds only a pointer to images, so images must outlive the call below.
    const PassRows rows{WholeBaseRow, WholeResampledRow, WholeOutRow, &images};
    BlendRowsWith(kernels, shape, rows, 0, shape.H, 0, shape.W);
}

}  // namespace varnelith
