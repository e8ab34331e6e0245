#include "blend/pipeline/opened_input.h"

#include "varnelith.h"

namespace varnelith {
namespace {

// An input that the system could not read (a failing disk or share): the input's "cannot be
// read" status, with the system's reason.
BlendResult ReadErrorFailure(const OpenedInput& input) {
    return Failure(input.role->notAFile, input.role->argument, BlendFailure::kCannotRead, input.reader.error);
}

std::uint8_t* NoRow(void*, std::int64_t) { return nullptr; }

}  // namespace

void OpenedInput::Close() {
    if (owned && stream != nullptr) std::fclose(stream);
    stream = nullptr;
}

BlendResult OpenAndCheck(const BlendInput& input, const InputRole& role, OpenedInput* opened) {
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
    opened->role = &role;
    opened->stream = stream;
    opened->owned = stream != input.stream;
    opened->reader = InputReader{stream, 0};
    opened->stateKnown = TakeInputState(stream, &opened->state);
    opened->source = ByteSource{length, ReadInputAt, &opened->reader};
    BlendResult result = Success();
    const ReadResult read = CheckBitmap(opened->source, &opened->layout, &opened->available, result.reason,
                                        sizeof result.reason, &result.otherFormat);
    if (read != ReadResult::kOk) {
        opened->Close();
        if (read == ReadResult::kUnsupported && opened->reader.error != 0) return ReadErrorFailure(*opened);
        return ReadFailure(role, read, result);
    }
    if (!IsCompressed(opened->layout)) return result;
    RleCursor cursor;
    DecodeResult decoded = StartRle(opened->source, opened->available, opened->layout, &cursor);
    if (decoded == DecodeResult::kOk) decoded = DecodeRleUntil(&cursor, INT64_MAX, NoRow, nullptr);
    FinishRle(&cursor);
    if (decoded == DecodeResult::kOk) return result;
    opened->Close();
    return PixelFailure(*opened, decoded);
}

BlendResult ChangeFailure(const OpenedInput& input) {
    InputState now{};
    if (!input.stateKnown || (TakeInputState(input.stream, &now) && now == input.state)) return Success();
    return Failure(input.role->unsupported, input.role->argument, BlendFailure::kChanged);
}

BlendResult ChangedInputs(const OpenedInput& first, const OpenedInput& second) {
    const BlendResult result = ChangeFailure(first);
    return result.status != BLEND_SUCCESS ? result : ChangeFailure(second);
}

BlendResult PixelFailure(const OpenedInput& input, DecodeResult decoded) {
    const InputRole& role = *input.role;
    if (decoded != DecodeResult::kNoMemory && input.reader.error != 0) return ReadErrorFailure(input);
    BlendResult result = Success();
    return ReadFailure(role, DecodeFailure(decoded, result.reason, sizeof result.reason), result);
}

}  // namespace varnelith
