// What a BMP file holds, from its headers, masks and colour table alone: the reader's own first
// stage, which refuses what the reader refuses before any pixel is read.
#include <cstdio>
#include <new>

#include "bitmap/bitmap_layout.h"
#include "platform/files.h"
#include "platform/read_at.h"
#include "image_report.h"

namespace varnelith {
namespace {

// kBitFields, and any value not listed, ends at the return after the switch.
VarnelithImagePixelForm FormOf(PixelForm form) {
    switch (form) {
    case PixelForm::kDirect24: return VARNELITH_IMAGE_FORM_DIRECT;
    case PixelForm::kIndexed: return VARNELITH_IMAGE_FORM_INDEXED;
    case PixelForm::kRle8: return VARNELITH_IMAGE_FORM_RLE8;
    case PixelForm::kRle4: return VARNELITH_IMAGE_FORM_RLE4;
    case PixelForm::kBitFields: break;
    }
    return VARNELITH_IMAGE_FORM_BIT_FIELDS;
}

// Writes to info only when the layout was read. Both outcomes meet at the single delete, so a
// return added between would leak the layout.
VarnelithImageStatus ReadInfo(const ByteSource& source, VarnelithImageInfo* info, VarnelithImageError* error) {
    // The layout holds a colour table of 768 bytes: on the heap, not on a small thread's stack.
    auto* layout = new (std::nothrow) BitmapLayout{};
    if (layout == nullptr) return Report(error, VARNELITH_IMAGE_ERR_NO_MEMORY);
    // Not initialised: it is read only after ReadLayout has failed.
    char reason[sizeof VarnelithImageError{}.reason];
    const char* otherFormat = nullptr;
    VarnelithImageStatus status = VARNELITH_IMAGE_OK;
    if (ReadLayout(source, layout, reason, sizeof reason, &otherFormat) != LayoutResult::kOk) {
        char text[sizeof reason + 32];  // cut to the record's size by Report
        // With otherFormat null the format string has one %s, and the extra argument is evaluated
        // but ignored, so the null pointer is never printed.
        std::snprintf(text, sizeof text, otherFormat != nullptr ? "%s: a %s file" : "%s", reason, otherFormat);
        status = Report(error, VARNELITH_IMAGE_ERR_FORMAT, text);
    } else {
        info->width = layout->width;
        // A negative height marks rows stored from the top: -600 is given as height 600 with
        // top_down set, and 600 as the same height with it clear.
        info->height = layout->height < 0 ? -layout->height : layout->height;
        info->bits_per_pixel = layout->bitCount;
        info->top_down = layout->height < 0;
        info->form = FormOf(layout->form);
        info->header_bytes = layout->headerSize;
        status = Report(error, VARNELITH_IMAGE_OK);
    }
    delete layout;
    return status;
}

}  // namespace
}  // namespace varnelith

using namespace varnelith;

extern "C" VarnelithImageStatus varnelith_image_info_memory(const void* data, std::size_t size,
                                                            VarnelithImageInfo* info, VarnelithImageError* error) {
    // Comes before the clearing, which needs a valid info. The empty buffer is tested after it, so
    // that refusal leaves a zeroed record.
    if (data == nullptr || info == nullptr) return Report(error, VARNELITH_IMAGE_ERR_NULL);
    *info = VarnelithImageInfo{};
    if (size == 0) return Report(error, VARNELITH_IMAGE_ERR_SIZE, "the buffer is empty");
    // MemorySource keeps the address of this local, which therefore has to outlast the ReadInfo
    // call.
    const MemoryBytes bytes{static_cast<const std::uint8_t*>(data), size};
    return ReadInfo(MemorySource(&bytes), info, error);
}

extern "C" VarnelithImageStatus varnelith_image_info_file(const wchar_t* path, VarnelithImageInfo* info,
                                                          VarnelithImageError* error) {
    if (path == nullptr || info == nullptr) return Report(error, VARNELITH_IMAGE_ERR_NULL);
    *info = VarnelithImageInfo{};
    std::FILE* stream = nullptr;
    std::uint64_t length = 0;
    InputError problem{};
    // No stream is there to close on this path, and info is already zero.
    if (!OpenInput(path, &stream, &length, &problem)) return ReportOpenFailure(problem, error);
    InputReader reader{stream, 0};
    VarnelithImageStatus status = ReadInfo(ByteSource{length, ReadInputAt, &reader}, info, error);
    std::fclose(stream);
    // A read that failed partway reaches ReadInfo as a bad layout. The error kept by the reader
    // tells the two apart, and the status becomes an open error with the system's text and code.
    // The stream is already closed, but reader is a local and still holds the error.
    if (status == VARNELITH_IMAGE_ERR_FORMAT && reader.error != 0) {
        char text[sizeof VarnelithImageError{}.reason];
        DescribeError(reader.error, text, sizeof text);
        status = Report(error, VARNELITH_IMAGE_ERR_OPEN, text, reader.error);
    }
    if (status != VARNELITH_IMAGE_OK) *info = VarnelithImageInfo{};
    return status;
}
