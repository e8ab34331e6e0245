// BlendFiles: from two inputs to the output file, every failure a value.
//
// Both inputs are opened and their headers read and checked first, in the order of the
// statuses; only then is the output begun. The output is made in bands of rows, in the order
// the base stores them: for each band the band reader (PictureRows) reads the base's rows and
// the resampled image's source rows under them, decoded to the 24-bit form; the pass's
// kernels blend them, and the band is written at once. Buffers are a few bands, whatever the
// images' sizes. With a sink (BlendOptions::sink: PNG in the tool) the output is encoded by
// it, its rows top first: the bands then go down the picture whatever the base's row order.
//
// With threads, where both inputs store their rows plainly and the output is a file of the
// call's own, each thread reads, blends and writes whole bands of its own at their offsets,
// so that reading and writing are shared out as well as the pass; otherwise one thread reads
// and writes, band after band, while the others blend.
#include "blend/pipeline/blend_files.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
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
#include "platform/quiet_signals.h"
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
// A small image takes at least this many bands, of no less than kLeastBandBytes: its buffers
// then stay near the size of its own rows, and a first touch of fresh memory is what costs
// most in a short blend (a 640 x 480 one took 10 % less time on bands of 115 KiB than of
// 512 KiB).
constexpr std::int64_t kLeastBands = 8;
constexpr std::int64_t kLeastBandBytes = std::int64_t{64} << 10;
// Bands that threads read, blend and write each on their own are smaller, so that a band's
// rows stay in its core's cache from the read to the write: this many bytes of base rows,
// and at most kParallelBytes for all the threads together.
constexpr std::int64_t kParallelBandBytes = std::int64_t{128} << 10;
constexpr std::int64_t kParallelBytes = std::int64_t{1} << 20;
// A task of the pass over a band that streams in order takes at least this many bytes of its
// rows.
constexpr std::int64_t kLeastTaskBytes = std::int64_t{16} << 10;
// Where threads are taken only where they pay, each is given at least this many bytes of base
// rows: starting one costs more than it saves on less (a 640 x 480 blend runs fastest alone).
constexpr std::int64_t kLeastBytesPerThread = std::int64_t{1} << 20;
// A resampled blend plans its strips once for all its bands where they take at most this much
// (images up to some 16000 columns); wider ones plan them band by band.
constexpr std::size_t kMostPlanBytes = std::size_t{1} << 20;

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
    const StripGeometry* plans;
};

void RunBandTask(const void* context, std::int64_t task) {
    const auto* pass = static_cast<const BandPass*>(context);
    const std::int64_t W = pass->shape->W;
    const std::int64_t j0 = task * pass->blocksPerTask * kPassColumnBlock;
    const std::int64_t end = j0 + pass->blocksPerTask * kPassColumnBlock;
    BlendRowsWith(*pass->kernels, *pass->shape, pass->band->rows, pass->band->y0, pass->band->y1, j0,
                  end < W ? end : W, pass->plans);
}

// The buffers one reader of bands fills: the rows a band needs of each input (two buffers
// each, so that the rows a band shares with the one before are kept), its output rows, and the
// list of stored rows it reads.
struct BandSlot {
    // From malloc, as every allocation of the core: MinGW's nothrow operator new ends the
    // process where memory runs out, where this gives nullptr (status 41).
    static void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return std::malloc(bytes); }
    static void operator delete[](void* memory) noexcept { std::free(memory); }

    PictureRows base, resampled;
    // Two where one thread writes band k - 1 while band k is blended; else the same one twice;
    // none where bands are blended over their base rows.
    std::uint8_t* out[2] = {nullptr, nullptr};
    std::int64_t* needed = nullptr;
    std::atomic<bool> taken{false};
    // In parallel, the first failure this slot met, and its band (INT64_MAX for none).
    std::int64_t failedBand = INT64_MAX;
    BlendResult failure{};
};

