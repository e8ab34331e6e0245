// The headers of a blend output, and their bytes.
#include <cstdlib>

#include "bitmap.h"
#include "bitmap_fields.h"
#include "platform/pixel_memory.h"

namespace varnelith {

// Fills the first kHeadersBytes of head field by field, so neither struct padding nor the host's
// byte order reaches the file.
void EncodeHeaders(const BITMAPFILEHEADER& file, const BITMAPINFOHEADER& info, std::uint8_t* head) {
    StoreField(head, field::kType, file.bfType);
    StoreField(head, field::kFileSize, file.bfSize);
    StoreField(head, field::kReserved1, file.bfReserved1);
    StoreField(head, field::kReserved2, file.bfReserved2);
    StoreField(head, field::kPixelOffset, file.bfOffBits);
    StoreField(head, field::kInfoSize, info.biSize);
    StoreField(head, field::kWidth, static_cast<std::uint32_t>(info.biWidth));
    // A top-down height keeps its sign as two's complement: -2 is stored as 0xFFFFFFFE.
    StoreField(head, field::kHeight, static_cast<std::uint32_t>(info.biHeight));
    StoreField(head, field::kPlanes, info.biPlanes);
    StoreField(head, field::kBitCount, info.biBitCount);
    StoreField(head, field::kCompression, info.biCompression);
    StoreField(head, field::kSizeImage, info.biSizeImage);
    StoreField(head, field::kXPelsPerMeter, static_cast<std::uint32_t>(info.biXPelsPerMeter));
    StoreField(head, field::kYPelsPerMeter, static_cast<std::uint32_t>(info.biYPelsPerMeter));
    StoreField(head, field::kClrUsed, info.biClrUsed);
    StoreField(head, field::kClrImportant, info.biClrImportant);
}

// Copies the base's headers, keeping its resolution and row order, then replaces what depends on
// the output's layout. Reads no pixels, so base.pixels may be null.
void MakeOutputHeaders(const BitmapImage& base, BITMAPFILEHEADER* file, BITMAPINFOHEADER* info) {
    const auto pixelBytes = static_cast<std::uint32_t>(PixelArrayBytes(base.info));
    *file = base.file;
    file->bfType = 0x4D42;  // "BM"
    // For a BMP base this sum cannot wrap: CheckBitmap refuses pixel arrays above UINT32_MAX -
    // kHeadersBytes.
    file->bfSize = static_cast<std::uint32_t>(kHeadersBytes) + pixelBytes;
    file->bfOffBits = static_cast<std::uint32_t>(kHeadersBytes);
    *info = base.info;
    info->biSize = static_cast<std::uint32_t>(kInfoHeaderBytes);
    info->biSizeImage = pixelBytes;
}

// Clearing the pointer keeps a repeated call from releasing the array twice.
void FreeBitmap(BitmapImage* image) {
    ReleasePixels(image->pixels);
    image->pixels = nullptr;
}

// Reverses the stored rows in place but leaves biHeight alone, so its sign no longer tells the row
// order afterwards.
void FlipRows(BitmapImage* image) {
    const std::int64_t stride = RowStride(image->info.biWidth);
    std::uint8_t* top = image->pixels;
    std::uint8_t* bottom = image->pixels + (RowCount(image->info) - 1) * stride;
    // The ends meet in the middle: of 5 rows, 0 and 4 then 1 and 3 swap, and row 2 stays.
    for (; top < bottom; top += stride, bottom -= stride) {
        for (std::int64_t k = 0; k < stride; ++k) {
            const std::uint8_t t = top[k];
            top[k] = bottom[k];
            bottom[k] = t;
        }
    }
}

}  // namespace varnelith
