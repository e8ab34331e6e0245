// What the headers of a BMP file say about its pixels, whatever form they take (bitmap.h
// draws the file). ReadLayout reads them in stages: the headers themselves, the pixel form,
// the geometry, the bit-field masks, the colour table, then the size of a compressed picture.
#ifndef VARNELITH_BITMAP_LAYOUT_H
#define VARNELITH_BITMAP_LAYOUT_H

#include <cstddef>
#include <cstdint>

#include "bitmap.h"

namespace varnelith {

enum class PixelForm { kDirect24, kIndexed, kRle8, kRle4, kBitFields };

// One colour field of a 16 or 32-bit pixel: (pixel & mask) >> shift, of bits bits.
struct ColourField {
    std::uint32_t mask;
    int shift;
    int bits;
};

struct BitmapLayout {
    BITMAPFILEHEADER file;
    BITMAPINFOHEADER info;      // the 24-bit form the pixels are decoded to
    std::uint32_t headerSize;   // of the info header in the file
    std::int32_t width;
    std::int32_t height;        // negative for top-down rows
    int bitCount;
    PixelForm form;
    ColourField fields[3];      // blue, green, red, for kBitFields
    ColourField alpha;          // for kBitFields, the alpha mask's field (mask 0: none), which
                                // the 24-bit form leaves out
    std::uint8_t palette[256][3];  // blue, green, red; entries the table lacks are black
    std::uint64_t pixelOffset;  // bfOffBits
};

// Refuse a compressed image that decodes to more pixels than this: a small RLE file can
// declare a huge picture. 2^28 pixels is a 16384 x 16384 photograph. (The fuzzing build sets
// a smaller limit, so that its time goes into finding faults rather than into blending huge
// empty pictures.)
#ifndef VARNELITH_MAX_COMPRESSED_PIXELS
#define VARNELITH_MAX_COMPRESSED_PIXELS (std::uint64_t{1} << 28)
#endif
constexpr std::uint64_t kMaxCompressedPixels = VARNELITH_MAX_COMPRESSED_PIXELS;

enum class LayoutResult { kOk, kUnsupported };

// Reads and checks the headers, masks and colour table from source. On kUnsupported reason receives a few words for the user, and otherFormat,
// when given, the name of another kind of image that the file is ("PNG"), or nullptr.
LayoutResult ReadLayout(const ByteSource& source, BitmapLayout* layout,
                        char* reason, std::size_t reasonSize, const char** otherFormat = nullptr);

// Bytes of one stored row of bitCount-bit pixels: a multiple of 4.
inline std::uint64_t StoredRowBytes(std::int64_t width, int bitCount) {
    return (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bitCount) + 31) / 32 * 4;
}

}  // namespace varnelith

#endif
