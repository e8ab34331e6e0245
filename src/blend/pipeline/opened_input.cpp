#include "blend/pipeline/opened_input.h"

#include <cstdio>

#include "varnelith.h"

namespace varnelith {
namespace {

// An input that the system could not read (a failing disk or share): the input's "cannot be
// read" status, with the system's reason.
BlendResult ReadErrorFailure(const OpenedInput& input) {
    return Failure(input.role->notAFile, input.role->argument, BlendFailure::kCannotRead, input.reader.error);
}

std::uint8_t* NoRow(void*, std::int64_t) { return nullptr; }

// The geometry of a picture of another form, as the top-down 24-bit BMP image it blends as.
BitmapLayout PictureLayout(const PictureSource& picture) {
    // A negative height marks the rows as top-down, the order in which a PictureSource delivers
    // them. The size of the pixel array is computed from layout.info, so it comes after the width,
    // height and bit count are set.
    BitmapLayout layout{};
    layout.width = picture.Width();
    layout.height = -picture.Height();
    layout.bitCount = 24;
    layout.form = PixelForm::kDirect24;
    layout.headerSize = static_cast<std::uint32_t>(kInfoHeaderBytes);
    layout.pixelOffset = kHeadersBytes;
    layout.file.bfType = 0x4D42;
    layout.file.bfOffBits = static_cast<std::uint32_t>(kHeadersBytes);
    layout.info.biSize = static_cast<std::uint32_t>(kInfoHeaderBytes);
    layout.info.biWidth = layout.width;
    layout.info.biHeight = layout.height;
    layout.info.biPlanes = 1;
    layout.info.biBitCount = 24;
    layout.info.biSizeImage = static_cast<std::uint32_t>(PixelArrayBytes(layout.info));
    return layout;
}

// A picture of another form that its reader refused (read: kUnsupported or kNoMemory), with
// the reader's reason (for kNoMemory, the memory limit it would pass, or none).
BlendResult PictureFailure(const OpenedInput& input, ReadResult read, const char* reason) {
    if (read != ReadResult::kNoMemory && input.reader.error != 0) return ReadErrorFailure(input);
    BlendResult result = read == ReadResult::kNoMemory ? ReadFailure(*input.role, read, Success()) : Success();
    std::snprintf(result.reason, sizeof result.reason, "%s", reason);
    result.pictureForm = input.pictureForm;
    return read == ReadResult::kNoMemory ? result : ReadFailure(*input.role, read, result);
}

// Rows between two checkpoints of an RLE stream: a band decoded from the checkpoint below it
// decodes at most this many rows more than it keeps; and at most this many checkpoints, so
// that a tall image's list stays small.
constexpr std::int64_t kFewestCheckpointRows = 16;
constexpr std::int64_t kMostCheckpoints = 4096;

// Reads the stream through to its end, drawing nothing, with a checkpoint at every
// input->checkpointRows rows.
DecodeResult WalkRle(RleCursor* cursor, OpenedInput* input) {
    // Both divisions round up. With H = 1000, spread is 1, so k is 16 and count is 63, the last
    // checkpoint at row 992. With H = 100000, spread is 25, so k is 25 and count is 4000.
    const std::int64_t H = RowCount(input->layout.info);
    const std::int64_t spread = (H + kMostCheckpoints - 1) / kMostCheckpoints;
    const std::int64_t k = spread > kFewestCheckpointRows ? spread : kFewestCheckpointRows;
    const std::int64_t count = (H + k - 1) / k;
    input->checkpoints = AllocateArray<RleCheckpoint>(static_cast<std::size_t>(count));
    if (input->checkpoints == nullptr) return DecodeResult::kNoMemory;
    input->checkpointRows = k;
    for (std::int64_t j = 0; j < count; ++j) {
        const DecodeResult decoded = DecodeRleUntil(cursor, j * k, NoRow, nullptr);
        if (decoded != DecodeResult::kOk) return decoded;
        input->checkpoints[j] = SaveRle(*cursor);
    }
    // Decodes what follows the last checkpoint, so that damage in the final rows is found here
    // too.
    return DecodeRleUntil(cursor, INT64_MAX, NoRow, nullptr);
}

}  // namespace

// The picture goes first because it reads through the stream. Clearing stream makes a second call,
// such as the destructor's, harmless. The role and reader.error stay, so a failure can still be
// described after closing.
void OpenedInput::Close() {
    picture.reset();
    if (owned && stream != nullptr) std::fclose(stream);
    stream = nullptr;
}

BlendResult OpenAndCheck(const BlendInput& input, const InputRole& role, PictureReaders* readers,
                         OpenedInput* opened) {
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
    if (readers != nullptr) {
        const int which = &role == &kFirstInput ? 0 : 1;
        const PictureOpen open = readers->Open(opened->source, which, &opened->picture, &opened->pictureForm,
                                               result.reason, sizeof result.reason);
        if (open == PictureOpen::kOk) {
            opened->layout = PictureLayout(*opened->picture);
            return result;
        }
        if (open != PictureOpen::kNotThisForm) {
            const ReadResult refused = open == PictureOpen::kNoMemory ? ReadResult::kNoMemory : ReadResult::kUnsupported;
            result = PictureFailure(*opened, refused, result.reason);
            opened->Close();
            return result;
        }
    }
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
    if (decoded == DecodeResult::kOk) decoded = WalkRle(&cursor, opened);
    FinishRle(&cursor);
    if (decoded == DecodeResult::kOk) return result;
    opened->Close();
    return PixelFailure(*opened, decoded);
}

BlendResult ChangeFailure(const OpenedInput& input) {
    InputState now{};
    // With no state from the start there is nothing to compare, and the input passes. If the state
    // was known but cannot be taken now, the input counts as changed. This needs the stream, so it
    // must run before Close.
    if (!input.stateKnown || (TakeInputState(input.stream, &now) && now == input.state)) return Success();
    return Failure(input.role->unsupported, input.role->argument, BlendFailure::kChanged);
}

BlendResult ChangedInputs(const OpenedInput& first, const OpenedInput& second) {
    const BlendResult result = ChangeFailure(first);
    return result.status != BLEND_SUCCESS ? result : ChangeFailure(second);
}

BlendResult PixelFailure(const OpenedInput& input, DecodeResult decoded) {
    const InputRole& role = *input.role;
    // The reason comes from the picture itself, so the input must not have been closed yet.
    if (input.picture != nullptr)
        return PictureFailure(input, decoded == DecodeResult::kNoMemory ? ReadResult::kNoMemory : ReadResult::kUnsupported,
                              input.picture->Reason());
    if (decoded != DecodeResult::kNoMemory && input.reader.error != 0) return ReadErrorFailure(input);
    BlendResult result = Success();
    return ReadFailure(role, DecodeFailure(decoded, result.reason, sizeof result.reason), result);
}

}  // namespace varnelith
