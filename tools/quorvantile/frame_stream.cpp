#include "frame_stream.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "bitmap/bitmap_decode.h"
#include "bitmap/bitmap_fields.h"
#include "bitmap/bitmap_layout.h"
#include "blend/pipeline/blend_files.h"
#include "platform/files.h"
#include "platform/quiet_signals.h"
#include "report.h"
#include "standard_streams.h"
#include "varnelith.h"

namespace quorvantile {
namespace {

// Cuts the file, its position at its start, to nothing.
bool Emptied(std::FILE* file) {
#if defined(_WIN32)
    // The system's own calls: Windows on ARM's runtime has no _chsize.
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    LARGE_INTEGER start{};
    return handle != INVALID_HANDLE_VALUE && SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) != 0 &&
           SetEndOfFile(handle) != 0;
#else
    return ftruncate(fileno(file), 0) == 0;
#endif
}

// The headers, masks and colour table of a frame lie in its first bytes: the longest info
// header, four masks and 256 table entries.
constexpr std::size_t kMostHeadBytes = varnelith::kFileHeaderBytes + 124 + 16 + 256 * 4;

// The start of a frame as the reader reads a file: read from the stream as far as the reader
// asks, never past the frame's declared length nor kMostHeadBytes.
struct FrameHead {
    std::FILE* in;
    std::uint64_t length;  // bfSize
    std::vector<std::uint8_t> bytes;
    int error = 0;  // errno of a failed read
};

std::size_t ReadHeadAt(const void* context, std::uint64_t offset, std::uint8_t* into, std::size_t count) {
    auto* head = static_cast<FrameHead*>(const_cast<void*>(context));
    std::uint64_t end = offset + count;
    if (end > head->length) end = head->length;
    if (end > kMostHeadBytes) end = kMostHeadBytes;
    if (offset >= end) return 0;
    while (head->bytes.size() < end) {
        std::uint8_t chunk[256];
        const std::size_t want = std::min<std::uint64_t>(sizeof chunk, end - head->bytes.size());
        errno = 0;
        const std::size_t got = std::fread(chunk, 1, want, head->in);
        head->bytes.insert(head->bytes.end(), chunk, chunk + got);
        if (got < want) {
            if (std::ferror(head->in)) head->error = errno != 0 ? errno : EIO;
            break;
        }
    }
    if (head->bytes.size() < end) end = head->bytes.size();
    if (offset >= end) return 0;
    std::memcpy(into, head->bytes.data() + offset, static_cast<std::size_t>(end - offset));
    return static_cast<std::size_t>(end - offset);
}

// The bytes that a frame of this layout can hold at most: its pixels (for RLE data, two bytes
// a pixel, a line's end for each row and the end of the picture, more than any encoder
// writes), or an embedded colour profile after them.
std::uint64_t MostFrameBytes(const varnelith::BitmapLayout& layout, const std::vector<std::uint8_t>& head) {
    const auto rows = static_cast<std::uint64_t>(varnelith::RowCount(layout.info));
    const auto width = static_cast<std::uint64_t>(layout.width);
    std::uint64_t most = layout.pixelOffset + (varnelith::IsCompressed(layout)
                                                   ? 2 * width * rows + 2 * rows + 2
                                                   : varnelith::StoredRowBytes(layout.width, layout.bitCount) * rows);
    constexpr std::uint32_t kEmbedded = 0x4D424544;  // "MBED"
    using varnelith::LoadField;
    namespace field = varnelith::field;
    if (layout.headerSize == 124 && LoadField(head.data(), field::kColourSpace) == kEmbedded) {
        const std::uint64_t profileEnd = field::kInfoAt + std::uint64_t{LoadField(head.data(), field::kProfileData)} +
                                         LoadField(head.data(), field::kProfileSize);
        if (profileEnd > most) most = profileEnd;
    }
    return most;
}

// The fewest bytes that hold a frame's pixels: an uncompressed one's rows, of which the last
// may lack its padding, as the reader allows; RLE data is checked by the reader itself.
std::uint64_t LeastFrameBytes(const varnelith::BitmapLayout& layout) {
    if (varnelith::IsCompressed(layout)) return layout.pixelOffset;
    const std::uint64_t rowBytes = varnelith::StoredRowBytes(layout.width, layout.bitCount);
    const std::uint64_t used = (static_cast<std::uint64_t>(layout.width) * static_cast<std::uint64_t>(layout.bitCount) + 7) / 8;
    return layout.pixelOffset + rowBytes * static_cast<std::uint64_t>(varnelith::RowCount(layout.info)) - (rowBytes - used);
}

bool WriteAll(std::FILE* file, const void* bytes, std::size_t count) {
    return std::fwrite(bytes, 1, count, file) == count;
}

}  // namespace

