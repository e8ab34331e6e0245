// Bilinear sampling of one colour channel at a fractional position.
#ifndef VARNELITH_BILINEAR_H
#define VARNELITH_BILINEAR_H

#include <cmath>
#include <cstdint>

namespace varnelith {

// One axis of a bilinear sample: the two neighbouring indices and their weights. The floor
// and ceiling are taken in double on the exactly widened value; a ceiling past the last index
// (size or more) is replaced by the floor, while the fraction keeps its value. The indices are kept
// inside 0 .. size - 1: positions from the blend pass lie there already, and the clamp only
// guards the array against rounding at huge sizes.
struct AxisSample {
    std::int64_t i0, i1;  // floor and ceiling indices
    float f, g;           // weight of i1 (the fraction) and of i0 (1 - the fraction)
};

// Internal linkage: the blend kernels are compiled once per instruction set, and each copy
// must keep its own.
static inline std::int64_t ClampedIndex(float whole, std::int64_t size) {
    if (!(whole >= 0.0f)) return 0;
    const auto index = static_cast<std::int64_t>(whole);
    return index < size ? index : size - 1;
}

static inline AxisSample SampleAxis(float v, std::int64_t size) {
    const float v0 = static_cast<float>(std::floor(static_cast<double>(v)));
    float v1 = static_cast<float>(std::ceil(static_cast<double>(v)));
    if (v1 >= static_cast<float>(size)) v1 = v0;
    const float f = v - v0;
    return {ClampedIndex(v0, size), ClampedIndex(v1, size), f, 1.0f - f};
}

// Channel c of the W x H pixel array at (x, y), 0 <= x < W and 0 <= y < H: first interpolated
// vertically in the two neighbouring columns, each column value cut back to a byte, then
// horizontally between them. All arithmetic is binary32; the caller keeps the low 8 bits.
std::uint32_t SampleBilinear(const std::uint8_t* pixels, float x, float y, std::int32_t W,
                             std::int64_t H, int c);

}  // namespace varnelith

#endif
