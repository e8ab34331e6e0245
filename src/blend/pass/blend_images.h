// The blend of two whole images in memory: the base choice, picture orientation and the pass.
#ifndef VARNELITH_BLEND_IMAGES_H
#define VARNELITH_BLEND_IMAGES_H

#include <cstdint>

#include "bitmap/bitmap.h"

namespace varnelith {

// The wider image is the base, whose geometry the output takes; on equal widths, the second.
inline bool FirstIsBase(const BITMAPINFOHEADER& first, const BITMAPINFOHEADER& second) {
    return second.biWidth < first.biWidth;
}

// The stored row that holds row y of the picture counted from the bottom, which is the
// numbering the blend samples in whatever order each file stores.
inline std::int64_t StoredRowOf(const BITMAPINFOHEADER& info, std::int64_t y) {
    return IsTopDown(info) ? RowCount(info) - 1 - y : y;
}

// Fills out, PixelArrayBytes of the base's info header, with the blend of first and second:
// every colour byte ratio x first + (1 - ratio) x second, in the base's row order, with zero
// row padding. The two images are blended in picture orientation: rows are counted from the
// bottom of each picture, whichever order its file stores them in.
void BlendImages(BitmapImage* first, BitmapImage* second, float ratio, std::uint8_t* out);

}  // namespace varnelith

#endif
