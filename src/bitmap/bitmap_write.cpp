// The headers of a blend output, and their bytes.
#include <cstdlib>

#include "bitmap.h"
#include "byte_order.h"
#include "../platform/pixel_memory.h"

namespace varnelith {

void EncodeHeaders(const BITMAPFILEHEADER& file, const BITMAPINFOHEADER& info, std::uint8_t* head) {
    StoreLE16(head + 0, file.bfType);
    StoreLE32(head + 2, file.bfSize);
    StoreLE16(head + 6, file.bfReserved1);
    StoreLE16(head + 8, file.bfReserved2);
    StoreLE32(head + 10, file.bfOffBits);
    std::uint8_t* p = head + kFileHeaderBytes;
    StoreLE32(p + 0, info.biSize);
    StoreLE32(p + 4, static_cast<std::uint32_t>(info.biWidth));
    StoreLE32(p + 8, static_cast<std::uint32_t>(info.biHeight));
    StoreLE16(p + 12, info.biPlanes);
    StoreLE16(p + 14, info.biBitCount);
    StoreLE32(p + 16, info.biCompression);
    StoreLE32(p + 20, info.biSizeImage);
    StoreLE32(p + 24, static_cast<std::uint32_t>(info.biXPelsPerMeter));
    StoreLE32(p + 28, static_cast<std::uint32_t>(info.biYPelsPerMeter));
    StoreLE32(p + 32, info.biClrUsed);
    StoreLE32(p + 36, info.biClrImportant);
}

void MakeOutputHeaders(const BitmapImage& base, BITMAPFILEHEADER* file, BITMAPINFOHEADER* info) {
    const auto pixelBytes = static_cast<std::uint32_t>(PixelArrayBytes(base.info));
    *file = base.file;
    file->bfType = 0x4D42;  // "BM"
    file->bfSize = static_cast<std::uint32_t>(kHeadersBytes) + pixelBytes;
    file->bfOffBits = static_cast<std::uint32_t>(kHeadersBytes);
    *info = base.info;
    info->biSize = static_cast<std::uint32_t>(kInfoHeaderBytes);
    info->biSizeImage = pixelBytes;
}

void FreeBitmap(BitmapImage* image) {
    ReleasePixels(image->pixels);
    image->pixels = nullptr;
}

void FlipRows(BitmapImage* image) {
    const std::int64_t stride = RowStride(image->info.biWidth);
    std::uint8_t* top = image->pixels;
    std::uint8_t* bottom = image->pixels + (RowCount(image->info) - 1) * stride;
    for (; top < bottom; top += stride, bottom -= stride) {
        for (std::int64_t k = 0; k < stride; ++k) {
            const std::uint8_t t = top[k];
            top[k] = bottom[k];
            bottom[k] = t;
        }
    }
}

}  // namespace varnelith
