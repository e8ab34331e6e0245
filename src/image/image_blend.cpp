// Blending: the blend call's own pass, reading the caller's rows where they are. An in-memory
// image is the picture a top-down BMP file stores, and the pass counts rows from the bottom of
// each picture, so row y of a picture is row height - 1 - y of its memory; every row is found
// through its image's own stride, so no image is copied and only the 3 x width colour bytes of
// each output row are written.
#include <cstring>

#include "bitmap/bitmap.h"
#include "blend/pass/blend_images.h"
#include "blend/pass/blend_pass.h"
#include "platform/pixel_memory.h"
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

// Whether that span fits in size bytes, computed without overflow (stride is the caller's).
bool SpanFits(std::size_t stride, std::int32_t width, std::int32_t height, std::size_t size) {
    const std::size_t colourBytes = 3 * static_cast<std::size_t>(width);
    if (colourBytes > size) return false;
    return height == 1 || stride <= (size - colourBytes) / static_cast<std::size_t>(height - 1);
}

struct MemoryImages {
    const VarnelithImage* base;
    const VarnelithImage* resampled;
    std::uint8_t* out;
    std::size_t outStride;
};

const std::uint8_t* PictureRow(const VarnelithImage& image, std::int64_t y) {
    return image.pixels + static_cast<std::size_t>(image.height - 1 - y) * image.stride;
}

const std::uint8_t* BaseRow(const void* context, std::int64_t y) {
    return PictureRow(*static_cast<const MemoryImages*>(context)->base, y);
}

const std::uint8_t* ResampledRow(const void* context, std::int64_t row) {
    return PictureRow(*static_cast<const MemoryImages*>(context)->resampled, row);
}

std::uint8_t* OutRow(const void* context, std::int64_t y) {
    const auto* images = static_cast<const MemoryImages*>(context);
    return images->out + static_cast<std::size_t>(images->base->height - 1 - y) * images->outStride;
}

// Writes the colour bytes of the blend into out, rows outStride bytes apart; nothing else.
void BlendToMemory(const VarnelithImage& first, const VarnelithImage& second, float ratio, std::uint8_t* out,
                   std::size_t outStride) {
    const BITMAPINFOHEADER firstInfo = TopDownInfo(first.width, first.height);
    const BITMAPINFOHEADER secondInfo = TopDownInfo(second.width, second.height);
    const bool firstIsBase = FirstIsBase(firstInfo, secondInfo);
    const PassShape shape = firstIsBase ? ShapeOf(firstInfo, secondInfo, true, ratio)
                                        : ShapeOf(secondInfo, firstInfo, false, ratio);
    const MemoryImages images{firstIsBase ? &first : &second, firstIsBase ? &second : &first, out, outStride};
    const PassRows rows{BaseRow, ResampledRow, OutRow, &images};
    BlendRowsWith(FastestKernels(), shape, rows, 0, shape.H, 0, shape.W);
}

VarnelithImageStatus CheckInputs(const VarnelithImage* first, const VarnelithImage* second, float ratio,
                                 VarnelithImageError* error) {
    if (VarnelithImageStatus status = CheckImage(first, error); status != VARNELITH_IMAGE_OK) return status;
    if (VarnelithImageStatus status = CheckImage(second, error); status != VARNELITH_IMAGE_OK) return status;
    // Both bounds belong to the range; a NaN fails both comparisons.
    if (!RatioInRange(ratio)) return Report(error, VARNELITH_IMAGE_ERR_RATIO);
    return VARNELITH_IMAGE_OK;
}

const VarnelithImage& Base(const VarnelithImage& first, const VarnelithImage& second) {
    return FirstIsBase(TopDownInfo(first.width, first.height), TopDownInfo(second.width, second.height))
               ? first
               : second;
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
    // Clearing the output first would wipe that input (and lose the pixels it owns), and
    // clearing a record that owns pixels would lose them.
    if (out == first || out == second) return Report(error, VARNELITH_IMAGE_ERR_OVERLAP);
    if (out->owns_pixels != 0) return Report(error, VARNELITH_IMAGE_ERR_OWNED);
    *out = VarnelithImage{};
    if (VarnelithImageStatus status = CheckInputs(first, second, ratio, error); status != VARNELITH_IMAGE_OK)
        return status;
    const VarnelithImage& base = Base(*first, *second);
    const std::size_t rowBytes = static_cast<std::size_t>(BmpRowBytes(base.width));
    std::uint8_t* pixels = AllocatePixels(BmpArrayBytes(base.width, base.height));
    if (pixels == nullptr) return Report(error, VARNELITH_IMAGE_ERR_NO_MEMORY);
    // The pass writes the colour bytes; the row padding of the library's own array is zero.
    const std::size_t colourBytes = 3 * static_cast<std::size_t>(base.width);
    if (rowBytes > colourBytes)
        for (std::int32_t y = 0; y < base.height; ++y)
            std::memset(pixels + static_cast<std::size_t>(y) * rowBytes + colourBytes, 0, rowBytes - colourBytes);
    BlendToMemory(*first, *second, ratio, pixels, rowBytes);
    *out = VarnelithImage{base.width, base.height, rowBytes, pixels, 1};
    return Report(error, VARNELITH_IMAGE_OK);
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
    if (!SpanFits(out->stride, width, height, size)) return Report(error, VARNELITH_IMAGE_ERR_BUFFER_TOO_SMALL);
    // The pass reads both inputs while it writes: memory they share would be read half-blended.
    if (Overlaps(out->pixels, size, *first) || Overlaps(out->pixels, size, *second))
        return Report(error, VARNELITH_IMAGE_ERR_OVERLAP);
    BlendToMemory(*first, *second, ratio, out->pixels, out->stride);
    out->width = width;
    out->height = height;
    return Report(error, VARNELITH_IMAGE_OK);
}

extern "C" void varnelith_image_free(VarnelithImage* image) {
    if (image == nullptr) return;
    if (image->owns_pixels != 0) ReleasePixels(image->pixels);
    *image = VarnelithImage{};
}
