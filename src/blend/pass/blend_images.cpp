/*
 * Blends two whole images in memory without reordering either one: the row callbacks turn a
 * picture row, counted from the bottom, into the row each array stores. BlendImages picks the
 * base, clears the output's padding, then hands the callbacks and their shared context to
 * BlendRowsWith.
 */
#include "blend/pass/blend_images.h"

#include <cstring>

#include "blend/pass/blend_pass.h"

namespace varnelith {
namespace {

// Passed to the callbacks as an untyped context; it owns nothing and lives on BlendImages' stack,
// so the rows are reachable only during that call.
struct OrientedImages {
    const BitmapImage* base;
    const BitmapImage* resampled;
    std::uint8_t* out;
};

const std::uint8_t* RowOf(const BitmapImage& image, std::int64_t y) {
    // In a top-down image of 4 rows, y = 0 gives stored row 3; bottom-up, row 0.
    return image.pixels + StoredRowOf(image.info, y) * RowStride(image.info.biWidth);
}

const std::uint8_t* BaseRow(const void* context, std::int64_t y) {
    return RowOf(*static_cast<const OrientedImages*>(context)->base, y);
}

const std::uint8_t* ResampledRow(const void* context, std::int64_t row) {
    return RowOf(*static_cast<const OrientedImages*>(context)->resampled, row);
}

// The output is stored in the base's order.
std::uint8_t* OutRow(const void* context, std::int64_t y) {
    const auto* images = static_cast<const OrientedImages*>(context);
    const BITMAPINFOHEADER& info = images->base->info;
    return images->out + StoredRowOf(info, y) * RowStride(info.biWidth);
}

}  // namespace

void BlendImages(BitmapImage* first, BitmapImage* second, float ratio, std::uint8_t* out) {
    const bool firstIsBase = FirstIsBase(first->info, second->info);
    const BitmapImage& base = firstIsBase ? *first : *second;
    const BitmapImage& resampled = firstIsBase ? *second : *first;

    // The pass writes every colour byte; the row padding is zero.
    const std::int64_t stride = RowStride(base.info.biWidth), colourBytes = 3 * std::int64_t{base.info.biWidth};
    // A width of 5 has 15 colour bytes in a 16-byte row, so one byte is cleared; a width of 4
    // fills its 12 exactly.
    if (stride > colourBytes)
        for (std::int64_t i = 0; i < RowCount(base.info); ++i)
            std::memset(out + i * stride + colourBytes, 0, static_cast<std::size_t>(stride - colourBytes));

    // firstIsBase goes along because ratio weighs the first image, whichever role it takes.
    const PassShape shape = ShapeOf(base.info, resampled.info, firstIsBase, ratio);
    const OrientedImages images{&base, &resampled, out};
    const PassRows rows{BaseRow, ResampledRow, OutRow, &images};
    BlendRowsWith(FastestKernels(), shape, rows, 0, shape.H, 0, shape.W);
}

}  // namespace varnelith
