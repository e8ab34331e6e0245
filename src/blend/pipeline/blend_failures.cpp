/*
 * Builds the BlendResult values that the blend returns. Input failures take their argument and
 * statuses from an InputRole, so the same code serves either image.
 */
#include "blend/pipeline/blend_failures.h"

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

}  // namespace varnelith
