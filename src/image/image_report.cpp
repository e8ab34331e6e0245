/*
 * Turns outcomes into the caller's error record and tests image records and output buffers before
 * their sizes are used. Report hands back the status it was given, so a failed check is reported
 * and returned in one statement. CheckImage has to pass first: SpanBytes, Overlaps and
 * CheckOutputBuffer calculate with the image's sizes without testing them again.
 */
#include "image_report.h"

#include <cstdio>

#include "bitmap/bitmap.h"

namespace varnelith {

// A success is recorded too, replacing an earlier failure. reason must not point into
// error->reason, because snprintf may not copy between overlapping memory.
VarnelithImageStatus Report(VarnelithImageError* error, VarnelithImageStatus status,
                            const char* reason, int systemError) {
    if (error != nullptr) {
        error->status = status;
        error->system_error = systemError;
        // The "%s" format keeps a percent sign in reason literal. Longer text is cut and still
        // ends in a zero byte.
        std::snprintf(error->reason, sizeof error->reason, "%s",
                      reason != nullptr ? reason : varnelith_image_status_text(status));
    }
    return status;
}

std::uint64_t BmpRowBytes(std::int32_t width) { return static_cast<std::uint64_t>(RowStride(width)); }

// The last row counts without its padding: width 5, stride 16 and height 3 give 16 x 2 + 15 = 47
// bytes, not 48. height must be at least 1, or height - 1 would convert to a huge size.
std::size_t SpanBytes(std::size_t stride, std::int32_t width, std::int32_t height) {
    return stride * static_cast<std::size_t>(height - 1) + 3 * static_cast<std::size_t>(width);
}

bool Overlaps(const std::uint8_t* memory, std::size_t size, const VarnelithImage& image) {
    const auto start = reinterpret_cast<std::uintptr_t>(memory);
    const auto pixels = reinterpret_cast<std::uintptr_t>(image.pixels);
    const std::size_t bytes = SpanBytes(image.stride, image.width, image.height);
    // Both ranges exclude their end, so neighbours do not overlap: 50 bytes at 100 end where an
    // image at 150 begins.
    return start < pixels + bytes && pixels < start + size;
}

VarnelithImageStatus CheckOutputBuffer(const VarnelithImageBuffer& buffer, const VarnelithImage& image,
                                       VarnelithImageError* error) {
    if (buffer.size > buffer.capacity)
        return Report(error, VARNELITH_IMAGE_ERR_SIZE, "the buffer's size exceeds its capacity");
    if (buffer.data == nullptr && buffer.capacity != 0)
        return Report(error, VARNELITH_IMAGE_ERR_SIZE, "the buffer has a capacity but no data");
    // The whole capacity is compared, not just the used size, because realloc acts on the entire
    // block.
    if (buffer.data != nullptr && Overlaps(buffer.data, buffer.capacity, image))
        return Report(error, VARNELITH_IMAGE_ERR_OVERLAP, "the image's pixels lie in the buffer");
    // Success leaves error untouched; the calling function reports the final outcome.
    return VARNELITH_IMAGE_OK;
}

VarnelithImageStatus CheckImage(const VarnelithImage* image, VarnelithImageError* error) {
    if (image == nullptr || image->pixels == nullptr) return Report(error, VARNELITH_IMAGE_ERR_NULL);
    // This comes before the conversions to unsigned below, where a negative size would turn into a
    // huge one.
    if (image->width <= 0 || image->height <= 0)
        return Report(error, VARNELITH_IMAGE_ERR_SIZE, "width and height must be at least 1");
    // 3 x width cannot overflow 64 bits: width is below 2^31.
    if (image->stride < 3 * static_cast<std::uint64_t>(image->width))
        return Report(error, VARNELITH_IMAGE_ERR_STRIDE);
    const auto height = static_cast<std::size_t>(image->height);
    // Dividing avoids the overflow being tested for, and height is at least 1 here. With a 32-bit
    // size_t, stride 65536 and height 65536 fail, since SIZE_MAX / 65536 is 65535.
    if (image->stride > SIZE_MAX / height)
        return Report(error, VARNELITH_IMAGE_ERR_TOO_LARGE, "stride x height overflows");
    // A row of the BMP form is below 2^33 bytes and the height below 2^31: no overflow.
    if (BmpRowBytes(image->width) * height > UINT32_MAX - kHeadersBytes)
        return Report(error, VARNELITH_IMAGE_ERR_TOO_LARGE, "image too large for a BMP file");
    return VARNELITH_IMAGE_OK;
}

}  // namespace varnelith

extern "C" const char* varnelith_image_status_text(int status) {
    // Any int: a C caller may pass a value the enumeration does not name.
    switch (status) {
    case VARNELITH_IMAGE_OK: return "success";
    case VARNELITH_IMAGE_ERR_NULL: return "a pointer the function needs is null";
    case VARNELITH_IMAGE_ERR_SIZE: return "a width, height or byte count of zero or less";
    case VARNELITH_IMAGE_ERR_STRIDE: return "the stride is smaller than 3 x width";
    case VARNELITH_IMAGE_ERR_TOO_LARGE: return "the sizes overflow or exceed what a BMP file holds";
    case VARNELITH_IMAGE_ERR_RATIO: return "the ratio is not within 0 to 1";
    case VARNELITH_IMAGE_ERR_OPEN: return "the file cannot be opened";
    case VARNELITH_IMAGE_ERR_NOT_A_FILE: return "the path is not a regular file";
    case VARNELITH_IMAGE_ERR_FORMAT: return "not a BMP file this library reads";
    case VARNELITH_IMAGE_ERR_WRITE: return "the file cannot be written";
    case VARNELITH_IMAGE_ERR_BUFFER_TOO_SMALL: return "the memory is smaller than the rows it must hold";
    case VARNELITH_IMAGE_ERR_NO_MEMORY: return "not enough memory";
    case VARNELITH_IMAGE_ERR_OVERLAP: return "the output is one of the inputs or overlaps their memory";
    case VARNELITH_IMAGE_ERR_OWNED: return "the output record still owns pixels: free it first";
    case VARNELITH_IMAGE_ERR_FORM: return "not a form this library writes";
    }
    // Unknown values get text as well, so Report never passes a null string to snprintf.
    return "unknown status";
}
