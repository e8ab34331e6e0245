// One input of the file blend, open, with its headers read and checked, and the failures
// that reading its pixels can meet later.
#ifndef VARNELITH_OPENED_INPUT_H
#define VARNELITH_OPENED_INPUT_H

#include <cstdint>
#include <cstdio>
#include <memory>

#include "bitmap/bitmap_decode.h"
#include "bitmap/bitmap_layout.h"
#include "bitmap/byte_source.h"
#include "blend/pipeline/blend_failures.h"
#include "blend/pipeline/picture_forms.h"
#include "platform/files.h"
#include "platform/pixel_memory.h"
#include "platform/read_at.h"

namespace varnelith {

// The stream is closed when the input goes, if it was opened here; a stream of the caller's
// is left open.
struct OpenedInput {
    OpenedInput() = default;
    OpenedInput(const OpenedInput&) = delete;
    OpenedInput& operator=(const OpenedInput&) = delete;
    ~OpenedInput() { Close(); }
    void Close();

    const InputRole* role = nullptr;
    std::FILE* stream = nullptr;
    bool owned = false;       // opened here, and closed here
    InputReader reader{};     // the source's context: the stream, and a read error met
    InputState state{};       // as it was when its headers were read
    bool stateKnown = false;
    ByteSource source{};
    BitmapLayout layout{};
    std::uint64_t available = 0;  // pixel bytes the file holds
    // For an RLE stream, where its decoder stood when it first reached rows 0, k, 2k, ... (k =
    // checkpointRows): any band of rows can be decoded from the checkpoint below it, in
    // whatever order the bands come.
    OwnedArray<RleCheckpoint> checkpoints;
    std::int64_t checkpointRows = 0;
    // A picture of another form (BlendOptions::readers), read through source; layout is then
    // the top-down 24-bit image it blends as.
    std::unique_ptr<PictureSource> picture;
    const char* pictureForm = nullptr;
};

// Opens (unless the caller did) one input and reads its headers. An RLE stream is read
// through once, drawing nothing, so that its damage is found before the next input is opened,
// and its checkpoints are taken on the way. A picture that readers (when given) takes is
// opened by it instead; its pixel data is checked only as it is read.
BlendResult OpenAndCheck(const BlendInput& input, const InputRole& role, PictureReaders* readers,
                         OpenedInput* opened);

// The failure of an input whose file was changed since its headers were read (rewritten in
// place by another program), which its pixels, read since, may mix; or success.
BlendResult ChangeFailure(const OpenedInput& input);

// Both inputs' ChangeFailure, the first's first.
BlendResult ChangedInputs(const OpenedInput& first, const OpenedInput& second);

// A failure while reading an input's pixels, after its headers were accepted: a read error
// (the system's reason), the file shrank while being read, an RLE stream or a picture of
// another form is damaged.
BlendResult PixelFailure(const OpenedInput& input, DecodeResult decoded);

}  // namespace varnelith

#endif
