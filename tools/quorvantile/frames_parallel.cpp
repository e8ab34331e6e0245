/*
 * Blends the frames of one held pair on a team of threads. Every thread runs the same loop over
 * one shared pool: it takes the next frame number under the lock, blends that frame without it,
 * then records success or failure under it again. Once the team has finished, the caller reads the
 * outcome and either reports one failed frame or gives the warning about the output name.
 */
#include "frames_parallel.h"

#include <memory>
#include <string>

#include "blend/call/ratio.h"
#include "blend/pipeline/blend_files.h"
#if defined(QUORVANTILE_PICTURE_FORMS)
#include "forms/codec_libraries.h"
#endif
#include "frame_ratio.h"
#include "platform/threads.h"
#include "report.h"
#include "thread_team.h"
#include "varnelith.h"

namespace quorvantile {
namespace {

// Lives on the caller's stack for the whole run. The fields up to lock are set before the threads
// start and only read by them.
struct FramePool {
    const Invocation* invocation;
    const FramePattern* pattern;
    const OutputChoice* choice;
    std::FILE* const* held;
    long n;
    int share;  // threads for each frame
    varnelith::ThreadLock* lock;
    long next = 0;     // under lock
    long done = 0;     // under lock
    // -1 means none so far; any other value also stops the handing out of numbers.
    long failed = -1;  // the lowest frame that failed, under lock
    varnelith::BlendResult failure{};
};

void BlendFramesOfPool(void* argument) {
    auto* pool = static_cast<FramePool*>(argument);
    for (;;) {
        varnelith::Acquire(pool->lock);
        // Numbers go out in rising order, so when a frame fails, all lower ones are already taken
        // and will still be finished. The lowest failure is therefore known once the threads end.
        const long k = pool->failed < 0 && pool->next < pool->n ? pool->next++ : -1;
        varnelith::Release(pool->lock);
        if (k < 0) return;
        const std::string ratioText = FrameRatioText(k, pool->n);
        const std::wstring name = FrameName(*pool->pattern, k);
        varnelith::BlendOptions options;
        options.threads = pool->share;
        // Each frame has its own sink, which must outlive BlendFiles because options holds just
        // the bare pointer.
        const std::unique_ptr<varnelith::PictureSink> sink =
            MakeOutputSink(pool->choice->form, *pool->invocation, pool->share - 1);
        options.sink = sink.get();
        const varnelith::BlendResult result =
            varnelith::BlendFiles({nullptr, pool->held[0]}, {nullptr, pool->held[1]}, {name.c_str(), nullptr},
                                  varnelith::ParseRatio(ratioText.c_str()), options);
        varnelith::Acquire(pool->lock);
        if (result.status != BLEND_SUCCESS) {
            // If frame 5 fails first and frame 3 after it, 3 replaces 5; a later failure of 4
            // changes nothing.
            if (pool->failed < 0 || k < pool->failed) {
                pool->failed = k;
                pool->failure = result;
            }
        } else {
            ++pool->done;
            // Called under the lock, so the counts shown rise in order.
            ShowFrameProgress(pool->done, pool->n, pool->done == pool->n);
        }
        varnelith::Release(pool->lock);
    }
}

}  // namespace

bool FramesSideBySide(long n, int threads) {
#if defined(_WIN32)
    // The inputs are read through stdio's position there, which one frame at a time may move.
    (void)n;
    (void)threads;
    return false;
#else
    return n > 1 && threads > 1;
#endif
}

int BlendHeldFramesSideBySide(const Invocation& invocation, const FramePattern& pattern, const OutputChoice& choice,
                              std::FILE* const held[2], int threads) {
    FramePool pool;
    pool.invocation = &invocation;
    pool.pattern = &pattern;
    pool.choice = &choice;
    pool.held = held;
    pool.n = invocation.frames;
    // 3 frames on 8 threads give 3 frame threads with a share of 2 each; 100 frames give 8 with a
    // share of 1. Both counts must be at least 1, or the division is by zero; FramesSideBySide
    // asks for more than that.
    const long frameThreads = pool.n < threads ? pool.n : threads;
    pool.share = static_cast<int>(threads / frameThreads);
    pool.lock = varnelith::CreateThreadLock();
    if (pool.lock == nullptr) {
        ReportNoMemory();
        return BLEND_ERR_MEMORY;
    }
#if defined(QUORVANTILE_PICTURE_FORMS)
    LoadCodecLibraries();  // here, not on the threads
#endif
    RunOnThreads(BlendFramesOfPool, &pool, frameThreads);
    varnelith::DestroyThreadLock(pool.lock);
    if (pool.failed >= 0) {
        const std::string ratioText = FrameRatioText(pool.failed, pool.n);
        const std::wstring ratioWide(ratioText.begin(), ratioText.end()), name = FrameName(pattern, pool.failed);
        const wchar_t* frameOperands[kOperandCount] = {invocation.operands[0], invocation.operands[1], ratioWide.c_str(),
                                                        name.c_str()};
        // A failed frame is not counted in done, so the threads never made the closing progress
        // call; it is made here, before the message.
        ShowFrameProgress(pool.done, pool.n, true);
        ReportBlendFailure(pool.failure, frameOperands);
        return pool.failure.status;
    }
    const std::wstring first = FrameName(pattern, 0);
    WarnOfOutputName(choice, first.c_str());
    return 0;
}

}  // namespace quorvantile
