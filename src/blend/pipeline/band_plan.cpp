// The plan of a streamed blend: how many rows a band holds, whether bands go on every thread
// at once, how many threads pay for their start, and the memory of every slot, taken before the
// output exists.
#include "blend/pipeline/band_stream.h"

#include <cstring>
#include <initializer_list>

#include "bitmap/bitmap.h"
#include "blend/pipeline/blend_failures.h"
#include "platform/read_at.h"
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

}  // namespace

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

}  // namespace varnelith
