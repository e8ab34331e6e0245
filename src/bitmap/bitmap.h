// The BMP files that Varnelith reads and writes, held in memory as 24-bit pixel arrays.
//
// A BMP file, every form of it (byte offsets from the start of the file, and widths, in
// bytes; little-endian; the names are bitmap_fields.h's):
//
//         0 +-------------------------------+ file header, 14 bytes
//           | bfType "BM"                   | 0 (2)
//           | bfSize                        | 2 (4)
//           | bfReserved1, bfReserved2      | 6 (2), 8 (2)
//           | bfOffBits                     | 10 (4): where the pixels start
//        14 +-------------------------------+ info header, biSize bytes
//           | biSize                        | 14 (4): 12, 16, 40, 52, 56, 64, 108 or 124
//           | 12 (OS/2 1.x): width, height, | 18, 20, 22, 24 (2 each)
//           |   planes, bit count           |
//           | 16 and up: biWidth, biHeight, | 18 (4), 22 (4): negative height, rows top-down
//           |   biPlanes, biBitCount        | 26 (2), 28 (2)
//           | 40 and up: biCompression,     | 30 (4): 0 none, 1 RLE8, 2 RLE4, 3 bit fields,
//           |                               |         6 bit fields with alpha
//           |   biSizeImage,                | 34 (4)
//           |   biX/biYPelsPerMeter,        | 38 (4), 42 (4)
//           |   biClrUsed, biClrImportant   | 46 (4), 50 (4): table entries (0: 2^bits)
//           | 52 and up: red, green, blue   | 54, 58, 62 (4 each)
//           |   masks; 56 and up: alpha     | 66 (4)
//           | 64 (OS/2 2.x), 108 (V4),      | the rest is not read
//           |   124 (V5): more fields       |
// 14+biSize +-------------------------------+ after the info header
//           | bit-field masks, after a      | 54, 58, 62 (+ 66 with alpha), as above
//           |   40-byte header only         |
//           | colour table (1 to 8 bits     | blue, green, red and an unused byte (no
//           |   per pixel)                  | unused byte after the 12-byte header)
// bfOffBits +-------------------------------+ pixels
//           | rows of 1, 2, 4 or 8-bit      | each row padded to a multiple of 4 bytes,
//           |   indices, 16 or 32-bit       | bottom row first unless biHeight < 0
//           |   masked fields, 24-bit blue, |
//           |   green, red; or RLE8 / RLE4  | RLE: a stream of runs, not rows
//           |   runs                        |
//           +-------------------------------+ end of file
//
// What Varnelith writes, and holds every input in once read, is the plainest of them: the
// 14-byte file header, a 40-byte BITMAPINFOHEADER, then at byte 54 |biHeight| rows of
// biWidth pixels, 3 bytes each (blue, green, red), each row padded to a multiple of 4 bytes.
#ifndef VARNELITH_BITMAP_H
#define VARNELITH_BITMAP_H

#include <cstddef>
#include <cstdint>

#include "byte_source.h"

namespace varnelith {

struct BITMAPFILEHEADER {
    std::uint16_t bfType;
    std::uint32_t bfSize;
    std::uint16_t bfReserved1;
    std::uint16_t bfReserved2;
    std::uint32_t bfOffBits;
};

struct BITMAPINFOHEADER {
    std::uint32_t biSize;
    std::int32_t biWidth;
    std::int32_t biHeight;
    std::uint16_t biPlanes;
    std::uint16_t biBitCount;
    std::uint32_t biCompression;
    std::uint32_t biSizeImage;
    std::int32_t biXPelsPerMeter;
    std::int32_t biYPelsPerMeter;
    std::uint32_t biClrUsed;
    std::uint32_t biClrImportant;
};

constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::size_t kInfoHeaderBytes = 40;
constexpr std::size_t kHeadersBytes = kFileHeaderBytes + kInfoHeaderBytes;

// One loaded bitmap. pixels holds PixelArrayBytes(info) bytes and is owned by the record:
// release it with FreeBitmap.
struct BitmapImage {
    BITMAPFILEHEADER file;
    BITMAPINFOHEADER info;
    std::uint8_t* pixels;
};

enum class ReadResult { kOk, kUnsupported, kNoMemory };

// Reads a bitmap of any supported form from source into the 24-bit form. On kUnsupported reason receives a few words for the user
// ("embedded JPEG"), and otherFormat, when given, the name of the kind of image the file is
// when it is no BMP at all ("PNG") or nullptr; nothing is left allocated unless the result is
// kOk.
ReadResult ReadBitmap(const ByteSource& source, BitmapImage* image, char* reason, std::size_t reasonSize, const char** otherFormat = nullptr);

// The 54 bytes of the two headers as they stand in a file, field by field, little-endian.
void EncodeHeaders(const BITMAPFILEHEADER& file, const BITMAPINFOHEADER& info, std::uint8_t* head);

// The headers of a blend output with base's geometry: "BM", bfSize the real file length,
// pixels at byte 54, base's info header cut to 40 bytes with biSizeImage the pixel bytes.
void MakeOutputHeaders(const BitmapImage& base, BITMAPFILEHEADER* file, BITMAPINFOHEADER* info);

void FreeBitmap(BitmapImage* image);

// Reverses the order of the stored rows, turning a bottom-up array into a top-down one.
void FlipRows(BitmapImage* image);

inline bool IsTopDown(const BITMAPINFOHEADER& info) { return info.biHeight < 0; }

// Number of stored rows: |biHeight|.
inline std::int64_t RowCount(const BITMAPINFOHEADER& info) {
    return info.biHeight < 0 ? -static_cast<std::int64_t>(info.biHeight) : info.biHeight;
}

// Bytes of one stored row: 3 x W rounded up to a multiple of 4.
inline std::int64_t RowStride(std::int64_t width) {
    const std::int64_t bytes = 3 * width;
    const std::int64_t r = bytes % 4;
    return r == 0 ? bytes : bytes + 4 - r;
}

inline std::uint64_t PixelArrayBytes(const BITMAPINFOHEADER& info) {
    return static_cast<std::uint64_t>(RowStride(info.biWidth)) *
           static_cast<std::uint64_t>(RowCount(info));
}

// Byte offset of channel c (0 blue, 1 green, 2 red) of pixel (x, y) in an array of width W.
inline std::int64_t PixelOffset(std::int64_t x, std::int64_t y, std::int64_t W, int c) {
    return y * RowStride(W) + 3 * x + c;
}

inline std::uint8_t FetchChannel(const std::uint8_t* pixels, std::int64_t x, std::int64_t y,
                                 std::int64_t W, int c) {
    return pixels[PixelOffset(x, y, W, c)];
}

}  // namespace varnelith

#endif
