// Bilinear sampling of one colour channel at a fractional position.
#ifndef VARNELITH_BILINEAR_H
#define VARNELITH_BILINEAR_H

#include <cstdint>

namespace varnelith {

// Channel c of the W x H pixel array at (x, y), 0 <= x < W and 0 <= y < H: first interpolated
// vertically in the two neighbouring columns, each column value cut back to a byte, then
// horizontally between them. All arithmetic is binary32; the caller keeps the low 8 bits.
std::uint32_t SampleBilinear(const std::uint8_t* pixels, float x, float y, std::int32_t W,
                             std::int64_t H, int c);

}  // namespace varnelith

#endif