// Everything one streamed blend holds: its slots (one, or one per thread in parallel) in one
// arena.
struct BandStream {
    OpenedInput* baseInput;
    OpenedInput* resampledInput;
    Arena arena;  // every buffer of the slots, in one block
    std::unique_ptr<BandSlot[]> slots;
    int slotCount = 0;
    PassShape shape;
    // Every strip of a resampled blend planned once for all its bands, where that takes little
    // memory; else nullptr.
    StripGeometry* plans = nullptr;
    std::int64_t bandRows;
    // In order: the most tasks the pass over one band is split into, each at least
    // kLeastTaskBytes of its rows.
    std::int64_t mostBandTasks;
    bool bandsReversed;  // the bands go against the base's stored order (for a sink)
    bool parallel;       // threads read, blend and write bands of their own
    // Each band is blended over its base rows, in the buffer they were read into: a BMP base's
    // band buffers hold its stored rows in order, as the output's are, and bands never share
    // a base row. A picture of another form may be decoded whole instead; its bands then go
    // to output buffers of their own.
    bool inPlace;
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
bool LoadBand(BandStream* s, BandSlot* slot, std::int64_t k, Band* band, BlendResult* failure) {
    const BITMAPINFOHEADER& baseInfo = s->baseInput->layout.info;
    const std::int64_t H = s->shape.H;
    const std::int64_t bands = (H + s->bandRows - 1) / s->bandRows;
    band->s0 = (s->bandsReversed ? bands - 1 - k : k) * s->bandRows;
    band->s1 = band->s0 + s->bandRows < H ? band->s0 + s->bandRows : H;
    band->y0 = IsTopDown(baseInfo) ? H - band->s1 : band->s0;
    band->y1 = IsTopDown(baseInfo) ? H - band->s0 : band->s1;
    std::int64_t* needed = slot->needed;
    std::int64_t count = 0;
    for (std::int64_t row = band->s0; row < band->s1; ++row) needed[count++] = row;
    DecodeResult decoded = slot->base.Load(needed, count);
    if (decoded != DecodeResult::kOk) {
        *failure = PixelFailure(*s->baseInput, decoded);
        return false;
    }
    decoded = slot->resampled.Load(needed, ResampledRowsUnder(*s, *band, needed));
    if (decoded != DecodeResult::kOk) {
        *failure = PixelFailure(*s->resampledInput, decoded);
        return false;
    }
    band->base = slot->base.View();
    band->resampled = slot->resampled.View();
    if (s->inPlace) {
        // The pass writes every colour byte over the base's; the row padding, which it never
        // reads, is made zero as the output's is.
        band->out = const_cast<std::uint8_t*>(band->base.buffer);
        const auto pixels = static_cast<std::size_t>(3 * std::int64_t{s->shape.W});
        const auto padding = static_cast<std::size_t>(band->base.stride) - pixels;
        if (padding != 0)
            for (std::int64_t row = 0; row < band->s1 - band->s0; ++row)
                std::memset(band->out + row * band->base.stride + pixels, 0, padding);
    } else {
        band->out = slot->out[k % 2];
    }
    band->rows = PassRows{BandBaseRow, BandResampledRow, BandOutRow, band};
    return true;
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

// Streams the bands from the two open inputs into output through the first slot; false, with
// the result in failure, when reading or writing fails. With helper threads and two output
// buffers, they blend band k while this thread writes band k - 1 and reads band k + 1;
// otherwise the threads blend each band together and this one then writes it.
bool StreamBands(BandStream* s, OutputFile* output, BandWorkers* workers, BlendResult* failure) {
    BandSlot* slot = &s->slots[0];
    const BlendKernels& kernels = FastestKernels();
    const std::int64_t bands = (s->shape.H + s->bandRows - 1) / s->bandRows;
    const std::int64_t blocks = (s->shape.W + kPassColumnBlock - 1) / kPassColumnBlock;
    // Over the base's rows, band k is blended in one of its two buffers while band k - 1 is
    // written from the other, which then takes band k + 1.
    const bool overlap = workers->Helpers() > 0 && (s->inPlace || slot->out[0] != slot->out[1]);
    // A few tasks per thread that blends, so that one slow thread does not hold the band up,
    // but no more than the band's work is worth: a band wakes as many helpers as it has tasks.
    const std::int64_t blending = overlap ? workers->Helpers() : workers->Threads();
    const std::int64_t wanted = blending <= 1 ? 1 : 4 * blending < s->mostBandTasks ? 4 * blending : s->mostBandTasks;
    const std::int64_t blocksPerTask = (blocks + (wanted < blocks ? wanted : blocks) - 1) /
                                       (wanted < blocks ? wanted : blocks);
    const std::int64_t tasks = (blocks + blocksPerTask - 1) / blocksPerTask;
    const std::int64_t stride = slot->base.Stride();
    const auto write = [&](const Band& band) {
        const std::int64_t count = band.s1 - band.s0;
        int error = 0;
        if (s->sink == nullptr)
            error = WriteOutput(output, band.out, static_cast<std::size_t>(count * stride));
        else if (IsTopDown(s->baseInput->layout.info))
            error = s->sink->Rows(band.out, stride, count);
        else
            error = s->sink->Rows(band.out + (count - 1) * stride, -stride, count);
        if (error != 0) *failure = WriteFailure(s->sink, error);
        return error == 0;
    };

    Band band[2];
    if (!LoadBand(s, slot, 0, &band[0], failure)) return false;
    for (std::int64_t k = 0; k < bands; ++k) {
        const Band& current = band[k % 2];
        const BandPass pass{&kernels, &s->shape, &current, blocksPerTask, s->plans};
        bool ok = true;
        if (overlap) {
            workers->Start(tasks, RunBandTask, &pass);
            if (k > 0) ok = write(band[(k - 1) % 2]);
            if (ok && k + 1 < bands) ok = LoadBand(s, slot, k + 1, &band[(k + 1) % 2], failure);
            workers->Wait();
            if (!ok) return false;
        } else {
            workers->Run(tasks, RunBandTask, &pass);
            if (!write(current)) return false;
            if (k + 1 < bands && !LoadBand(s, slot, k + 1, &band[(k + 1) % 2], failure)) return false;
        }
    }
    return !overlap || write(band[(bands - 1) % 2]);
}

// A failure of imagefile2's pixels, met as the bands came, is imagefile1's instead where the
// rest of imagefile1 is damaged too (it is read through to its end to tell): the first input's
// failure is reported first, as when both inputs' headers are wrong, whatever their forms.
BlendResult FirstInputFirst(BandStream* s, const OpenedInput& first, const BlendResult& failure) {
    if (failure.argument != BlendArgument::kImagefile2 || failure.status == BLEND_ERR_MEMORY) return failure;
    PictureRows& rows = s->baseInput == &first ? s->slots[0].base : s->slots[0].resampled;
    // Memory that runs out on the way tells nothing about imagefile1's data.
    const DecodeResult decoded = rows.ReadThrough();
    return decoded == DecodeResult::kOk || decoded == DecodeResult::kNoMemory ? failure : PixelFailure(first, decoded);
}

// Bands in parallel: task c reads, blends and writes the bands of its share, in order, through
// a slot no other task holds meanwhile.
struct ParallelBands {
    BandStream* stream;
    OutputFile* output;
    const BlendKernels* kernels;
    std::int64_t bands, shares;
    std::uint64_t pixelsAt;  // where the pixels start in the output
    // The lowest band that failed: bands above it are skipped, those below still run, so that
    // the failure reported is the one of the lowest band, as in order.
    std::atomic<std::int64_t> lowestFailed;
};

void FailBand(ParallelBands* run, BandSlot* slot, std::int64_t k, const BlendResult& failure) {
    if (k < slot->failedBand) {
        slot->failedBand = k;
        slot->failure = failure;
    }
    std::int64_t lowest = run->lowestFailed.load();
    while (k < lowest && !run->lowestFailed.compare_exchange_weak(lowest, k)) {
    }
}

void RunBandShare(const void* context, std::int64_t share) {
    auto* run = static_cast<ParallelBands*>(const_cast<void*>(context));
    BandStream* s = run->stream;
    // Once for every band of the share that this thread writes.
    const QuietSignals quiet;
    // At most as many tasks run at once as there are threads, and slots.
    BandSlot* slot = nullptr;
    for (int k = 0; slot == nullptr; k = (k + 1) % s->slotCount)
        if (!s->slots[k].taken.exchange(true)) slot = &s->slots[k];
    const std::int64_t stride = slot->base.Stride();
    for (std::int64_t k = share * run->bands / run->shares; k < (share + 1) * run->bands / run->shares; ++k) {
        if (k > run->lowestFailed.load()) break;
        Band band;
        BlendResult failure = Success();
        if (!LoadBand(s, slot, k, &band, &failure)) {
            FailBand(run, slot, k, failure);
            break;
        }
        BlendRowsWith(*run->kernels, s->shape, band.rows, band.y0, band.y1, 0, s->shape.W, s->plans);
        const int error = WriteOutputAt(run->output, run->pixelsAt + static_cast<std::uint64_t>(band.s0 * stride),
                                        band.out, static_cast<std::size_t>((band.s1 - band.s0) * stride));
        if (error != 0) {
            FailBand(run, slot, k, OutputFailure(BlendFailure::kCannotWrite, error));
            break;
        }
    }
    slot->taken.store(false);
}

// Streams the bands into output on every thread at once, at their offsets after the
// headers; false, with the lowest band's failure in failure, when reading or writing fails.
bool StreamBandsInParallel(BandStream* s, OutputFile* output, BandWorkers* workers, BlendResult* failure) {
    const std::int64_t bands = (s->shape.H + s->bandRows - 1) / s->bandRows;
    // A few shares per thread, so that one slow thread does not hold the rest up.
    const std::int64_t wanted = 4 * std::int64_t{workers->Threads()};
    ParallelBands run{s, output, &FastestKernels(), bands, wanted < bands ? wanted : bands, kHeadersBytes, {bands}};
    workers->Run(run.shares, RunBandShare, &run);
    const BandSlot* failed = nullptr;
    for (int k = 0; k < s->slotCount; ++k)
        if (s->slots[k].failedBand != INT64_MAX && (failed == nullptr || s->slots[k].failedBand < failed->failedBand))
            failed = &s->slots[k];
    if (failed != nullptr) {
        *failure = failed->failure;
        return false;
    }
    OutputEndsAt(output, kHeadersBytes + static_cast<std::uint64_t>(s->shape.H * s->slots[0].base.Stride()));
    return true;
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
    if (error != 0)
        result = WriteFailure(sink, error);
    if (error == 0 && !writePixels(&result)) error = -1;
    if (error == 0 && sink != nullptr && (error = sink->Finish()) != 0) result = WriteFailure(sink, error);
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
    // SIGPIPE and SIGXFSZ blocked once for every write of the output, and consumed once.
    const QuietSignals quiet;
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
        if (written != 0)
            *failure = WriteFailure(sink, written);
        return written == 0;
    });
}

