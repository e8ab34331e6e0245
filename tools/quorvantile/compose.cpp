/*
 * Blends two pictures held whole in memory. ComposeFiles turns the options and the output's form
 * into a request, reads both inputs through ReadForCompose, and hands them to ComposeAndWrite. The
 * first failed read ends the work, so writing starts only once both images are in memory. The
 * readers carry one alpha switch between calls: it is set just before an input is opened or read
 * for its alpha, and ReadForCompose turns it off again afterwards.
 */
#include "compose.h"

#include <cstdlib>

#include "blend/pipeline/opened_input.h"
#include "varnelith.h"

namespace quorvantile {

varnelith::ComposeRequest ComposeRequestOf(const Invocation& invocation, WrittenForm form) {
    // With --alpha and JPEG output keepAlpha comes out false, so UsesAlpha can then be true only
    // for a placed second image.
    return {invocation.placed, invocation.place, invocation.keepAlpha && FormHoldsAlpha(form)};
}

bool InputHasAlpha(const varnelith::BlendInput& input, int which, ToolReaders* readers) {
    varnelith::OpenedInput opened;
    // With the hand-over off, a reader notes the alpha it leaves out, which AlphaIgnored reports
    // below. An input that fails to open counts as having none.
    readers->HandOverAlpha(false);
    const varnelith::BlendResult result =
        varnelith::OpenAndCheck(input, which == 0 ? varnelith::kFirstInput : varnelith::kSecondInput, readers, &opened);
    return result.status == BLEND_SUCCESS &&
           (opened.picture != nullptr ? readers->AlphaIgnored(which) : varnelith::BitmapHasAlpha(opened.layout));
}

varnelith::BlendResult ReadForCompose(const varnelith::BlendInput& input, int which, ToolReaders* readers,
                                      bool withAlpha, std::uint64_t memoryLimit, varnelith::WholeImage* image) {
    const varnelith::InputRole& role = which == 0 ? varnelith::kFirstInput : varnelith::kSecondInput;
    {
        // What the image takes whole, 3 bytes a pixel and 1 more for alpha, refused past the
        // limit before any of it is taken.
        varnelith::OpenedInput opened;
        varnelith::BlendResult result = varnelith::OpenAndCheck(input, role, readers, &opened);
        if (result.status != BLEND_SUCCESS) return result;
        const std::uint64_t pixels = static_cast<std::uint64_t>(opened.layout.width) *
                                     static_cast<std::uint64_t>(varnelith::RowCount(opened.layout.info));
        // A 1000 x 1000 image counts 3,000,000 bytes, or 4,000,000 with alpha; a count equal to
        // the limit passes.
        const std::uint64_t bytes = varnelith::PixelArrayBytes(opened.layout.info) + (withAlpha ? pixels : 0);
        if (bytes > memoryLimit) {
            result = varnelith::Failure(BLEND_ERR_MEMORY, role.argument, varnelith::BlendFailure::kNoMemory);
            SayNeedsMoreMemory(bytes, memoryLimit, result.reason, sizeof result.reason);
            return result;
        }
    }
    if (readers != nullptr) readers->HandOverAlpha(withAlpha);
    const varnelith::BlendResult result =
        varnelith::ReadWholeImage(input, role, readers, withAlpha, image);
    // Done before the status is looked at, so a failed read leaves the switch off too.
    if (readers != nullptr) readers->HandOverAlpha(false);
    return result;
}

varnelith::BlendResult ComposeAndWrite(const varnelith::WholeImage& first, const varnelith::WholeImage& second,
                                       float ratio, const varnelith::ComposeRequest& request,
                                       const varnelith::BlendOutput& output, varnelith::PictureSink* sink,
                                       bool* covered) {
    varnelith::WholeImage out;
    if (!varnelith::ComposeImages(first, second, ratio, request, &out, covered))
        return varnelith::Failure(BLEND_ERR_MEMORY, varnelith::BlendArgument::kNone, varnelith::BlendFailure::kNoMemory);
    // A form that cannot hold alpha takes the colours alone.
    if (out.alpha != nullptr && sink != nullptr && !sink->TakeAlpha()) {
        // The null pointer marks the image as having colours only. Without a sink (BMP) the alpha
        // stays.
        std::free(out.alpha);
        out.alpha = nullptr;
    }
    return varnelith::WriteWholeImage(out, output, sink);
}

varnelith::BlendResult ComposeFiles(const varnelith::BlendInput (&inputs)[2], const varnelith::BlendOutput& output,
                                    float ratio, const Invocation& invocation, WrittenForm form, ToolReaders* readers, varnelith::PictureSink* sink,
                                    bool* covered) {
    const varnelith::ComposeRequest request = ComposeRequestOf(invocation, form);
    varnelith::WholeImage images[2];
    for (int k = 0; k < 2; ++k) {
        // Alpha is decided for each input: --at without --alpha or --no-alpha reads it for the
        // second image alone. The limit also holds for each image, not for the two together.
        const varnelith::BlendResult read =
            ReadForCompose(inputs[k], k, readers, UsesAlpha(invocation, request, k), invocation.memoryLimit, &images[k]);
        if (read.status != BLEND_SUCCESS) return read;
    }
    return ComposeAndWrite(images[0], images[1], ratio, request, output, sink, covered);
}

}  // namespace quorvantile
