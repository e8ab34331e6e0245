#include "blend/pipeline/band_workers.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/threads.h"

namespace varnelith {

// One job at a time. A helper copies the job under the lock when it takes part (busy counts
// it), and the caller waits for busy to fall to 0 before it posts the next job, so that no
// helper still holding an old job takes a task number of the new one. done counts the tasks
// that have run. A job has seats for as many helpers as it has tasks, at most, and wakes only
// that many: waking every helper for a job of a few tasks made each band cost a wake-up and a
// wait for hundreds of threads (a -j 512 blend under Wine took 93 s, -j 8 0.56 s).
struct BandWorkersState {
    // From malloc, as every allocation of the core: MinGW's nothrow operator new ends the
    // process where memory runs out, where this gives nullptr.
    static void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return std::malloc(bytes); }
    static void operator delete(void* memory) noexcept { std::free(memory); }

    ThreadLock* lock = nullptr;
    ThreadCondition* wake = nullptr;
    ThreadCondition* idle = nullptr;
    Thread** helpers = nullptr;
    int started = 0;
    void (*task)(const void*, std::int64_t) = nullptr;
    const void* context = nullptr;
    std::int64_t tasks = 0;
    std::atomic<std::int64_t> next{0};
    std::atomic<std::int64_t> done{0};
    std::uint64_t generation = 0;
    int busy = 0;
    int seats = 0;  // helpers that may still take part in the current job
    bool stop = false;

    void Drain(void (*run)(const void*, std::int64_t), const void* with, std::int64_t count) {
        for (std::int64_t k = next.fetch_add(1); k < count; k = next.fetch_add(1)) {
            run(with, k);
            if (done.fetch_add(1) + 1 == count) {
                Acquire(lock);
                WakeAll(idle);
                Release(lock);
            }
        }
    }

    void Post(std::int64_t count, void (*run)(const void*, std::int64_t), const void* with) {
        Acquire(lock);
        while (busy != 0) WaitOn(idle, lock);
        task = run;
        context = with;
        tasks = count;
        next.store(0);
        done.store(0);
        ++generation;
        seats = count < started ? static_cast<int>(count) : started;
        const int waking = seats;
        Release(lock);
        if (waking == started) {
            WakeAll(wake);
        } else {
            for (int k = 0; k < waking; ++k) WakeOne(wake);
        }
    }

    void WaitAll() {
        Acquire(lock);
        while (done.load() != tasks) WaitOn(idle, lock);
        Release(lock);
    }

    void Help() {
        std::uint64_t seen = 0;
        Acquire(lock);
        for (;;) {
            // A helper woken for a job whose seats are taken waits for the next one.
            while (!stop && (generation == seen || seats == 0)) WaitOn(wake, lock);
            if (stop) break;
            seen = generation;
            --seats;
            const auto run = task;
            const void* with = context;
            const std::int64_t count = tasks;
            ++busy;
            Release(lock);
            Drain(run, with, count);
            Acquire(lock);
            if (--busy == 0) WakeAll(idle);  // the caller may post the next job
        }
        Release(lock);
    }
};

namespace {

void HelpWith(void* state) { static_cast<BandWorkersState*>(state)->Help(); }

void FreeState(BandWorkersState* state) {
    if (state->lock != nullptr) DestroyThreadLock(state->lock);
    if (state->wake != nullptr) DestroyThreadCondition(state->wake);
    if (state->idle != nullptr) DestroyThreadCondition(state->idle);
    std::free(state->helpers);
    delete state;
}

}  // namespace

BandWorkers::BandWorkers(int threads) : threads_(1), state_(nullptr) {
    if (threads <= 1) return;
    auto* state = new (std::nothrow) BandWorkersState;
    if (state == nullptr) return;
    state->lock = CreateThreadLock();
    state->wake = CreateThreadCondition();
    state->idle = CreateThreadCondition();
    state->helpers = static_cast<Thread**>(std::malloc(static_cast<std::size_t>(threads - 1) * sizeof(Thread*)));
    if (state->lock == nullptr || state->wake == nullptr || state->idle == nullptr || state->helpers == nullptr) {
        FreeState(state);
        return;
    }
    // As many as the system allows.
    while (state->started < threads - 1) {
        Thread* helper = StartThread(HelpWith, state);
        if (helper == nullptr) break;
        state->helpers[state->started++] = helper;
    }
    state_ = state;
    threads_ += state->started;
}

BandWorkers::~BandWorkers() {
    if (state_ == nullptr) return;
    Acquire(state_->lock);
    state_->stop = true;
    Release(state_->lock);
    WakeAll(state_->wake);
    for (int k = 0; k < state_->started; ++k) JoinThread(state_->helpers[k]);
    FreeState(state_);
}

void BandWorkers::Run(std::int64_t tasks, void (*task)(const void*, std::int64_t), const void* context) {
    if (threads_ == 1 || tasks <= 1) {
        for (std::int64_t k = 0; k < tasks; ++k) task(context, k);
        return;
    }
    state_->Post(tasks, task, context);
    state_->Drain(task, context, tasks);
    state_->WaitAll();
}

void BandWorkers::Start(std::int64_t tasks, void (*task)(const void*, std::int64_t), const void* context) {
    state_->Post(tasks, task, context);
}

void BandWorkers::Wait() { state_->WaitAll(); }

}  // namespace varnelith