// Memory for every slot before the output exists, and a picture of another form that the bands
// need from the bottom up decoded whole, so that only reading and writing can fail once it
// does.
BlendResult PrepareStream(BandStream* s) {
    // Each output row reads at most two source rows.
    const std::int64_t resampledRows = 2 * s->bandRows;
    // Bands go up the picture where they follow a bottom-up base's stored order.
    const bool rowsAscend = !IsTopDown(s->baseInput->layout.info) && !s->bandsReversed;
    const auto outBytes = static_cast<std::size_t>(s->bandRows * RowStride(s->baseInput->layout.width));
    // Over the base's rows, none; else one output buffer a slot in parallel, where each
    // thread writes the band it blended, and two in order.
    const int outBuffers = s->inPlace ? 0 : s->parallel ? 1 : 2;
    const std::size_t slotBytes = PictureRows::ArenaBytes(*s->baseInput, s->bandRows, rowsAscend) +
                                  PictureRows::ArenaBytes(*s->resampledInput, resampledRows, rowsAscend) +
                                  outBuffers * Arena::Piece(outBytes) +
                                  Arena::Piece(static_cast<std::size_t>(resampledRows) * sizeof(std::int64_t));
    const auto strips = static_cast<std::size_t>(StripCount(s->shape));
    const bool planned = s->shape.w != s->shape.W && strips * sizeof(StripGeometry) <= kMostPlanBytes;
    const std::size_t planBytes = planned ? Arena::Piece(strips * sizeof(StripGeometry)) : 0;
    const auto failed = [] { return Failure(BLEND_ERR_MEMORY, BlendArgument::kNone, BlendFailure::kNoMemory); };
    s->slots.reset(new (std::nothrow) BandSlot[static_cast<std::size_t>(s->slotCount)]);
    if (s->slots == nullptr || !s->arena.Reserve(static_cast<std::size_t>(s->slotCount) * slotBytes + planBytes))
        return failed();
    if (planned) {
        s->plans = s->arena.Take<StripGeometry>(strips);
        if (s->plans == nullptr) return failed();
        PlanStrips(FastestKernels(), s->shape, s->plans);
    }
    for (int k = 0; k < s->slotCount; ++k) {
        BandSlot& slot = s->slots[k];
        // imagefile1 first: a picture decoded whole here that is damaged is then reported
        // before imagefile2, whichever of them is the base.
        const bool baseFirst = s->baseInput->role->argument == BlendArgument::kImagefile1;
        for (const bool base : {baseFirst, !baseFirst}) {
            OpenedInput* const input = base ? s->baseInput : s->resampledInput;
            DecodeResult decoded = DecodeResult::kOk;
            if (!(base ? slot.base : slot.resampled)
                     .Prepare(*input, base ? s->bandRows : resampledRows, rowsAscend, &s->arena, &decoded))
                return decoded != DecodeResult::kNoMemory ? PixelFailure(*input, decoded) : failed();
        }
        slot.needed = s->arena.Take<std::int64_t>(static_cast<std::size_t>(resampledRows));
        if (slot.needed == nullptr) return failed();
        if (outBuffers == 0) continue;
        slot.out[0] = s->arena.Take<std::uint8_t>(outBytes);
        slot.out[1] = outBuffers == 2 ? s->arena.Take<std::uint8_t>(outBytes) : slot.out[0];
        if (slot.out[0] == nullptr || slot.out[1] == nullptr) return failed();
        // The pass writes every colour byte; the row padding stays zero.
        for (std::uint8_t* out : slot.out) std::memset(out, 0, outBytes);
    }
    return Success();
}

