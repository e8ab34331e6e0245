#include "bilinear.h"

#include <cmath>

#include "../bitmap/bitmap.h"

namespace varnelith {
namespace {

// Floor and ceiling are taken in double on the exactly widened value; whole numbers of any
// size that a binary32 holds come back exact.
float FloorOf(float v) { return static_cast<float>(std::floor(static_cast<double>(v))); }
float CeilOf(float v) { return static_cast<float>(std::ceil(static_cast<double>(v))); }

// The index of a whole-number coordinate, kept inside 0 .. limit - 1. Positions from the blend
// pass already lie there; the clamp only guards the array against rounding at huge sizes.
std::int64_t IndexOf(float whole, std::int64_t limit) {
    if (!(whole >= 0.0f)) return 0;
    const auto index = static_cast<std::int64_t>(whole);
    return index < limit ? index : limit - 1;
}

}  // namespace

std::uint32_t SampleBilinear(const std::uint8_t* pixels, float x, float y, std::int32_t W,
                             std::int64_t H, int c) {
    const float x0 = FloorOf(x);
    float x1 = CeilOf(x);
    if (x1 >= static_cast<float>(W)) x1 = x0;
    const float y0 = FloorOf(y);
    float y1 = CeilOf(y);
    if (y1 >= static_cast<float>(H)) y1 = y0;

    const float fx = x - x0;
    const float fy = y - y0;
    const float gx = 1.0f - fx;
    const float gy = 1.0f - fy;

    const std::int64_t ix0 = IndexOf(x0, W), ix1 = IndexOf(x1, W);
    const std::int64_t iy0 = IndexOf(y0, H), iy1 = IndexOf(y1, H);
    const float p00 = FetchChannel(pixels, ix0, iy0, W, c);
    const float p10 = FetchChannel(pixels, ix1, iy0, W, c);
    const float p01 = FetchChannel(pixels, ix0, iy1, W, c);
    const float p11 = FetchChannel(pixels, ix1, iy1, W, c);

    const float s1 = p10 * gy + p11 * fy;
    const float m1 = static_cast<float>(static_cast<std::uint32_t>(s1) & 0xFFu);
    const float s0 = p00 * gy + p01 * fy;
    const float m0 = static_cast<float>(static_cast<std::uint32_t>(s0) & 0xFFu);
    return static_cast<std::uint32_t>(m1 * fx + m0 * gx);
}

}  // namespace varnelith
