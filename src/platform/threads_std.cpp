// The thread calls over the C++ library's threads (POSIX threads on Linux).
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "threads.h"

namespace varnelith {

struct ThreadLock {
    std::mutex mutex;
};

struct ThreadCondition {
    std::condition_variable variable;
};

struct Thread {
    std::thread thread;
};

ThreadLock* CreateThreadLock() { return new (std::nothrow) ThreadLock; }
void DestroyThreadLock(ThreadLock* lock) { delete lock; }
void Acquire(ThreadLock* lock) { lock->mutex.lock(); }
void Release(ThreadLock* lock) { lock->mutex.unlock(); }

ThreadCondition* CreateThreadCondition() { return new (std::nothrow) ThreadCondition; }
void DestroyThreadCondition(ThreadCondition* condition) { delete condition; }

void WaitOn(ThreadCondition* condition, ThreadLock* lock) {
    // The caller holds the lock before and after: the unique_lock only lends it to the wait.
    std::unique_lock<std::mutex> held(lock->mutex, std::adopt_lock);
    condition->variable.wait(held);
    held.release();
}

void WakeAll(ThreadCondition* condition) { condition->variable.notify_all(); }

Thread* StartThread(void (*run)(void*), void* argument) {
    auto* thread = new (std::nothrow) Thread;
    if (thread == nullptr) return nullptr;
    try {
        thread->thread = std::thread(run, argument);
    } catch (const std::system_error&) {  // no more threads to be had
        delete thread;
        return nullptr;
    } catch (const std::bad_alloc&) {
        delete thread;
        return nullptr;
    }
    return thread;
}

void JoinThread(Thread* thread) {
    thread->thread.join();
    delete thread;
}

}  // namespace varnelith
