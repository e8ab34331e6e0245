#include "blend/pipeline/blend_failures.h"

#include <cerrno>
#include <cstdio>

#include "blend/pipeline/picture_forms.h"
#include "varnelith.h"

namespace varnelith {

BlendResult Success() {
    BlendResult result{};
    result.status = BLEND_SUCCESS;
    return result;
}

BlendResult Failure(int status, BlendArgument argument, BlendFailure failure, int systemError) {
    BlendResult result{};
    result.status = status;
    result.argument = argument;
    result.failure = failure;
    result.systemError = systemError;
    // Zero means no system error; reason then stays as the initialisation above left it.
    if (systemError != 0) DescribeError(systemError, result.reason, sizeof result.reason);
    return result;
}

BlendResult OutputFailure(BlendFailure failure, int systemError) {
    return Failure(BLEND_ERR_OUTPUT, BlendArgument::kOutputfile, failure, systemError);
}

const InputRole kFirstInput = {BlendArgument::kImagefile1, BLEND_ERR_IMAGE1, BLEND_ERR_FORMAT1};
const InputRole kSecondInput = {BlendArgument::kImagefile2, BLEND_ERR_IMAGE2, BLEND_ERR_FORMAT2};

// A folder given as the second image yields BLEND_ERR_IMAGE2, but running out of memory yields
// BLEND_ERR_MEMORY for either input; argument still tells which one.
BlendResult InputFailure(const InputRole& role, const InputError& error) {
    switch (error.problem) {
    case InputProblem::kFolder: return Failure(role.notAFile, role.argument, BlendFailure::kFolder);
    case InputProblem::kNotRegular: return Failure(role.notAFile, role.argument, BlendFailure::kNotRegular);
    case InputProblem::kNoMemory: return Failure(BLEND_ERR_MEMORY, role.argument, BlendFailure::kNoMemory);
    case InputProblem::kSystem: case InputProblem::kNone: break;
    }
    return Failure(role.notAFile, role.argument, BlendFailure::kCannotOpen, error.error);
}

// Callers must rule out kOk first, since anything but kNoMemory comes out as unsupported.
BlendResult ReadFailure(const InputRole& role, ReadResult read, BlendResult result) {
    if (read == ReadResult::kNoMemory) return Failure(BLEND_ERR_MEMORY, role.argument, BlendFailure::kNoMemory);
    // Only three fields are overwritten, so the reader's reason survives; the memory failure above
    // starts afresh and drops it.
    result.status = role.unsupported;
    result.argument = role.argument;
    result.failure = BlendFailure::kUnsupported;
    return result;
}

// A failed write of the output, through sink where there is one. A sink's failure for want
// of memory is status 41, as anywhere else in the blend; any other is the output's. A sink's
// failure carries its own reason where it gives one (the memory limit an encoder would pass, a
// library it could not load).
BlendResult WriteFailure(const PictureSink* sink, int error) {
    if (sink == nullptr) return OutputFailure(BlendFailure::kCannotWrite, error);
    BlendResult result = error == ENOMEM ? Failure(BLEND_ERR_MEMORY, BlendArgument::kOutputfile, BlendFailure::kNoMemory)
                                         : OutputFailure(BlendFailure::kCannotWrite, error);
    if (const char* reason = sink->Reason()) std::snprintf(result.reason, sizeof result.reason, "%s", reason);
    return result;
}

}  // namespace varnelith
