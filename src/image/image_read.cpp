// Reading: the blend call's own reader, through a byte source over a file or the caller's
// buffer; the rows are turned top first, which every in-memory API expects.
#include <cstdio>

#include "bitmap/bitmap.h"
#include "platform/files.h"
#include "platform/read_at.h"
#include "image_report.h"

namespace varnelith {
namespace {

// Fills image only after the bitmap has been read and its rows put in order, so a failure leaves
// the record as cleared by the two entry points below. On success the pixel memory passes from
// bitmap to image without a copy.
VarnelithImageStatus ReadImage(const ByteSource& source, VarnelithImage* image, VarnelithImageError* error) {
    BitmapImage bitmap{};
    char reason[sizeof VarnelithImageError{}.reason];
    const char* otherFormat = nullptr;
    switch (ReadBitmap(source, &bitmap, reason, sizeof reason, &otherFormat)) {
    case ReadResult::kOk: break;
    case ReadResult::kNoMemory: return Report(error, VARNELITH_IMAGE_ERR_NO_MEMORY);
    case ReadResult::kUnsupported:
        // The detected format is added to the reader's reason: a reason R and a format X give "R:
        // a X file".
        if (otherFormat != nullptr) {
            char text[sizeof reason + 32];  // cut to the record's size by Report
            std::snprintf(text, sizeof text, "%s: a %s file", reason, otherFormat);
            return Report(error, VARNELITH_IMAGE_ERR_FORMAT, text);
        }
        return Report(error, VARNELITH_IMAGE_ERR_FORMAT, reason);
    }
    // In a BMP header a negative biHeight marks rows stored top first, so the height below comes
    // from RowCount, not from the field itself.
    if (!IsTopDown(bitmap.info)) FlipRows(&bitmap);
    image->width = bitmap.info.biWidth;
    image->height = static_cast<std::int32_t>(RowCount(bitmap.info));
    // The stride includes the row's padding to 4 bytes: width 5 has 15 colour bytes and a stride
    // of 16.
    image->stride = static_cast<std::size_t>(RowStride(bitmap.info.biWidth));
    image->pixels = bitmap.pixels;
    image->owns_pixels = 1;
    return Report(error, VARNELITH_IMAGE_OK);
}

}  // namespace

// kNone takes the same path as kSystem, so a problem without a more specific kind still gets a
// status. The text can live on this stack frame because Report copies it into the record.
VarnelithImageStatus ReportOpenFailure(const InputError& problem, VarnelithImageError* error) {
    switch (problem.problem) {
    case InputProblem::kFolder: return Report(error, VARNELITH_IMAGE_ERR_NOT_A_FILE, "a folder");
    case InputProblem::kNotRegular: return Report(error, VARNELITH_IMAGE_ERR_NOT_A_FILE, "not a regular file");
    case InputProblem::kNoMemory: return Report(error, VARNELITH_IMAGE_ERR_NO_MEMORY);
    case InputProblem::kSystem: case InputProblem::kNone: break;
    }
    char text[sizeof VarnelithImageError{}.reason];
    DescribeError(problem.error, text, sizeof text);
    return Report(error, VARNELITH_IMAGE_ERR_OPEN, text, problem.error);
}

}  // namespace varnelith

using namespace varnelith;

// The caller must initialise image before the call, since owns_pixels is read before anything is
// written. Once that test passes the record is cleared, so a null or empty buffer leaves it empty
// instead of holding old values.
extern "C" VarnelithImageStatus varnelith_image_read_memory(const void* data, std::size_t size,
                                                            VarnelithImage* image,
                                                            VarnelithImageError* error) {
    if (image == nullptr) return Report(error, VARNELITH_IMAGE_ERR_NULL);
    // Clearing a record that owns pixels would lose them.
    if (image->owns_pixels != 0) return Report(error, VARNELITH_IMAGE_ERR_OWNED);
    *image = VarnelithImage{};
    if (data == nullptr) return Report(error, VARNELITH_IMAGE_ERR_NULL);
    if (size == 0) return Report(error, VARNELITH_IMAGE_ERR_SIZE, "the buffer is empty");
    // The source refers to this local, which therefore has to outlive the ReadImage call.
    const MemoryBytes bytes{static_cast<const std::uint8_t*>(data), size};
    return ReadImage(MemorySource(&bytes), image, error);
}

extern "C" VarnelithImageStatus varnelith_image_read_file(const wchar_t* path, VarnelithImage* image,
                                                          VarnelithImageError* error) {
    if (image == nullptr) return Report(error, VARNELITH_IMAGE_ERR_NULL);
    if (image->owns_pixels != 0) return Report(error, VARNELITH_IMAGE_ERR_OWNED);
    *image = VarnelithImage{};
    if (path == nullptr) return Report(error, VARNELITH_IMAGE_ERR_NULL);
    std::FILE* stream = nullptr;
    std::uint64_t length = 0;
    InputError problem{};
    if (!OpenInput(path, &stream, &length, &problem)) return ReportOpenFailure(problem, error);
    InputReader reader{stream, 0};
    InputState before{}, after{};
    // When the state cannot be taken here there is nothing to compare with, and the check for
    // changes is skipped.
    const bool known = TakeInputState(stream, &before);
    // The reader is passed by address so that its error field can be examined after the read has
    // ended.
    VarnelithImageStatus status = ReadImage(ByteSource{length, ReadInputAt, &reader}, image, error);
    // Only a successful read has pixels to discard. A second state that cannot be taken counts as
    // a change.
    if (status == VARNELITH_IMAGE_OK && known && (!TakeInputState(stream, &after) || !(after == before))) {
        // Rewritten in place by another program while it was read: its pixels may be mixed.
        varnelith_image_free(image);
        status = Report(error, VARNELITH_IMAGE_ERR_FORMAT, "changed while being read");
    }
    // The stream stays open until the second state has been taken from it.
    std::fclose(stream);
    // Only a format failure is reinterpreted: with reader.error 5 it becomes
    // VARNELITH_IMAGE_ERR_OPEN with system error 5, while a lack of memory keeps its own status.
    if (status == VARNELITH_IMAGE_ERR_FORMAT && reader.error != 0) {
        // Not the file's form: the system could not read it (a failing disk or share).
        char text[sizeof VarnelithImageError{}.reason];
        DescribeError(reader.error, text, sizeof text);
        status = Report(error, VARNELITH_IMAGE_ERR_OPEN, text, reader.error);
    }
    return status;
}
