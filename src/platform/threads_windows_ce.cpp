// The thread calls over what Windows CE's coredll has: critical sections for the lock, and for
// the condition a queue of its waiters, each waiting on a semaphore of its own (CE has neither
// SRW locks nor condition variables, and its SetEvent is a header's inline function rather than
// a coredll export); threads are started by CreateThread (CE's C runtime has no _beginthreadex
// and keeps no per-thread state that needs it).
#include <windows.h>

#include <cstdlib>

#include "threads.h"

namespace varnelith {

// From malloc, as on desktop Windows: running out of memory is a nullptr to report.
template <class T>
T* AllocateRecord() {
    return static_cast<T*>(std::malloc(sizeof(T)));
}

struct ThreadLock {
    CRITICAL_SECTION section;
};

// A thread in WaitOn, on its own stack: it joins the queue before it lets its lock go, so a
// wake that follows a change made under that lock always finds it, and a wake reaches only the
// threads queued before it.
struct Waiter {
    HANDLE wake;
    Waiter* next;
};

struct ThreadCondition {
    CRITICAL_SECTION guard;  // over the queue
    Waiter* first;
    Waiter* last;
};

struct Thread {
    HANDLE handle;
    void (*run)(void*);
    void* argument;
};

ThreadLock* CreateThreadLock() {
    auto* lock = AllocateRecord<ThreadLock>();
    if (lock != nullptr) InitializeCriticalSection(&lock->section);
    return lock;
}

void DestroyThreadLock(ThreadLock* lock) {
    DeleteCriticalSection(&lock->section);
    std::free(lock);
}

void Acquire(ThreadLock* lock) { EnterCriticalSection(&lock->section); }
void Release(ThreadLock* lock) { LeaveCriticalSection(&lock->section); }

ThreadCondition* CreateThreadCondition() {
    auto* condition = AllocateRecord<ThreadCondition>();
    if (condition == nullptr) return nullptr;
    InitializeCriticalSection(&condition->guard);
    condition->first = condition->last = nullptr;
    return condition;
}

void DestroyThreadCondition(ThreadCondition* condition) {
    DeleteCriticalSection(&condition->guard);
    std::free(condition);
}

void WaitOn(ThreadCondition* condition, ThreadLock* lock) {
    Waiter me{CreateSemaphoreW(nullptr, 0, 1, nullptr), nullptr};
    if (me.wake == nullptr) {
        // No handle to wait on: a return without a wake-up, which the caller allows, after
        // letting the lock go once.
        LeaveCriticalSection(&lock->section);
        EnterCriticalSection(&lock->section);
        return;
    }
    EnterCriticalSection(&condition->guard);
    if (condition->last != nullptr)
        condition->last->next = &me;
    else
        condition->first = &me;
    condition->last = &me;
    LeaveCriticalSection(&condition->guard);
    LeaveCriticalSection(&lock->section);
    WaitForSingleObject(me.wake, INFINITE);
    CloseHandle(me.wake);
    EnterCriticalSection(&lock->section);
}

namespace {

// Wakes the first waiter, or all of them. A waiter's record goes with its stack as soon as its
// semaphore is released: the next one is read before.
void Wake(ThreadCondition* condition, bool all) {
    EnterCriticalSection(&condition->guard);
    while (condition->first != nullptr) {
        Waiter* waiter = condition->first;
        condition->first = waiter->next;
        if (condition->first == nullptr) condition->last = nullptr;
        ReleaseSemaphore(waiter->wake, 1, nullptr);
        if (!all) break;
    }
    LeaveCriticalSection(&condition->guard);
}

DWORD WINAPI ThreadMain(void* context) {
    const auto* thread = static_cast<const Thread*>(context);
    thread->run(thread->argument);
    return 0;
}

}  // namespace

void WakeAll(ThreadCondition* condition) { Wake(condition, true); }
void WakeOne(ThreadCondition* condition) { Wake(condition, false); }

Thread* StartThread(void (*run)(void*), void* argument) {
    auto* thread = AllocateRecord<Thread>();
    if (thread == nullptr) return nullptr;
    *thread = Thread{nullptr, run, argument};
    // The new thread reads only run and argument, which are set already.
    thread->handle = CreateThread(nullptr, 0, ThreadMain, thread, 0, nullptr);
    if (thread->handle == nullptr) {
        std::free(thread);
        return nullptr;
    }
    return thread;
}

void JoinThread(Thread* thread) {
    WaitForSingleObject(thread->handle, INFINITE);
    CloseHandle(thread->handle);
    std::free(thread);
}

}  // namespace varnelith