// Whether threads may each read, blend and write bands of their own: both inputs store their
// rows plainly (an RLE stream and a picture of another form are read in order), the system
// reads them from several threads at once, the output is no sink's and likely a file of the
// call's own.
bool BandsMayRunInParallel(const BandStream& s, const BlendOutput& output, int threads) {
    for (const OpenedInput* input : {s.baseInput, s.resampledInput})
        if (input->picture != nullptr || IsCompressed(input->layout)) return false;
    return threads > 1 && kReadsFromAnyThread && s.sink == nullptr && output.stream == nullptr &&
           OutputPathMayTakeOffsets(output.path);
}

// Lays out the stream of first and second into output: its bands, in parallel where they may
// be, and how many threads it takes, which it returns.
int PlanStream(BandStream* s, OpenedInput* first, OpenedInput* second, const BlendOutput& output, float ratio,
               const BlendOptions& options, bool mayRunInParallel) {
    const bool firstIsBase = FirstIsBase(first->layout.info, second->layout.info);
    s->baseInput = firstIsBase ? first : second;
    s->resampledInput = firstIsBase ? second : first;
    const std::int64_t stride = RowStride(s->baseInput->layout.width);
    s->shape = ShapeOf(s->baseInput->layout.info, s->resampledInput->layout.info, firstIsBase, ratio);
    // A sink takes the rows top first: the bands then go down the picture, against a
    // bottom-up base's stored order.
    s->sink = options.sink;
    s->bandsReversed = s->sink != nullptr && !IsTopDown(s->baseInput->layout.info);
    s->parallel = mayRunInParallel && BandsMayRunInParallel(*s, output, options.threads);
    s->inPlace = s->baseInput->picture == nullptr;
    const std::int64_t parallelBytes = kParallelBytes / (options.threads > 1 ? options.threads : 1);
    const std::int64_t smallBytes = s->shape.H * stride / kLeastBands;
    const std::int64_t inOrderBytes = smallBytes >= kBandBytes        ? kBandBytes
                                      : smallBytes >= kLeastBandBytes ? smallBytes
                                                                      : kLeastBandBytes;
    const std::int64_t defaultBytes = !s->parallel                     ? inOrderBytes
                                      : parallelBytes < kParallelBandBytes ? parallelBytes
                                                                           : kParallelBandBytes;
    const std::int64_t bandBytes = options.bandBytes > 0 ? options.bandBytes : defaultBytes;
    const std::int64_t fitting = bandBytes / stride < kMostBandRows ? bandBytes / stride : kMostBandRows;
    // At least one row, and no more than the image has.
    s->bandRows = fitting < 1 ? 1 : fitting < s->shape.H ? fitting : s->shape.H;
    const std::int64_t worth = s->bandRows * stride / kLeastTaskBytes;
    s->mostBandTasks = worth > 1 ? worth : 1;
    // Threads pay only where there is more than one band: a blend of one band stays on this
    // thread. One that streams in order gains nothing from helpers at equal widths either,
    // where the pass only mixes rows while one thread reads and writes, and elsewhere a helper
    // needs some kBandBytes of rows to share; in parallel, a thread needs a megabyte of rows or
    // so to pay for its start. (A 640 x 480 resampled blend took 4.2 ms on 2 threads, 4.5 ms
    // on 8.)
    const std::int64_t bands = (s->shape.H + s->bandRows - 1) / s->bandRows;
    int wanted = options.onlyThreadsThatPay && s->shape.w == s->shape.W && !s->parallel ? 1 : options.threads;
    const std::int64_t paying = s->parallel ? s->shape.H * stride / kLeastBytesPerThread
                                            : (s->shape.H * stride + kBandBytes - 1) / kBandBytes;
    if (options.onlyThreadsThatPay && paying < wanted) wanted = paying > 1 ? static_cast<int>(paying) : 1;
    // In order, the helpers beyond a band's tasks (and the one that reads and writes) would
    // never take part: hundreds of threads cost more to start than a blend's work (-j 512 under
    // Wine took twice -j 8's time in starting them alone).
    if (!s->parallel && wanted > s->mostBandTasks + 1) wanted = static_cast<int>(s->mostBandTasks + 1);
    const int threads = bands < wanted ? static_cast<int>(bands) : wanted;
    // Left with one thread, the blend streams in order, in the bands of that way.
    if (s->parallel && threads <= 1) return PlanStream(s, first, second, output, ratio, options, false);
    s->slotCount = s->parallel ? threads : 1;
    return threads;
}

