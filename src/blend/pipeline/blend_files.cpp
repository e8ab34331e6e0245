// BlendFiles: from two inputs to the output file, every failure a value.
//
// Both inputs are opened and their headers read and checked first, in the order of the
// statuses; only then is the output begun. The output is made in bands of rows, in the order
// the base stores them: for each band the band reader (PictureRows) reads the base's rows and
// the resampled image's source rows under them, decoded to the 24-bit form; the pass's
// kernels blend them, and the band is written at once. Buffers are a few bands, whatever the
// images' sizes. With a sink (BlendOptions::sink: PNG in the tool) the output is encoded by
// it, its rows top first: the bands then go down the picture whatever the base's row order.
#include "blend/pipeline/blend_files.h"

#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>

#include "bitmap/bitmap.h"
#include "blend/pass/blend_images.h"
#include "blend/pass/blend_pass.h"
#include "blend/pipeline/band_workers.h"
#include "blend/pipeline/blend_failures.h"
#include "blend/pipeline/opened_input.h"
#include "blend/pipeline/picture_forms.h"
#include "blend/pipeline/picture_rows.h"
#include "platform/files.h"
#include "platform/pixel_memory.h"
#include "varnelith.h"

namespace varnelith {
namespace {

// Bytes of base rows in one band: large enough that the per-band work (the strip tables, a
// few reads and one write) is small beside the pixels, small enough that every buffer
// together stays a few MiB.
constexpr std::int64_t kBandBytes = std::int64_t{512} << 10;
// And at most this many rows, so that the lists of rows a band holds stay small for narrow
// images.
constexpr std::int64_t kMostBandRows = 4096;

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

// Everything one streamed blend holds: two of every buffer, so that one band is read while
// the one before is blended and the one before that written.
struct BandStream {
    OpenedInput* baseInput;
    OpenedInput* resampledInput;
    Arena arena;  // every buffer below, in one block
    PictureRows base, resampled;
    std::uint8_t* out[2];
    std::int64_t* needed;
    PassShape shape;
    std::int64_t bandRows;
    bool bandsReversed;  // the bands go against the base's stored order (for a sink)
    PictureSink* sink;
};

// The stored rows of the resampled image that the band's output rows y0 .. y1 - 1 read, into
// needed, ascending; their count.
std::int64_t ResampledRowsUnder(const BandStream& s, const Band& band, std::int64_t* needed) {
    std::int64_t count = 0;
    const BITMAPINFOHEADER& resampledInfo = s.resampledInput->layout.info;
    const bool reversed = IsTopDown(resampledInfo);
    for (std::int64_t y = band.y0; y < band.y1; ++y) {
        const AxisSample ay = ResampledRowsOf(s.shape, y);
        for (const std::int64_t row : {ay.i0, ay.i1}) {
            const std::int64_t stored = StoredRowOf(resampledInfo, row);
            if (count == 0 || (reversed ? stored < needed[count - 1] : stored > needed[count - 1]))
                needed[count++] = stored;
        }
    }
    if (reversed)
        for (std::int64_t a = 0, b = count - 1; a < b; ++a, --b) {
            const std::int64_t t = needed[a];
            needed[a] = needed[b];
            needed[b] = t;
        }
    return count;
}

// Reads and decodes what band number k needs into band; false, with the result in failure,
// when an input cannot be read.
bool LoadBand(BandStream* s, std::int64_t k, Band* band, BlendResult* failure) {
    const BITMAPINFOHEADER& baseInfo = s->baseInput->layout.info;
    const std::int64_t H = s->shape.H;
    const std::int64_t bands = (H + s->bandRows - 1) / s->bandRows;
    band->s0 = (s->bandsReversed ? bands - 1 - k : k) * s->bandRows;
    band->s1 = band->s0 + s->bandRows < H ? band->s0 + s->bandRows : H;
    band->y0 = IsTopDown(baseInfo) ? H - band->s1 : band->s0;
    band->y1 = IsTopDown(baseInfo) ? H - band->s0 : band->s1;
    std::int64_t* needed = s->needed;
    std::int64_t count = 0;
    for (std::int64_t row = band->s0; row < band->s1; ++row) needed[count++] = row;
    DecodeResult decoded = s->base.Load(needed, count);
    if (decoded != DecodeResult::kOk) {
        *failure = PixelFailure(*s->baseInput, decoded);
        return false;
    }
    decoded = s->resampled.Load(needed, ResampledRowsUnder(*s, *band, needed));
    if (decoded != DecodeResult::kOk) {
        *failure = PixelFailure(*s->resampledInput, decoded);
        return false;
    }
    band->base = s->base.View();
    band->resampled = s->resampled.View();
    band->out = s->out[k % 2];
    band->rows = PassRows{BandBaseRow, BandResampledRow, BandOutRow, band};
    return true;
}

// Streams the bands from the two open inputs into output; false, with the result in
// failure, when reading or writing fails. With helper threads, they blend band k while this
// thread writes band k - 1 and reads band k + 1; alone, it does one after the other.
bool StreamBands(BandStream* s, OutputFile* output, BandWorkers* workers, BlendResult* failure) {
    const BlendKernels& kernels = FastestKernels();
    const std::int64_t bands = (s->shape.H + s->bandRows - 1) / s->bandRows;
    const std::int64_t blocks = (s->shape.W + kPassColumnBlock - 1) / kPassColumnBlock;
    const bool overlap = workers->Helpers() > 0;
    // A few tasks per helper, so that one slow thread does not hold the band up.
    const std::int64_t wanted = overlap ? 4 * std::int64_t{workers->Helpers()} : 1;
    const std::int64_t blocksPerTask = (blocks + (wanted < blocks ? wanted : blocks) - 1) /
                                       (wanted < blocks ? wanted : blocks);
    const std::int64_t tasks = (blocks + blocksPerTask - 1) / blocksPerTask;
    const std::int64_t stride = s->base.Stride();
    const auto write = [&](const Band& band) {
        const std::int64_t count = band.s1 - band.s0;
        int error = 0;
        if (s->sink == nullptr)
            error = WriteOutput(output, band.out, static_cast<std::size_t>(count * stride));
        else if (IsTopDown(s->baseInput->layout.info))
            error = s->sink->Rows(band.out, stride, count);
        else
            error = s->sink->Rows(band.out + (count - 1) * stride, -stride, count);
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

// The output file's headers, from the base's, written first; the bytes of pixels after them.
std::uint64_t EncodeOutputHead(const BitmapImage& base, std::uint8_t (&head)[kHeadersBytes]) {
    BITMAPFILEHEADER fileHeader;
    BITMAPINFOHEADER infoHeader;
    MakeOutputHeaders(base, &fileHeader, &infoHeader);
    EncodeHeaders(fileHeader, infoHeader, head);
    return PixelArrayBytes(infoHeader);
}

// The output file as a sink's byte sink.
class OutputBytes final : public ByteSink {
public:
    explicit OutputBytes(OutputFile* output) : output_(output) {}
    int Write(const void* bytes, std::size_t count) override { return WriteOutput(output_, bytes, count); }

private:
    OutputFile* output_;
};

// Writes the output's beginning (the BMP headers, or what the sink begins with), the pixels
// (all at once, or band by band, through writePixels) and its end into out, and finishes it;
// on a failure the output is abandoned, the target left as it was. The inputs are closed just
// before the output takes the target's place.
template <class WritePixels>
BlendResult WriteWholeOutput(OutputFile* out, PictureSink* sink, const BitmapImage& base, OpenedInput* first,
                             OpenedInput* second, WritePixels writePixels) {
    OutputBytes bytesOut{out};
    int error = 0;
    if (sink != nullptr) {
        error = sink->Begin(base.info.biWidth, static_cast<std::int32_t>(RowCount(base.info)), &bytesOut);
    } else {
        std::uint8_t head[kHeadersBytes];
        const std::uint64_t pixelBytes = EncodeOutputHead(base, head);
        error = ReserveOutput(out, kHeadersBytes + pixelBytes);
        if (error == 0) error = WriteOutput(out, head, sizeof head);
    }
    BlendResult result = Success();
    if (error != 0) result = OutputFailure(BlendFailure::kCannotWrite, error);
    if (error == 0 && !writePixels(&result)) error = -1;
    if (error == 0 && sink != nullptr && (error = sink->Finish()) != 0)
        result = OutputFailure(BlendFailure::kCannotWrite, error);
    if (error != 0) {
        if (sink != nullptr) sink->Abandon();
        AbandonOutput(out);
        return result;
    }
    first->Close();
    second->Close();
    error = FinishOutput(out);
    return error != 0 ? OutputFailure(BlendFailure::kCannotWrite, error) : result;
}

// Where the output can only be written in place (a folder that takes no temporary, a stream or
// a descriptor of the caller's) and is one of the inputs, streaming would overwrite what is
// still to be read: both images are read whole and closed first, and the output written from
// a whole array. A picture of another form that was decoded whole already (its rows cannot be
// read again) comes in decodedWhole.
BlendResult BlendWhole(OpenedInput* first, OpenedInput* second, const BlendOutput& output, float ratio,
                       PictureSink* sink, OwnedArray<std::uint8_t> (&decodedWhole)[2]) {
    struct Images {
        BitmapImage pair[2] = {};
        ~Images() {
            FreeBitmap(&pair[0]);
            FreeBitmap(&pair[1]);
        }
    } images;
    OpenedInput* inputs[2] = {first, second};
    BlendResult result = Success();
    for (int k = 0; k < 2 && result.status == BLEND_SUCCESS; ++k) {
        if (inputs[k]->picture != nullptr) {
            DecodeResult decoded = DecodeResult::kOk;
            if (decodedWhole[k] == nullptr &&
                !PictureRows::DecodeWholePicture(*inputs[k], &decodedWhole[k], &decoded)) {
                result = PixelFailure(*inputs[k], decoded);
                continue;
            }
            images.pair[k] = BitmapImage{inputs[k]->layout.file, inputs[k]->layout.info, decodedWhole[k].release()};
            continue;
        }
        const ReadResult read = ReadBitmap(inputs[k]->source, &images.pair[k], result.reason, sizeof result.reason);
        if (read != ReadResult::kOk) result = ReadFailure(*inputs[k]->role, read, result);
    }
    if (result.status == BLEND_SUCCESS) result = ChangedInputs(*first, *second);
    first->Close();
    second->Close();
    if (result.status != BLEND_SUCCESS) return result;
    const BitmapImage& base = FirstIsBase(images.pair[0].info, images.pair[1].info) ? images.pair[0] : images.pair[1];
    const auto bytes = static_cast<std::size_t>(PixelArrayBytes(base.info));
    const std::unique_ptr<std::uint8_t, void (*)(std::uint8_t*)> pixels(AllocatePixels(bytes), ReleasePixels);
    if (pixels == nullptr) return Failure(BLEND_ERR_MEMORY, BlendArgument::kNone, BlendFailure::kNoMemory);
    BlendImages(&images.pair[0], &images.pair[1], ratio, pixels.get());
    OutputFile* out = nullptr;
    const int error = output.stream != nullptr ? BeginOutputStream(output.stream, nullptr, 0, &out)
                                               : BeginOutput(output.path, &out);
    if (error != 0) return OutputFailure(BlendFailure::kCannotWrite, error);
    return WriteWholeOutput(out, sink, base, first, second, [&](BlendResult* failure) {
        const std::int64_t stride = RowStride(base.info.biWidth), rows = RowCount(base.info);
        const std::uint8_t* all = pixels.get();
        const int written = sink == nullptr        ? WriteOutput(out, all, bytes)
                            : IsTopDown(base.info) ? sink->Rows(all, stride, rows)
                                                   : sink->Rows(all + (rows - 1) * stride, -stride, rows);
        if (written != 0) *failure = OutputFailure(BlendFailure::kCannotWrite, written);
        return written == 0;
    });
}

// Memory for every band before the output exists, and a picture of another form that the bands
// need from the bottom up decoded whole, so that only reading and writing can fail once it
// does.
BlendResult PrepareStream(BandStream* s) {
    // Each output row reads at most two source rows.
    const std::int64_t resampledRows = 2 * s->bandRows;
    // Bands go up the picture where they follow a bottom-up base's stored order.
    const bool rowsAscend = !IsTopDown(s->baseInput->layout.info) && !s->bandsReversed;
    const auto outBytes = static_cast<std::size_t>(s->bandRows * RowStride(s->baseInput->layout.width));
    const std::size_t bytes = PictureRows::ArenaBytes(*s->baseInput, s->bandRows, rowsAscend) +
                              PictureRows::ArenaBytes(*s->resampledInput, resampledRows, rowsAscend) +
                              2 * Arena::Piece(outBytes) +
                              Arena::Piece(static_cast<std::size_t>(resampledRows) * sizeof(std::int64_t));
    DecodeResult decoded = DecodeResult::kOk;
    if (!s->arena.Reserve(bytes)) {
        decoded = DecodeResult::kNoMemory;
    } else if (!s->base.Prepare(*s->baseInput, s->bandRows, rowsAscend, &s->arena, &decoded)) {
        if (decoded != DecodeResult::kNoMemory) return PixelFailure(*s->baseInput, decoded);
    } else if (!s->resampled.Prepare(*s->resampledInput, resampledRows, rowsAscend, &s->arena, &decoded)) {
        if (decoded != DecodeResult::kNoMemory) return PixelFailure(*s->resampledInput, decoded);
    } else {
        for (std::uint8_t*& out : s->out) out = s->arena.Take<std::uint8_t>(outBytes);
        s->needed = s->arena.Take<std::int64_t>(static_cast<std::size_t>(resampledRows));
        if (s->out[0] != nullptr && s->out[1] != nullptr && s->needed != nullptr) {
            // The pass writes every colour byte; the row padding stays zero.
            for (std::uint8_t* out : s->out) std::memset(out, 0, outBytes);
            return Success();
        }
    }
    return Failure(BLEND_ERR_MEMORY, BlendArgument::kNone, BlendFailure::kNoMemory);
}

// Blends the two open inputs into output. The inputs are closed before the output is put
// in place.
BlendResult BlendOpened(OpenedInput* first, OpenedInput* second, const BlendOutput& output, float ratio,
                        const BlendOptions& options) {
    const bool firstIsBase = FirstIsBase(first->layout.info, second->layout.info);
    std::optional<BandStream> stream;
    BandStream& s = stream.emplace();
    s.baseInput = firstIsBase ? first : second;
    s.resampledInput = firstIsBase ? second : first;
    const std::int64_t stride = RowStride(s.baseInput->layout.width);
    const std::int64_t bandBytes = options.bandBytes > 0 ? options.bandBytes : kBandBytes;
    const std::int64_t fitting = bandBytes / stride < kMostBandRows ? bandBytes / stride : kMostBandRows;
    s.shape = ShapeOf(s.baseInput->layout.info, s.resampledInput->layout.info, firstIsBase, ratio);
    // At least one row, and no more than the image has.
    s.bandRows = fitting < 1 ? 1 : fitting < s.shape.H ? fitting : s.shape.H;
    // A sink takes the rows top first: the bands then go down the picture, against a
    // bottom-up base's stored order.
    s.sink = options.sink;
    s.bandsReversed = s.sink != nullptr && !IsTopDown(s.baseInput->layout.info);
    const BlendResult prepared = PrepareStream(&s);
    if (prepared.status != BLEND_SUCCESS) return prepared;

    OutputFile* out = nullptr;
    std::FILE* const inputs[2] = {first->stream, second->stream};
    const int error = output.stream != nullptr ? BeginOutputStream(output.stream, inputs, 2, &out)
                                               : BeginOutputBesideInputs(output.path, inputs, 2, &out);
    if (error == kErrorOutputIsOpenInput) {
        // The band buffers go before the whole images come; a picture decoded whole already
        // is kept.
        OwnedArray<std::uint8_t> decodedWhole[2];
        decodedWhole[s.baseInput == first ? 0 : 1] = s.base.TakeWhole();
        decodedWhole[s.resampledInput == first ? 0 : 1] = s.resampled.TakeWhole();
        PictureSink* const sink = s.sink;
        stream.reset();
        return BlendWhole(first, second, output, ratio, sink, decodedWhole);
    }
    if (error != 0) return OutputFailure(BlendFailure::kCannotWrite, error);
    const BitmapImage baseImage{s.baseInput->layout.file, s.baseInput->layout.info, nullptr};
    // Helper threads pay only where there is a next band to read while one is blended: a
    // blend of one band stays on this thread.
    const std::int64_t bands = (s.shape.H + s.bandRows - 1) / s.bandRows;
    const int wanted = options.onlyThreadsThatPay && s.shape.w == s.shape.W ? 1 : options.threads;
    BandWorkers workers(bands < wanted ? static_cast<int>(bands) : wanted);
    return WriteWholeOutput(out, s.sink, baseImage, first, second, [&](BlendResult* failure) {
        // Every pixel is read: the output takes the target's place only if neither input
        // changed meanwhile.
        if (!StreamBands(&s, out, &workers, failure)) return false;
        *failure = ChangedInputs(*first, *second);
        return failure->status == BLEND_SUCCESS;
    });
}

}  // namespace

BlendResult BlendFiles(const BlendInput& first, const BlendInput& second, const BlendOutput& output,
                       float ratio, const BlendOptions& options) {
    if (!RatioInRange(ratio)) return Failure(BLEND_ERR_RATIO, BlendArgument::kRatio, BlendFailure::kRatio);
    OpenedInput firstInput;
    BlendResult result = OpenAndCheck(first, kFirstInput, options.readers, &firstInput);
    if (result.status != BLEND_SUCCESS) return result;
    OpenedInput secondInput;
    result = OpenAndCheck(second, kSecondInput, options.readers, &secondInput);
    if (result.status != BLEND_SUCCESS) return result;
    if (output.path == nullptr && output.stream == nullptr) return OutputFailure(BlendFailure::kNoName, 0);
    return BlendOpened(&firstInput, &secondInput, output, ratio, options);
}

}  // namespace varnelith
