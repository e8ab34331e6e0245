// Bands on every thread at once: where both inputs store their rows plainly and the output is
// a file of the call's own, each thread reads, blends and writes whole bands of its own at their
// offsets, and the failure reported is the lowest band's, as in order.
#include "blend/pipeline/band_stream.h"

#include <atomic>
#include <cstdint>

#include "bitmap/bitmap.h"
#include "blend/pipeline/blend_failures.h"
#include "platform/quiet_signals.h"

namespace varnelith {
namespace {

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

}  // namespace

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

}  // namespace varnelith
