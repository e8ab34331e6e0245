#include "blend/pipeline/band_workers.h"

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

void BandWorkers::Start(std::int64_t tasks, void (*task)(const void*, std::int64_t), const void* context) {
    Run(tasks, task, context);
}

void BandWorkers::Wait() {}
#else
// One job at a time. A helper copies the job under the lock when it takes part (busy counts
// it), and the caller waits for busy to fall to 0 before it posts the next job, so that no
// helper still holding an old job takes a task number of the new one. done counts the tasks
// that have run.
struct BandWorkersState {
    std::mutex lock;
    std::condition_variable wake, idle;
    std::vector<std::thread> helpers;
    void (*task)(const void*, std::int64_t) = nullptr;
    const void* context = nullptr;
    std::int64_t tasks = 0;
    std::atomic<std::int64_t> next{0};
    std::atomic<std::int64_t> done{0};
    std::uint64_t generation = 0;
    int busy = 0;
    bool stop = false;

    void Drain(void (*run)(const void*, std::int64_t), const void* with, std::int64_t count) {
        for (std::int64_t k = next.fetch_add(1); k < count; k = next.fetch_add(1)) {
            run(with, k);
            if (done.fetch_add(1) + 1 == count) {
                std::lock_guard<std::mutex> held(lock);
                idle.notify_all();
            }
        }
    }

    void Post(std::int64_t count, void (*run)(const void*, std::int64_t), const void* with) {
        {
            std::unique_lock<std::mutex> held(lock);
            idle.wait(held, [&] { return busy == 0; });
            task = run;
            context = with;
            tasks = count;
            next.store(0);
            done.store(0);
            ++generation;
        }
        wake.notify_all();
    }

    void WaitAll() {
        std::unique_lock<std::mutex> held(lock);
        idle.wait(held, [&] { return done.load() == tasks; });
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
            if (--busy == 0) idle.notify_all();  // the caller may post the next job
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
#endif

}  // namespace varnelith
