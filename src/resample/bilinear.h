// Bilinear sampling: the steps of one axis, which the blend pass takes for every row and
// column it samples (the tests' pass reference holds the whole per-channel sampler).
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

}  // namespace varnelith

#endif
