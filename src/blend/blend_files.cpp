// BlendFiles: from two inputs to the output file, every failure a value.
//
// Both inputs are opened and their headers read and checked first, in the order of the
// statuses; only then is the output begun. The output is made in bands of rows, in the order
// the base stores them: for each band the base's rows and the resampled image's source rows
// under it are read (by offset, in whatever order each file stores them), decoded to the
// 24-bit form, blended with the pass's kernels and written at once. Rows are counted from the
// bottom of each picture, so that the same two pictures blend alike whichever order their
// files store. Buffers are a few bands, whatever the images' sizes. An RLE stream can only be
// decoded from its start: it is decoded band by band in its own row order (bottom-up), and
// only where the output needs its rows the other way round (a top-down base) whole, before
// the output is begun.
//
// A picture of another form (BlendOptions::readers: PNG and JPEG in the tool) counts as a
// top-down image whose rows come only in their order, as an RLE stream's do in its own: it is
// decoded band by band as the bands go down, and whole first where they go up. With a sink
// (BlendOptions::sink) the output is encoded by it, its rows top first: the bands then go
// down the picture whatever the base's row order.
#include "blend_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "../bitmap/bitmap.h"
#include "../bitmap/bitmap_decode.h"
#include "../platform/files.h"
#include "../platform/pixel_memory.h"
#include "../platform/read_at.h"
#include "band_workers.h"
#include "blend_images.h"
#include "blend_pass.h"
#include "picture_forms.h"
#include "varnelith.h"

