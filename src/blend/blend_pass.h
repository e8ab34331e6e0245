// The blend pass: every output colour byte from one base byte and one resampled byte.
#ifndef VARNELITH_BLEND_PASS_H
#define VARNELITH_BLEND_PASS_H

#include <cstdint>

#include "../bitmap/bitmap.h"
#include "blend_kernels.h"

namespace varnelith {

// Fills the colour bytes of out (PixelArrayBytes(base.info) bytes) with
// ratio x first + (1 - ratio) x second, where the first image is base when firstIsBase and
// resampled otherwise. resampled is read bilinearly at (w / W) x column, (h / H) x row. Both
// arrays must be stored in the same row order. Row padding is left as it is. Runs the fastest
// kernels this processor has.
void BlendPass(const BitmapImage& base, const BitmapImage& resampled, bool firstIsBase,
               float ratio, std::uint8_t* out);

// The same pass with the given kernels.
void BlendPassWith(const BlendKernels& kernels, const BitmapImage& base,
                   const BitmapImage& resampled, bool firstIsBase, float ratio, std::uint8_t* out);

// The same pass, byte by byte through the bilinear sampler exactly as the arithmetic is
// defined: the reference that every faster path must equal.
void BlendPassReference(const BitmapImage& base, const BitmapImage& resampled, bool firstIsBase,
                        float ratio, std::uint8_t* out);

}  // namespace varnelith

#endif
