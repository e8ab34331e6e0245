// ReadLayout: every header form, the bit-field masks and the colour table, checked against
// each other and against the file's real length.
#include "bitmap_layout.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "byte_order.h"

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
    }
    return LayoutResult::kOk;
}

void DecodeFileHeader(const std::uint8_t* p, BITMAPFILEHEADER* file) {
    file->bfType = LoadLE16(p + 0);
    file->bfSize = LoadLE32(p + 2);
    file->bfReserved1 = LoadLE16(p + 6);
    file->bfReserved2 = LoadLE16(p + 8);
    file->bfOffBits = LoadLE32(p + 10);
}

// The first 40 bytes of a BITMAPINFOHEADER or a longer form, as they stand.
void DecodeInfoHeader(const std::uint8_t* p, BITMAPINFOHEADER* info) {
    info->biSize = LoadLE32(p + 0);
    info->biWidth = static_cast<std::int32_t>(LoadLE32(p + 4));
    info->biHeight = static_cast<std::int32_t>(LoadLE32(p + 8));
    info->biPlanes = LoadLE16(p + 12);
    info->biBitCount = LoadLE16(p + 14);
    info->biCompression = LoadLE32(p + 16);
    info->biSizeImage = LoadLE32(p + 20);
    info->biXPelsPerMeter = static_cast<std::int32_t>(LoadLE32(p + 24));
    info->biYPelsPerMeter = static_cast<std::int32_t>(LoadLE32(p + 28));
    info->biClrUsed = LoadLE32(p + 32);
    info->biClrImportant = LoadLE32(p + 36);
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


}  // namespace