namespace varnelith {
namespace {

// Bytes of base rows in one band: large enough that the per-band work (the strip tables, a
// few reads and one write) is small beside the pixels, small enough that every buffer
// together stays a few MiB.
constexpr std::int64_t kBandBytes = std::int64_t{1} << 20;
// And at most this many rows, so that the lists of rows a band holds stay small for narrow
// images.
constexpr std::int64_t kMostBandRows = 4096;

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

// A read result other than kOk as the input's failure; reason already holds the reader's words.
BlendResult ReadFailure(const InputRole& role, ReadResult read, BlendResult result) {
    if (read == ReadResult::kNoMemory) return Failure(BLEND_ERR_MEMORY, role.argument, BlendFailure::kNoMemory);
    result.status = role.unsupported;
    result.argument = role.argument;
    result.failure = BlendFailure::kUnsupported;
    return result;
}

// One input, open, with its headers read and checked.
struct OpenedInput {
    const InputRole* role;
    std::FILE* stream;
    bool owned;  // opened here, and closed here
    InputReader reader;  // the source's context: the stream, and a read error met
    InputState state;    // as it was when its headers were read
    bool stateKnown;
    ByteSource source;
    BitmapLayout layout;
    std::uint64_t available;  // pixel bytes the file holds
    std::unique_ptr<PictureSource> picture;  // a picture of another form, read through source
    const char* pictureForm;
};

void CloseInput(OpenedInput* input) {
    input->picture.reset();
    if (input->owned && input->stream != nullptr) std::fclose(input->stream);
    input->stream = nullptr;
}

void ReleaseInput(OpenedInput* input) { CloseInput(input); }

// The geometry of a picture of another form, as the top-down 24-bit BMP image it blends as.
BitmapLayout PictureLayout(const PictureSource& picture) {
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

// The failure of an input whose file was changed since its headers were read (rewritten in
// place by another program), which its pixels, read since, may mix; or success.
BlendResult ChangeFailure(const OpenedInput& input) {
    InputState now{};
    if (!input.stateKnown || (TakeInputState(input.stream, &now) && now == input.state)) return Success();
    return Failure(input.role->unsupported, input.role->argument, BlendFailure::kChanged);
}

// Both inputs' ChangeFailure, the first's first.
BlendResult ChangedInputs(const OpenedInput& first, const OpenedInput& second) {
    const BlendResult result = ChangeFailure(first);
    return result.status != BLEND_SUCCESS ? result : ChangeFailure(second);
}

// An input that the system could not read (a failing disk or share): the input's "cannot be
// read" status, with the system's reason.
BlendResult ReadErrorFailure(const OpenedInput& input) {
    return Failure(input.role->notAFile, input.role->argument, BlendFailure::kCannotRead, input.reader.error);
}

// A picture of another form that its reader refused (read, kUnsupported or kNoMemory), with
// the reader's reason.
BlendResult PictureFailure(const OpenedInput& input, ReadResult read, const char* reason) {
    if (read != ReadResult::kNoMemory && input.reader.error != 0) return ReadErrorFailure(input);
    BlendResult result = Success();
    std::snprintf(result.reason, sizeof result.reason, "%s", reason);
    result.pictureForm = input.pictureForm;
    return ReadFailure(*input.role, read, result);
}

// A failure while reading an input's pixels, after its headers were accepted: a read error
// (ReadErrorFailure), the file shrank while being read, an RLE stream or a picture of
// another form is damaged.
BlendResult PixelFailure(const OpenedInput& input, DecodeResult decoded) {
    const InputRole& role = *input.role;
    if (input.picture != nullptr)
        return PictureFailure(input, decoded == DecodeResult::kNoMemory ? ReadResult::kNoMemory : ReadResult::kUnsupported,
                              input.picture->Reason());
    if (decoded != DecodeResult::kNoMemory && input.reader.error != 0) return ReadErrorFailure(input);
    BlendResult result = Success();
    return ReadFailure(role, DecodeFailure(decoded, result.reason, sizeof result.reason), result);
}

std::uint8_t* NoRow(void*, std::int64_t) { return nullptr; }

// Opens (unless the caller did) one input and reads its headers. An RLE stream is read
// through once, drawing nothing, so that its damage is found before the next input is opened,
// as it always was. A picture that readers takes is opened by it instead (its pixel data is
// checked only as it is read).
BlendResult OpenAndCheck(const BlendInput& input, const InputRole& role, const PictureReaders* readers,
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
            result = PictureFailure(*opened, open == PictureOpen::kNoMemory ? ReadResult::kNoMemory : ReadResult::kUnsupported,
                                    result.reason);
            CloseInput(opened);
            return result;
        }
    }
    const ReadResult read = CheckBitmap(opened->source, &opened->layout, &opened->available, result.reason,
                                        sizeof result.reason, &result.otherFormat);
    if (read != ReadResult::kOk) {
        CloseInput(opened);
        if (read == ReadResult::kUnsupported && opened->reader.error != 0) return ReadErrorFailure(*opened);
        return ReadFailure(role, read, result);
    }
    if (!IsCompressed(opened->layout)) return result;
    RleCursor cursor;
    DecodeResult decoded = StartRle(opened->source, opened->available, opened->layout, &cursor);
    if (decoded == DecodeResult::kOk) decoded = DecodeRleUntil(&cursor, INT64_MAX, NoRow, nullptr);
    FinishRle(&cursor);
    if (decoded == DecodeResult::kOk) return result;
    ReleaseInput(opened);
    return PixelFailure(*opened, decoded);
}

// The rows of one input, counted from the bottom of its picture. An uncompressed image holds
// the rows of the current band in one of two buffers (the rows it shares with the band
// before are copied from the other), sorted by stored row, so that each run of neighbouring
// stored rows is read at once. An RLE image is decoded into the same buffers as its cursor
// moves up, or whole.
struct PictureRows {
    const OpenedInput* input;
    std::int64_t stride;  // bytes of one decoded row
    std::uint8_t* whole;  // an RLE image's every row, or nullptr
    bool streamedRle;
    RleCursor cursor;
    bool streamedPicture;
    std::int64_t nextPictureRow;  // the picture's next row to decode
    std::int64_t capacity;  // rows of each buffer
    std::uint8_t* buffers[2];
    std::int64_t* held[2];  // the stored rows each buffer holds, ascending
    std::int64_t heldCount[2];
    int current;
    std::uint8_t* raw;  // the stored rows of a form other than 24-bit, before decoding; for a
                        // picture, the one row it decodes that no band needs
};

void ReleaseRows(PictureRows* rows) {
    std::free(rows->whole);
    if (rows->streamedRle) FinishRle(&rows->cursor);
    for (int k = 0; k < 2; ++k) {
        std::free(rows->buffers[k]);
        std::free(rows->held[k]);
    }
    std::free(rows->raw);
    *rows = PictureRows{};
}

// Every row of a picture of another form, top first, into rows->whole.
bool DecodeWholePicture(const OpenedInput& input, PictureRows* rows, DecodeResult* decoded) {
    rows->whole = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(PixelArrayBytes(input.layout.info)), 1));
    if (rows->whole == nullptr) return false;
    for (std::int64_t s = 0; s < RowCount(input.layout.info); ++s) {
        const ReadResult read = input.picture->NextRow(rows->whole + s * rows->stride);
        if (read != ReadResult::kOk) {
            *decoded = read == ReadResult::kNoMemory ? DecodeResult::kNoMemory : DecodeResult::kTruncated;
            return false;
        }
    }
    *decoded = DecodeResult::kOk;
    return true;
}

