/*
 * Settles where the two inputs come from and checks the standard streams before a blend uses them.
 * A plain file is passed on by name, while standard input or a pipe becomes a copied stream that
 * Inputs owns and closes. Failures are reported here, so callers just return the status.
 */
#include "inputs.h"

#include <cstdio>
#include <cstdlib>

#include "platform/text.h"
#include "report.h"
#include "varnelith.h"

namespace quorvantile {

Inputs::~Inputs() {
    for (const StreamInput& copy : copies)
        if (copy.stream != nullptr) CloseStreamInput(copy);
}

// An input passed by name has no copy, so the answer for it is false.
bool Inputs::MoreImages(int k) const { return copies[k].stream != nullptr && AnotherImageFollows(copies[k].stream); }

int OpenInputs(const wchar_t* const operands[2], int skip, Inputs* opened) {
    for (int k = 0; k < 2; ++k) {
        // The name stands unless a copy replaces it below; a skipped operand keeps it too.
        opened->inputs[k] = {operands[k], nullptr};
        opened->copies[k] = {};
        if (k == skip) continue;
        const char* role = k == 0 ? "imagefile1" : "imagefile2";
        const int status = k == 0 ? BLEND_ERR_IMAGE1 : BLEND_ERR_IMAGE2;
        if (IsStandardStream(operands[k])) {
            if (const int refused = CheckStandardInput(k); refused != 0) return refused;
            opened->copies[k] = OpenStandardInput();
        } else {
            char* name = varnelith::NarrowText(operands[k], varnelith::NarrowUse::kFileName);
            // A name that cannot be narrowed counts as no pipe and is passed on unchanged.
            const bool pipe = name != nullptr && IsPipe(name);
            if (pipe) opened->copies[k] = OpenPipedInput(name);
            std::free(name);
            if (!pipe) continue;
        }
        const StreamInput& copy = opened->copies[k];
        if (copy.stream == nullptr) {
            if (copy.copyFailed)
                ReportTemporaryCopyFailure(role, operands[k], TemporaryFolder(), copy.error);
            else
                ReportPipedInputFailure(role, operands[k], copy.notOpened, copy.error);
            // A temporary copy the file system refused ends with the output status, although an
            // input was being opened.
            return copy.copyFailed && FileSystemRefused(copy.error) ? BLEND_ERR_OUTPUT : status;
        }
        opened->inputs[k] = {nullptr, copy.stream};
    }
    return 0;
}

int CheckStandardInput(int which) {
    // For a terminal closed is 0, which is how the report tells the two cases apart.
    if (const int closed = ClosedAtStart(stdin); closed != 0 || IsTerminal(stdin)) {
        ReportStandardInputFailure(which == 0 ? "imagefile1" : "imagefile2", closed);
        return which == 0 ? BLEND_ERR_IMAGE1 : BLEND_ERR_IMAGE2;
    }
    return 0;
}

int OpenStandardOutput() {
    if (const int closed = ClosedAtStart(stdout); closed != 0 || IsTerminal(stdout)) {
        ReportStandardOutputFailure(closed);
        return BLEND_ERR_OUTPUT;
    }
    // In text mode Windows would write each newline byte of the image as two bytes.
    UseBinaryMode(stdout);
    return 0;
}

}  // namespace quorvantile
