// The blend's results as values: success, and each failure with the status BMPBlend returns
// for it, the argument it is about and the reason.
#ifndef VARNELITH_BLEND_FAILURES_H
#define VARNELITH_BLEND_FAILURES_H

#include "bitmap/bitmap.h"
#include "blend/pipeline/blend_files.h"
#include "platform/files.h"

namespace varnelith {

BlendResult Success();

// A failure; with a systemError, the system's words for it as the reason.
BlendResult Failure(int status, BlendArgument argument, BlendFailure failure, int systemError = 0);

BlendResult OutputFailure(BlendFailure failure, int systemError);

class PictureSink;

// A failed write of the output, through sink where there is one (nullptr for none).
BlendResult WriteFailure(const PictureSink* sink, int error);

// The statuses of one input.
struct InputRole {
    BlendArgument argument;
    int notAFile;
    int unsupported;
};

extern const InputRole kFirstInput;
extern const InputRole kSecondInput;

// An input the system would not open as a file.
BlendResult InputFailure(const InputRole& role, const InputError& error);

// A read result other than kOk as the input's failure; result.reason already holds the
// reader's words.
BlendResult ReadFailure(const InputRole& role, ReadResult read, BlendResult result);

}  // namespace varnelith

#endif
