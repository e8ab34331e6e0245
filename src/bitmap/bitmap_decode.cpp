#include "bitmap_decode.h"

#include <cstdlib>
#include <cstring>

#include "byte_order.h"

namespace varnelith {
namespace {

// A field of n bits with value v becomes round(v x 255 / (2^n - 1)), as reference renderings
// do (bit replication is off by one for some values).
std::uint8_t ScaleField(std::uint32_t pixel, const ColourField& field) {
    const std::uint64_t v = (pixel & field.mask) >> field.shift;
    const std::uint64_t max = field.bits == 32 ? 0xFFFFFFFFull : (1ull << field.bits) - 1;
    return static_cast<std::uint8_t>((v * 255 * 2 + max) / (2 * max));
}

void DecodeRow(const std::uint8_t* row, const BitmapLayout& layout, std::uint8_t* out) {
    const std::int32_t W = layout.width;
    const int bits = layout.bitCount;
    if (layout.form == PixelForm::kIndexed) {
        const unsigned perByte = 8u / static_cast<unsigned>(bits);
        const unsigned mask = (1u << bits) - 1;
        for (std::int32_t x = 0; x < W; ++x) {
            // The first pixel is in the highest bits.
            const unsigned slot = static_cast<unsigned>(x) % perByte;
            const unsigned index = (row[x / perByte] >> (8 - bits * (slot + 1))) & mask;
            std::memcpy(out + 3 * static_cast<std::int64_t>(x), layout.palette[index], 3);
        }
        return;
    }
    for (std::int32_t x = 0; x < W; ++x) {
        const std::uint32_t pixel = bits == 16 ? LoadLE16(row + 2 * static_cast<std::int64_t>(x))
                                               : LoadLE32(row + 4 * static_cast<std::int64_t>(x));
        for (int c = 0; c < 3; ++c) out[3 * static_cast<std::int64_t>(x) + c] = ScaleField(pixel, layout.fields[c]);
    }
}

// Reads an RLE stream a code at a time from a buffer holding the whole of it.
struct RleReader {
    const std::uint8_t* data;
    std::uint64_t size;
    std::uint64_t at;

    bool Has(std::uint64_t bytes) const { return size - at >= bytes; }
};

}  // namespace

DecodeResult ReadStoredRows(const ByteSource& source, std::uint64_t available, const BitmapLayout& layout,
                            std::int64_t first, std::int64_t count, std::uint8_t* raw, std::uint8_t* out) {
    const std::uint64_t rowBytes = StoredRowBytes(layout.width, layout.bitCount);
    const std::uint64_t start = static_cast<std::uint64_t>(first) * rowBytes;
    const std::uint64_t bytes = static_cast<std::uint64_t>(count) * rowBytes;
    // Only the last row may lack its padding, so every row starts inside what the file holds.
    const std::uint64_t left = available - start;
    const std::size_t wanted = static_cast<std::size_t>(left < bytes ? left : bytes);
    const bool direct = layout.form == PixelForm::kDirect24;
    std::uint8_t* into = direct ? out : raw;
    // The file shrank while being read when fewer bytes come.
    if (!ReadExactly(source, layout.pixelOffset + start, into, wanted)) return DecodeResult::kTruncated;
    std::memset(into + wanted, 0, static_cast<std::size_t>(bytes) - wanted);
    if (direct) return DecodeResult::kOk;
    const std::int64_t stride = RowStride(layout.width);
    const std::int64_t colourBytes = 3 * std::int64_t{layout.width};
    for (std::int64_t y = 0; y < count; ++y) {
        DecodeRow(raw + static_cast<std::uint64_t>(y) * rowBytes, layout, out + y * stride);
        std::memset(out + y * stride + colourBytes, 0, static_cast<std::size_t>(stride - colourBytes));
    }
    return DecodeResult::kOk;
}

DecodeResult DecodeRows(const ByteSource& source, std::uint64_t available, const BitmapLayout& layout,
                        std::uint8_t* out) {
    const std::uint64_t rowBytes = StoredRowBytes(layout.width, layout.bitCount);
    auto* row = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(rowBytes)));
    if (row == nullptr) return DecodeResult::kNoMemory;
    const std::int64_t rows = RowCount(layout.info);
    const std::int64_t stride = RowStride(layout.width);
    DecodeResult result = DecodeResult::kOk;
    for (std::int64_t y = 0; y < rows && result == DecodeResult::kOk; ++y)
        result = ReadStoredRows(source, available, layout, y, 1, row, out + y * stride);
    std::free(row);
    return result;
}

DecodeResult DecodeRle(const ByteSource& source, std::uint64_t available, const BitmapLayout& layout,
                       std::uint8_t* out) {
    auto* data = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(available ? available : 1)));
    if (data == nullptr) return DecodeResult::kNoMemory;
    if (!ReadExactly(source, layout.pixelOffset, data, static_cast<std::size_t>(available))) {
        std::free(data);
        return DecodeResult::kTruncated;
    }
    const bool four = layout.form == PixelForm::kRle4;
    const std::int64_t W = layout.width;
    const std::int64_t H = RowCount(layout.info);
    const std::int64_t stride = RowStride(W);
    std::int64_t x = 0, y = 0;
    // Sets pixel (x, y) to colour index and moves on; nothing outside the image is written.
    const auto put = [&](unsigned index) {
        if (x < W && y < H) std::memcpy(out + y * stride + 3 * x, layout.palette[index], 3);
        ++x;
    };
    RleReader in{data, available, 0};
    DecodeResult result = DecodeResult::kRleEndsEarly;
    while (in.Has(2)) {
        const unsigned count = in.data[in.at], value = in.data[in.at + 1];
        in.at += 2;
        if (count > 0) {
            // A run; past the end of the row nothing more is drawn.
            const std::int64_t drawn = x < W ? (W - x < count ? W - x : count) : 0;
            for (std::int64_t k = 0; k < drawn; ++k)
                put(four ? (k % 2 == 0 ? value >> 4 : value & 0x0F) : value);
            x += count - drawn;
        } else if (value == 0) {  // end of line
            x = 0;
            ++y;
        } else if (value == 1) {  // end of bitmap
            result = DecodeResult::kOk;
            break;
        } else if (value == 2) {  // jump right and up
            if (!in.Has(2)) break;
            x += in.data[in.at];
            y += in.data[in.at + 1];
            in.at += 2;
        } else {  // an absolute run of value indices, padded to a 16-bit boundary
            const std::uint64_t bytes = four ? (value + 1) / 2 : value;
            if (!in.Has(bytes)) break;
            for (unsigned k = 0; k < value; ++k) {
                const std::uint8_t b = in.data[in.at + (four ? k / 2 : k)];
                put(four ? (k % 2 == 0 ? b >> 4 : b & 0x0F) : b);
            }
            in.at += bytes + (bytes & 1);
            if (in.at > in.size) in.at = in.size;
        }
    }
    std::free(data);
    return result;
}

}  // namespace varnelith
