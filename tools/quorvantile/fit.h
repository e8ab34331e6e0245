// --fit: how the resampled input meets the base when their shapes differ. The blend itself
// (BlendFiles, as BMPBlend) stretches the narrower image whole onto the wider one's grid;
// --fit cover first cuts the resampled image's centre to the base's shape, then leaves the
// stretch to the blend, whose bilinear rule is unchanged: the cut is whole pixels, so the
// output is the blend of the base with the cut picture, byte for byte.
#ifndef QUORVANTILE_FIT_H
#define QUORVANTILE_FIT_H

#include <cstdint>

#include "blend/pipeline/blend_files.h"

namespace quorvantile {

// Shapes closer than this share (3 %) pass without the note on stretching.
constexpr int kAspectNotePercent = 3;

struct Rectangle {
    std::int32_t left, top, width, height;  // top counted from the picture's top row
};

// The centre of a width x height picture in the shape of baseWidth x baseHeight: all of one
// side, the other side the nearest whole count to the base's shape (at least 1), the overflow
// cut equally from both ends (the odd pixel from the right or the bottom).
Rectangle CoverRectangle(std::int32_t baseWidth, std::int32_t baseHeight, std::int32_t width, std::int32_t height);

// Whether the shapes width / height and baseWidth / baseHeight differ by more than
// kAspectNotePercent of the smaller; a picture of one pixel, one colour everywhere, has no
// shape to lose.
bool ShapesDiffer(std::int32_t baseWidth, std::int32_t baseHeight, std::int32_t width, std::int32_t height);

// Which of two inputs of these sizes ({width, height}, first and second) is the base: the
// wider, the second on equal widths, as the blend chooses.
int BaseOf(const std::int32_t sizes[2][2]);

// The size of a BMP input as the blend reads it (its headers only), without reading its
// pixels: false when it is not a BMP file that opens. An input the tool holds in memory is one.
bool BitmapSize(const varnelith::BlendInput& input, std::int32_t* width, std::int32_t* height);

}  // namespace quorvantile

#endif
