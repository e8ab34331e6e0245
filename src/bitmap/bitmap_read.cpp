// ReadBitmap: the headers, then the pixels at bfOffBits. 24-bit pixels are read straight
// into their own array; every other form is decoded to it. Every size is checked against the
// file's real length before anything is allocated, so a small file that declares a huge
// image costs nothing.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bitmap.h"
#include "bitmap_decode.h"
#include "bitmap_layout.h"
#include "platform/pixel_memory.h"

namespace varnelith {
namespace {

ReadResult Refuse(char* reason, std::size_t reasonSize, const char* text) {
    std::snprintf(reason, reasonSize, "%s", text);
    return ReadResult::kUnsupported;
}

// The stored rows of an uncompressed image, of which the last may lack its padding.
bool RowsFit(const BitmapLayout& layout, std::uint64_t available) {
    const std::uint64_t rowBytes = StoredRowBytes(layout.width, layout.bitCount);
    const std::uint64_t usedBytes =
        (static_cast<std::uint64_t>(layout.width) * static_cast<std::uint64_t>(layout.bitCount) + 7) / 8;
    const std::uint64_t rows = static_cast<std::uint64_t>(RowCount(layout.info));
    // rowBytes x rows cannot overflow: both are below 2^35 and 2^31.
    return available >= rowBytes * rows - (rowBytes - usedBytes);
}

// Each two bytes of an RLE stream draw at most 255 pixels unless they skip (an end of line, a
// jump), which leaves pixels black. An image that declares far more pixels than its stream
// can draw is mostly skipped and so all but black: a small file asking for a huge picture.
// The allowance leaves room for honest images with black areas.
constexpr std::uint64_t kSkippedPixelAllowance = std::uint64_t{1} << 24;

}  // namespace

ReadResult CheckBitmap(const ByteSource& source, BitmapLayout* layout, std::uint64_t* available,
                       char* reason, std::size_t reasonSize, const char** otherFormat) {
    if (ReadLayout(source, layout, reason, reasonSize, otherFormat) != LayoutResult::kOk)
        return ReadResult::kUnsupported;
    const bool compressed = IsCompressed(*layout);
    *available = source.length - layout->pixelOffset;
    // A truncated download must not become a black band reported as success.
    if (!compressed && !RowsFit(*layout, *available))
        return Refuse(reason, reasonSize, "file ends inside the pixel data");
    if (compressed) {
        const std::uint64_t pixels =
            static_cast<std::uint64_t>(layout->width) * static_cast<std::uint64_t>(RowCount(layout->info));
        if (pixels > *available / 2 * 255 + kSkippedPixelAllowance) {
            std::snprintf(reason, reasonSize, "RLE data of %llu bytes cannot draw %llu pixels",
                          static_cast<unsigned long long>(*available), static_cast<unsigned long long>(pixels));
            return ReadResult::kUnsupported;
        }
    }
    // The output repeats this geometry, and its sizes must fit the 32-bit header fields.
    const std::uint64_t pixelBytes = PixelArrayBytes(layout->info);
    if (pixelBytes > UINT32_MAX - kHeadersBytes)
        return Refuse(reason, reasonSize, "image too large for a BMP file");
    if (pixelBytes > SIZE_MAX) return ReadResult::kNoMemory;
    return ReadResult::kOk;
}

ReadResult ReadBitmap(const ByteSource& source, BitmapImage* image, char* reason,
                      std::size_t reasonSize, const char** otherFormat) {
    *image = BitmapImage{};
    BitmapLayout layout;
    std::uint64_t available = 0;
    const ReadResult checked = CheckBitmap(source, &layout, &available, reason, reasonSize, otherFormat);
    if (checked != ReadResult::kOk) return checked;
    const bool compressed = IsCompressed(layout);
    const auto size = static_cast<std::size_t>(PixelArrayBytes(layout.info));

    // An RLE image starts black, and what its stream never sets costs nothing until read: a
    // zeroed allocation. Every other form writes each byte of its array.
    std::uint8_t* pixels = compressed ? static_cast<std::uint8_t*>(std::calloc(size, 1)) : AllocatePixels(size);
    if (pixels == nullptr) return ReadResult::kNoMemory;
    // Pixels start at bfOffBits: past a longer info header, masks and any colour table.
    DecodeResult result = DecodeResult::kOk;
    if (layout.form == PixelForm::kDirect24)
        result = ReadStoredRows(source, available, layout, 0, RowCount(layout.info), nullptr, pixels);
    else
        result = compressed ? DecodeRle(source, available, layout, pixels)
                            : DecodeRows(source, available, layout, pixels);

    if (result != DecodeResult::kOk) {
        ReleasePixels(pixels);
        return DecodeFailure(result, reason, reasonSize);
    }
    image->file = layout.file;
    image->info = layout.info;
    image->pixels = pixels;
    return ReadResult::kOk;
}

ReadResult DecodeFailure(DecodeResult result, char* reason, std::size_t reasonSize) {
    switch (result) {
    case DecodeResult::kOk: return ReadResult::kOk;
    case DecodeResult::kNoMemory: return ReadResult::kNoMemory;
    case DecodeResult::kRleEndsEarly:
        return Refuse(reason, reasonSize, "RLE data ends before its end-of-bitmap mark");
    case DecodeResult::kTruncated: break;
    }
    // The file was shorter than its length said: it changed while being read.
    return Refuse(reason, reasonSize, "file ends inside the pixel data");
}

}  // namespace varnelith
