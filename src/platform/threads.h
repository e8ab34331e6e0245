// The few thread calls the band workers need, over the system's own: a lock, a condition to
// wait on under it, and threads that run one function and are joined. threads_std.cpp has them
// from the C++ library and POSIX threads (each new thread started on another core on Linux);
// threads_windows.cpp from Win32 (SRW locks, condition variables, _beginthreadex), for Windows
// runtimes that have no std::thread. Only system libraries either way.
#ifndef VARNELITH_THREADS_H
#define VARNELITH_THREADS_H

namespace varnelith {

struct ThreadLock;
struct ThreadCondition;
struct Thread;

// nullptr when there is no memory for one.
ThreadLock* CreateThreadLock();
void DestroyThreadLock(ThreadLock* lock);
void Acquire(ThreadLock* lock);
void Release(ThreadLock* lock);

ThreadCondition* CreateThreadCondition();
void DestroyThreadCondition(ThreadCondition* condition);
// Releases lock (held by this thread) while it waits, and holds it again on return. It may
// return without a wake-up: the caller checks what it waits for in a loop.
void WaitOn(ThreadCondition* condition, ThreadLock* lock);
void WakeAll(ThreadCondition* condition);
// Wakes one thread waiting on condition, if any.
void WakeOne(ThreadCondition* condition);

// Runs run(argument) on a new thread; nullptr when the system cannot start one.
Thread* StartThread(void (*run)(void* argument), void* argument);
// Waits for the thread's function to return, and releases the thread.
void JoinThread(Thread* thread);

}  // namespace varnelith

#endif