// Room for bands of up to capacity rows; an RLE image whose rows the bands need from the top
// down, or a picture of another form whose rows they need from the bottom up, is decoded
// whole instead. False, with the decoder's failure in decoded, when memory runs out, the file
// changed or a picture is damaged.
bool PrepareRows(const OpenedInput& input, std::int64_t capacity, bool rowsAscend, PictureRows* rows,
                 DecodeResult* decoded) {
    *rows = PictureRows{};
    rows->input = &input;
    rows->stride = RowStride(input.layout.width);
    *decoded = DecodeResult::kNoMemory;
    if (input.picture != nullptr && rowsAscend) return DecodeWholePicture(input, rows, decoded);
    rows->streamedPicture = input.picture != nullptr;
    if (IsCompressed(input.layout) && !rowsAscend) {
        // An RLE image starts black, and what its stream never sets costs nothing until read.
        rows->whole = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(PixelArrayBytes(input.layout.info)), 1));
        if (rows->whole == nullptr) return false;
        *decoded = DecodeRle(input.source, input.available, input.layout, rows->whole);
        return *decoded == DecodeResult::kOk;
    }
    if (IsCompressed(input.layout)) {
        if (StartRle(input.source, input.available, input.layout, &rows->cursor) != DecodeResult::kOk) return false;
        rows->streamedRle = true;
    }
    const std::int64_t count = RowCount(input.layout.info);
    rows->capacity = capacity < count ? capacity : count;
    const auto bytes = static_cast<std::size_t>(rows->capacity * rows->stride);
    for (int k = 0; k < 2; ++k) {
        rows->buffers[k] = static_cast<std::uint8_t*>(std::malloc(bytes));
        rows->held[k] = static_cast<std::int64_t*>(std::malloc(static_cast<std::size_t>(rows->capacity) * sizeof(std::int64_t)));
        if (rows->buffers[k] == nullptr || rows->held[k] == nullptr) return false;
    }
    if (rows->streamedPicture) {
        rows->raw = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(rows->stride)));
        if (rows->raw == nullptr) return false;
    }
    if (input.layout.form != PixelForm::kDirect24 && !rows->streamedRle) {
        const std::uint64_t rowBytes = StoredRowBytes(input.layout.width, input.layout.bitCount);
        rows->raw = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(rows->capacity)));
        if (rows->raw == nullptr) return false;
    }
    return true;
}

// Where stored row s sits in a sorted list of count rows, or -1.
std::int64_t Find(const std::int64_t* list, std::int64_t count, std::int64_t s) {
    std::int64_t lo = 0, hi = count;
    while (lo < hi) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        if (list[mid] < s) lo = mid + 1;
        else hi = mid;
    }
    return lo < count && list[lo] == s ? lo : -1;
}

// Where the RLE cursor draws: the rows of the band being loaded that it has not passed.
struct RleBand {
    std::uint8_t* into;
    const std::int64_t* needed;
    std::int64_t count, stride;
};

std::uint8_t* RleBandRow(void* context, std::int64_t y) {
    const auto* band = static_cast<const RleBand*>(context);
    const std::int64_t at = Find(band->needed, band->count, y);
    return at < 0 ? nullptr : band->into + at * band->stride;
}

// Fills into with the picture's rows in needed: those the last band held from its buffer,
// the rest decoded in order (the rows between, which no band needs, into the scratch row).
DecodeResult LoadPictureRows(PictureRows* rows, const std::int64_t* needed, std::int64_t count, std::uint8_t* into) {
    const int before = rows->current;
    PictureSource& picture = *rows->input->picture;
    for (std::int64_t k = 0; k < count; ++k) {
        std::uint8_t* row = into + k * rows->stride;
        const std::int64_t kept = Find(rows->held[before], rows->heldCount[before], needed[k]);
        if (kept >= 0) {
            std::memcpy(row, rows->buffers[before] + kept * rows->stride, static_cast<std::size_t>(rows->stride));
            continue;
        }
        for (; rows->nextPictureRow <= needed[k]; ++rows->nextPictureRow) {
            const ReadResult read = picture.NextRow(rows->nextPictureRow == needed[k] ? row : rows->raw);
            if (read != ReadResult::kOk) return read == ReadResult::kNoMemory ? DecodeResult::kNoMemory : DecodeResult::kTruncated;
        }
    }
    return DecodeResult::kOk;
}

