// Writing: a 24-bit BMP file with a 40-byte info header and rows bottom-up, the form every
// reader reads. The headers come from the blend call's own output headers.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "bitmap/bitmap.h"
#include "platform/files.h"
#include "platform/quiet_signals.h"
#include "image_report.h"

namespace varnelith {
namespace {

// Describes the image by a bitmap record without pixels, from which MakeOutputHeaders derives both
// headers. The positive biHeight declares the rows bottom-up, which must agree with the order
// StoredRow gives. head needs room for kHeadersBytes.
void FileHeaders(const VarnelithImage& image, std::uint8_t* head) {
    BitmapImage shape{};
    shape.info.biSize = kInfoHeaderBytes;
    shape.info.biWidth = image.width;
    shape.info.biHeight = image.height;
    shape.info.biPlanes = 1;
    shape.info.biBitCount = 24;
    BITMAPFILEHEADER file;
    BITMAPINFOHEADER info;
    MakeOutputHeaders(shape, &file, &info);
    EncodeHeaders(file, info, head);
}

// Row k of the file is the picture's row height - 1 - k.
const std::uint8_t* StoredRow(const VarnelithImage& image, std::int64_t k) {
    // With height 3, k = 0 gives row 2, at 2 x stride. The offset is calculated in size_t because
    // it can exceed 32 bits.
    return image.pixels + static_cast<std::size_t>(image.height - 1 - k) * image.stride;
}

// Writes the rows in pieces of about a mebibyte: few system calls, little memory.
int WriteRows(OutputFile* output, const VarnelithImage& image) {
    constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
    // Only colour bytes are read from the image: its stride may differ from the file's, and its
    // last row may end without padding.
    const std::size_t colourBytes = 3 * static_cast<std::size_t>(image.width);
    const auto rowBytes = static_cast<std::size_t>(BmpRowBytes(image.width));
    const std::uint8_t zeros[4] = {};
    // Rows this long go out straight from the image, without a copy. The first such width is
    // 349525: 1048575 colour bytes and one of padding. Longer rows would also make rowsPerPiece
    // zero below.
    if (rowBytes >= kPieceBytes) {
        for (std::int64_t k = 0; k < image.height; ++k) {
            int error = WriteOutput(output, StoredRow(image, k), colourBytes);
            if (error == 0) error = WriteOutput(output, zeros, rowBytes - colourBytes);
            if (error != 0) return error;
        }
        return 0;
    }
    // Width 1000 has rows of 3000 bytes, so a piece holds 349 of them, or 1047000 bytes.
    const std::size_t rowsPerPiece = kPieceBytes / rowBytes;
    auto* piece = static_cast<std::uint8_t*>(std::malloc(rowsPerPiece * rowBytes));
    if (piece == nullptr) return ENOMEM;
    int error = 0;
    // The inner loop advances k, and n counts the rows really gathered, so the last piece may be
    // short: 1000 rows at 349 a piece go out as 349, 349 and 302.
    for (std::int64_t k = 0; k < image.height && error == 0;) {
        std::size_t n = 0;
        for (; n < rowsPerPiece && k < image.height; ++n, ++k) {
            std::uint8_t* row = piece + n * rowBytes;
            std::memcpy(row, StoredRow(image, k), colourBytes);
            // malloc leaves the piece uninitialised; without this, stray heap bytes would end up
            // in the file as padding.
            std::memset(row + colourBytes, 0, rowBytes - colourBytes);
        }
        error = WriteOutput(output, piece, n * rowBytes);
    }
    std::free(piece);
    return error;
}

}  // namespace

// Width 5 and height 3 give 54 + 16 x 3 = 102 bytes.
std::uint64_t BmpFileBytes(const VarnelithImage& image) {
    return kHeadersBytes + BmpRowBytes(image.width) * static_cast<std::uint64_t>(image.height);
}

void EncodeBmpFile(const VarnelithImage& image, std::uint8_t* at) {
    FileHeaders(image, at);
    at += kHeadersBytes;
    const std::size_t colourBytes = 3 * static_cast<std::size_t>(image.width);
    const auto rowBytes = static_cast<std::size_t>(BmpRowBytes(image.width));
    // Each row is written together with its padding, so the destination need not be cleared
    // beforehand.
    for (std::int64_t k = 0; k < image.height; ++k, at += rowBytes) {
        std::memcpy(at, StoredRow(image, k), colourBytes);
        std::memset(at + colourBytes, 0, rowBytes - colourBytes);
    }
}

}  // namespace varnelith

