// The fast blend pass. It gives exactly the bytes of BlendPassReference: every position and
// weight is worked out with the sampler's own binary32 steps, only once for what is constant
// along a row (the two source rows and their weights) or down a column (the two source
// columns and their weights), and the kernels do the multiplications, sums and truncations
// of many bytes at a time.
//
// With equal widths every sample sits on a whole column, so the resampled byte is the
// vertical interpolation of two rows (with equal heights, the byte itself). Otherwise the
// output is done in strips of kStripColumns columns: for each row the column values of the
// source rows under the strip are interpolated vertically once, then each output byte
// interpolates two of them horizontally.
#include "blend_pass.h"

#include "../resample/bilinear.h"

namespace varnelith {
namespace {

constexpr std::int64_t kStripColumns = 128;
constexpr std::int64_t kStripLanes = 3 * kStripColumns;
// Source columns under one strip: at most the strip's width (the source is no wider), plus
// the neighbours on each side.
constexpr std::int64_t kColumnLanes = 3 * (kStripColumns + 3);
// Beyond this width, binary32 column numbers are no longer whole, and columns would no longer
// map onto the source as the kernels expect; the reference handles it. Rows have no such
// limit: their numbers go through the same binary32 steps here as there.
constexpr std::int64_t kExactColumns = std::int64_t{1} << 24;

struct SourceRows {
    const std::uint8_t* r0;
    const std::uint8_t* r1;
    float fy, gy;
};

SourceRows RowsFor(const BitmapImage& image, float scaleY, std::int64_t i) {
    const std::int64_t h = RowCount(image.info);
    const std::int64_t stride = RowStride(image.info.biWidth);
    const AxisSample ay = SampleAxis(scaleY * static_cast<float>(i), h);
    return {image.pixels + ay.i0 * stride, image.pixels + ay.i1 * stride, ay.f, ay.g};
}

}  // namespace

void BlendPassWith(const BlendKernels& kernels, const BitmapImage& base,
                   const BitmapImage& resampled, bool firstIsBase, float ratio, std::uint8_t* out) {
    const std::int32_t W = base.info.biWidth;
    const std::int64_t H = RowCount(base.info);
    const std::int32_t w = resampled.info.biWidth;
    const std::int64_t h = RowCount(resampled.info);
    if (W >= kExactColumns) {
        BlendPassReference(base, resampled, firstIsBase, ratio, out);
        return;
    }
    const MixWeights mix{ratio, 1.0f - ratio, firstIsBase};
    const float scaleX = static_cast<float>(w) / static_cast<float>(W);
    const float scaleY = static_cast<float>(h) / static_cast<float>(H);
    const std::int64_t stride = RowStride(W);

    if (w == W) {
        for (std::int64_t i = 0; i < H; ++i) {
            const SourceRows rows = RowsFor(resampled, scaleY, i);
            kernels.mixRow(base.pixels + i * stride, rows.r0, rows.r1, rows.gy, rows.fy,
                           static_cast<std::size_t>(3 * W), mix, out + i * stride);
        }
        return;
    }

    // Aligned for the kernels' loads (which also work unaligned, where a system cannot align).
    alignas(64) std::int32_t at0[kStripLanes], at1[kStripLanes];
    alignas(64) float fx[kStripLanes], gx[kStripLanes];
    alignas(64) float column[kColumnLanes + kColumnSlack] = {};
    for (std::int64_t j0 = 0; j0 < W; j0 += kStripColumns) {
        const std::int64_t columns = W - j0 < kStripColumns ? W - j0 : kStripColumns;
        // The source columns under the strip start at the first one's floor.
        const std::int64_t first = SampleAxis(scaleX * static_cast<float>(j0), w).i0;
        std::int64_t last = first;
        for (std::int64_t j = 0; j < columns; ++j) {
            const AxisSample ax = SampleAxis(scaleX * static_cast<float>(j0 + j), w);
            last = ax.i1 > last ? ax.i1 : last;
            for (int c = 0; c < 3; ++c) {
                const std::int64_t k = 3 * j + c;
                at0[k] = static_cast<std::int32_t>(3 * (ax.i0 - first) + c);
                at1[k] = static_cast<std::int32_t>(3 * (ax.i1 - first) + c);
                fx[k] = ax.f;
                gx[k] = ax.g;
            }
        }
        const auto sourceLanes = static_cast<std::size_t>(3 * (last - first + 1));
        const auto lanes = static_cast<std::size_t>(3 * columns);
        for (std::int64_t i = 0; i < H; ++i) {
            const SourceRows rows = RowsFor(resampled, scaleY, i);
            kernels.verticalRow(rows.r0 + 3 * first, rows.r1 + 3 * first, rows.gy, rows.fy,
                                sourceLanes, column);
            const std::int64_t at = i * stride + 3 * j0;
            kernels.horizontalMix(column, at0, at1, fx, gx, base.pixels + at, lanes, mix, out + at);
        }
    }
}

void BlendPass(const BitmapImage& base, const BitmapImage& resampled, bool firstIsBase,
               float ratio, std::uint8_t* out) {
    int count = 0;
    const BlendKernels* const* kernels = AvailableKernels(&count);
    BlendPassWith(*kernels[0], base, resampled, firstIsBase, ratio, out);
}

const BlendKernels* const* CompiledKernels(int* count) {
#if defined(__x86_64__) || defined(__i386__)
    static const BlendKernels* const kAll[] = {&avx512::kKernels, &avx2::kKernels,
                                               &baseline::kKernels};
    *count = 3;
#else
    static const BlendKernels* const kAll[] = {&baseline::kKernels};
    *count = 1;
#endif
    return kAll;
}

bool KernelsRunHere(const BlendKernels& kernels) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (&kernels == &avx512::kKernels)
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    if (&kernels == &avx2::kKernels) return __builtin_cpu_supports("avx2");
#endif
    return &kernels == &baseline::kKernels;
}

const BlendKernels* const* AvailableKernels(int* count) {
    // The compiled sets are fastest first, and each processor that runs one runs every set
    // after it: the available ones are a tail of the list.
    int compiled = 0;
    const BlendKernels* const* all = CompiledKernels(&compiled);
    int skip = 0;
    while (skip < compiled - 1 && !KernelsRunHere(*all[skip])) ++skip;
    *count = compiled - skip;
    return all + skip;
}

}  // namespace varnelith