// Blends the two open inputs into output. The inputs are closed before the output is put
// in place.
BlendResult BlendOpened(OpenedInput* first, OpenedInput* second, const BlendOutput& output, float ratio,
                        const BlendOptions& options) {
    std::optional<BandStream> stream;
    BandStream& s = stream.emplace();
    int threads = PlanStream(&s, first, second, output, ratio, options, true);
    BlendResult prepared = PrepareStream(&s);
    if (prepared.status == BLEND_ERR_MEMORY && s.parallel) {
        // The slots of every thread did not fit: one slot, the bands in order.
        stream.emplace();
        threads = PlanStream(&s, first, second, output, ratio, options, false);
        prepared = PrepareStream(&s);
    }
    if (prepared.status != BLEND_SUCCESS) return prepared;

    // SIGPIPE and SIGXFSZ blocked once for the whole write phase, on this thread and the
    // workers it starts, instead of around each band; those that became pending consumed once.
    const QuietSignals quiet;
    OutputFile* out = nullptr;
    std::FILE* const inputs[2] = {first->stream, second->stream};
    const int error = output.stream != nullptr ? BeginOutputStream(output.stream, inputs, 2, &out)
                                               : BeginOutputBesideInputs(output.path, inputs, 2, &out);
    if (error == kErrorOutputIsOpenInput) {
        // The band buffers go before the whole images come; a picture decoded whole already
        // is kept.
        OwnedArray<std::uint8_t> decodedWhole[2];
        decodedWhole[s.baseInput == first ? 0 : 1] = s.slots[0].base.TakeWhole();
        decodedWhole[s.resampledInput == first ? 0 : 1] = s.slots[0].resampled.TakeWhole();
        PictureSink* const sink = s.sink;
        stream.reset();
        return BlendWhole(first, second, output, ratio, sink, decodedWhole);
    }
    if (error != 0) return OutputFailure(BlendFailure::kCannotWrite, error);
    const BitmapImage baseImage{s.baseInput->layout.file, s.baseInput->layout.info, nullptr};
    BandWorkers workers(threads);
    // An output that turned out not to take writes at offsets is written in order.
    const bool parallel = s.parallel && OutputTakesOffsets(out);
    return WriteWholeOutput(out, s.sink, baseImage, first, second, [&](BlendResult* failure) {
        // Every pixel is read: the output takes the target's place only if neither input
        // changed meanwhile.
        if (parallel ? !StreamBandsInParallel(&s, out, &workers, failure) : !StreamBands(&s, out, &workers, failure)) {
            // In parallel both inputs are BMP files whose pixels were checked when they opened.
            if (!parallel) *failure = FirstInputFirst(&s, *first, *failure);
            return false;
        }
        *failure = ChangedInputs(*first, *second);
        return failure->status == BLEND_SUCCESS;
    });
}