// Makes the buffers hold exactly the stored rows in needed (ascending, distinct, at most
// capacity of them; for a streamed RLE image or picture, none below the last band's).
DecodeResult LoadRows(PictureRows* rows, const std::int64_t* needed, std::int64_t count) {
    if (rows->whole != nullptr) return DecodeResult::kOk;
    const int before = rows->current, after = 1 - before;
    std::uint8_t* into = rows->buffers[after];
    const OpenedInput& input = *rows->input;
    if (rows->streamedPicture) {
        const DecodeResult result = LoadPictureRows(rows, needed, count, into);
        if (result != DecodeResult::kOk) return result;
    }
    if (rows->streamedRle) {
        // Rows the cursor has passed are complete in the other buffer; the rest start black.
        for (std::int64_t k = 0; k < count; ++k) {
            const std::int64_t kept = Find(rows->held[before], rows->heldCount[before], needed[k]);
            std::uint8_t* row = into + k * rows->stride;
            if (kept >= 0)
                std::memcpy(row, rows->buffers[before] + kept * rows->stride, static_cast<std::size_t>(rows->stride));
            else
                std::memset(row, 0, static_cast<std::size_t>(rows->stride));
        }
        RleBand band{into, needed, count, rows->stride};
        const DecodeResult result =
            count == 0 ? DecodeResult::kOk : DecodeRleUntil(&rows->cursor, needed[count - 1] + 1, RleBandRow, &band);
        // The stream was read through once already: only a file that changed fails here.
        if (result != DecodeResult::kOk) return result == DecodeResult::kRleEndsEarly ? DecodeResult::kTruncated : result;
    }
    for (std::int64_t k = 0; k < count && !rows->streamedRle && !rows->streamedPicture;) {
        const std::int64_t kept = Find(rows->held[before], rows->heldCount[before], needed[k]);
        if (kept >= 0) {
            std::memcpy(into + k * rows->stride, rows->buffers[before] + kept * rows->stride,
                        static_cast<std::size_t>(rows->stride));
            ++k;
            continue;
        }
        std::int64_t run = 1;
        while (k + run < count && needed[k + run] == needed[k] + run &&
               Find(rows->held[before], rows->heldCount[before], needed[k + run]) < 0)
            ++run;
        const DecodeResult result = ReadStoredRows(input.source, input.available, input.layout, needed[k], run,
                                                   rows->raw, into + k * rows->stride);
        if (result != DecodeResult::kOk) return result;
        k += run;
    }
    std::memcpy(rows->held[after], needed, static_cast<std::size_t>(count) * sizeof(std::int64_t));
    rows->heldCount[after] = count;
    rows->current = after;
    return DecodeResult::kOk;
}

// The rows one band of the pass reads from one input: the buffer that LoadRows filled for it,
// which the next LoadRows leaves alone (it fills the other).
struct RowsView {
    const std::uint8_t* whole;
    const std::uint8_t* buffer;
    const std::int64_t* held;
    std::int64_t heldCount;
    std::int64_t stride;
    const BITMAPINFOHEADER* info;
};

RowsView ViewOf(const PictureRows& rows) {
    return {rows.whole, rows.buffers[rows.current], rows.held[rows.current], rows.heldCount[rows.current],
            rows.stride, &rows.input->layout.info};
}

// Row y of the picture (counted from the bottom), which the band holds.
const std::uint8_t* PictureRow(const RowsView& rows, std::int64_t y) {
    const std::int64_t s = StoredRowOf(*rows.info, y);
    if (rows.whole != nullptr) return rows.whole + s * rows.stride;
    return rows.buffer + Find(rows.held, rows.heldCount, s) * rows.stride;
}

// One band of the output: stored rows s0 .. s1 - 1 of the base, which are its picture's rows
// y0 .. y1 - 1, with everything its pass reads and writes.
struct Band {
    std::int64_t s0, s1, y0, y1;
    RowsView base, resampled;
    std::uint8_t* out;
    PassRows rows;
};

const std::uint8_t* BandBaseRow(const void* context, std::int64_t y) {
    return PictureRow(static_cast<const Band*>(context)->base, y);
}

const std::uint8_t* BandResampledRow(const void* context, std::int64_t row) {
    return PictureRow(static_cast<const Band*>(context)->resampled, row);
}

std::uint8_t* BandOutRow(const void* context, std::int64_t y) {
    const auto* band = static_cast<const Band*>(context);
    return band->out + (StoredRowOf(*band->base.info, y) - band->s0) * band->base.stride;
}

