// libFuzzer target: the image API's memory reader on any bytes, and what follows a successful
// read: the headers' query agrees on the geometry, the image written to memory and read back
// must be the same picture, and blended with itself it must stay the same picture (ratio 1 of
// an image onto its own grid is the image).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "varnelith/image.h"

namespace {

bool SamePixels(const VarnelithImage& a, const VarnelithImage& b) {
    if (a.width != b.width || a.height != b.height) return false;
    for (std::int32_t y = 0; y < a.height; ++y)
        if (std::memcmp(a.pixels + y * a.stride, b.pixels + y * b.stride, 3 * std::size_t(a.width)) != 0)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VarnelithImage image{};
    VarnelithImageError error{};
    // The headers' query reads only what the reader's first stage reads: whatever the reader
    // takes, it takes too, with the same geometry.
    VarnelithImageInfo info{};
    const VarnelithImageStatus infoStatus = varnelith_image_info_memory(data, size, &info, nullptr);
    const VarnelithImageStatus status = varnelith_image_read_memory(data, size, &image, &error);
    if (status != error.status || error.reason[0] == '\0') std::abort();
    if (status != VARNELITH_IMAGE_OK) {
        if (image.pixels != nullptr) std::abort();
        return 0;
    }
    if (infoStatus != VARNELITH_IMAGE_OK || info.width != image.width || info.height != image.height) std::abort();
    // The round trips cost a few passes over the picture: keep them to pictures that take
    // moments.
    if (std::uint64_t(image.width) * std::uint64_t(image.height) <= (std::uint64_t{1} << 20)) {
        VarnelithImageBuffer buffer{};
        VarnelithImage back{}, blended{};
        if (varnelith_image_write_memory(&image, &buffer, nullptr) != VARNELITH_IMAGE_OK ||
            varnelith_image_read_memory(buffer.data, buffer.size, &back, nullptr) != VARNELITH_IMAGE_OK ||
            !SamePixels(image, back))
            std::abort();
        if (varnelith_image_blend(&image, &back, 1.0f, &blended, nullptr) != VARNELITH_IMAGE_OK ||
            !SamePixels(image, blended))
            std::abort();
        varnelith_image_free(&back);
        varnelith_image_free(&blended);
        varnelith_image_buffer_free(&buffer);
    }
    varnelith_image_free(&image);
    return 0;
}
