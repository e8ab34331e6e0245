// Blending: BlendImages, the blend call's own pass over two whole images. An in-memory image
// is the picture a top-down BMP file stores, so both are handed to it as top-down arrays; the
// pass then reads them in the same row order as they are and changes neither. Arrays whose
// rows are not BMP-strided (3 x width padded to 4) are first copied into arrays that are, and
// a blend into a caller's buffer of another stride goes through such an array too.
#include <cstring>

#include "../bitmap/bitmap.h"
#include "../blend/blend_images.h"
#include "../platform/pixel_memory.h"
#include "image_report.h"

namespace varnelith {
namespace {

BITMAPINFOHEADER TopDownInfo(std::int32_t width, std::int32_t height) {
    BITMAPINFOHEADER info{};
    info.biSize = kInfoHeaderBytes;
    info.biWidth = width;
    info.biHeight = -height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    return info;
}

std::size_t BmpArrayBytes(std::int32_t width, std::int32_t height) {
    // CheckImage keeps every array below 2^32 bytes.
    return static_cast<std::size_t>(BmpRowBytes(width) * static_cast<std::uint64_t>(height));
}

void CopyRows(const std::uint8_t* from, std::size_t fromStride, std::uint8_t* to, std::size_t toStride,
              std::int32_t width, std::int32_t height) {
    const std::size_t colourBytes = 3 * static_cast<std::size_t>(width);
    for (std::int32_t y = 0; y < height; ++y)
        std::memcpy(to + static_cast<std::size_t>(y) * toStride, from + static_cast<std::size_t>(y) * fromStride,
                    colourBytes);
}

// An input as the pass reads it: the caller's own pixels when they are BMP-strided, else a copy.
struct PassInput {
    BitmapImage bitmap{};
    bool copied = false;

    bool Take(const VarnelithImage& image) {
        bitmap.info = TopDownInfo(image.width, image.height);
        const std::size_t rowBytes = static_cast<std::size_t>(BmpRowBytes(image.width));
        if (image.stride == rowBytes) {
            // Only read: both arrays are top-down, so the pass reverses no rows.
            bitmap.pixels = image.pixels;
            return true;
        }
        bitmap.pixels = AllocatePixels(BmpArrayBytes(image.width, image.height));
        if (bitmap.pixels == nullptr) return false;
        copied = true;
        CopyRows(image.pixels, image.stride, bitmap.pixels, rowBytes, image.width, image.height);
        return true;
    }
    ~PassInput() {
        if (copied) ReleasePixels(bitmap.pixels);
    }
};

VarnelithImageStatus CheckInputs(const VarnelithImage* first, const VarnelithImage* second, float ratio,
                                 VarnelithImageError* error) {
    if (VarnelithImageStatus status = CheckImage(first, error); status != VARNELITH_IMAGE_OK) return status;
    if (VarnelithImageStatus status = CheckImage(second, error); status != VARNELITH_IMAGE_OK) return status;
    // Both bounds belong to the range; a NaN fails both comparisons.
    if (!(ratio >= 0.0f && ratio <= 1.0f)) return Report(error, VARNELITH_IMAGE_ERR_RATIO);
    return VARNELITH_IMAGE_OK;
}

const VarnelithImage& Base(const VarnelithImage& first, const VarnelithImage& second) {
    return FirstIsBase(TopDownInfo(first.width, first.height), TopDownInfo(second.width, second.height))
               ? first
               : second;
}

// Whether size bytes at memory share a byte with image's pixels (stride x height bytes, which
// CheckImage has found to fit the address space).
bool Overlaps(const std::uint8_t* memory, std::size_t size, const VarnelithImage& image) {
    const auto start = reinterpret_cast<std::uintptr_t>(memory);
    const auto pixels = reinterpret_cast<std::uintptr_t>(image.pixels);
    const std::size_t bytes = image.stride * static_cast<std::size_t>(image.height);
    return start < pixels + bytes && pixels < start + size;
}

// Blends into out, a BMP-strided array of the base's geometry.
VarnelithImageStatus BlendToArray(const VarnelithImage& first, const VarnelithImage& second, float ratio,
                                  std::uint8_t* out, VarnelithImageError* error) {
    PassInput a, b;
    if (!a.Take(first) || !b.Take(second)) return Report(error, VARNELITH_IMAGE_ERR_NO_MEMORY);
    BlendImages(&a.bitmap, &b.bitmap, ratio, out);
    return Report(error, VARNELITH_IMAGE_OK);
}

}  // namespace
}  // namespace varnelith

