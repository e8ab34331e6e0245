#include "thread_team.h"

#include <memory>
#include <new>

#include "platform/threads.h"

namespace quorvantile {

void RunOnThreads(void (*run)(void* argument), void* argument, long count) {
    // The list of the threads started, taken before any starts (and without exceptions, which
    // some of the tool's builds do not have): with no memory for it, this thread alone.
    std::unique_ptr<varnelith::Thread*[]> started(count > 1 ? new (std::nothrow) varnelith::Thread*[count - 1] : nullptr);
    long running = 0;
    for (; started != nullptr && running < count - 1; ++running) {
        started[running] = varnelith::StartThread(run, argument);
        if (started[running] == nullptr) break;
    }
    run(argument);
    for (long k = 0; k < running; ++k) varnelith::JoinThread(started[k]);
}

}  // namespace quorvantile