// The pass over one band, its columns shared out among threads in blocks.
struct BandPass {
    const BlendKernels* kernels;
    const PassShape* shape;
    const Band* band;
    std::int64_t blocksPerTask;
};

void RunBandTask(const void* context, std::int64_t task) {
    const auto* pass = static_cast<const BandPass*>(context);
    const std::int64_t W = pass->shape->W;
    const std::int64_t j0 = task * pass->blocksPerTask * kPassColumnBlock;
    const std::int64_t end = j0 + pass->blocksPerTask * kPassColumnBlock;
    BlendRowsWith(*pass->kernels, *pass->shape, pass->band->rows, pass->band->y0, pass->band->y1, j0,
                  end < W ? end : W);
}

BlendResult OutputFailure(BlendFailure failure, int systemError) {
    return Failure(BLEND_ERR_OUTPUT, BlendArgument::kOutputfile, failure, systemError);
}

// Everything one streamed blend holds: two of every buffer, so that one band is read while
// the one before is blended and the one before that written.
struct Stream {
    OpenedInput* baseInput;
    OpenedInput* resampledInput;
    PictureRows base, resampled;
    std::uint8_t* out[2];
    std::int64_t* needed;
    PassShape shape;
    std::int64_t bandRows;
    bool bandsReversed;  // the bands go against the base's stored order (for a sink)
    PictureSink* sink;
};

void ReleaseStream(Stream* stream) {
    ReleaseRows(&stream->base);
    ReleaseRows(&stream->resampled);
    for (std::uint8_t* out : stream->out) std::free(out);
    std::free(stream->needed);
}

// Reads and decodes what band number k needs into band; false, with the result in failure,
// when an input cannot be read.
bool LoadBand(Stream* s, std::int64_t k, Band* band, BlendResult* failure) {
    const BITMAPINFOHEADER& baseInfo = s->baseInput->layout.info;
    const std::int64_t H = s->shape.H;
    const std::int64_t bands = (H + s->bandRows - 1) / s->bandRows;
    band->s0 = (s->bandsReversed ? bands - 1 - k : k) * s->bandRows;
    band->s1 = band->s0 + s->bandRows < H ? band->s0 + s->bandRows : H;
    band->y0 = IsTopDown(baseInfo) ? H - band->s1 : band->s0;
    band->y1 = IsTopDown(baseInfo) ? H - band->s0 : band->s1;
    std::int64_t count = 0;
    for (std::int64_t row = band->s0; row < band->s1; ++row) s->needed[count++] = row;
    DecodeResult decoded = LoadRows(&s->base, s->needed, count);
    if (decoded != DecodeResult::kOk) {
        *failure = PixelFailure(*s->baseInput, decoded);
        return false;
    }
    // The resampled image's source rows under the band, as stored rows, ascending.
    count = 0;
    const BITMAPINFOHEADER& resampledInfo = s->resampledInput->layout.info;
    const bool reversed = IsTopDown(resampledInfo);
    for (std::int64_t y = band->y0; y < band->y1; ++y) {
        const AxisSample ay = ResampledRowsOf(s->shape, y);
        for (const std::int64_t row : {ay.i0, ay.i1}) {
            const std::int64_t stored = StoredRowOf(resampledInfo, row);
            if (count == 0 || (reversed ? stored < s->needed[count - 1] : stored > s->needed[count - 1]))
                s->needed[count++] = stored;
        }
    }
    if (reversed)
        for (std::int64_t a = 0, b = count - 1; a < b; ++a, --b) {
            const std::int64_t t = s->needed[a];
            s->needed[a] = s->needed[b];
            s->needed[b] = t;
        }
    decoded = LoadRows(&s->resampled, s->needed, count);
    if (decoded != DecodeResult::kOk) {
        *failure = PixelFailure(*s->resampledInput, decoded);
        return false;
    }
    band->base = ViewOf(s->base);
    band->resampled = ViewOf(s->resampled);
    band->out = s->out[k % 2];
    band->rows = PassRows{BandBaseRow, BandResampledRow, BandOutRow, band};
    return true;
}

