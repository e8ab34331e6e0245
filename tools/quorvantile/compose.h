// The blends the tool makes from whole images (blend/pipeline/whole_images.h): a second image
// placed with --at or --gravity, and a blend that keeps the inputs' alpha (--alpha) where the
// output's form holds it (PNG, WebP and BMP). Every other blend streams.
#ifndef QUORVANTILE_COMPOSE_H
#define QUORVANTILE_COMPOSE_H

#include "arguments.h"
#include "blend/pipeline/blend_files.h"
#include "blend/pipeline/whole_images.h"
#include "output_form.h"

namespace quorvantile {

// Whether the form keeps alpha: BMP (32-bit, with a 108-byte header), PNG and WebP do; JPEG
// does not.
inline bool FormHoldsAlpha(WrittenForm form) { return form != WrittenForm::kJpeg; }

// Whether input which's alpha, where it has some, was left out against the user's wish (the
// warning's case): where the blend streamed (without --alpha, or into JPEG), or the first
// image's where the second is placed. --no-alpha leaves it out as asked, without a warning; a
// placed image's alpha weighs it unless --no-alpha.
inline bool AlphaLeftOut(const Invocation& invocation, bool keepAlpha, bool composed, int which) {
    if (invocation.noAlpha) return false;
    return !composed || (invocation.placed && which == 0 && !keepAlpha);
}

// What the whole-image blend does for this invocation into this form.
varnelith::ComposeRequest ComposeRequestOf(const Invocation& invocation, WrittenForm form);

// Whether an input has alpha that the blend would keep: a picture of readers' forms with an
// alpha channel or a tRNS chunk. Opens and closes the input.
bool InputHasAlpha(const varnelith::BlendInput& input, int which, varnelith::PictureReaders* readers);

// Reads input which (0 or 1) whole, its alpha left out with --no-alpha.
varnelith::BlendResult ReadForCompose(const varnelith::BlendInput& input, int which,
                                      varnelith::PictureReaders* readers, bool noAlpha,
                                      varnelith::WholeImage* image);

// Blends (or places) two images held whole and writes the result into output through sink
// (nullptr: BMP). covered receives whether a placed image fell on the first at all.
varnelith::BlendResult ComposeAndWrite(const varnelith::WholeImage& first, const varnelith::WholeImage& second,
                                       float ratio, const varnelith::ComposeRequest& request,
                                       const varnelith::BlendOutput& output, varnelith::PictureSink* sink,
                                       bool* covered);

// Both inputs read whole, blended and written: the whole-image counterpart of BlendFiles.
varnelith::BlendResult ComposeFiles(const varnelith::BlendInput (&inputs)[2], const varnelith::BlendOutput& output,
                                    float ratio, const Invocation& invocation, WrittenForm form,
                                    varnelith::PictureReaders* readers, varnelith::PictureSink* sink,
                                    bool* covered);

}  // namespace quorvantile

#endif
