// Where each header field of a BMP file lies, by its offset from the start of the file: the one
// table that the reader, the writer and the test fixtures all go by. bitmap.h draws the layout.
#ifndef VARNELITH_BITMAP_FIELDS_H
#define VARNELITH_BITMAP_FIELDS_H

#include <cstddef>
#include <cstdint>

#include "byte_order.h"

namespace varnelith {

// A little-endian field of 2 or 4 bytes.
struct HeaderField {
    std::size_t at;     // from the first byte of the file
    std::size_t bytes;  // 2 or 4
};

namespace field {

// The file header: 14 bytes.
inline constexpr HeaderField kType{0, 2};         // bfType: "BM"
inline constexpr HeaderField kFileSize{2, 4};     // bfSize
inline constexpr HeaderField kReserved1{6, 2};    // bfReserved1
inline constexpr HeaderField kReserved2{8, 2};    // bfReserved2
inline constexpr HeaderField kPixelOffset{10, 4}; // bfOffBits: where the pixels start

// Every info header starts with its own size, which tells its form.
inline constexpr HeaderField kInfoSize{14, 4};    // biSize

// The 12-byte OS/2 1.x header has 16-bit sizes and nothing after the bit depth.
inline constexpr HeaderField kCoreWidth{18, 2};
inline constexpr HeaderField kCoreHeight{20, 2};
inline constexpr HeaderField kCorePlanes{22, 2};
inline constexpr HeaderField kCoreBitCount{24, 2};

// BITMAPINFOHEADER, and every longer form, which begin alike. The 16-byte OS/2 2.x header
// ends after kBitCount; the 64-byte one has these 40 bytes, then fields that are not read.
inline constexpr HeaderField kWidth{18, 4};          // biWidth
inline constexpr HeaderField kHeight{22, 4};         // biHeight: negative for top-down rows
inline constexpr HeaderField kPlanes{26, 2};         // biPlanes
inline constexpr HeaderField kBitCount{28, 2};       // biBitCount
inline constexpr HeaderField kCompression{30, 4};    // biCompression
inline constexpr HeaderField kSizeImage{34, 4};      // biSizeImage
inline constexpr HeaderField kXPelsPerMeter{38, 4};  // biXPelsPerMeter
inline constexpr HeaderField kYPelsPerMeter{42, 4};  // biYPelsPerMeter
inline constexpr HeaderField kClrUsed{46, 4};        // biClrUsed
inline constexpr HeaderField kClrImportant{50, 4};   // biClrImportant

// Bit-field masks lie at the same offsets whether a 52-byte or longer header holds them or
// they follow a 40-byte one: red, green, blue, then alpha (56 bytes and longer, or after a
// 40-byte header with BI_ALPHABITFIELDS).
inline constexpr HeaderField kRedMask{54, 4};
inline constexpr HeaderField kGreenMask{58, 4};
inline constexpr HeaderField kBlueMask{62, 4};
inline constexpr HeaderField kAlphaMask{66, 4};
inline constexpr HeaderField kMasks[4] = {kRedMask, kGreenMask, kBlueMask, kAlphaMask};

// The 124-byte header's colour space and its embedded profile, which lies where
// kProfileData says counted from the info header's start, often after the pixels.
inline constexpr HeaderField kColourSpace{70, 4};  // bV5CSType: PROFILE_EMBEDDED is "MBED"
inline constexpr HeaderField kProfileData{126, 4};
inline constexpr HeaderField kProfileSize{130, 4};

// The info header starts after the file header.
inline constexpr std::size_t kInfoAt = kInfoSize.at;

}  // namespace field

inline std::uint32_t LoadField(const std::uint8_t* file, HeaderField f) {
    return f.bytes == 2 ? LoadLE16(file + f.at) : LoadLE32(file + f.at);
}

inline void StoreField(std::uint8_t* file, HeaderField f, std::uint32_t value) {
    if (f.bytes == 2)
        StoreLE16(file + f.at, static_cast<std::uint16_t>(value));
    else
        StoreLE32(file + f.at, value);
}

}  // namespace varnelith

#endif
