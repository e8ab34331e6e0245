// Threads that share out the pass over one band. The calling thread always takes part; with
// one thread, nothing else is started, so the work stays on the caller's thread.
#ifndef VARNELITH_BAND_WORKERS_H
#define VARNELITH_BAND_WORKERS_H

#include <cstdint>

namespace varnelith {

struct BandWorkersState;

class BandWorkers {
public:
    // threads in all, the calling one included; fewer where the system cannot start them.
    explicit BandWorkers(int threads);
    ~BandWorkers();
    BandWorkers(const BandWorkers&) = delete;
    BandWorkers& operator=(const BandWorkers&) = delete;

    int Threads() const { return threads_; }
    int Helpers() const { return threads_ - 1; }

    // Runs task(context, k) for every k from 0 to tasks - 1, spread over the threads, this
    // one included, and returns once all have run.
    void Run(std::int64_t tasks, void (*task)(const void* context, std::int64_t k), const void* context);

    // The same on the helpers alone (there must be some), while this thread does other work;
    // Wait returns once all have run. context must last until then.
    void Start(std::int64_t tasks, void (*task)(const void* context, std::int64_t k), const void* context);
    void Wait();

private:
    int threads_;
    BandWorkersState* state_;
};

}  // namespace varnelith

#endif