LayoutResult ReadLayout(const ByteSource& source, BitmapLayout* layout,
                        char* reason, std::size_t reasonSize, const char** otherFormat) {
    std::memset(layout, 0, sizeof *layout);
    if (otherFormat != nullptr) *otherFormat = nullptr;
    // The file header, then as much of the info header as its longest form.
    std::uint8_t head[kFileHeaderBytes + 124] = {};
    constexpr std::size_t kSizeFieldEnd = kFileHeaderBytes + 4;
    if (source.length < kSizeFieldEnd || !ReadExactly(source, 0, head, kSizeFieldEnd))
        return Refuse(reason, reasonSize, "file ends inside the headers");
    const std::uint32_t headerSize = LoadLE32(head + kFileHeaderBytes);
    // bfType is not required to be "BM"; but a file that is neither marked as a BMP nor has a
    // header of a known size is most likely another kind of image (a PNG, a JPEG).
    if (!IsKnownHeaderSize(headerSize) && LoadLE16(head) != 0x4D42) {
        if (otherFormat != nullptr) *otherFormat = OtherImageFormat(head, kSizeFieldEnd);
        return Refuse(reason, reasonSize, "not a BMP file");
    }
    if (!IsKnownHeaderSize(headerSize))
        return Refuse(reason, reasonSize, "info header size %" PRIu64, headerSize);
    const std::uint64_t headersEnd = kFileHeaderBytes + std::uint64_t{headerSize};
    if (source.length < headersEnd || !ReadExactly(source, kSizeFieldEnd, head + kSizeFieldEnd, headerSize - 4))
        return Refuse(reason, reasonSize, "file ends inside the headers");
    const std::uint8_t* h = head + kFileHeaderBytes;
    DecodeFileHeader(head, &layout->file);
    layout->headerSize = headerSize;

    std::uint32_t compression = kRgb, clrUsed = 0;
    std::int32_t xPels = 0, yPels = 0;
    if (headerSize == 12) {
        layout->width = LoadLE16(h + 4);
        layout->height = LoadLE16(h + 6);
        layout->bitCount = LoadLE16(h + 10);
    } else {
        layout->width = static_cast<std::int32_t>(LoadLE32(h + 4));
        layout->height = static_cast<std::int32_t>(LoadLE32(h + 8));
        layout->bitCount = LoadLE16(h + 14);
        if (headerSize >= 40) {
            compression = LoadLE32(h + 16);
            xPels = static_cast<std::int32_t>(LoadLE32(h + 24));
            yPels = static_cast<std::int32_t>(LoadLE32(h + 28));
            clrUsed = LoadLE32(h + 32);
        }
    }
    const int bits = layout->bitCount;

    // What the pixels are.
    if (const char* name = CompressionName(compression, headerSize)) return Refuse(reason, reasonSize, name);
    if (bits == 64) return Refuse(reason, reasonSize, "64 bits per pixel");
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return Refuse(reason, reasonSize, "bit depth %" PRIu64, static_cast<std::uint64_t>(bits));
    switch (compression) {
    case kRgb:
        layout->form = bits == 24 ? PixelForm::kDirect24 : bits <= 8 ? PixelForm::kIndexed : PixelForm::kBitFields;
        break;
    case kRle8:
    case kRle4:
        if (bits != (compression == kRle8 ? 8 : 4))
            return Refuse(reason, reasonSize, compression == kRle8 ? "RLE8 compression with bit depth %" PRIu64
                                                                   : "RLE4 compression with bit depth %" PRIu64,
                          static_cast<std::uint64_t>(bits));
        layout->form = compression == kRle8 ? PixelForm::kRle8 : PixelForm::kRle4;
        break;
    case kBitFields:
    case kAlphaBitFields:
        if (bits != 16 && bits != 32)
            return Refuse(reason, reasonSize, "bit fields with bit depth %" PRIu64, static_cast<std::uint64_t>(bits));
        layout->form = PixelForm::kBitFields;
        break;
    default:
        return Refuse(reason, reasonSize, "compression %" PRIu64, compression);
    }

    // The geometry.
    if (layout->width <= 0)
        return Refuse(reason, reasonSize, "width %" PRId64, static_cast<std::int64_t>(layout->width));
    if (layout->height == 0) return Refuse(reason, reasonSize, "height 0");
    const bool compressed = layout->form == PixelForm::kRle8 || layout->form == PixelForm::kRle4;
    if (compressed && layout->height < 0) return Refuse(reason, reasonSize, "top-down RLE image");
    if (layout->file.bfOffBits < headersEnd)
        return Refuse(reason, reasonSize, "pixel data offset inside the headers");
    if (layout->file.bfOffBits > source.length)
        return Refuse(reason, reasonSize, "pixel data offset past the end of the file");
    layout->pixelOffset = layout->file.bfOffBits;
    const std::uint64_t tableLimit = layout->pixelOffset;

    // Bit-field masks: inside the longer headers, or in the 12 or 16 bytes after a 40-byte one.
    std::uint64_t tableStart = headersEnd;
    if (layout->form == PixelForm::kBitFields) {
        std::uint32_t masks[4] = {0, 0, 0, 0};
        if (compression == kRgb) {
            const bool wide = bits == 32;
            masks[0] = wide ? 0x00FF0000u : 0x7C00u;
            masks[1] = wide ? 0x0000FF00u : 0x03E0u;
            masks[2] = wide ? 0x000000FFu : 0x001Fu;
        } else if (headerSize >= 52) {
            for (int k = 0; k < 3; ++k) masks[k] = LoadLE32(h + 40 + 4 * k);
            if (headerSize >= 56) masks[3] = LoadLE32(h + 52);
        } else {
            const std::size_t count = compression == kAlphaBitFields ? 4 : 3;
            std::uint8_t bytes[16];
            if (headersEnd + 4 * count > tableLimit || !ReadExactly(source, headersEnd, bytes, 4 * count))
                return Refuse(reason, reasonSize, "bit-field masks do not fit before the pixels");
            for (std::size_t k = 0; k < count; ++k) masks[k] = LoadLE32(bytes + 4 * k);
            tableStart += 4 * count;
        }
        if (CheckMasks(masks, bits, layout, reason, reasonSize) != LayoutResult::kOk)
            return LayoutResult::kUnsupported;
    }

    // The colour table of an indexed image: biClrUsed entries, or all 2^bits when 0.
    if (bits <= 8) {
        const std::uint32_t full = 1u << bits;
        const std::uint32_t entries = clrUsed == 0 || clrUsed > full ? full : clrUsed;
        const std::uint32_t entryBytes = headerSize == 12 ? 3 : 4;
        if (tableStart + std::uint64_t{entries} * entryBytes > tableLimit)
            return Refuse(reason, reasonSize, "colour table does not fit before the pixels");
        std::uint8_t table[256 * 4];
        if (!ReadExactly(source, tableStart, table, entries * entryBytes))
            return Refuse(reason, reasonSize, "file ends inside the colour table");
        for (std::uint32_t k = 0; k < entries; ++k)
            std::memcpy(layout->palette[k], table + k * entryBytes, 3);
    }

    // The 24-bit form the pixels become: a 24-bit input's own info header, or one built from
    // the geometry and resolution of any other.
    if (layout->form == PixelForm::kDirect24 && headerSize >= 40) {
        DecodeInfoHeader(h, &layout->info);
    } else {
        layout->info = BITMAPINFOHEADER{};
        layout->info.biSize = static_cast<std::uint32_t>(kInfoHeaderBytes);
        layout->info.biWidth = layout->width;
        layout->info.biHeight = layout->height;
        layout->info.biPlanes = 1;
        layout->info.biBitCount = 24;
        layout->info.biXPelsPerMeter = xPels;
        layout->info.biYPelsPerMeter = yPels;
    }
    if (compressed &&
        static_cast<std::uint64_t>(layout->width) * RowCount(layout->info) > kMaxCompressedPixels)
        return Refuse(reason, reasonSize, "compressed image of more than %" PRIu64 " pixels",
                      kMaxCompressedPixels);
    return LayoutResult::kOk;
}

}  // namespace varnelith
