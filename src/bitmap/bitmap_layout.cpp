// ReadLayout: every header form, the bit-field masks and the colour table, checked against
// each other and against the file's real length.
#include "bitmap_layout.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "bitmap_fields.h"

namespace varnelith {
namespace {

constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kJpeg = 4, kPng = 5,
                        kAlphaBitFields = 6;

bool IsOs2V2(std::uint32_t headerSize) { return headerSize == 16 || headerSize == 64; }

bool IsKnownHeaderSize(std::uint32_t size) {
    switch (size) {
    case 12: case 16: case 40: case 52: case 56: case 64: case 108: case 124: return true;
    default: return false;
    }
}

LayoutResult Refuse(char* reason, std::size_t reasonSize, const char* format, std::uint64_t value = 0) {
    std::snprintf(reason, reasonSize, format, value);
    return LayoutResult::kUnsupported;
}

// Names the compression methods a user may meet, so that the refusal says what the file is.
const char* CompressionName(std::uint32_t compression, std::uint32_t headerSize) {
    if (IsOs2V2(headerSize) && compression == kBitFields) return "Huffman 1D compression";
    if (IsOs2V2(headerSize) && compression == kJpeg) return "RLE24 compression";
    switch (compression) {
    case kJpeg: return "embedded JPEG";
    case kPng: return "embedded PNG";
    case 11: case 12: case 13: return "CMYK compression";
    default: return nullptr;
    }
}

// A mask's field: its lowest set bit and its width. False for a mask whose bits have gaps.
bool FieldOf(std::uint32_t mask, ColourField* field) {
    field->mask = mask;
    field->shift = 0;
    field->bits = 0;
    if (mask == 0) return true;
    while (((mask >> field->shift) & 1u) == 0) ++field->shift;
    const std::uint32_t run = mask >> field->shift;
    while (field->bits < 32 - field->shift && ((run >> field->bits) & 1u) != 0) ++field->bits;
    return (field->bits == 32 ? 0 : run >> field->bits) == 0;
}

LayoutResult CheckMasks(const std::uint32_t masks[4], int bitCount, BitmapLayout* layout,
                        char* reason, std::size_t reasonSize) {
    const std::uint64_t pixelBits = bitCount == 32 ? 0xFFFFFFFFull : (1ull << bitCount) - 1;
    std::uint32_t seen = 0;
    for (int k = 0; k < 4; ++k) {
        const std::uint32_t mask = masks[k];
        if (k < 3 && mask == 0) return Refuse(reason, reasonSize, "empty bit-field mask");
        ColourField field;
        if (!FieldOf(mask, &field))
            return Refuse(reason, reasonSize, "bit-field mask 0x%08" PRIX64 " has gaps", mask);
        if (mask > pixelBits)
            return Refuse(reason, reasonSize, "bit-field mask 0x%08" PRIX64 " wider than the pixel", mask);
        if ((seen & mask) != 0) return Refuse(reason, reasonSize, "bit-field masks overlap");
        seen |= mask;
        if (k < 3) layout->fields[2 - k] = field;  // masks are red, green, blue; fields blue first
        else layout->alpha = field;
    }
    return LayoutResult::kOk;
}

void DecodeFileHeader(const std::uint8_t* head, BITMAPFILEHEADER* file) {
    file->bfType = static_cast<std::uint16_t>(LoadField(head, field::kType));
    file->bfSize = LoadField(head, field::kFileSize);
    file->bfReserved1 = static_cast<std::uint16_t>(LoadField(head, field::kReserved1));
    file->bfReserved2 = static_cast<std::uint16_t>(LoadField(head, field::kReserved2));
    file->bfOffBits = LoadField(head, field::kPixelOffset);
}

// The first 40 bytes of a BITMAPINFOHEADER or a longer form, as they stand.
void DecodeInfoHeader(const std::uint8_t* head, BITMAPINFOHEADER* info) {
    info->biSize = LoadField(head, field::kInfoSize);
    info->biWidth = static_cast<std::int32_t>(LoadField(head, field::kWidth));
    info->biHeight = static_cast<std::int32_t>(LoadField(head, field::kHeight));
    info->biPlanes = static_cast<std::uint16_t>(LoadField(head, field::kPlanes));
    info->biBitCount = static_cast<std::uint16_t>(LoadField(head, field::kBitCount));
    info->biCompression = LoadField(head, field::kCompression);
    info->biSizeImage = LoadField(head, field::kSizeImage);
    info->biXPelsPerMeter = static_cast<std::int32_t>(LoadField(head, field::kXPelsPerMeter));
    info->biYPelsPerMeter = static_cast<std::int32_t>(LoadField(head, field::kYPelsPerMeter));
    info->biClrUsed = LoadField(head, field::kClrUsed);
    info->biClrImportant = LoadField(head, field::kClrImportant);
}

// The kind of image that a file starting with these bytes is, by its signature; nullptr for
// none that a user is likely to feed by mistake.
const char* OtherImageFormat(const std::uint8_t* p, std::size_t size) {
    const auto starts = [&](const char* signature, std::size_t length, std::size_t at = 0) {
        return size >= at + length && std::memcmp(p + at, signature, length) == 0;
    };
    if (starts("\x89PNG\r\n\x1A\n", 8)) return "PNG";
    if (starts("\xFF\xD8\xFF", 3)) return "JPEG";
    if (starts("GIF87a", 6) || starts("GIF89a", 6)) return "GIF";
    if (starts("II*\0", 4) || starts("MM\0*", 4)) return "TIFF";
    if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return "WebP";
    if (starts("qoif", 4)) return "QOI";
    return nullptr;
}


// The headers of a file, from byte 0 to the end of its longest info header.
constexpr std::size_t kLongestHeaders = kFileHeaderBytes + 124;

// The fields that the later stages go by, as the info header gives them: compression, the
// resolution and biClrUsed are 0 in the short forms that lack them.
struct HeaderFields {
    std::uint32_t headerSize;
    std::uint64_t headersEnd;  // file header and info header
    std::uint32_t compression;
    std::int32_t xPels;
    std::int32_t yPels;
    std::uint32_t clrUsed;
};

// Reads the file header and the whole info header into head; the info header must be of a
// size we know, and a file that is not marked "BM" either is taken for another kind of image.
LayoutResult ReadHeaders(const ByteSource& source, std::uint8_t* head, std::uint32_t* headerSize,
                         char* reason, std::size_t reasonSize, const char** otherFormat) {
    constexpr std::size_t kSizeFieldEnd = field::kInfoSize.at + field::kInfoSize.bytes;
    if (source.length < kSizeFieldEnd || !ReadExactly(source, 0, head, kSizeFieldEnd))
        return Refuse(reason, reasonSize, "file ends inside the headers");
    *headerSize = LoadField(head, field::kInfoSize);
    // bfType is not required to be "BM"; but a file that is neither marked as a BMP nor has a
    // header of a known size is most likely another kind of image (a PNG, a JPEG).
    if (!IsKnownHeaderSize(*headerSize) && LoadField(head, field::kType) != 0x4D42) {
        if (otherFormat != nullptr) *otherFormat = OtherImageFormat(head, kSizeFieldEnd);
        return Refuse(reason, reasonSize, "not a BMP file");
    }
    if (!IsKnownHeaderSize(*headerSize))
        return Refuse(reason, reasonSize, "info header size %" PRIu64, *headerSize);
    const std::uint64_t headersEnd = kFileHeaderBytes + std::uint64_t{*headerSize};
    if (source.length < headersEnd ||
        !ReadExactly(source, kSizeFieldEnd, head + kSizeFieldEnd, *headerSize - field::kInfoSize.bytes))
        return Refuse(reason, reasonSize, "file ends inside the headers");
    return LayoutResult::kOk;
}

// The geometry and depth, in the 16-bit fields of the OS/2 1.x header or the 32-bit ones of
// every other, and what only the 40-byte and longer headers hold.
HeaderFields DecodeHeaderFields(const std::uint8_t* head, std::uint32_t headerSize, BitmapLayout* layout) {
    DecodeFileHeader(head, &layout->file);
    layout->headerSize = headerSize;
    HeaderFields fields{headerSize, kFileHeaderBytes + std::uint64_t{headerSize}, kRgb, 0, 0, 0};
    if (headerSize == 12) {
        layout->width = static_cast<std::int32_t>(LoadField(head, field::kCoreWidth));
        layout->height = static_cast<std::int32_t>(LoadField(head, field::kCoreHeight));
        layout->bitCount = static_cast<int>(LoadField(head, field::kCoreBitCount));
        return fields;
    }
    layout->width = static_cast<std::int32_t>(LoadField(head, field::kWidth));
    layout->height = static_cast<std::int32_t>(LoadField(head, field::kHeight));
    layout->bitCount = static_cast<int>(LoadField(head, field::kBitCount));
    if (headerSize >= 40) {
        fields.compression = LoadField(head, field::kCompression);
        fields.xPels = static_cast<std::int32_t>(LoadField(head, field::kXPelsPerMeter));
        fields.yPels = static_cast<std::int32_t>(LoadField(head, field::kYPelsPerMeter));
        fields.clrUsed = LoadField(head, field::kClrUsed);
    }
    return fields;
}

// What the pixels are: a depth we decode, under a compression that goes with it.
LayoutResult CheckPixelForm(const HeaderFields& fields, BitmapLayout* layout, char* reason, std::size_t reasonSize) {
    const int bits = layout->bitCount;
    if (const char* name = CompressionName(fields.compression, fields.headerSize))
        return Refuse(reason, reasonSize, name);
    if (bits == 64) return Refuse(reason, reasonSize, "64 bits per pixel");
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return Refuse(reason, reasonSize, "bit depth %" PRIu64, static_cast<std::uint64_t>(bits));
    switch (fields.compression) {
    case kRgb:
        layout->form = bits == 24 ? PixelForm::kDirect24 : bits <= 8 ? PixelForm::kIndexed : PixelForm::kBitFields;
        return LayoutResult::kOk;
    case kRle8:
    case kRle4: {
        const bool rle8 = fields.compression == kRle8;
        if (bits != (rle8 ? 8 : 4))
            return Refuse(reason, reasonSize, rle8 ? "RLE8 compression with bit depth %" PRIu64
                                                   : "RLE4 compression with bit depth %" PRIu64,
                          static_cast<std::uint64_t>(bits));
        layout->form = rle8 ? PixelForm::kRle8 : PixelForm::kRle4;
        return LayoutResult::kOk;
    }
    case kBitFields:
    case kAlphaBitFields:
        if (bits != 16 && bits != 32)
            return Refuse(reason, reasonSize, "bit fields with bit depth %" PRIu64, static_cast<std::uint64_t>(bits));
        layout->form = PixelForm::kBitFields;
        return LayoutResult::kOk;
    default:
        return Refuse(reason, reasonSize, "compression %" PRIu64, fields.compression);
    }
}

bool IsCompressed(const BitmapLayout& layout) {
    return layout.form == PixelForm::kRle8 || layout.form == PixelForm::kRle4;
}

// A picture of at least one pixel, stored bottom-up if it is compressed, whose pixels start
// after the headers and inside the file.
LayoutResult CheckGeometry(const ByteSource& source, const HeaderFields& fields, BitmapLayout* layout,
                           char* reason, std::size_t reasonSize) {
    if (layout->width <= 0)
        return Refuse(reason, reasonSize, "width %" PRId64, static_cast<std::int64_t>(layout->width));
    if (layout->height == 0) return Refuse(reason, reasonSize, "height 0");
    if (IsCompressed(*layout) && layout->height < 0) return Refuse(reason, reasonSize, "top-down RLE image");
    if (layout->file.bfOffBits < fields.headersEnd)
        return Refuse(reason, reasonSize, "pixel data offset inside the headers");
    if (layout->file.bfOffBits > source.length)
        return Refuse(reason, reasonSize, "pixel data offset past the end of the file");
    layout->pixelOffset = layout->file.bfOffBits;
    return LayoutResult::kOk;
}

// The red, green, blue and alpha masks of a 16 or 32-bit image: its depth's defaults without
// compression, else inside a 52-byte or longer header, or in the 12 or 16 bytes after a 40-byte
// one (which the colour table then follows: tableStart moves past them).
LayoutResult ReadMasks(const ByteSource& source, const HeaderFields& fields, std::uint8_t* head,
                       BitmapLayout* layout, std::uint64_t* tableStart, char* reason, std::size_t reasonSize) {
    std::uint32_t masks[4] = {0, 0, 0, 0};
    if (fields.compression == kRgb) {
        const bool wide = layout->bitCount == 32;
        masks[0] = wide ? 0x00FF0000u : 0x7C00u;
        masks[1] = wide ? 0x0000FF00u : 0x03E0u;
        masks[2] = wide ? 0x000000FFu : 0x001Fu;
    } else {
        const std::size_t count = fields.headerSize >= 52 ? (fields.headerSize >= 56 ? 4 : 3)
                                  : fields.compression == kAlphaBitFields ? 4 : 3;
        if (fields.headerSize < 52) {
            // After the header: they must lie before the pixels, and inside the file.
            const std::size_t bytes = 4 * count;
            if (fields.headersEnd + bytes > layout->pixelOffset ||
                !ReadExactly(source, field::kRedMask.at, head + field::kRedMask.at, bytes))
                return Refuse(reason, reasonSize, "bit-field masks do not fit before the pixels");
            *tableStart += bytes;
        }
        for (std::size_t k = 0; k < count; ++k) masks[k] = LoadField(head, field::kMasks[k]);
    }
    return CheckMasks(masks, layout->bitCount, layout, reason, reasonSize);
}

// The colour table of an indexed image: biClrUsed entries, or all 2^bits when 0 or more than
// the depth can index; 3-byte entries after the OS/2 1.x header, 4-byte ones after every other.
// Writers of OS/2 1.x files (and some others) store fewer entries and say so only by
// bfOffBits: the table then holds what fits before the pixels, and it must hold one entry at
// least. Pillow and ImageMagick read such a table at its declared length all the same, its last
// entries from the first pixel bytes, and so do we: an index past the stored entries takes the
// colour they give it.
LayoutResult ReadColourTable(const ByteSource& source, const HeaderFields& fields, std::uint64_t tableStart,
                             BitmapLayout* layout, char* reason, std::size_t reasonSize) {
    const std::uint32_t full = 1u << layout->bitCount;
    const std::uint32_t entries = fields.clrUsed == 0 || fields.clrUsed > full ? full : fields.clrUsed;
    const std::uint32_t entryBytes = fields.headerSize == 12 ? 3 : 4;
    if (tableStart + entryBytes > layout->pixelOffset)
        return Refuse(reason, reasonSize, "colour table does not fit before the pixels");
    std::uint8_t table[256 * 4];
    if (!ReadExactly(source, tableStart, table, entries * entryBytes))
        return Refuse(reason, reasonSize, "file ends inside the colour table");
    for (std::uint32_t k = 0; k < entries; ++k) std::memcpy(layout->palette[k], table + k * entryBytes, 3);
    return LayoutResult::kOk;
}

// The 24-bit form the pixels become: a 24-bit input's own info header, or one built from the
// geometry and resolution of any other.
void DescribeDecodedPixels(const std::uint8_t* head, const HeaderFields& fields, BitmapLayout* layout) {
    if (layout->form == PixelForm::kDirect24 && fields.headerSize >= 40) {
        DecodeInfoHeader(head, &layout->info);
        return;
    }
    layout->info = BITMAPINFOHEADER{};
    layout->info.biSize = static_cast<std::uint32_t>(kInfoHeaderBytes);
    layout->info.biWidth = layout->width;
    layout->info.biHeight = layout->height;
    layout->info.biPlanes = 1;
    layout->info.biBitCount = 24;
    layout->info.biXPelsPerMeter = fields.xPels;
    layout->info.biYPelsPerMeter = fields.yPels;
}

// A small RLE file may declare a huge picture, which it would decode whole.
LayoutResult CheckCompressedSize(const BitmapLayout& layout, char* reason, std::size_t reasonSize) {
    if (IsCompressed(layout) &&
        static_cast<std::uint64_t>(layout.width) * RowCount(layout.info) > kMaxCompressedPixels)
        return Refuse(reason, reasonSize, "compressed image of more than %" PRIu64 " pixels",
                      kMaxCompressedPixels);
    return LayoutResult::kOk;
}

}  // namespace

LayoutResult ReadLayout(const ByteSource& source, BitmapLayout* layout,
                        char* reason, std::size_t reasonSize, const char** otherFormat) {
    std::memset(layout, 0, sizeof *layout);
    if (otherFormat != nullptr) *otherFormat = nullptr;
    std::uint8_t head[kLongestHeaders + 16] = {};  // and the masks after a 40-byte header
    std::uint32_t headerSize = 0;
    if (ReadHeaders(source, head, &headerSize, reason, reasonSize, otherFormat) != LayoutResult::kOk)
        return LayoutResult::kUnsupported;
    const HeaderFields fields = DecodeHeaderFields(head, headerSize, layout);
    if (CheckPixelForm(fields, layout, reason, reasonSize) != LayoutResult::kOk ||
        CheckGeometry(source, fields, layout, reason, reasonSize) != LayoutResult::kOk)
        return LayoutResult::kUnsupported;
    std::uint64_t tableStart = fields.headersEnd;
    if (layout->form == PixelForm::kBitFields &&
        ReadMasks(source, fields, head, layout, &tableStart, reason, reasonSize) != LayoutResult::kOk)
        return LayoutResult::kUnsupported;
    if (layout->bitCount <= 8 &&
        ReadColourTable(source, fields, tableStart, layout, reason, reasonSize) != LayoutResult::kOk)
        return LayoutResult::kUnsupported;
    DescribeDecodedPixels(head, fields, layout);
    return CheckCompressedSize(*layout, reason, reasonSize);
}

}  // namespace varnelith