// Streams the bands from the two open inputs into output; false, with the result in
// failure, when reading or writing fails. With helper threads, they blend band k while this
// thread writes band k - 1 and reads band k + 1; alone, it does one after the other.
bool StreamBands(Stream* s, OutputFile* output, BandWorkers* workers, BlendResult* failure) {
    const BlendKernels& kernels = FastestKernels();
    const std::int64_t bands = (s->shape.H + s->bandRows - 1) / s->bandRows;
    const std::int64_t blocks = (s->shape.W + kPassColumnBlock - 1) / kPassColumnBlock;
    const bool overlap = workers->Helpers() > 0;
    // A few tasks per helper, so that one slow thread does not hold the band up.
    const std::int64_t wanted = overlap ? 4 * std::int64_t{workers->Helpers()} : 1;
    const std::int64_t blocksPerTask = (blocks + (wanted < blocks ? wanted : blocks) - 1) /
                                       (wanted < blocks ? wanted : blocks);
    const std::int64_t tasks = (blocks + blocksPerTask - 1) / blocksPerTask;
    const auto write = [&](const Band& band) {
        const std::int64_t count = band.s1 - band.s0;
        int error = 0;
        if (s->sink == nullptr) {
            error = WriteOutput(output, band.out, static_cast<std::size_t>(count * s->base.stride));
        } else if (IsTopDown(s->baseInput->layout.info)) {
            error = s->sink->Rows(band.out, s->base.stride, count);
        } else {
            error = s->sink->Rows(band.out + (count - 1) * s->base.stride, -s->base.stride, count);
        }
        if (error != 0) *failure = OutputFailure(BlendFailure::kCannotWrite, error);
        return error == 0;
    };

    Band band[2];
    if (!LoadBand(s, 0, &band[0], failure)) return false;
    for (std::int64_t k = 0; k < bands; ++k) {
        const Band& current = band[k % 2];
        const BandPass pass{&kernels, &s->shape, &current, blocksPerTask};
        bool ok = true;
        if (overlap) {
            workers->Start(tasks, RunBandTask, &pass);
            if (k > 0) ok = write(band[(k - 1) % 2]);
            if (ok && k + 1 < bands) ok = LoadBand(s, k + 1, &band[(k + 1) % 2], failure);
            workers->Wait();
            if (!ok) return false;
        } else {
            workers->Run(tasks, RunBandTask, &pass);
            if (!write(current)) return false;
            if (k + 1 < bands && !LoadBand(s, k + 1, &band[(k + 1) % 2], failure)) return false;
        }
    }
    return !overlap || write(band[(bands - 1) % 2]);
}

// The output file as the sink's byte sink.
class OutputBytes final : public ByteSink {
public:
    explicit OutputBytes(OutputFile* output) : output_(output) {}
    int Write(const void* bytes, std::size_t count) override { return WriteOutput(output_, bytes, count); }

private:
    OutputFile* output_;
};

