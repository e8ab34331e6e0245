// Writing into the caller's own memory: the size of the BMP file first, then the file itself
// within the memory given, which is never grown, moved or freed.
#include <cstring>

#include "image_report.h"

using namespace varnelith;

extern "C" VarnelithImageStatus varnelith_image_encoded_size(const VarnelithImage* image, std::size_t* size,
                                                             VarnelithImageError* error) {
    if (const VarnelithImageStatus status = CheckImage(image, error); status != VARNELITH_IMAGE_OK)
        return status;
    if (size == nullptr) return Report(error, VARNELITH_IMAGE_ERR_NULL);
    if (BmpFileBytes(*image) > SIZE_MAX)
        return Report(error, VARNELITH_IMAGE_ERR_TOO_LARGE, "the file would exceed the address space");
    *size = static_cast<std::size_t>(BmpFileBytes(*image));
    return Report(error, VARNELITH_IMAGE_OK);
}

extern "C" VarnelithImageStatus varnelith_image_write_fixed(const VarnelithImage* image, void* data,
                                                            std::size_t capacity, std::size_t* size,
                                                            VarnelithImageError* error) {
    std::size_t needed = 0;
    if (const VarnelithImageStatus status = varnelith_image_encoded_size(image, &needed, error);
        status != VARNELITH_IMAGE_OK)
        return status;
    if (data == nullptr || size == nullptr) return Report(error, VARNELITH_IMAGE_ERR_NULL);
    auto* at = static_cast<std::uint8_t*>(data);
    if (capacity < needed) {
        *size = needed;
        return Report(error, VARNELITH_IMAGE_ERR_BUFFER_TOO_SMALL, "the memory is smaller than the file");
    }
    // Rows copied over pixels not yet read would write another picture.
    if (Overlaps(at, needed, *image)) return Report(error, VARNELITH_IMAGE_ERR_OVERLAP, "the image's pixels lie in the memory");
    EncodeBmpFile(*image, at);
    *size = needed;
    return Report(error, VARNELITH_IMAGE_OK);
}