FrameRead ReadFrame(std::FILE* in, std::FILE* memory, long number, int which, std::uint64_t memoryLimit,
                    int* status) {
    const char* role = which == 0 ? "imagefile1" : "imagefile2";
    const int notBmp = which == 0 ? BLEND_ERR_FORMAT1 : BLEND_ERR_FORMAT2;
    const auto fail = [&](int code, const std::string& why) {
        *status = code;
        ReportFrameFailure(role, number, why);
        return FrameRead::kFailed;
    };
    const auto readFailure = [&](int error) {
        char reason[varnelith::kReasonBytes];
        varnelith::DescribeError(error, reason, sizeof reason);
        return fail(which == 0 ? BLEND_ERR_IMAGE1 : BLEND_ERR_IMAGE2, reason);
    };
    FrameHead head{in, kMostHeadBytes, {}};
    std::uint8_t fileHeader[varnelith::kFileHeaderBytes];
    const std::size_t got = ReadHeadAt(&head, 0, fileHeader, sizeof fileHeader);
    if (head.error != 0) return readFailure(head.error);
    if (got == 0) {
        if (number > 0) return FrameRead::kEnd;
        return fail(notBmp, "the stream is empty (--each reads a stream of BMP frames)");
    }
    if (got < sizeof fileHeader) return fail(notBmp, "the stream ends inside its header");
    if (fileHeader[0] != 'B' || fileHeader[1] != 'M')
        return fail(notBmp, "not a BMP file (--each reads a stream of BMP frames)");
    head.length = varnelith::LoadField(fileHeader, varnelith::field::kFileSize);

    // The headers as the reader checks a file's, with bfSize for the file's length.
    const varnelith::ByteSource source{head.length, ReadHeadAt, &head};
    varnelith::BitmapLayout layout;
    char reason[varnelith::kReasonBytes];
    const varnelith::LayoutResult checked = varnelith::ReadLayout(source, &layout, reason, sizeof reason);
    if (head.error != 0) return readFailure(head.error);
    if (checked != varnelith::LayoutResult::kOk) {
        // What the stream lacks was never there: the frame's length said it was.
        if (head.bytes.size() < std::min<std::uint64_t>(head.length, kMostHeadBytes) &&
            std::strncmp(reason, "file ends inside", 16) == 0)
            return fail(notBmp, "the stream ends inside it");
        return fail(notBmp, std::string("not a supported BMP file: ") + reason);
    }
    const std::uint64_t least = LeastFrameBytes(layout), most = MostFrameBytes(layout, head.bytes);
    char size[160];
    if (head.length < least) {
        std::snprintf(size, sizeof size, "its header gives a size of %" PRIu64 " bytes, less than its pixels take (%" PRIu64 ")",
                      head.length, least);
        return fail(notBmp, size);
    }
    if (head.length > most) {
        std::snprintf(size, sizeof size, "its header gives a size of %" PRIu64 " bytes, more than a %" PRId32 " x %" PRId64
                      " frame holds (%" PRIu64 ")", head.length, layout.width, varnelith::RowCount(layout.info), most);
        return fail(notBmp, size);
    }
    std::uint64_t available = 0;
    if (varnelith::CheckBitmap(source, &layout, &available, reason, sizeof reason) != varnelith::ReadResult::kOk)
        return fail(notBmp, std::string("not a supported BMP file: ") + reason);
    if (head.length > memoryLimit) {
        *status = BLEND_ERR_MEMORY;
        ReportHoldFailure(role, L"-", number, MemoryLimitReason(head.length, memoryLimit));
        return FrameRead::kFailed;
    }

    // Only now is the frame copied, its start from the headers read, the rest from the stream.
    const varnelith::QuietSignals quiet;  // a file size limit fails the write, as for any output
    const auto held = [&](bool ok) {
        if (ok) return true;
        const int error = errno != 0 ? errno : ENOMEM;
        char text[varnelith::kReasonBytes];
        varnelith::DescribeError(error, text, sizeof text);
        ReportHoldFailure(role, L"-", number, text);
        *status = FileSystemRefused(error) ? BLEND_ERR_OUTPUT : BLEND_ERR_MEMORY;
        return false;
    };
    errno = 0;
    if (!held(std::fseek(memory, 0, SEEK_SET) == 0 && Emptied(memory) &&
              WriteAll(memory, head.bytes.data(), head.bytes.size())))
        return FrameRead::kFailed;
    static std::uint8_t buffer[1 << 16];
    for (std::uint64_t left = head.length - head.bytes.size(); left > 0;) {
        const std::size_t want = left < sizeof buffer ? static_cast<std::size_t>(left) : sizeof buffer;
        errno = 0;
        const std::size_t n = std::fread(buffer, 1, want, in);
        if (n == 0) return std::ferror(in) ? readFailure(errno != 0 ? errno : EIO) : fail(notBmp, "the stream ends inside it");
        errno = 0;
        if (!held(WriteAll(memory, buffer, n))) return FrameRead::kFailed;
        left -= n;
    }
    errno = 0;
    return held(std::fflush(memory) == 0) ? FrameRead::kFrame : FrameRead::kFailed;
}

}  // namespace quorvantile
