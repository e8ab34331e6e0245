// Decoding the pixel forms other than 24-bit into the 24-bit form: rows of blue, green, red,
// padded to 4 bytes, in the file's row order.
#ifndef VARNELITH_BITMAP_DECODE_H
#define VARNELITH_BITMAP_DECODE_H

#include <cstdint>

#include "bitmap_layout.h"

namespace varnelith {

enum class DecodeResult { kOk, kNoMemory, kTruncated, kRleEndsEarly };

// Indexed (1, 2, 4, 8 bits) and bit-field (16, 32 bits) rows, read one stored row at a time
// from source at the pixel offset. available is the number of pixel bytes the file
// holds; the caller has checked that every row is there (the last one's padding aside).
// out (PixelArrayBytes(layout.info) bytes) is filled completely.
DecodeResult DecodeRows(const ByteSource& source, std::uint64_t available, const BitmapLayout& layout,
                        std::uint8_t* out);

// An RLE8 or RLE4 stream of available bytes at the pixel offset. out must be zero-filled:
// pixels the stream never sets stay black. Runs and jumps past the edges are cut off there.
DecodeResult DecodeRle(const ByteSource& source, std::uint64_t available, const BitmapLayout& layout,
                       std::uint8_t* out);

}  // namespace varnelith

#endif