// Where the output can only be written in place (a folder that takes no temporary, a stream or
// a descriptor of the caller's) and is one of the inputs, streaming would
// overwrite what is still to be read: both images are read whole and closed first, and the
// output written from a whole array, as the call always did.
// A picture of another form that was decoded whole already (its rows cannot be read again) is
// taken from decodedWhole.
BlendResult BlendWhole(OpenedInput* first, OpenedInput* second, const BlendOutput& output, float ratio,
                       PictureSink* sink, std::uint8_t* const decodedWhole[2]) {
    BitmapImage images[2] = {};
    OpenedInput* inputs[2] = {first, second};
    BlendResult result = Success();
    for (int k = 0; k < 2 && result.status == BLEND_SUCCESS; ++k) {
        if (inputs[k]->picture != nullptr) {
            PictureRows rows{};
            rows.stride = RowStride(inputs[k]->layout.width);
            rows.whole = decodedWhole[k];
            DecodeResult decoded = DecodeResult::kNoMemory;
            if (rows.whole != nullptr || DecodeWholePicture(*inputs[k], &rows, &decoded)) {
                images[k] = BitmapImage{inputs[k]->layout.file, inputs[k]->layout.info, nullptr};
                images[k].pixels = AllocatePixels(static_cast<std::size_t>(PixelArrayBytes(images[k].info)));
                if (images[k].pixels != nullptr)
                    std::memcpy(images[k].pixels, rows.whole, static_cast<std::size_t>(PixelArrayBytes(images[k].info)));
                else
                    decoded = DecodeResult::kNoMemory;
            }
            std::free(rows.whole);
            if (images[k].pixels == nullptr) result = PixelFailure(*inputs[k], decoded);
            continue;
        }
        const ReadResult read = ReadBitmap(inputs[k]->source, &images[k], result.reason, sizeof result.reason);
        if (read != ReadResult::kOk) result = ReadFailure(*inputs[k]->role, read, result);
    }
    if (result.status == BLEND_SUCCESS) result = ChangedInputs(*first, *second);
    CloseInput(first);
    CloseInput(second);
    const BitmapImage& base = FirstIsBase(images[0].info, images[1].info) ? images[0] : images[1];
    const std::uint64_t bytes = PixelArrayBytes(base.info);
    std::uint8_t* pixels = result.status == BLEND_SUCCESS ? AllocatePixels(static_cast<std::size_t>(bytes)) : nullptr;
    if (result.status == BLEND_SUCCESS && pixels == nullptr)
        result = Failure(BLEND_ERR_MEMORY, BlendArgument::kNone, BlendFailure::kNoMemory);
    if (pixels != nullptr) {
        BlendImages(&images[0], &images[1], ratio, pixels);
        BITMAPFILEHEADER fileHeader;
        BITMAPINFOHEADER infoHeader;
        MakeOutputHeaders(base, &fileHeader, &infoHeader);
        std::uint8_t head[kHeadersBytes];
        EncodeHeaders(fileHeader, infoHeader, head);
        OutputFile* out = nullptr;
        int error = output.stream != nullptr ? BeginOutputStream(output.stream, nullptr, 0, &out)
                                             : BeginOutput(output.path, &out);
        const bool begun = error == 0;
        if (begun && sink != nullptr) {
            OutputBytes bytesOut{out};
            const std::int64_t stride = RowStride(base.info.biWidth), rows = RowCount(base.info);
            error = sink->Begin(base.info.biWidth, static_cast<std::int32_t>(rows), &bytesOut);
            if (error == 0)
                error = IsTopDown(base.info) ? sink->Rows(pixels, stride, rows)
                                             : sink->Rows(pixels + (rows - 1) * stride, -stride, rows);
            if (error == 0) error = sink->Finish();
        } else if (begun) {
            error = ReserveOutput(out, kHeadersBytes + bytes);
            if (error == 0) error = WriteOutput(out, head, sizeof head);
            if (error == 0) error = WriteOutput(out, pixels, static_cast<std::size_t>(bytes));
        }
        if (begun && error == 0) {
            error = FinishOutput(out);
        } else if (begun) {
            if (sink != nullptr) sink->Abandon();
            AbandonOutput(out);
        }
        if (error != 0) result = OutputFailure(BlendFailure::kCannotWrite, error);
        ReleasePixels(pixels);
    }
    FreeBitmap(&images[0]);
    FreeBitmap(&images[1]);
    return result;
}

