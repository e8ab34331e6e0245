// libFuzzer target: the BMP reader on any bytes. Whatever it is fed, it must end in a status
// without reading or writing outside a buffer, and release what it allocated.
#include <cstdint>

#include "bitmap/bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const varnelith::MemoryBytes memory{data, size};
    varnelith::BitmapImage image;
    char reason[256];
    if (varnelith::ReadBitmap(varnelith::MemorySource(&memory), &image, reason, sizeof reason) ==
        varnelith::ReadResult::kOk) {
        // Touch every byte the blend would address, so that a short array shows.
        const std::uint64_t bytes = varnelith::PixelArrayBytes(image.info);
        volatile std::uint8_t sink = 0;
        for (std::uint64_t k = 0; k < bytes; k += 61) sink = sink + image.pixels[k];
        if (bytes > 0) sink = sink + image.pixels[bytes - 1];
        varnelith::FreeBitmap(&image);
    }
    return 0;
}