using namespace varnelith;

// failure carries a system error number through the steps, with 0 for success, and the first step
// that fails skips the remaining writes.
extern "C" VarnelithImageStatus varnelith_image_write_file(const VarnelithImage* image, const wchar_t* path,
                                                           VarnelithImageError* error) {
    if (const VarnelithImageStatus status = CheckImage(image, error); status != VARNELITH_IMAGE_OK)
        return status;
    if (path == nullptr) return Report(error, VARNELITH_IMAGE_ERR_NULL);
    // SIGPIPE and SIGXFSZ blocked once for every write, not once a row.
    const QuietSignals quiet;
    OutputFile* output = nullptr;
    int failure = BeginOutput(path, &output);
    if (failure == 0) {
        std::uint8_t head[kHeadersBytes];
        FileHeaders(*image, head);
        failure = ReserveOutput(output, kHeadersBytes + BmpRowBytes(image->width) * static_cast<std::uint64_t>(image->height));
        if (failure == 0) failure = WriteOutput(output, head, sizeof head);
        if (failure == 0) failure = WriteRows(output, *image);
        // An output that was begun is ended exactly once, by one of these two calls. The result of
        // FinishOutput still counts, so success is not reported until it returns 0.
        if (failure != 0)
            AbandonOutput(output);
        else
            failure = FinishOutput(output);
    }
    if (failure == 0) return Report(error, VARNELITH_IMAGE_OK);
    // This covers the row buffer's ENOMEM from WriteRows as well as one from an output call.
    if (failure == ENOMEM) return Report(error, VARNELITH_IMAGE_ERR_NO_MEMORY);
    char text[sizeof VarnelithImageError{}.reason];
    DescribeError(failure, text, sizeof text);
    return Report(error, VARNELITH_IMAGE_ERR_WRITE, text, failure);
}

// Appends the file after the bytes already in the buffer, so several images can follow one
// another. On failure the buffer's fields stay as they were.
extern "C" VarnelithImageStatus varnelith_image_write_memory(const VarnelithImage* image,
                                                             VarnelithImageBuffer* buffer,
                                                             VarnelithImageError* error) {
    if (const VarnelithImageStatus status = CheckImage(image, error); status != VARNELITH_IMAGE_OK)
        return status;
    if (buffer == nullptr) return Report(error, VARNELITH_IMAGE_ERR_NULL);
    if (const VarnelithImageStatus status = CheckOutputBuffer(*buffer, *image, error); status != VARNELITH_IMAGE_OK)
        return status;
    // CheckImage keeps the file below 2^32 bytes.
    const std::uint64_t fileBytes = BmpFileBytes(*image);
    // Subtracting keeps the test itself from wrapping where size_t has 32 bits.
    if (fileBytes > SIZE_MAX - buffer->size)
        return Report(error, VARNELITH_IMAGE_ERR_TOO_LARGE, "the buffer would exceed the address space");
    const std::size_t needed = buffer->size + static_cast<std::size_t>(fileBytes);
    if (needed > buffer->capacity) {
        // Doubling keeps a series of appends linear.
        std::size_t capacity = buffer->capacity > SIZE_MAX / 2 ? SIZE_MAX : 2 * buffer->capacity;
        // An empty buffer doubles to 0 and gets exactly what is needed. With size 100, capacity
        // 150 and a file of 102 bytes, needed is 202 and the capacity becomes 300.
        if (capacity < needed) capacity = needed;
        // The result is kept apart from buffer->data because a failed realloc leaves the old block
        // allocated, and the buffer must still point to it. A null data pointer makes this a first
        // allocation.
        auto* data = static_cast<std::uint8_t*>(std::realloc(buffer->data, capacity));
        if (data == nullptr) return Report(error, VARNELITH_IMAGE_ERR_NO_MEMORY);
        buffer->data = data;
        buffer->capacity = capacity;
    }
    EncodeBmpFile(*image, buffer->data + buffer->size);
    // The size grows only after the whole file is in place.
    buffer->size = needed;
    return Report(error, VARNELITH_IMAGE_OK);
}

// Frees the data but not the record, which belongs to the caller. Clearing it makes a second call
// free a null pointer, which does nothing, and lets the record be used for new appends.
extern "C" void varnelith_image_buffer_free(VarnelithImageBuffer* buffer) {
    if (buffer == nullptr) return;
    std::free(buffer->data);
    *buffer = VarnelithImageBuffer{};
}
