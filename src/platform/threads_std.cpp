// The thread calls over the C++ library's locks and conditions and POSIX threads.
#include <pthread.h>
#if defined(__linux__)
#include <sched.h>
#endif

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>

#include "threads.h"

namespace varnelith {

struct ThreadLock {
    std::mutex mutex;
};

struct ThreadCondition {
    std::condition_variable variable;
};

struct Thread {
    pthread_t handle;
    void (*run)(void*);
    void* argument;
#if defined(__linux__)
    // The cores the process may run on, which the thread takes back once it runs on the one
    // it was started on.
    cpu_set_t allowed;
    bool placed;
#endif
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
void WakeOne(ThreadCondition* condition) { condition->variable.notify_one(); }

namespace {

void* RunThread(void* started) {
    auto* thread = static_cast<Thread*>(started);
#if defined(__linux__)
    if (thread->placed) pthread_setaffinity_np(pthread_self(), sizeof thread->allowed, &thread->allowed);
#endif
    thread->run(thread->argument);
    return nullptr;
}

#if defined(__linux__)
// A new thread waits on its parent's core where the system puts it there, until the parent's
// time slice ends or a balancer moves it: 3.8 ms on this project's virtual machines, while the
// parent goes on with the blend. So each thread starts on another of the process's cores,
// each after the last (from the one after the caller's), and then takes back every core the
// process may run on.
void PlaceOnAnotherCore(Thread* thread, pthread_attr_t* attributes) {
    static std::atomic<unsigned> turn{0};
    thread->placed = false;
    if (sched_getaffinity(0, sizeof thread->allowed, &thread->allowed) != 0) return;
    const int here = sched_getcpu();
    const int count = CPU_COUNT(&thread->allowed);
    if (here < 0 || count < 2) return;
    // The (turn % (count - 1))-th allowed core after this one, this one left out.
    int skip = static_cast<int>(turn.fetch_add(1) % static_cast<unsigned>(count - 1));
    int core = here;
    do {
        core = (core + 1) % CPU_SETSIZE;
    } while (!CPU_ISSET(core, &thread->allowed) || core == here || skip-- > 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    thread->placed = pthread_attr_setaffinity_np(attributes, sizeof one, &one) == 0;
}
#endif

}  // namespace

Thread* StartThread(void (*run)(void*), void* argument) {
    auto* thread = new (std::nothrow) Thread;
    if (thread == nullptr) return nullptr;
    thread->run = run;
    thread->argument = argument;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        delete thread;
        return nullptr;
    }
#if defined(__linux__)
    PlaceOnAnotherCore(thread, &attributes);
#endif
    int error = pthread_create(&thread->handle, &attributes, RunThread, thread);
    pthread_attr_destroy(&attributes);
#if defined(__linux__)
    // The core may have left the process's set meanwhile, or the system may refuse to place a
    // thread: then it starts where the system puts it.
    if (error != 0 && thread->placed) {
        thread->placed = false;
        error = pthread_create(&thread->handle, nullptr, RunThread, thread);
    }
#endif
    if (error != 0) {  // no more threads to be had, or no memory for one
        delete thread;
        return nullptr;
    }
    return thread;
}

void JoinThread(Thread* thread) {
    pthread_join(thread->handle, nullptr);
    delete thread;
}

}  // namespace varnelith
