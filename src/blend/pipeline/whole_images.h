// Blends that hold their images whole: where alpha is kept, and where the second image is
// placed at its own size on the first instead of resampled onto its grid. The streaming blend
// (blend_files.h) stays the way for everything else.
//
// An image is its 24-bit colours and, where it has one, an alpha plane (a byte a pixel, 255
// opaque); an image without alpha counts as opaque. Alpha travels as a second picture: a
// 24-bit image whose three channels are the alpha, blended by the same pass and sampler as the
// colours, so that out_a = trunc(ratio x a1 + (1 - ratio) x a2) in binary32, resampled by the
// same bilinear rule where the sizes differ. The colours are straight, not premultiplied: each
// is blended as the streaming blend blends it, as Pillow's Image.blend blends RGBA images.
#ifndef VARNELITH_WHOLE_IMAGES_H
#define VARNELITH_WHOLE_IMAGES_H

#include <cstdint>

#include "bitmap/bitmap.h"
#include "bitmap/bitmap_layout.h"
#include "blend/pass/placed_blend.h"
#include "blend/pipeline/blend_failures.h"
#include "blend/pipeline/blend_files.h"
#include "blend/pipeline/picture_forms.h"

namespace varnelith {

// One image in memory: colour's pixels (rows in its stored order) and alpha's rows (width
// bytes each, no padding, in the same order) are its own.
struct WholeImage {
    WholeImage() = default;
    WholeImage(const WholeImage&) = delete;
    WholeImage& operator=(const WholeImage&) = delete;
    WholeImage(WholeImage&& other) noexcept;
    WholeImage& operator=(WholeImage&& other) noexcept;
    ~WholeImage();

    BitmapImage colour{};
    std::uint8_t* alpha = nullptr;  // nullptr: opaque
};

// Reads an input whole, as the streaming blend reads it (readers, when given, for pictures of
// other forms, which bring their alpha where they were asked to). withAlpha: a BMP file's
// alpha is read too where its bit fields name one (BitmapHasAlpha). The failures are those of
// BlendFiles for that input.
BlendResult ReadWholeImage(const BlendInput& input, const InputRole& role, PictureReaders* readers, bool withAlpha,
                           WholeImage* image);

// Whether a BMP file's pixels hold alpha: 16 or 32-bit bit fields with an alpha mask (a
// 56-byte or longer info header, or BI_ALPHABITFIELDS).
bool BitmapHasAlpha(const BitmapLayout& layout);

// What a blend of whole images does beyond the streaming blend's.
struct ComposeRequest {
    bool placed;         // the second image placed at its own size on the first
    PlaceRequest place;  // where, when placed
    bool keepAlpha;      // the output has alpha (where either image has some)
};

// The blend of first and second into out: as the streaming blend (every colour byte ratio x
// first + (1 - ratio) x second, the narrower resampled onto the wider one's grid, the output
// in the base's geometry and row order), or placed (placed_blend.h), the output in first's
// geometry and order. With request.keepAlpha, out has alpha where either image has some in
// a blend, and where first has some in a placed blend (the second's alpha is then its weight,
// and an opaque first stays an opaque output, as a logo pasted on a photograph).
// covered, for a placed blend, says whether any of the second image fell on the first (if
// not, out is a copy of first). False when memory runs out.
bool ComposeImages(const WholeImage& first, const WholeImage& second, float ratio, const ComposeRequest& request,
                   WholeImage* out, bool* covered);

// Writes image into output: through sink where one is given (with the alpha where image has
// some and the sink takes it), else as a BMP file, 32-bit with a 108-byte (V4) header whose
// masks name the alpha where image has alpha, 24-bit as BMPBlend writes otherwise. The
// failures are BlendFiles' for the output.
BlendResult WriteWholeImage(const WholeImage& image, const BlendOutput& output, PictureSink* sink);

// Whether a sink (nullptr: the BMP writer) will hold alpha; for a sink, asks it to.
inline bool OutputTakesAlpha(PictureSink* sink) { return sink == nullptr || sink->TakeAlpha(); }

}  // namespace varnelith

#endif
