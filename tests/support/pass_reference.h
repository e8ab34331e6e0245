// The blend pass, byte by byte through the bilinear sampler exactly as the arithmetic is
// defined: the oracle that every faster path must equal. It lives with the tests and the
// benchmarks; the libraries ship only the pass they run.
#ifndef VARNELITH_PASS_REFERENCE_H
#define VARNELITH_PASS_REFERENCE_H

#include <cstdint>

#include "bitmap/bitmap.h"
#include "blend/pass/blend_kernels.h"

namespace varnelith {

// Channel c of the W x H pixel array at (x, y), 0 <= x < W and 0 <= y < H: first interpolated
// vertically in the two neighbouring columns, each column value cut back to a byte, then
// horizontally between them. All arithmetic is binary32; the caller keeps the low 8 bits.
std::uint32_t SampleBilinear(const std::uint8_t* pixels, float x, float y, std::int32_t W,
                             std::int64_t H, int c);

// Fills the colour bytes of out (PixelArrayBytes(base.info) bytes) as BlendPass does: ratio x
// first + (1 - ratio) x second, the first image base when firstIsBase, resampled read
// bilinearly at (w / W) x column, (h / H) x row. Row padding is left as it is.
void BlendPassReference(const BitmapImage& base, const BitmapImage& resampled, bool firstIsBase,
                        float ratio, std::uint8_t* out);

// The fast pass with the given kernels over two whole images stored in the same row order,
// as the tests and benchmarks drive it: the same bytes of out as BlendPassReference.
void BlendPassWith(const BlendKernels& kernels, const BitmapImage& base, const BitmapImage& resampled,
                   bool firstIsBase, float ratio, std::uint8_t* out);

}  // namespace varnelith

#endif
