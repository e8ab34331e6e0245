// The streamed blend's bands: what one band holds, the buffers of a reader of bands (a slot),
// and everything a streamed blend holds; the band reader (band_stream.cpp), the bands on every
// thread at once (parallel_bands.cpp) and their plan and memory (band_plan.cpp).
#ifndef VARNELITH_BAND_STREAM_H
#define VARNELITH_BAND_STREAM_H

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "blend/pass/blend_pass.h"
#include "blend/pipeline/band_workers.h"
#include "blend/pipeline/blend_files.h"
#include "blend/pipeline/opened_input.h"
#include "blend/pipeline/picture_rows.h"
#include "platform/files.h"
#include "platform/pixel_memory.h"

namespace varnelith {

class PictureSink;

// One band of the output: stored rows s0 .. s1 - 1 of the base, which are its picture's rows
// y0 .. y1 - 1, with everything its pass reads and writes.
struct Band {
    std::int64_t s0, s1, y0, y1;
    RowsView base, resampled;
    std::uint8_t* out;
    PassRows rows;
};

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

// Reads and decodes what band number k needs into band; false, with the result in failure,
// when an input cannot be read.
bool LoadBand(BandStream* s, BandSlot* slot, std::int64_t k, Band* band, BlendResult* failure);

// Streams the bands in order into output through the first slot; false, with the result in
// failure, when reading or writing fails.
bool StreamBands(BandStream* s, OutputFile* output, BandWorkers* workers, BlendResult* failure);

// imagefile1's failure in place of imagefile2's where imagefile1 is damaged too.
BlendResult FirstInputFirst(BandStream* s, const OpenedInput& first, const BlendResult& failure);

// Streams the bands into output on every thread at once, at their offsets after the headers;
// false, with the lowest band's failure in failure, when reading or writing fails.
bool StreamBandsInParallel(BandStream* s, OutputFile* output, BandWorkers* workers, BlendResult* failure);

// Lays out the stream of first and second into output: its bands, in parallel where they may
// be, and how many threads it takes, which it returns.
int PlanStream(BandStream* s, OpenedInput* first, OpenedInput* second, const BlendOutput& output, float ratio,
               const BlendOptions& options, bool mayRunInParallel);

// Memory for every slot before the output exists.
BlendResult PrepareStream(BandStream* s);

}  // namespace varnelith

#endif
