#include "fit.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "bitmap/bitmap.h"
#include "bitmap/bitmap_decode.h"
#include "bitmap/bitmap_layout.h"
#include "input_files.h"

namespace quorvantile {
namespace {

constexpr std::size_t kHeadBytes = 54;

std::int32_t Get32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                                     std::uint32_t{p[3]} << 24);
}

void Put32(std::uint8_t* p, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(value >> (8 * k));
}

bool ReadHead(std::FILE* held, std::uint8_t* head) {
    return std::fseek(held, 0, SEEK_SET) == 0 && std::fread(head, 1, kHeadBytes, held) == kHeadBytes &&
           head[0] == 'B' && head[1] == 'M' && head[28] == 24;
}

}  // namespace

Rectangle CoverRectangle(std::int32_t baseWidth, std::int32_t baseHeight, std::int32_t width, std::int32_t height) {
    const std::int64_t wide = std::int64_t{width} * baseHeight, tall = std::int64_t{height} * baseWidth;
    std::int32_t w = width, h = height;
    if (wide > tall) {
        // Relatively wider than the base: all its height, a width of height x base shape.
        const std::int64_t n = (2 * std::int64_t{height} * baseWidth + baseHeight) / (2 * std::int64_t{baseHeight});
        w = static_cast<std::int32_t>(n < 1 ? 1 : n > width ? width : n);
    } else if (wide < tall) {
        const std::int64_t n = (2 * std::int64_t{width} * baseHeight + baseWidth) / (2 * std::int64_t{baseWidth});
        h = static_cast<std::int32_t>(n < 1 ? 1 : n > height ? height : n);
    }
    return {(width - w) / 2, (height - h) / 2, w, h};
}

bool ShapesDiffer(std::int32_t baseWidth, std::int32_t baseHeight, std::int32_t width, std::int32_t height) {
    if (width == 1 && height == 1) return false;  // one colour, which has no shape to lose
    const std::int64_t wide = std::int64_t{width} * baseHeight, tall = std::int64_t{height} * baseWidth;
    const std::int64_t more = wide > tall ? wide : tall, less = wide > tall ? tall : wide;
    return more * 100 > less * (100 + kAspectNotePercent);
}

int BaseOf(const std::int32_t sizes[2][2]) { return sizes[1][0] < sizes[0][0] ? 0 : 1; }

bool BitmapSize(const varnelith::BlendInput& input, std::int32_t* width, std::int32_t* height) {
    const InputBytes bytes(input);
    if (!bytes.Opened()) return false;
    varnelith::BitmapLayout layout;
    std::uint64_t available = 0;
    char reason[varnelith::kReasonBytes];
    const bool read =
        varnelith::CheckBitmap(bytes.Source(), &layout, &available, reason, sizeof reason) == varnelith::ReadResult::kOk;
    if (!read) return false;
    *width = layout.width;
    *height = layout.height < 0 ? -layout.height : layout.height;
    return true;
}

std::FILE* CutHeld(std::FILE* held, const Rectangle& cut, int* error) {
    *error = EINVAL;
    std::uint8_t head[kHeadBytes];
    if (!ReadHead(held, head)) return nullptr;
    const std::int32_t width = Get32(head + 18), storedHeight = Get32(head + 22);
    const bool topDown = storedHeight < 0;
    const std::int32_t height = topDown ? -storedHeight : storedHeight;
    const std::uint32_t offBits = static_cast<std::uint32_t>(Get32(head + 10));
    if (cut.left < 0 || cut.top < 0 || cut.width < 1 || cut.height < 1 || cut.left + cut.width > width ||
        cut.top + cut.height > height)
        return nullptr;
    const std::int64_t stride = varnelith::RowStride(width), cutStride = varnelith::RowStride(cut.width);
    std::unique_ptr<std::uint8_t[]> row(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(stride)]());
    if (row == nullptr) {
        *error = ENOMEM;
        return nullptr;
    }
    std::FILE* out = MemoryFile("quorvantile-cut");
    if (out == nullptr) {
        *error = errno != 0 ? errno : ENOMEM;
        return nullptr;
    }
    Put32(head + 18, static_cast<std::uint32_t>(cut.width));
    Put32(head + 22, static_cast<std::uint32_t>(topDown ? -cut.height : cut.height));
    const std::uint64_t pixels = static_cast<std::uint64_t>(cutStride) * static_cast<std::uint64_t>(cut.height);
    Put32(head + 34, static_cast<std::uint32_t>(pixels));
    Put32(head + 2, static_cast<std::uint32_t>(kHeadBytes + pixels));
    Put32(head + 10, static_cast<std::uint32_t>(kHeadBytes));
    bool written = std::fwrite(head, 1, kHeadBytes, out) == kHeadBytes;
    // Stored row s of the cut is its picture row s from the top (top-down) or from the bottom.
    for (std::int32_t s = 0; written && s < cut.height; ++s) {
        const std::int32_t fromTop = cut.top + (topDown ? s : cut.height - 1 - s);
        const std::int32_t stored = topDown ? fromTop : height - 1 - fromTop;
        written = std::fseek(held, static_cast<long>(offBits + static_cast<std::uint64_t>(stored) * stride), SEEK_SET) == 0 &&
                  std::fread(row.get(), 1, static_cast<std::size_t>(stride), held) == static_cast<std::size_t>(stride);
        if (!written) break;
        std::memmove(row.get(), row.get() + std::size_t{3} * static_cast<std::size_t>(cut.left),
                     std::size_t{3} * static_cast<std::size_t>(cut.width));
        std::memset(row.get() + std::size_t{3} * static_cast<std::size_t>(cut.width), 0,
                    static_cast<std::size_t>(cutStride) - std::size_t{3} * static_cast<std::size_t>(cut.width));
        written = std::fwrite(row.get(), 1, static_cast<std::size_t>(cutStride), out) == static_cast<std::size_t>(cutStride);
    }
    if (!written || std::fflush(out) != 0 || std::fseek(out, 0, SEEK_SET) != 0 || std::fseek(held, 0, SEEK_SET) != 0) {
        *error = errno != 0 ? errno : EIO;
        std::fclose(out);
        return nullptr;
    }
    return out;
}

}  // namespace quorvantile
