/*
 * Reduces each coordinate to two neighbour indices with weights, then blends the four pixels they
 * select into one channel value, keeping no state between calls.
 */
#include "bilinear.h"

#include "bitmap/bitmap.h"

namespace varnelith {

std::uint32_t SampleBilinear(const std::uint8_t* pixels, float x, float y, std::int32_t W,
                             std::int64_t H, int c) {
    // With W = 4 and x = 3.5 both indices are 3, so the edge column blends with itself.
    const AxisSample ax = SampleAxis(x, W);
    const AxisSample ay = SampleAxis(y, H);
    const float p00 = FetchChannel(pixels, ax.i0, ay.i0, W, c);
    const float p10 = FetchChannel(pixels, ax.i1, ay.i0, W, c);
    const float p01 = FetchChannel(pixels, ax.i0, ay.i1, W, c);
    const float p11 = FetchChannel(pixels, ax.i1, ay.i1, W, c);

    // Vertically in each column, each column value cut back to a byte; then horizontally.
    const float s1 = p10 * ay.g + p11 * ay.f;
    // Cutting before the horizontal step changes results: columns 11.5 and 12.5 become 11 and 12,
    // whose midpoint 11.5 returns 11, where uncut values would give 12.
    const float m1 = static_cast<float>(static_cast<std::uint32_t>(s1) & 0xFFu);
    const float s0 = p00 * ay.g + p01 * ay.f;
    const float m0 = static_cast<float>(static_cast<std::uint32_t>(s0) & 0xFFu);
    return static_cast<std::uint32_t>(m1 * ax.f + m0 * ax.g);
}

}  // namespace varnelith
