#include "band_workers.h"

#if !defined(_WIN32)
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>
#endif

namespace varnelith {

#if defined(_WIN32)
// The Windows toolchains here have no standard threads: the pass runs on the caller's.
struct BandWorkersState {};

BandWorkers::BandWorkers(int) : threads_(1), state_(nullptr) {}
BandWorkers::~BandWorkers() = default;

void BandWorkers::Run(std::int64_t tasks, void (*task)(const void*, std::int64_t), const void* context) {
    for (std::int64_t k = 0; k < tasks; ++k) task(context, k);
}
#else
// One job at a time. A helper copies the job under the lock when it takes part (busy counts
// it), so that the caller, which waits for busy to fall to 0 both before it posts a job and
// after it has taken its own share, never changes a job that a helper still works on.
struct BandWorkersState {
    std::mutex lock;
    std::condition_variable wake, idle;
    std::vector<std::thread> helpers;
    void (*task)(const void*, std::int64_t) = nullptr;
    const void* context = nullptr;
    std::int64_t tasks = 0;
    std::atomic<std::int64_t> next{0};
    std::uint64_t generation = 0;
    int busy = 0;
    bool stop = false;

    void Drain(void (*run)(const void*, std::int64_t), const void* with, std::int64_t count) {
        for (std::int64_t k = next.fetch_add(1); k < count; k = next.fetch_add(1)) run(with, k);
    }

    void Help() {
        std::uint64_t seen = 0;
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            wake.wait(held, [&] { return stop || generation != seen; });
            if (stop) return;
            seen = generation;
            const auto run = task;
            const void* with = context;
            const std::int64_t count = tasks;
            ++busy;
            held.unlock();
            Drain(run, with, count);
            held.lock();
            if (--busy == 0) idle.notify_all();
        }
    }
};

BandWorkers::BandWorkers(int threads) : threads_(1), state_(nullptr) {
    if (threads <= 1) return;
    state_ = new (std::nothrow) BandWorkersState;
    if (state_ == nullptr) return;
    try {
        state_->helpers.reserve(static_cast<std::size_t>(threads - 1));
        for (int k = 1; k < threads; ++k) {
            state_->helpers.emplace_back([state = state_] { state->Help(); });
            ++threads_;
        }
    } catch (const std::system_error&) {  // as many as the system allows
    } catch (const std::bad_alloc&) {
    }
}

BandWorkers::~BandWorkers() {
    if (state_ == nullptr) return;
    {
        std::lock_guard<std::mutex> held(state_->lock);
        state_->stop = true;
    }
    state_->wake.notify_all();
    for (std::thread& helper : state_->helpers) helper.join();
    delete state_;
}

void BandWorkers::Run(std::int64_t tasks, void (*task)(const void*, std::int64_t), const void* context) {
    if (state_ == nullptr || threads_ == 1 || tasks <= 1) {
        for (std::int64_t k = 0; k < tasks; ++k) task(context, k);
        return;
    }
    BandWorkersState& s = *state_;
    {
        std::unique_lock<std::mutex> held(s.lock);
        s.idle.wait(held, [&] { return s.busy == 0; });
        s.task = task;
        s.context = context;
        s.tasks = tasks;
        s.next.store(0);
        ++s.generation;
    }
    s.wake.notify_all();
    s.Drain(task, context, tasks);
    std::unique_lock<std::mutex> held(s.lock);
    s.idle.wait(held, [&] { return s.busy == 0; });
}
#endif

}  // namespace varnelith
