/*
 * Works out how two picture shapes compare and which centred part of one matches the other. Shapes
 * are compared by cross-multiplying sides in 64 bits, so no fraction is rounded before the
 * decision.
 */
#include "fit.h"

#include "bitmap/bitmap.h"
#include "bitmap/bitmap_decode.h"
#include "bitmap/bitmap_layout.h"
#include "input_files.h"

namespace quorvantile {

Rectangle CoverRectangle(std::int32_t baseWidth, std::int32_t baseHeight, std::int32_t width, std::int32_t height) {
    const std::int64_t wide = std::int64_t{width} * baseHeight, tall = std::int64_t{height} * baseWidth;
    std::int32_t w = width, h = height;
    if (wide > tall) {
        // Relatively wider than the base: all its height, a width of height x base shape.
        const std::int64_t n = (2 * std::int64_t{height} * baseWidth + baseHeight) / (2 * std::int64_t{baseHeight});
        // For a 100 x 100 base and a 301 x 200 picture, n is 40100 / 200 = 200 after rounding to
        // nearest; left is then 101 / 2 = 50, which leaves 51 columns cut on the right.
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
    // Against a 100 x 100 base, 103 x 100 gives 1,030,000 on both sides and passes as alike; 104 x
    // 100 differs.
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
    // On failure width and height are left as they were. On success a negative stored height is
    // returned as its magnitude.
    if (!read) return false;
    *width = layout.width;
    *height = layout.height < 0 ? -layout.height : layout.height;
    return true;
}

}  // namespace quorvantile
