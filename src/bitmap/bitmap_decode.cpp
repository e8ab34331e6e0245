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

namespace {

// The longest code: an absolute run of 255 indices, its two bytes and its padding.
constexpr std::size_t kLongestCode = 2 + 255 + 1;
constexpr std::size_t kRleChunk = std::size_t{64} << 10;

// Makes the buffer hold the next n stream bytes from at, or all that are left; false when
// the file shrank while being read.
bool Fill(RleCursor* c, std::size_t n) {
    const std::uint64_t left = c->available - (c->consumed + c->at);
    const std::size_t wanted = static_cast<std::size_t>(left < n ? left : n);
    if (c->held - c->at >= wanted) return true;
    // Keep what is left of the buffer and read on behind it.
    std::memmove(c->buffer, c->buffer + c->at, c->held - c->at);
    c->consumed += c->at;
    c->held -= c->at;
    c->at = 0;
    const std::uint64_t unread = c->available - (c->consumed + c->held);
    const std::size_t more = static_cast<std::size_t>(unread < kRleChunk - c->held ? unread : kRleChunk - c->held);
    if (!ReadExactly(*c->source, c->layout->pixelOffset + c->consumed + c->held, c->buffer + c->held, more))
        return false;
    c->held += more;
    return true;
}

}  // namespace

DecodeResult StartRle(const ByteSource& source, std::uint64_t available, const BitmapLayout& layout,
                      RleCursor* cursor) {
    *cursor = RleCursor{};
    cursor->source = &source;
    cursor->available = available;
    cursor->layout = &layout;
    cursor->buffer = static_cast<std::uint8_t*>(std::malloc(kRleChunk));
    return cursor->buffer == nullptr ? DecodeResult::kNoMemory : DecodeResult::kOk;
}

void FinishRle(RleCursor* cursor) {
    std::free(cursor->buffer);
    cursor->buffer = nullptr;
}

RleCheckpoint SaveRle(const RleCursor& cursor) {
    return {cursor.consumed + cursor.at, cursor.x, cursor.y, cursor.ended};
}

void RestoreRle(RleCursor* cursor, const RleCheckpoint& checkpoint) {
    cursor->consumed = checkpoint.position;
    cursor->held = 0;
    cursor->at = 0;
    cursor->x = checkpoint.x;
    cursor->y = checkpoint.y;
    cursor->ended = checkpoint.ended;
}

DecodeResult DecodeRleUntil(RleCursor* c, std::int64_t row, RleRowFor rowFor, void* context) {
    const BitmapLayout& layout = *c->layout;
    const bool four = layout.form == PixelForm::kRle4;
    const std::int64_t W = layout.width;
    const std::int64_t H = RowCount(layout.info);
    std::int64_t rowOf = -1;  // the row that target belongs to
    std::uint8_t* target = nullptr;
    // Sets pixel (x, y) to colour index and moves on; nothing outside the image is written.
    const auto put = [&](unsigned index) {
        if (c->x < W) std::memcpy(target + 3 * c->x, layout.palette[index], 3);
        ++c->x;
    };
    const DecodeResult failure = DecodeResult::kRleEndsEarly;
    while (!c->ended && c->y < row) {
        // Enough for the longest code where the stream has it; each code checks its own length.
        if (!Fill(c, kLongestCode)) return DecodeResult::kTruncated;
        const std::uint64_t left = c->available - (c->consumed + c->at);
        if (left < 2) return failure;
        const std::uint8_t* in = c->buffer + c->at;
        const unsigned count = in[0], value = in[1];
        c->at += 2;
        if (rowOf != c->y) {
            rowOf = c->y;
            target = c->y < H ? rowFor(context, c->y) : nullptr;
        }
        if (target == nullptr && (count > 0 || value > 2)) {
            // A row nobody keeps: the run only moves on.
            const std::uint64_t bytes = count > 0 ? 0 : four ? (value + 1) / 2 : value;
            if (left - 2 < bytes) return failure;
            c->x += count > 0 ? count : value;
            c->at += static_cast<std::size_t>(bytes + (bytes & 1) < left - 2 ? bytes + (bytes & 1) : left - 2);
        } else if (count > 0) {
            // A run; past the end of the row nothing more is drawn.
            const std::int64_t drawn = c->x < W ? (W - c->x < count ? W - c->x : count) : 0;
            for (std::int64_t k = 0; k < drawn; ++k) put(four ? (k % 2 == 0 ? value >> 4 : value & 0x0F) : value);
            c->x += count - drawn;
        } else if (value == 0) {  // end of line
            c->x = 0;
            ++c->y;
        } else if (value == 1) {  // end of bitmap
            c->ended = true;
        } else if (value == 2) {  // jump right and up
            if (left - 2 < 2) return failure;
            c->x += in[2];
            c->y += in[3];
            c->at += 2;
        } else {  // an absolute run of value indices, padded to a 16-bit boundary
            const std::uint64_t bytes = four ? (value + 1) / 2 : value;
            if (left - 2 < bytes) return failure;
            for (unsigned k = 0; k < value; ++k) {
                const std::uint8_t b = in[2 + (four ? k / 2 : k)];
                put(four ? (k % 2 == 0 ? b >> 4 : b & 0x0F) : b);
            }
            // The padding may be missing at the very end.
            const std::uint64_t skip = bytes + (bytes & 1) < left - 2 ? bytes + (bytes & 1) : left - 2;
            c->at += static_cast<std::size_t>(skip);
        }
    }
    return DecodeResult::kOk;
}

namespace {

struct WholeRle {
    std::uint8_t* out;
    std::int64_t stride;
};

std::uint8_t* WholeRleRow(void* context, std::int64_t y) {
    const auto* whole = static_cast<const WholeRle*>(context);
    return whole->out + y * whole->stride;
}

}  // namespace

DecodeResult DecodeRle(const ByteSource& source, std::uint64_t available, const BitmapLayout& layout,
                       std::uint8_t* out) {
    RleCursor cursor;
    DecodeResult result = StartRle(source, available, layout, &cursor);
    if (result != DecodeResult::kOk) return result;
    WholeRle whole{out, RowStride(layout.width)};
    result = DecodeRleUntil(&cursor, INT64_MAX, WholeRleRow, &whole);
    FinishRle(&cursor);
    return result;
}

}  // namespace varnelith
