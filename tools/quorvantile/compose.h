// The blends the tool makes from whole images (blend/pipeline/whole_images.h): a second image
// placed with --at or --gravity, and a blend that keeps the inputs' alpha (--alpha) where the
// output's form holds it (PNG, WebP and BMP). Every other blend streams.
#ifndef QUORVANTILE_COMPOSE_H
#define QUORVANTILE_COMPOSE_H

#include "arguments.h"
#include "blend/pipeline/blend_files.h"
#include "blend/pipeline/whole_images.h"
#include "forms/forms.h"
#include "output_form.h"

namespace quorvantile {

// Whether the form keeps alpha: BMP (32-bit, with a 108-byte header), PNG and WebP do; JPEG
// does not.
inline bool FormHoldsAlpha(WrittenForm form) { return form != WrittenForm::kJpeg; }

// What the whole-image blend does for this invocation into this form.
varnelith::ComposeRequest ComposeRequestOf(const Invocation& invocation, WrittenForm form);

// Whether an input has alpha: a picture of readers' forms with an alpha channel or a tRNS
// chunk. Opens and closes the input.
bool InputHasAlpha(const varnelith::BlendInput& input, int which, ToolReaders* readers);

// Whether the blend uses input which's alpha: kept in the output, or, for a placed image, as
// its weight; never with --no-alpha.
inline bool UsesAlpha(const Invocation& invocation, const varnelith::ComposeRequest& request, int which) {
    return !invocation.noAlpha && (request.keepAlpha || (request.placed && which == 1));
}

// Reads input which (0 or 1) whole (readers nullptr for BMP alone), with its alpha where
// withAlpha; readers then notes an alpha left out, for the warning. An image that would take
// more than memoryLimit bytes whole (3 a pixel, 4 with alpha) is refused with status 41 before
// it is decoded.
varnelith::BlendResult ReadForCompose(const varnelith::BlendInput& input, int which, ToolReaders* readers,
                                      bool withAlpha, std::uint64_t memoryLimit, varnelith::WholeImage* image);

// Blends (or places) two images held whole and writes the result into output through sink
// (nullptr: BMP). covered receives whether a placed image fell on the first at all.
varnelith::BlendResult ComposeAndWrite(const varnelith::WholeImage& first, const varnelith::WholeImage& second,
                                       float ratio, const varnelith::ComposeRequest& request,
                                       const varnelith::BlendOutput& output, varnelith::PictureSink* sink,
                                       bool* covered);

// Both inputs read whole, blended and written: the whole-image counterpart of BlendFiles.
varnelith::BlendResult ComposeFiles(const varnelith::BlendInput (&inputs)[2], const varnelith::BlendOutput& output,
                                    float ratio, const Invocation& invocation, WrittenForm form, ToolReaders* readers, varnelith::PictureSink* sink,
                                    bool* covered);

}  // namespace quorvantile

#endif
