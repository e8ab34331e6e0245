/*
 * Turns one stored row into 3-byte pixels, one pixel at a time: by palette lookup for the indexed
 * form, otherwise by scaling three bit fields of each pixel.
 */
#include "decode_reference.h"

#include <cstring>

#include "bitmap/bitmap_decode.h"
#include "bitmap/byte_order.h"

namespace varnelith {

void DecodeRowReference(const std::uint8_t* row, const BitmapLayout& layout, std::uint8_t* out) {
    const std::int32_t W = layout.width;
    const int bits = layout.bitCount;
    if (layout.form == PixelForm::kIndexed) {
        const unsigned perByte = 8u / static_cast<unsigned>(bits);
        const unsigned mask = (1u << bits) - 1;
        for (std::int32_t x = 0; x < W; ++x) {
            // The first pixel is in the highest bits.
            const unsigned slot = static_cast<unsigned>(x) % perByte;
            // With 4 bits, pixel 3 has slot 1 in byte 1; the shift is 8 - 4 * 2 = 0, which leaves
            // the low nibble.
            const unsigned index = (row[x / perByte] >> (8 - bits * (slot + 1))) & mask;
            std::memcpy(out + 3 * static_cast<std::int64_t>(x), layout.palette[index], 3);
        }
        return;
    }
    for (std::int32_t x = 0; x < W; ++x) {
        // Any depth but 16 is read as 4 bytes a pixel, so a plain 24-bit row must not come here.
        const std::uint32_t pixel = bits == 16 ? LoadLE16(row + 2 * static_cast<std::int64_t>(x))
                                               : LoadLE32(row + 4 * static_cast<std::int64_t>(x));
        for (int c = 0; c < 3; ++c) out[3 * static_cast<std::int64_t>(x) + c] = ScaleField(pixel, layout.fields[c]);
    }
}

}  // namespace varnelith
