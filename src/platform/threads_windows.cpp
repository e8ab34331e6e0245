// The thread calls over Win32: slim reader/writer locks taken exclusively, condition
// variables, and threads started through the C runtime's _beginthreadex, so that the runtime
// sets up (and frees) its per-thread state. All of it is in kernel32 and the C runtime.
#include <process.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>

#include "threads.h"

namespace varnelith {

// The records below come from malloc, never from operator new: MinGW's nothrow new ends the
// process where memory runs out, where malloc gives nullptr.
template <class T>
T* AllocateRecord() {
    return static_cast<T*>(std::malloc(sizeof(T)));
}

struct ThreadLock {
    SRWLOCK lock;
};

struct ThreadCondition {
    CONDITION_VARIABLE variable;
};

struct Thread {
    HANDLE handle;
    void (*run)(void*);
    void* argument;
};

ThreadLock* CreateThreadLock() {
    auto* lock = AllocateRecord<ThreadLock>();
    if (lock != nullptr) InitializeSRWLock(&lock->lock);
    return lock;
}

void DestroyThreadLock(ThreadLock* lock) { std::free(lock); }  // an SRW lock holds no resources
void Acquire(ThreadLock* lock) { AcquireSRWLockExclusive(&lock->lock); }
void Release(ThreadLock* lock) { ReleaseSRWLockExclusive(&lock->lock); }

ThreadCondition* CreateThreadCondition() {
    auto* condition = AllocateRecord<ThreadCondition>();
    if (condition != nullptr) InitializeConditionVariable(&condition->variable);
    return condition;
}

void DestroyThreadCondition(ThreadCondition* condition) { std::free(condition); }

void WaitOn(ThreadCondition* condition, ThreadLock* lock) {
    SleepConditionVariableSRW(&condition->variable, &lock->lock, INFINITE, 0);
}

void WakeAll(ThreadCondition* condition) { WakeAllConditionVariable(&condition->variable); }
void WakeOne(ThreadCondition* condition) { WakeConditionVariable(&condition->variable); }

namespace {

unsigned __stdcall ThreadMain(void* context) {
    const auto* thread = static_cast<const Thread*>(context);
    thread->run(thread->argument);
    return 0;
}

}  // namespace

Thread* StartThread(void (*run)(void*), void* argument) {
    auto* thread = AllocateRecord<Thread>();
    if (thread == nullptr) return nullptr;
    *thread = Thread{nullptr, run, argument};
    // The new thread reads only run and argument, which are set already.
    const std::uintptr_t handle = _beginthreadex(nullptr, 0, ThreadMain, thread, 0, nullptr);
    if (handle == 0) {
        std::free(thread);
        return nullptr;
    }
    thread->handle = reinterpret_cast<HANDLE>(handle);
    return thread;
}

void JoinThread(Thread* thread) {
    WaitForSingleObject(thread->handle, INFINITE);
    CloseHandle(thread->handle);
    std::free(thread);
}

}  // namespace varnelith
