#include "blend_images.h"

#include <cstring>

#include "blend_pass.h"

namespace varnelith {

void BlendImages(BitmapImage* first, BitmapImage* second, float ratio, std::uint8_t* out) {
    const bool firstIsBase = FirstIsBase(first->info, second->info);
    const BitmapImage& base = firstIsBase ? *first : *second;
    BitmapImage& resampled = firstIsBase ? *second : *first;

    // The pass writes every colour byte; the row padding is zero.
    const std::int64_t stride = RowStride(base.info.biWidth), colourBytes = 3 * std::int64_t{base.info.biWidth};
    if (stride > colourBytes)
        for (std::int64_t i = 0; i < RowCount(base.info); ++i)
            std::memset(out + i * stride + colourBytes, 0, static_cast<std::size_t>(stride - colourBytes));

    // Blend in picture orientation: the resampled image is read in the base's row order.
    if (IsTopDown(resampled.info) != IsTopDown(base.info)) FlipRows(&resampled);
    BlendPass(base, resampled, firstIsBase, ratio, out);
}

}  // namespace varnelith
