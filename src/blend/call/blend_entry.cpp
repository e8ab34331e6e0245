// BMPBlend: the module's face of the blend. It reads the ratio as atof does, runs the blend and
// turns its result into the status and, on failure, the three lines the call has always
// printed on standard output: its own line, the usage text and the example line.
#include <cstdio>
#include <cstdlib>

#include "platform/text.h"
#include "blend/pipeline/blend_files.h"
#include "blend/call/messages.h"
#include "blend/call/ratio.h"
#include "varnelith.h"

namespace varnelith {
namespace {

// The first line of the three for a failed blend.
void DescribeFailure(const BlendResult& result, char* line, std::size_t size) {
    const bool first = result.argument == BlendArgument::kImagefile1;
    switch (result.failure) {
    case BlendFailure::kRatio:
        std::snprintf(line, size, "%s", kBadRatio);
        return;
    case BlendFailure::kNoMemory:
        std::snprintf(line, size, "%s", kNoMemory);
        return;
    case BlendFailure::kUnsupported:
        std::snprintf(line, size, "imagefile%c is not a supported BMP file: %s\n", first ? '1' : '2',
                      result.reason);
        return;
    case BlendFailure::kChanged:
        std::snprintf(line, size, "imagefile%c could not be read: it changed while being read\n", first ? '1' : '2');
        return;
    case BlendFailure::kNoName:
    case BlendFailure::kCannotOpen:
    case BlendFailure::kCannotRead:
    case BlendFailure::kFolder:
    case BlendFailure::kNotRegular:
    case BlendFailure::kCannotWrite:
    case BlendFailure::kNone:
        break;
    }
    if (result.argument == BlendArgument::kOutputfile)
        std::snprintf(line, size, "outputfile could not be written: %s\n",
                      result.failure == BlendFailure::kNoName ? "no file name given" : result.reason);
    else
        std::snprintf(line, size, "%s", first ? kBadImage1 : kBadImage2);
}

// The ratio text as atof reads it; false when there is no text or no memory for it, with the
// status that the call returns then.
bool ReadRatioArgument(const wchar_t* text, float* ratio, int* status) {
    if (text == nullptr) {
        *status = BLEND_ERR_RATIO;
        return false;
    }
    char* narrow = NarrowText(text, NarrowUse::kNumber);
    if (narrow == nullptr) {
        *status = BLEND_ERR_MEMORY;
        return false;
    }
    *ratio = ParseRatio(narrow);
    std::free(narrow);
    return true;
}

}  // namespace
}  // namespace varnelith

extern "C" int BMPBlend(const wchar_t* imagefile1, const wchar_t* imagefile2,
                        const wchar_t* outputfile, const wchar_t* ratio) {
    using namespace varnelith;
    float blendRatio = 0.0f;
    int status = BLEND_SUCCESS;
    if (!ReadRatioArgument(ratio, &blendRatio, &status)) {
        ReportFailure(status == BLEND_ERR_MEMORY ? kNoMemory : kBadRatio);
        return status;
    }
    const BlendResult result =
        BlendFiles({imagefile1, nullptr}, {imagefile2, nullptr}, {outputfile, nullptr}, blendRatio);
    if (result.status != BLEND_SUCCESS) {
        char line[kReasonBytes + 64];
        DescribeFailure(result, line, sizeof line);
        ReportFailure(line);
    }
    return result.status;
}
