#include "bitmap_decode.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "byte_order.h"
#include "platform/processor_features.h"

namespace varnelith {

std::uint8_t ScaleField(std::uint32_t pixel, const ColourField& field) {
    const std::uint64_t v = (pixel & field.mask) >> field.shift;
    const std::uint64_t max = field.bits == 32 ? 0xFFFFFFFFull : (1ull << field.bits) - 1;
    return static_cast<std::uint8_t>((v * 255 * 2 + max) / (2 * max));
}

bool ScalesExactly(int bits, std::uint32_t factor) {
    const std::uint32_t max = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    const ColourField field{max, 0, bits};
    for (std::uint32_t v = 0;; ++v) {
        // In 32-bit arithmetic, wrapping as the vector lanes do.
        const std::uint32_t scaled = (v * factor + (std::uint32_t{1} << 23)) >> 24;
        if (scaled != ScaleField(v, field)) return false;
        if (v == max) return true;
    }
}

std::uint32_t ScaledFieldFactor(int bits) {
    if (bits < 1 || bits > kScaledFieldBits) return 0;
    // Each width is checked once, by the first decoder to need it: 0 not yet, 1 exact, 2 not.
    // Threads that check a width at the same time find the same answer.
    static std::atomic<std::uint8_t> verdicts[kScaledFieldBits + 1];
    const std::uint64_t max = (std::uint64_t{1} << bits) - 1;
    const auto factor = static_cast<std::uint32_t>(((std::uint64_t{255} << 24) + max - 1) / max);
    std::uint8_t verdict = verdicts[bits].load(std::memory_order_relaxed);
    if (verdict == 0) {
        verdict = ScalesExactly(bits, factor) ? 1 : 2;
        verdicts[bits].store(verdict, std::memory_order_relaxed);
    }
    return verdict == 1 ? factor : 0;
}

const FieldRowDecoder* const* CompiledFieldRowDecoders(int* count) {
#if defined(__x86_64__) || defined(__i386__)
    static const FieldRowDecoder* const kAll[] = {&avx2::kFieldRowDecoder};
    *count = 1;
    return kAll;
#else
    *count = 0;
    return nullptr;
#endif
}

bool FieldRowDecoderRunsHere([[maybe_unused]] const FieldRowDecoder& decoder) {
#if defined(__x86_64__) || defined(__i386__)
    if (&decoder == &avx2::kFieldRowDecoder) return ProcessorRunsAvx2();
#endif
    return false;
}

namespace {

// The first compiled vector field decoder this processor runs, or nullptr. Asked each time (a
// look at the processor's features, as the blend kernels' choice does): a local static would
// need the C++ runtime's guard functions, which the Windows on ARM runtime does without.
const FieldRowDecoder* FastestFieldRowDecoder() {
    int count = 0;
    const FieldRowDecoder* const* all = CompiledFieldRowDecoders(&count);
    for (int k = 0; k < count; ++k)
        if (FieldRowDecoderRunsHere(*all[k])) return all[k];
    return nullptr;
}

constexpr std::uint64_t kDecodeChunkBytes = std::uint64_t{128} << 10;
// 16-bit pixels are looked up whole, in a table of every pixel value, from this many pixels
// in one call on: below, building the table costs more than it saves.
constexpr std::int64_t kPixelTableLeast = std::int64_t{1} << 17;

// The three colour bytes of a pixel, blue lowest, stored as four: the fourth lands on the next
// pixel's first byte, which that pixel's store then writes. Only the last pixel of a row is
// stored as three bytes, so nothing past the row's colour bytes is touched.
inline void StorePixel(std::uint8_t* out, std::uint32_t bgr) { StoreLE32(out, bgr); }

inline void StoreLastPixel(std::uint8_t* out, std::uint32_t bgr) {
    out[0] = static_cast<std::uint8_t>(bgr);
    out[1] = static_cast<std::uint8_t>(bgr >> 8);
    out[2] = static_cast<std::uint8_t>(bgr >> 16);
}

// A row of W pixels whose colours colourOf(x) gives as 24-bit values, blue lowest: two pixels
// at a time as eight bytes, the last two landing on the next pixel's, which its store writes.
template <typename ColourOf>
void StoreRow(std::uint8_t* out, std::int32_t W, ColourOf colourOf) {
    std::int32_t x = 0;
    for (; x + 3 <= W; x += 2)
        StoreLE64(out + 3 * static_cast<std::int64_t>(x), colourOf(x) | (std::uint64_t{colourOf(x + 1)} << 24));
    for (; x + 1 < W; ++x) StorePixel(out + 3 * static_cast<std::int64_t>(x), colourOf(x));
    StoreLastPixel(out + 3 * static_cast<std::int64_t>(W - 1), colourOf(W - 1));
}

std::uint32_t PackColour(const std::uint8_t* bgr) {
    return std::uint32_t{bgr[0]} | (std::uint32_t{bgr[1]} << 8) | (std::uint32_t{bgr[2]} << 16);
}

// Rows of indices below 8 bits: the colours of all pixels of one byte at once, first pixel
// in the highest bits.
template <int kBits>
void DecodePackedIndices(const std::uint8_t* row, const RowDecoder& decoder, std::int32_t W, std::uint8_t* out) {
    constexpr std::int32_t kPerByte = 8 / kBits;
    constexpr std::size_t kBytes = 3 * kPerByte;
    // 6 and 12 bytes are stored as 8 and 16 (the entry's zeros past them land on the next
    // byte's pixels, which its store writes) wherever that stays inside the row.
    constexpr std::size_t kStore = kBytes == 6 ? 8 : kBytes == 12 ? 16 : kBytes;
    const std::int32_t whole = W / kPerByte;
    std::int32_t b = 0;
    for (; b < whole && kBytes * static_cast<std::size_t>(b) + kStore <= 3 * static_cast<std::size_t>(W); ++b)
        std::memcpy(out + kBytes * static_cast<std::size_t>(b), decoder.byteColours[row[b]], kStore);
    for (; b < whole; ++b) std::memcpy(out + kBytes * static_cast<std::size_t>(b), decoder.byteColours[row[b]], kBytes);
    // The pixels of a last, partly used byte.
    for (std::int32_t x = whole * kPerByte; x < W; ++x)
        std::memcpy(out + 3 * static_cast<std::int64_t>(x), decoder.byteColours[row[whole]] + 3 * (x - whole * kPerByte), 3);
}

// 16 and 32-bit fields: each field's value looked up where all three have few bits, scaled
// otherwise.
template <int kBits, bool kTabled>
void DecodeFields(const std::uint8_t* row, const BitmapLayout& layout, const RowDecoder& decoder, std::int32_t W,
                  std::uint8_t* out) {
    const ColourField blue = layout.fields[0], green = layout.fields[1], red = layout.fields[2];
    const std::uint8_t* blues = decoder.fieldValues[0];
    const std::uint8_t* greens = decoder.fieldValues[1];
    const std::uint8_t* reds = decoder.fieldValues[2];
    const auto colour = [&](std::int32_t x) {
        const std::uint32_t pixel = kBits == 16 ? LoadLE16(row + 2 * static_cast<std::int64_t>(x))
                                                : LoadLE32(row + 4 * static_cast<std::int64_t>(x));
        if (kTabled)
            return std::uint32_t{blues[(pixel & blue.mask) >> blue.shift]} |
                   (std::uint32_t{greens[(pixel & green.mask) >> green.shift]} << 8) |
                   (std::uint32_t{reds[(pixel & red.mask) >> red.shift]} << 16);
        return std::uint32_t{ScaleField(pixel, blue)} | (std::uint32_t{ScaleField(pixel, green)} << 8) |
               (std::uint32_t{ScaleField(pixel, red)} << 16);
    };
    StoreRow(out, W, colour);
}

// 32-bit pixels whose fields are the bytes 0, 1 and 2 (blue, green, red, the fourth unused or
// alpha), the common form: an 8-bit field scales to itself.
void DecodeLowBytes(const std::uint8_t* row, std::int32_t W, std::uint8_t* out) {
    StoreRow(out, W, [row](std::int32_t x) { return LoadLE32(row + 4 * static_cast<std::int64_t>(x)) & 0xFFFFFFu; });
}

bool IsByteField(const ColourField& field, int shift) { return field.bits == 8 && field.shift == shift; }

}  // namespace

void PrepareRowDecoder(const BitmapLayout& layout, std::int64_t pixels, RowDecoder* decoder) {
    PrepareRowDecoderWith(layout, pixels, FastestFieldRowDecoder(), decoder);
}

void PrepareRowDecoderWith(const BitmapLayout& layout, std::int64_t pixels, const FieldRowDecoder* vector,
                           RowDecoder* decoder) {
    const int bits = layout.bitCount;
    decoder->pixelColours = nullptr;
    decoder->fieldRowDecoder = nullptr;
    if (layout.form == PixelForm::kIndexed) {
        if (bits == 8) {
            for (unsigned b = 0; b < 256; ++b) decoder->indexColours[b] = PackColour(layout.palette[b]);
            return;
        }
        const unsigned perByte = 8u / static_cast<unsigned>(bits);
        const unsigned mask = (1u << bits) - 1;
        std::memset(decoder->byteColours, 0, sizeof decoder->byteColours);
        for (unsigned b = 0; b < 256; ++b)
            for (unsigned slot = 0; slot < perByte; ++slot)
                std::memcpy(decoder->byteColours[b] + 3 * slot, layout.palette[(b >> (8 - bits * (slot + 1))) & mask], 3);
        return;
    }
    decoder->lowBytes = bits == 32 && IsByteField(layout.fields[0], 0) && IsByteField(layout.fields[1], 8) &&
                        IsByteField(layout.fields[2], 16);
    if (vector != nullptr) {
        bool scaled = true;
        for (int c = 0; c < 3; ++c) {
            decoder->fieldFactors[c] = ScaledFieldFactor(layout.fields[c].bits);
            scaled &= decoder->fieldFactors[c] != 0;
        }
        if (scaled) {
            decoder->fieldRowDecoder = vector;
            decoder->fieldsTabled = false;
            return;
        }
    }
    decoder->fieldsTabled = true;
    for (const ColourField& field : layout.fields) decoder->fieldsTabled &= field.bits <= kTabledFieldBits;
    if (!decoder->fieldsTabled) return;
    for (int c = 0; c < 3; ++c) {
        const ColourField& field = layout.fields[c];
        for (std::uint32_t v = 0; v < (1u << field.bits); ++v)
            decoder->fieldValues[c][v] = ScaleField(v << field.shift, field);
    }
    // Worth its 256 KiB and its 65536 entries only for many pixels; without the memory, the
    // fields are looked up one by one.
    if (bits != 16 || pixels < kPixelTableLeast) return;
    decoder->pixelColours = static_cast<std::uint32_t*>(std::malloc(sizeof(std::uint32_t) << 16));
    if (decoder->pixelColours == nullptr) return;
    // A field that lies in one byte of the pixel scales from that byte alone; as fields are
    // contiguous and disjoint, at most one spans both bytes, and only its value (the OR of
    // what each byte holds of it) is looked up per entry.
    std::uint32_t lowColours[256] = {}, highColours[256] = {};
    std::uint16_t lowPart[256] = {}, highPart[256] = {};
    int spanning = -1;
    for (int c = 0; c < 3; ++c) {
        const ColourField& field = layout.fields[c];
        const bool inLow = (field.mask & 0xFF00u) == 0, inHigh = (field.mask & 0x00FFu) == 0;
        if (!inLow && !inHigh) spanning = c;
        for (std::uint32_t b = 0; b < 256; ++b) {
            const auto low = static_cast<std::uint16_t>((b & field.mask) >> field.shift);
            const auto high = static_cast<std::uint16_t>(((b << 8) & field.mask) >> field.shift);
            if (inLow) lowColours[b] |= std::uint32_t{decoder->fieldValues[c][low]} << (8 * c);
            if (inHigh) highColours[b] |= std::uint32_t{decoder->fieldValues[c][high]} << (8 * c);
            if (!inLow && !inHigh) {
                lowPart[b] = low;
                highPart[b] = high;
            }
        }
    }
    std::uint32_t* colours = decoder->pixelColours;
    const std::uint8_t* spanned = decoder->fieldValues[spanning < 0 ? 0 : spanning];
    const int spannedShift = 8 * (spanning < 0 ? 0 : spanning);
    for (std::uint32_t h = 0; h < 256; ++h) {
        const std::uint32_t high = highColours[h];
        const std::uint16_t part = highPart[h];
        std::uint32_t* entries = colours + (h << 8);
        if (spanning < 0)
            for (std::uint32_t l = 0; l < 256; ++l) entries[l] = lowColours[l] | high;
        else
            for (std::uint32_t l = 0; l < 256; ++l)
                entries[l] = lowColours[l] | high | (std::uint32_t{spanned[lowPart[l] | part]} << spannedShift);
    }
}

void FinishRowDecoder(RowDecoder* decoder) {
    std::free(decoder->pixelColours);
    decoder->pixelColours = nullptr;
}

void DecodeRow(const std::uint8_t* row, const BitmapLayout& layout, const RowDecoder& decoder, std::uint8_t* out) {
    const std::int32_t W = layout.width;
    if (W <= 0) return;
    if (layout.form == PixelForm::kIndexed) {
        switch (layout.bitCount) {
        case 1: DecodePackedIndices<1>(row, decoder, W, out); return;
        case 2: DecodePackedIndices<2>(row, decoder, W, out); return;
        case 4: DecodePackedIndices<4>(row, decoder, W, out); return;
        default: {
            const std::uint32_t* colours = decoder.indexColours;
            StoreRow(out, W, [row, colours](std::int32_t x) { return colours[row[x]]; });
            return;
        }
        }
    }
    if (decoder.pixelColours != nullptr) {
        const std::uint32_t* colours = decoder.pixelColours;
        StoreRow(out, W, [row, colours](std::int32_t x) { return colours[LoadLE16(row + 2 * static_cast<std::int64_t>(x))]; });
        return;
    }
    if (const FieldRowDecoder* vector = decoder.fieldRowDecoder) {
        if (decoder.lowBytes) vector->lowBytes(row, W, out);
        else if (layout.bitCount == 16) vector->scaled16(row, layout.fields, decoder.fieldFactors, W, out);
        else vector->scaled32(row, layout.fields, decoder.fieldFactors, W, out);
        return;
    }
    if (decoder.lowBytes) DecodeLowBytes(row, W, out);
    else if (layout.bitCount == 16 && decoder.fieldsTabled) DecodeFields<16, true>(row, layout, decoder, W, out);
    else if (layout.bitCount == 16) DecodeFields<16, false>(row, layout, decoder, W, out);
    else if (decoder.fieldsTabled) DecodeFields<32, true>(row, layout, decoder, W, out);
    else DecodeFields<32, false>(row, layout, decoder, W, out);
}

namespace {

// The rows that ReadStoredRows read into raw, decoded into out with zero padding.
void DecodeStoredRows(const std::uint8_t* raw, const BitmapLayout& layout, const RowDecoder& decoder,
                      std::int64_t count, std::uint8_t* out) {
    const std::uint64_t rowBytes = StoredRowBytes(layout.width, layout.bitCount);
    const std::int64_t stride = RowStride(layout.width);
    const std::int64_t colourBytes = 3 * std::int64_t{layout.width};
    for (std::int64_t y = 0; y < count; ++y) {
        DecodeRow(raw + static_cast<std::uint64_t>(y) * rowBytes, layout, decoder, out + y * stride);
        std::memset(out + y * stride + colourBytes, 0, static_cast<std::size_t>(stride - colourBytes));
    }
}

// Stored rows of rowBytes bytes in one chunk (at least one), at most count.
std::int64_t RowsPerChunk(std::uint64_t rowBytes, std::int64_t count) {
    const std::uint64_t fitting = kDecodeChunkBytes / rowBytes;
    if (fitting == 0) return 1;
    return fitting < static_cast<std::uint64_t>(count) ? static_cast<std::int64_t>(fitting) : count;
}

// Stored rows first .. first + count - 1 into into, with the bytes past the end of what the
// file holds zero; false when the file shrank while being read.
bool ReadRowBytes(const ByteSource& source, std::uint64_t available, const BitmapLayout& layout,
                  std::int64_t first, std::int64_t count, std::uint8_t* into) {
    const std::uint64_t rowBytes = StoredRowBytes(layout.width, layout.bitCount);
    const std::uint64_t start = static_cast<std::uint64_t>(first) * rowBytes;
    const std::uint64_t bytes = static_cast<std::uint64_t>(count) * rowBytes;
    // Only the last row may lack its padding, so every row starts inside what the file holds.
    const std::uint64_t left = available - start;
    const std::size_t wanted = static_cast<std::size_t>(left < bytes ? left : bytes);
    if (!ReadExactly(source, layout.pixelOffset + start, into, wanted)) return false;
    std::memset(into + wanted, 0, static_cast<std::size_t>(bytes) - wanted);
    return true;
}

}  // namespace

DecodeResult ReadStoredRows(const ByteSource& source, std::uint64_t available, const BitmapLayout& layout,
                            std::int64_t first, std::int64_t count, std::uint8_t* raw, std::uint8_t* out) {
    if (layout.form == PixelForm::kDirect24)
        return ReadRowBytes(source, available, layout, first, count, out) ? DecodeResult::kOk : DecodeResult::kTruncated;
    // Read and decoded a piece of some kDecodeChunkBytes at a time: each piece is decoded while
    // it is in the cache, and of raw only the first piece's pages are ever touched.
    const std::uint64_t rowBytes = StoredRowBytes(layout.width, layout.bitCount);
    const std::int64_t piece = RowsPerChunk(rowBytes, count);
    const std::int64_t stride = RowStride(layout.width);
    // Some 12 KiB: on the stack, worked out once for all the rows.
    RowDecoder decoder;
    PrepareRowDecoder(layout, count * layout.width, &decoder);
    DecodeResult result = DecodeResult::kOk;
    for (std::int64_t p = 0; p < count && result == DecodeResult::kOk; p += piece) {
        const std::int64_t rows = count - p < piece ? count - p : piece;
        if (ReadRowBytes(source, available, layout, first + p, rows, raw))
            DecodeStoredRows(raw, layout, decoder, rows, out + p * stride);
        else
            result = DecodeResult::kTruncated;
    }
    FinishRowDecoder(&decoder);
    return result;
}

DecodeResult DecodeRows(const ByteSource& source, std::uint64_t available, const BitmapLayout& layout,
                        std::uint8_t* out) {
    // ReadStoredRows uses a chunk of raw at a time.
    const std::uint64_t rowBytes = StoredRowBytes(layout.width, layout.bitCount);
    const std::int64_t rows = RowCount(layout.info);
    const std::int64_t chunk = RowsPerChunk(rowBytes, rows);
    auto* raw = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(rowBytes * static_cast<std::uint64_t>(chunk))));
    if (raw == nullptr) return DecodeResult::kNoMemory;
    const DecodeResult result = ReadStoredRows(source, available, layout, 0, rows, raw, out);
    std::free(raw);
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