// Blends the two open inputs into output. The inputs are closed before the output is put
// in place.
BlendResult BlendOpened(OpenedInput* first, OpenedInput* second, const BlendOutput& output, float ratio,
                        const BlendOptions& options) {
    const bool firstIsBase = FirstIsBase(first->layout.info, second->layout.info);
    Stream s{};
    s.baseInput = firstIsBase ? first : second;
    s.resampledInput = firstIsBase ? second : first;
    const std::int64_t stride = RowStride(s.baseInput->layout.width);
    const std::int64_t bandBytes = options.bandBytes > 0 ? options.bandBytes : kBandBytes;
    const std::int64_t fitting = bandBytes / stride < kMostBandRows ? bandBytes / stride : kMostBandRows;
    const std::int64_t bandRows = fitting > 0 ? fitting : 1;
    // Each output row reads at most two source rows.
    const std::int64_t resampledRows = 2 * bandRows;

    BlendResult result = Success();
    // Memory first, and an RLE image or a picture that cannot be streamed decoded whole, so
    // that only reading and writing can fail once the output exists. Bands go up the base's
    // picture when its file is bottom-up, unless a sink takes the rows (top first).
    s.sink = options.sink;
    const bool topFirst = s.sink != nullptr || IsTopDown(s.baseInput->layout.info);
    s.bandsReversed = topFirst != IsTopDown(s.baseInput->layout.info);
    const bool rowsAscend = !topFirst;
    DecodeResult decoded = DecodeResult::kOk;
    bool ready = PrepareRows(*s.baseInput, bandRows, rowsAscend, &s.base, &decoded);
    const OpenedInput* failed = s.baseInput;
    if (ready) {
        ready = PrepareRows(*s.resampledInput, resampledRows, rowsAscend, &s.resampled, &decoded);
        failed = s.resampledInput;
    }
    if (!ready && decoded != DecodeResult::kNoMemory) {
        ReleaseStream(&s);
        return PixelFailure(*failed, decoded);
    }
    if (ready) {
        // The pass writes every colour byte; the row padding stays zero.
        for (std::uint8_t*& out : s.out) out = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(bandRows * stride), 1));
        s.needed = static_cast<std::int64_t*>(std::malloc(static_cast<std::size_t>(resampledRows) * sizeof(std::int64_t)));
        ready = s.out[0] != nullptr && s.out[1] != nullptr && s.needed != nullptr;
    }
    s.shape = ShapeOf(s.baseInput->layout.info, s.resampledInput->layout.info, firstIsBase, ratio);
    s.bandRows = bandRows;
    if (!ready) {
        ReleaseStream(&s);
        return Failure(BLEND_ERR_MEMORY, BlendArgument::kNone, BlendFailure::kNoMemory);
    }

    OutputFile* out = nullptr;
    std::FILE* const inputs[2] = {first->stream, second->stream};
    int error = output.stream != nullptr ? BeginOutputStream(output.stream, inputs, 2, &out)
                                         : BeginOutputBesideInputs(output.path, inputs, 2, &out);
    if (error == kErrorOutputIsOpenInput) {
        std::uint8_t* decodedWhole[2] = {nullptr, nullptr};
        for (PictureRows* rows : {&s.base, &s.resampled}) {
            if (rows->input->picture == nullptr) continue;
            decodedWhole[rows->input == first ? 0 : 1] = rows->whole;
            rows->whole = nullptr;
        }
        ReleaseStream(&s);
        result = BlendWhole(first, second, output, ratio, s.sink, decodedWhole);
        for (std::uint8_t* whole : decodedWhole) std::free(whole);
        return result;
    }
    if (error == 0) {
        OutputBytes bytesOut{out};
        if (s.sink != nullptr) {
            error = s.sink->Begin(s.baseInput->layout.info.biWidth, static_cast<std::int32_t>(s.shape.H), &bytesOut);
        } else {
            BITMAPFILEHEADER fileHeader;
            BITMAPINFOHEADER infoHeader;
            const BitmapImage baseImage{s.baseInput->layout.file, s.baseInput->layout.info, nullptr};
            MakeOutputHeaders(baseImage, &fileHeader, &infoHeader);
            std::uint8_t head[kHeadersBytes];
            EncodeHeaders(fileHeader, infoHeader, head);
            error = ReserveOutput(out, kHeadersBytes + PixelArrayBytes(infoHeader));
            if (error == 0) error = WriteOutput(out, head, sizeof head);
        }
        if (error != 0) result = OutputFailure(BlendFailure::kCannotWrite, error);
        BandWorkers workers(options.threads);
        if (error == 0 && !StreamBands(&s, out, &workers, &result)) error = -1;
        if (error == 0 && s.sink != nullptr && (error = s.sink->Finish()) != 0)
            result = OutputFailure(BlendFailure::kCannotWrite, error);
        // Every pixel is read: the output takes the target's place only if neither input
        // changed meanwhile.
        if (error == 0 && (result = ChangedInputs(*first, *second)).status != BLEND_SUCCESS) error = -1;
        if (error != 0) {
            if (s.sink != nullptr) s.sink->Abandon();
            AbandonOutput(out);
        } else {
            CloseInput(first);
            CloseInput(second);
            error = FinishOutput(out);
            if (error != 0) result = OutputFailure(BlendFailure::kCannotWrite, error);
        }
    } else {
        result = OutputFailure(BlendFailure::kCannotWrite, error);
    }
    ReleaseStream(&s);
    return result;
}

}  // namespace

BlendResult BlendFiles(const BlendInput& first, const BlendInput& second, const BlendOutput& output,
                       float ratio, const BlendOptions& options) {
    // Both bounds belong to the range; a NaN fails both comparisons.
    if (!(ratio <= 1.0f && ratio >= 0.0f))
        return Failure(BLEND_ERR_RATIO, BlendArgument::kRatio, BlendFailure::kRatio);

    OpenedInput firstInput{};
    BlendResult result = OpenAndCheck(first, kFirstInput, options.readers, &firstInput);
    if (result.status != BLEND_SUCCESS) return result;
    OpenedInput secondInput{};
    result = OpenAndCheck(second, kSecondInput, options.readers, &secondInput);
    if (result.status == BLEND_SUCCESS) {
        if (output.path == nullptr && output.stream == nullptr)
            result = OutputFailure(BlendFailure::kNoName, 0);
        else
            result = BlendOpened(&firstInput, &secondInput, output, ratio, options);
    }
    ReleaseInput(&firstInput);
    ReleaseInput(&secondInput);
    return result;
}

}  // namespace varnelith
