// The thread calls over what Windows CE's coredll has: critical sections for the lock, a
// semaphore and a count of waiters for the condition (CE has neither SRW locks nor condition
// variables), and threads started by CreateThread (CE's C runtime has no _beginthreadex and
// keeps no per-thread state that needs it).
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

// A waiter counts itself under guard before it lets its lock go, so a wake that follows a
// change made under that lock always finds it; each wake releases the semaphore once per
// waiter it wakes. A release left over from a wake whose waiter had already been counted out
// lets a later wait return early, which WaitOn's callers allow.
struct ThreadCondition {
    CRITICAL_SECTION guard;
    HANDLE semaphore;
    long waiters;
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
    condition->semaphore = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
    if (condition->semaphore == nullptr) {
        std::free(condition);
        return nullptr;
    }
    InitializeCriticalSection(&condition->guard);
    condition->waiters = 0;
    return condition;
}

void DestroyThreadCondition(ThreadCondition* condition) {
    CloseHandle(condition->semaphore);
    DeleteCriticalSection(&condition->guard);
    std::free(condition);
}

void WaitOn(ThreadCondition* condition, ThreadLock* lock) {
    EnterCriticalSection(&condition->guard);
    ++condition->waiters;
    LeaveCriticalSection(&condition->guard);
    LeaveCriticalSection(&lock->section);
    WaitForSingleObject(condition->semaphore, INFINITE);
    EnterCriticalSection(&lock->section);
}

namespace {

void Wake(ThreadCondition* condition, bool all) {
    EnterCriticalSection(&condition->guard);
    const long woken = all ? condition->waiters : (condition->waiters > 0 ? 1 : 0);
    condition->waiters -= woken;
    if (woken > 0) ReleaseSemaphore(condition->semaphore, woken, nullptr);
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
