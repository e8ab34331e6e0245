#include "thread_team.h"

#include <vector>

#include "platform/threads.h"

namespace quorvantile {

void RunOnThreads(void (*run)(void* argument), void* argument, long count) {
    std::vector<varnelith::Thread*> started;
    try {
        started.reserve(count > 1 ? static_cast<std::size_t>(count - 1) : 0);
    } catch (...) {
        count = 1;  // no memory for the list: this thread alone
    }
    for (long k = 1; k < count; ++k) {
        varnelith::Thread* thread = varnelith::StartThread(run, argument);
        if (thread == nullptr) break;
        started.push_back(thread);  // within the capacity reserved: never throws
    }
    run(argument);
    for (varnelith::Thread* thread : started) varnelith::JoinThread(thread);
}

}  // namespace quorvantile
