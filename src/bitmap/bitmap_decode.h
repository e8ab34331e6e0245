// Decoding the pixel forms other than 24-bit into the 24-bit form: rows of blue, green, red,
// padded to 4 bytes, in the file's row order.
#ifndef VARNELITH_BITMAP_DECODE_H
#define VARNELITH_BITMAP_DECODE_H

#include <cstdint>

#include "bitmap_layout.h"

namespace varnelith {

enum class DecodeResult { kOk, kNoMemory, kTruncated, kRleEndsEarly };

// The headers read and every size checked against the file's length, as ReadBitmap does
// before it allocates anything: kOk with the layout and the pixel bytes the file holds
// (available), or kUnsupported with a reason (and otherFormat where known), or kNoMemory.
ReadResult CheckBitmap(const ByteSource& source, BitmapLayout* layout, std::uint64_t* available,
                       char* reason, std::size_t reasonSize, const char** otherFormat = nullptr);

inline bool IsCompressed(const BitmapLayout& layout) {
    return layout.form == PixelForm::kRle8 || layout.form == PixelForm::kRle4;
}

// What a failed decode tells the user: kNoMemory, or kUnsupported with a reason.
ReadResult DecodeFailure(DecodeResult result, char* reason, std::size_t reasonSize);

// What decoding the rows of one layout needs, worked out once for many rows: the colours of
// every byte of an indexed row (all its pixels at once); for 16 and 32-bit fields, a vector
// decoder with each field's factor where the processor runs one (below), or else, for fields
// of up to kTabledFieldBits bits, the scaled value of each field value, and for many 16-bit
// pixels the colour of every pixel value.
constexpr int kTabledFieldBits = 12;

// A field of up to kScaledFieldBits bits scales as (v x factor + 2^23) >> 24 in 32-bit
// arithmetic, with factor = ceil(255 x 2^24 / (2^bits - 1)): the vector decoders' form of
// ScaleField, used for a width only once every value of it is checked to give ScaleField's.
constexpr int kScaledFieldBits = 16;

// The factor of a field of bits bits if multiply-shift scaling matches ScaleField for every
// value of that width (checked once per width), else 0.
std::uint32_t ScaledFieldFactor(int bits);

// Whether (v x factor + 2^23) >> 24, in 32-bit arithmetic, is ScaleField's value for every v
// of a field of bits bits (all 2^bits of them: meant for widths up to kScaledFieldBits).
bool ScalesExactly(int bits, std::uint32_t factor);

// The vector decoders of bit-field rows for one instruction set; none writes past a row's
// 3 x W colour bytes.
struct FieldRowDecoder {
    const char* name;
    // 32 and 16-bit pixels whose three fields (blue, green, red) are scaled by their factors.
    void (*scaled32)(const std::uint8_t* row, const ColourField* fields, const std::uint32_t* factors, std::int32_t W,
                     std::uint8_t* out);
    void (*scaled16)(const std::uint8_t* row, const ColourField* fields, const std::uint32_t* factors, std::int32_t W,
                     std::uint8_t* out);
    // 32-bit pixels with blue, green and red in bytes 0, 1 and 2: the bytes themselves.
    void (*lowBytes)(const std::uint8_t* row, std::int32_t W, std::uint8_t* out);
};

#if defined(__x86_64__) || defined(__i386__)
namespace avx2 {
extern const FieldRowDecoder kFieldRowDecoder;
}
#endif

// Every vector field decoder this build holds, fastest first, whether or not this processor
// can run it; count receives how many (0 where there are none).
const FieldRowDecoder* const* CompiledFieldRowDecoders(int* count);

// Whether this processor has the instructions that decoder uses.
bool FieldRowDecoderRunsHere(const FieldRowDecoder& decoder);

struct RowDecoder {
    union {
        std::uint8_t byteColours[256][24];  // 1, 2 and 4 bits: 8, 4 or 2 pixels of 3 bytes
        std::uint32_t indexColours[256];    // 8 bits: blue | green << 8 | red << 16
        std::uint8_t fieldValues[3][1 << kTabledFieldBits];
    };
    bool fieldsTabled;  // all three fields of at most kTabledFieldBits bits
    bool lowBytes;  // 32 bits with blue, green and red in bytes 0, 1 and 2
    std::uint32_t* pixelColours;  // 16 bits: 65536 colours as indexColours, or nullptr
    // Fields of at most kScaledFieldBits bits, on a processor that runs a vector decoder: that
    // decoder and each field's factor (no table is then made); else nullptr.
    const FieldRowDecoder* fieldRowDecoder;
    std::uint32_t fieldFactors[3];
};

// The decoder for pixels pixels of layout's rows, with the fastest vector field decoder this
// processor runs; release it with FinishRowDecoder.
void PrepareRowDecoder(const BitmapLayout& layout, std::int64_t pixels, RowDecoder* decoder);

// The same with the given vector field decoder (one this processor runs), or with none
// (nullptr): the scalar tables and ScaleField.
void PrepareRowDecoderWith(const BitmapLayout& layout, std::int64_t pixels, const FieldRowDecoder* vector,
                           RowDecoder* decoder);
void FinishRowDecoder(RowDecoder* decoder);

// One stored row of an indexed or bit-field image (layout.width pixels) into its 24-bit
// colour bytes; the row's padding is not written.
void DecodeRow(const std::uint8_t* row, const BitmapLayout& layout, const RowDecoder& decoder, std::uint8_t* out);

// A field of n bits with value v of a pixel becomes round(v x 255 / (2^n - 1)), as reference
// renderings do (bit replication is off by one for some values).
std::uint8_t ScaleField(std::uint32_t pixel, const ColourField& field);

// Stored rows first .. first + count - 1 of an uncompressed image, in the 24-bit form, from
// source at the pixel offset. available is the number of pixel bytes the file holds; the
// caller has checked that every row is there (the last one's padding aside). out receives
// count rows of RowStride(width) bytes. The 24-bit form is read straight into out, in one
// read, with the file's own row padding; the others are read into raw (room for count stored
// rows, of which only the first 128 KiB or so are used) a piece at a time and decoded, with
// zero padding.
DecodeResult ReadStoredRows(const ByteSource& source, std::uint64_t available, const BitmapLayout& layout,
                            std::int64_t first, std::int64_t count, std::uint8_t* raw, std::uint8_t* out);

// Indexed (1, 2, 4, 8 bits) and bit-field (16, 32 bits) rows, read one stored row at a time
// from source at the pixel offset; out (PixelArrayBytes(layout.info) bytes) is filled
// completely.
DecodeResult DecodeRows(const ByteSource& source, std::uint64_t available, const BitmapLayout& layout,
                        std::uint8_t* out);

// An RLE8 or RLE4 stream of available bytes at the pixel offset. out must be zero-filled:
// pixels the stream never sets stay black. Runs and jumps past the edges are cut off there.
DecodeResult DecodeRle(const ByteSource& source, std::uint64_t available, const BitmapLayout& layout,
                       std::uint8_t* out);

// An RLE stream decoded a few rows at a time, in its own row order (bottom-up), through a
// buffer of 64 KiB: what has been drawn so far and where the next code starts.
struct RleCursor {
    const ByteSource* source;
    std::uint64_t available;
    const BitmapLayout* layout;
    std::uint8_t* buffer;
    std::uint64_t consumed;  // stream bytes before buffer[0]
    std::size_t held, at;    // bytes in buffer; the next code's
    std::int64_t x, y;
    bool ended;  // the end-of-bitmap mark was read
};

// Where the cursor draws row y: its 24-bit row (zero-filled by the caller), or nullptr for a
// row nobody keeps.
using RleRowFor = std::uint8_t* (*)(void* context, std::int64_t y);

DecodeResult StartRle(const ByteSource& source, std::uint64_t available, const BitmapLayout& layout,
                      RleCursor* cursor);

// Decodes codes until the cursor reaches row (every row below it is then complete) or the
// end-of-bitmap mark; kRleEndsEarly when the stream ends first.
DecodeResult DecodeRleUntil(RleCursor* cursor, std::int64_t row, RleRowFor rowFor, void* context);

void FinishRle(RleCursor* cursor);

// Where a cursor stands between two codes: enough to go on decoding from there later, from a
// cursor of the same stream, without the rows before.
struct RleCheckpoint {
    std::uint64_t position;  // stream bytes before the next code
    std::int64_t x, y;
    bool ended;
};

RleCheckpoint SaveRle(const RleCursor& cursor);

// Puts cursor back where checkpoint was taken; its buffer is read anew from there.
void RestoreRle(RleCursor* cursor, const RleCheckpoint& checkpoint);

}  // namespace varnelith

#endif