using namespace varnelith;

extern "C" VarnelithImageStatus varnelith_image_blend_size(const VarnelithImage* first,
                                                           const VarnelithImage* second, std::int32_t* width,
                                                           std::int32_t* height, VarnelithImageError* error) {
    if (VarnelithImageStatus status = CheckInputs(first, second, 0.0f, error); status != VARNELITH_IMAGE_OK)
        return status;
    if (width == nullptr || height == nullptr) return Report(error, VARNELITH_IMAGE_ERR_NULL);
    const VarnelithImage& base = Base(*first, *second);
    *width = base.width;
    *height = base.height;
    return Report(error, VARNELITH_IMAGE_OK);
}

extern "C" VarnelithImageStatus varnelith_image_blend(const VarnelithImage* first, const VarnelithImage* second,
                                                      float ratio, VarnelithImage* out,
                                                      VarnelithImageError* error) {
    if (out == nullptr) return Report(error, VARNELITH_IMAGE_ERR_NULL);
    // Clearing the output first would wipe that input (and lose the pixels it owns).
    if (out == first || out == second) return Report(error, VARNELITH_IMAGE_ERR_OVERLAP);
    *out = VarnelithImage{};
    if (VarnelithImageStatus status = CheckInputs(first, second, ratio, error); status != VARNELITH_IMAGE_OK)
        return status;
    const VarnelithImage& base = Base(*first, *second);
    std::uint8_t* pixels = AllocatePixels(BmpArrayBytes(base.width, base.height));
    if (pixels == nullptr) return Report(error, VARNELITH_IMAGE_ERR_NO_MEMORY);
    const VarnelithImageStatus status = BlendToArray(*first, *second, ratio, pixels, error);
    if (status != VARNELITH_IMAGE_OK) {
        ReleasePixels(pixels);
        return status;
    }
    *out = VarnelithImage{base.width, base.height, static_cast<std::size_t>(BmpRowBytes(base.width)), pixels, 1};
    return status;
}

extern "C" VarnelithImageStatus varnelith_image_blend_into(const VarnelithImage* first,
                                                           const VarnelithImage* second, float ratio,
                                                           VarnelithImage* out, std::size_t size,
                                                           VarnelithImageError* error) {
    if (VarnelithImageStatus status = CheckInputs(first, second, ratio, error); status != VARNELITH_IMAGE_OK)
        return status;
    if (out == nullptr || out->pixels == nullptr) return Report(error, VARNELITH_IMAGE_ERR_NULL);
    const VarnelithImage& base = Base(*first, *second);
    const std::int32_t width = base.width, height = base.height;
    if (out->stride < 3 * static_cast<std::size_t>(width)) return Report(error, VARNELITH_IMAGE_ERR_STRIDE);
    if (out->stride > size / static_cast<std::size_t>(height))
        return Report(error, VARNELITH_IMAGE_ERR_BUFFER_TOO_SMALL);
    // The pass reads both inputs while it writes: memory they share would be read half-blended.
    if (Overlaps(out->pixels, size, *first) || Overlaps(out->pixels, size, *second))
        return Report(error, VARNELITH_IMAGE_ERR_OVERLAP);

    const std::size_t rowBytes = static_cast<std::size_t>(BmpRowBytes(width));
    VarnelithImageStatus status;
    if (out->stride == rowBytes) {
        status = BlendToArray(*first, *second, ratio, out->pixels, error);
    } else {
        std::uint8_t* pixels = AllocatePixels(BmpArrayBytes(width, height));
        if (pixels == nullptr) return Report(error, VARNELITH_IMAGE_ERR_NO_MEMORY);
        status = BlendToArray(*first, *second, ratio, pixels, error);
        if (status == VARNELITH_IMAGE_OK) CopyRows(pixels, rowBytes, out->pixels, out->stride, width, height);
        ReleasePixels(pixels);
    }
    if (status != VARNELITH_IMAGE_OK) return status;
    out->width = width;
    out->height = height;
    return status;
}

extern "C" void varnelith_image_free(VarnelithImage* image) {
    if (image == nullptr) return;
    if (image->owns_pixels != 0) ReleasePixels(image->pixels);
    *image = VarnelithImage{};
}
