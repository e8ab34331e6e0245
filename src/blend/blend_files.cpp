// BlendFiles: from two inputs to the output file, every failure a value.
//
// Each input is read whole and closed before the output is created, so the output may name
// one of the inputs.
#include "blend_files.h"

#include <cerrno>

#include "../bitmap/bitmap.h"
#include "../platform/files.h"
#include "../platform/pixel_memory.h"
#include "../platform/read_at.h"
#include "blend_images.h"
#include "varnelith.h"

namespace varnelith {
namespace {

BlendResult Success() {
    BlendResult result{};
    result.status = BLEND_SUCCESS;
    return result;
}

BlendResult Failure(int status, BlendArgument argument, BlendFailure failure, int systemError = 0) {
    BlendResult result{};
    result.status = status;
    result.argument = argument;
    result.failure = failure;
    result.systemError = systemError;
    if (systemError != 0) DescribeError(systemError, result.reason, sizeof result.reason);
    return result;
}

// The statuses of one input.
struct InputRole {
    BlendArgument argument;
    int notAFile;
    int unsupported;
};

constexpr InputRole kFirstInput = {BlendArgument::kImagefile1, BLEND_ERR_IMAGE1, BLEND_ERR_FORMAT1};
constexpr InputRole kSecondInput = {BlendArgument::kImagefile2, BLEND_ERR_IMAGE2, BLEND_ERR_FORMAT2};

BlendResult InputFailure(const InputRole& role, const InputError& error) {
    switch (error.problem) {
    case InputProblem::kFolder: return Failure(role.notAFile, role.argument, BlendFailure::kFolder);
    case InputProblem::kNotRegular: return Failure(role.notAFile, role.argument, BlendFailure::kNotRegular);
    case InputProblem::kNoMemory: return Failure(BLEND_ERR_MEMORY, role.argument, BlendFailure::kNoMemory);
    case InputProblem::kSystem: case InputProblem::kNone: break;
    }
    return Failure(role.notAFile, role.argument, BlendFailure::kCannotOpen, error.error);
}

std::size_t ReadStreamAt(const void* stream, std::uint64_t offset, std::uint8_t* into, std::size_t count) {
    return ReadAt(static_cast<std::FILE*>(const_cast<void*>(stream)), offset, into, count);
}

// Opens (unless the caller did), reads whole and closes one input.
BlendResult LoadInput(const BlendInput& input, const InputRole& role, BitmapImage* image) {
    std::FILE* stream = input.stream;
    std::uint64_t length = 0;
    InputError error{};
    if (stream != nullptr) {
        if (!InputLength(stream, &length, &error)) return InputFailure(role, error);
    } else if (input.path == nullptr) {
        return Failure(role.notAFile, role.argument, BlendFailure::kNoName);
    } else if (!OpenInput(input.path, &stream, &length, &error)) {
        return InputFailure(role, error);
    }
    BlendResult result = Success();
    const ByteSource source{length, ReadStreamAt, stream};
    const ReadResult read =
        ReadBitmap(source, image, result.reason, sizeof result.reason, &result.otherFormat);
    if (stream != input.stream) std::fclose(stream);
    switch (read) {
    case ReadResult::kOk: return result;
    case ReadResult::kUnsupported:
        result.status = role.unsupported;
        result.argument = role.argument;
        result.failure = BlendFailure::kUnsupported;
        return result;
    case ReadResult::kNoMemory: break;
    }
    return Failure(BLEND_ERR_MEMORY, role.argument, BlendFailure::kNoMemory);
}

BlendResult OutputFailure(BlendFailure failure, int systemError) {
    return Failure(BLEND_ERR_OUTPUT, BlendArgument::kOutputfile, failure, systemError);
}

// Writes the headers and the pixel array to output; 0 or the errno of the failure.
int WriteAll(const BlendOutput& output, const BITMAPFILEHEADER& file, const BITMAPINFOHEADER& info,
             const std::uint8_t* pixels) {
    OutputFile* out = nullptr;
    int error = output.stream != nullptr ? BeginOutputStream(output.stream, &out)
                                         : BeginOutput(output.path, &out);
    if (error != 0) return error;
    std::uint8_t head[kHeadersBytes];
    EncodeHeaders(file, info, head);
    error = WriteOutput(out, head, sizeof head);
    if (error == 0) error = WriteOutput(out, pixels, static_cast<std::size_t>(PixelArrayBytes(info)));
    if (error != 0) {
        AbandonOutput(out);
        return error;
    }
    return FinishOutput(out);
}

// Blends the two loaded images and writes the result.
BlendResult BlendInto(BitmapImage* first, BitmapImage* second, const BlendOutput& output, float ratio) {
    const BitmapImage& base = FirstIsBase(first->info, second->info) ? *first : *second;
    std::uint8_t* out = AllocatePixels(static_cast<std::size_t>(PixelArrayBytes(base.info)));
    if (out == nullptr) return Failure(BLEND_ERR_MEMORY, BlendArgument::kNone, BlendFailure::kNoMemory);
    BlendImages(first, second, ratio, out);

    BITMAPFILEHEADER file;
    BITMAPINFOHEADER info;
    MakeOutputHeaders(base, &file, &info);
    const int error = WriteAll(output, file, info, out);
    ReleasePixels(out);
    return error == 0 ? Success() : OutputFailure(BlendFailure::kCannotWrite, error);
}

}  // namespace

BlendResult BlendFiles(const BlendInput& first, const BlendInput& second, const BlendOutput& output,
                       float ratio) {
    // Both bounds belong to the range; a NaN fails both comparisons.
    if (!(ratio <= 1.0f && ratio >= 0.0f))
        return Failure(BLEND_ERR_RATIO, BlendArgument::kRatio, BlendFailure::kRatio);

    BitmapImage firstImage{};
    BlendResult result = LoadInput(first, kFirstInput, &firstImage);
    if (result.status != BLEND_SUCCESS) return result;
    BitmapImage secondImage{};
    result = LoadInput(second, kSecondInput, &secondImage);
    if (result.status == BLEND_SUCCESS) {
        if (output.path == nullptr && output.stream == nullptr)
            result = OutputFailure(BlendFailure::kNoName, 0);
        else
            result = BlendInto(&firstImage, &secondImage, output, ratio);
    }
    FreeBitmap(&firstImage);
    FreeBitmap(&secondImage);
    return result;
}

}  // namespace varnelith
