// ReadBitmap: the two headers, then the pixel array at bfOffBits, straight into its own array.
// Every size is checked against the file's real length before anything is allocated, so a
// small file that declares a huge image costs nothing.
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "bitmap.h"
#include "byte_order.h"
#include "seek.h"

namespace varnelith {
namespace {

bool IsKnownInfoHeaderSize(std::uint32_t size) {
    switch (size) {
    case 40:   // BITMAPINFOHEADER
    case 52:   // with RGB bit-field masks
    case 56:   // with RGBA bit-field masks
    case 64:   // OS/2 2.x
    case 108:  // BITMAPV4HEADER
    case 124:  // BITMAPV5HEADER
        return true;
    default:
        return false;
    }
}

// Names the compression methods a user may meet, so that the refusal says what the file is.
// OS/2 2.x headers give 3 and 4 other meanings.
const char* CompressionName(std::uint32_t compression, std::uint32_t headerSize) {
    if (headerSize == 64 && compression == 3) return "Huffman 1D compression";
    if (headerSize == 64 && compression == 4) return "RLE24 compression";
    switch (compression) {
    case 1: return "RLE8 compression";
    case 2: return "RLE4 compression";
    case 3: return "bit-field compression";
    case 4: return "embedded JPEG";
    case 5: return "embedded PNG";
    case 6: return "alpha bit-field compression";
    case 11: case 12: case 13: return "CMYK compression";
    default: return nullptr;
    }
}

ReadResult Refuse(char* reason, std::size_t reasonSize, const char* text) {
    std::snprintf(reason, reasonSize, "%s", text);
    return ReadResult::kUnsupported;
}

void DecodeFileHeader(const std::uint8_t* p, BITMAPFILEHEADER* file) {
    file->bfType = LoadLE16(p + 0);
    file->bfSize = LoadLE32(p + 2);
    file->bfReserved1 = LoadLE16(p + 6);
    file->bfReserved2 = LoadLE16(p + 8);
    file->bfOffBits = LoadLE32(p + 10);
}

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

}  // namespace

ReadResult ReadBitmap(std::FILE* stream, std::uint64_t fileLength, BitmapImage* image,
                      char* reason, std::size_t reasonSize) {
    *image = BitmapImage{};
    std::uint8_t head[kHeadersBytes];

    // The file header and the size field of the info header tell how long the headers are.
    constexpr std::size_t kSizeFieldEnd = kFileHeaderBytes + 4;
    if (fileLength < kSizeFieldEnd || std::fread(head, 1, kSizeFieldEnd, stream) != kSizeFieldEnd)
        return Refuse(reason, reasonSize, "file ends inside the headers");
    const std::uint32_t headerSize = LoadLE32(head + kFileHeaderBytes);
    if (headerSize == 12) return Refuse(reason, reasonSize, "OS/2 1.x header");
    // bfType is not required to be "BM"; but a file that is neither marked as a BMP nor has
    // a header of a known size is most likely another kind of image (a PNG, a JPEG).
    if (!IsKnownInfoHeaderSize(headerSize) && LoadLE16(head) != 0x4D42)
        return Refuse(reason, reasonSize, "not a BMP file");
    if (!IsKnownInfoHeaderSize(headerSize)) {
        std::snprintf(reason, reasonSize, "info header size %" PRIu32, headerSize);
        return ReadResult::kUnsupported;
    }
    const std::uint64_t headersEnd = kFileHeaderBytes + std::uint64_t{headerSize};
    constexpr std::size_t kRest = kHeadersBytes - kSizeFieldEnd;
    if (fileLength < headersEnd || std::fread(head + kSizeFieldEnd, 1, kRest, stream) != kRest)
        return Refuse(reason, reasonSize, "file ends inside the headers");

    BITMAPFILEHEADER file;
    BITMAPINFOHEADER info;
    DecodeFileHeader(head, &file);
    DecodeInfoHeader(head + kFileHeaderBytes, &info);

    if (info.biBitCount != 24) {
        std::snprintf(reason, reasonSize, "bit depth %u", unsigned{info.biBitCount});
        return ReadResult::kUnsupported;
    }
    if (info.biCompression != 0) {
        const char* name = CompressionName(info.biCompression, headerSize);
        if (name != nullptr) return Refuse(reason, reasonSize, name);
        std::snprintf(reason, reasonSize, "compression %" PRIu32, info.biCompression);
        return ReadResult::kUnsupported;
    }
    if (info.biWidth <= 0) {
        std::snprintf(reason, reasonSize, "width %" PRId32, info.biWidth);
        return ReadResult::kUnsupported;
    }
    if (info.biHeight == 0) return Refuse(reason, reasonSize, "height 0");
    if (file.bfOffBits < headersEnd)
        return Refuse(reason, reasonSize, "pixel data offset inside the headers");
    if (file.bfOffBits > fileLength)
        return Refuse(reason, reasonSize, "pixel data offset past the end of the file");

    // Writers may leave out the padding of the last row; anything shorter is a damaged file.
    const std::uint64_t pixelBytes = PixelArrayBytes(info);
    const std::uint64_t available = fileLength - file.bfOffBits;
    const std::uint64_t lastRowPadding =
        static_cast<std::uint64_t>(RowStride(info.biWidth) - 3 * std::int64_t{info.biWidth});
    if (available < pixelBytes - lastRowPadding)
        return Refuse(reason, reasonSize, "file ends inside the pixel data");
    // The output repeats this geometry, and its sizes must fit the 32-bit header fields.
    if (pixelBytes > UINT32_MAX - kHeadersBytes)
        return Refuse(reason, reasonSize, "image too large for a BMP file");
    if (pixelBytes > SIZE_MAX) return ReadResult::kNoMemory;

    auto* pixels = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(pixelBytes)));
    if (pixels == nullptr) return ReadResult::kNoMemory;

    // Pixels start at bfOffBits: past a longer info header and any colour table.
    const std::size_t wanted =
        static_cast<std::size_t>(available < pixelBytes ? available : pixelBytes);
    if (!SeekTo(stream, file.bfOffBits) || std::fread(pixels, 1, wanted, stream) != wanted) {
        std::free(pixels);
        // The file was shorter than its length said: it changed while being read.
        return Refuse(reason, reasonSize, "file ends inside the pixel data");
    }
    std::memset(pixels + wanted, 0, static_cast<std::size_t>(pixelBytes) - wanted);

    image->file = file;
    image->info = info;
    image->pixels = pixels;
    return ReadResult::kOk;
}

}  // namespace varnelith
