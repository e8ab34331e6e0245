// BMPBlend: from the four argument texts to the output file and a status.
//
// The order of effects is fixed: ratio check; first input opened and read; second input
// opened and read; blend pass; output written to a temporary file and renamed over
// outputfile. Each input is read whole and closed before the output is created, so
// outputfile may name one of the inputs.
#include <cstdlib>

#include <cstring>

#include "../bitmap/bitmap.h"
#include "../platform/pixel_memory.h"
#include "blend_pass.h"
#include "../platform/files.h"
#include "messages.h"
#include "ratio.h"
#include "../platform/text.h"
#include "varnelith.h"

namespace varnelith {
namespace {

constexpr std::size_t kReasonBytes = 256;

int Fail(int status, const char* firstLine) {
    ReportFailure(firstLine);
    return status;
}

int FailWithReason(int status, const char* lead, const char* reason) {
    char line[kReasonBytes + 64];
    std::snprintf(line, sizeof line, "%s%s\n", lead, reason);
    return Fail(status, line);
}

// The statuses and messages of one input.
struct InputRole {
    int notAFile;
    const char* notAFileLine;
    int unsupported;
    const char* unsupportedLead;
};

constexpr InputRole kFirstInput = {BLEND_ERR_IMAGE1, kBadImage1, BLEND_ERR_FORMAT1,
                                   "imagefile1 is not a supported BMP file: "};
constexpr InputRole kSecondInput = {BLEND_ERR_IMAGE2, kBadImage2, BLEND_ERR_FORMAT2,
                                    "imagefile2 is not a supported BMP file: "};

// Opens, reads whole and closes one input; BLEND_SUCCESS or the failure status, printed.
int LoadInput(const wchar_t* path, const InputRole& role, BitmapImage* image) {
    if (path == nullptr) return Fail(role.notAFile, role.notAFileLine);
    std::FILE* stream = nullptr;
    std::uint64_t length = 0;
    switch (OpenInput(path, &stream, &length)) {
    case OpenResult::kOk: break;
    case OpenResult::kNotARealFile: return Fail(role.notAFile, role.notAFileLine);
    case OpenResult::kNoMemory: return Fail(BLEND_ERR_MEMORY, kNoMemory);
    }
    char reason[kReasonBytes];
    const ReadResult result = ReadBitmap(stream, length, image, reason, sizeof reason);
    std::fclose(stream);
    switch (result) {
    case ReadResult::kOk: return BLEND_SUCCESS;
    case ReadResult::kUnsupported:
        return FailWithReason(role.unsupported, role.unsupportedLead, reason);
    case ReadResult::kNoMemory: break;
    }
    return Fail(BLEND_ERR_MEMORY, kNoMemory);
}

int ParseRatioArgument(const wchar_t* text, float* ratio) {
    if (text == nullptr) return Fail(BLEND_ERR_RATIO, kBadRatio);
    char* narrow = NarrowText(text);
    if (narrow == nullptr) return Fail(BLEND_ERR_MEMORY, kNoMemory);
    *ratio = ParseRatio(narrow);
    std::free(narrow);
    // Both bounds belong to the range; a NaN fails both comparisons.
    if (!(*ratio <= 1.0f && *ratio >= 0.0f)) return Fail(BLEND_ERR_RATIO, kBadRatio);
    return BLEND_SUCCESS;
}

// Blends the two loaded images and writes the result to outputfile.
int BlendInto(BitmapImage* first, BitmapImage* second, const wchar_t* outputfile, float ratio) {
    // The wider image is the base; on equal widths, the second.
    const bool firstIsBase = second->info.biWidth < first->info.biWidth;
    const BitmapImage& base = firstIsBase ? *first : *second;
    BitmapImage& resampled = firstIsBase ? *second : *first;

    std::uint8_t* out = AllocatePixels(static_cast<std::size_t>(PixelArrayBytes(base.info)));
    if (out == nullptr) return Fail(BLEND_ERR_MEMORY, kNoMemory);
    // The pass writes every colour byte; the row padding is zero.
    const std::int64_t stride = RowStride(base.info.biWidth), colourBytes = 3 * std::int64_t{base.info.biWidth};
    if (stride > colourBytes)
        for (std::int64_t i = 0; i < RowCount(base.info); ++i)
            std::memset(out + i * stride + colourBytes, 0, static_cast<std::size_t>(stride - colourBytes));

    // Blend in picture orientation: the resampled image is read in the base's row order.
    if (IsTopDown(resampled.info) != IsTopDown(base.info)) FlipRows(&resampled);
    BlendPass(base, resampled, firstIsBase, ratio, out);

    BITMAPFILEHEADER file;
    BITMAPINFOHEADER info;
    MakeOutputHeaders(base, &file, &info);

    int status = BLEND_SUCCESS;
    char reason[kReasonBytes];
    if (outputfile == nullptr)
        status = FailWithReason(BLEND_ERR_OUTPUT, "outputfile could not be written: ",
                                "no file name given");
    else if (!ReplaceWithBitmap(outputfile, file, info, out, reason, sizeof reason))
        status = FailWithReason(BLEND_ERR_OUTPUT, "outputfile could not be written: ", reason);
    ReleasePixels(out);
    return status;
}

}  // namespace
}  // namespace varnelith

extern "C" int BMPBlend(const wchar_t* imagefile1, const wchar_t* imagefile2,
                        const wchar_t* outputfile, const wchar_t* ratio) {
    using namespace varnelith;
    float blendRatio = 0.0f;
    int status = ParseRatioArgument(ratio, &blendRatio);
    if (status != BLEND_SUCCESS) return status;

    BitmapImage first{};
    status = LoadInput(imagefile1, kFirstInput, &first);
    if (status != BLEND_SUCCESS) return status;
    BitmapImage second{};
    status = LoadInput(imagefile2, kSecondInput, &second);
    if (status == BLEND_SUCCESS) status = BlendInto(&first, &second, outputfile, blendRatio);
    FreeBitmap(&first);
    FreeBitmap(&second);
    return status;
}