// Where imagefile2 is refused and imagefile1 is a picture of another form, whose pixel data
// is checked only as it is read: imagefile1 read through, drawing nothing, and its failure in
// place of imagefile2's where it is damaged too, so that the first input's failure comes first
// whatever the forms.
BlendResult FirstPictureFirst(OpenedInput* first, const BlendResult& secondFailure) {
    if (first->picture == nullptr || secondFailure.status == BLEND_ERR_MEMORY) return secondFailure;
    const OwnedArray<std::uint8_t> row = AllocateArray<std::uint8_t>(static_cast<std::size_t>(RowStride(first->layout.width)));
    if (row == nullptr) return secondFailure;  // nothing more can be told
    for (std::int64_t y = 0; y < RowCount(first->layout.info); ++y) {
        const ReadResult read = first->picture->NextRow(row.get());
        if (read == ReadResult::kUnsupported) return PixelFailure(*first, DecodeResult::kTruncated);
        if (read != ReadResult::kOk) break;
    }
    return secondFailure;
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
    if (result.status != BLEND_SUCCESS) return FirstPictureFirst(&firstInput, result);
    if (output.path == nullptr && output.stream == nullptr) return OutputFailure(BlendFailure::kNoName, 0);
    return BlendOpened(&firstInput, &secondInput, output, ratio, options);
}

}  // namespace varnelith
