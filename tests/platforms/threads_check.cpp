// The band workers over the platform's thread layer (Win32 threads on Windows, POSIX threads
// elsewhere): that the helpers start, that a job started on them runs on them and not on the
// caller's thread, that every task of many jobs in a row runs exactly once, and on Linux that
// the helpers may run on every core the process may.
// A plain program, so that the same checks run natively, under qemu-user and under Wine.
// Prints a line per failed check and "N passed, M failed"; exits 1 on a failure.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <time.h>
#endif
#if defined(__linux__)
#include <sched.h>
#endif

#include "blend/pipeline/band_workers.h"
#include "plain_checks.h"

namespace {

using varnelith::BandWorkers;

using plain_checks::Check;

void Pause(int milliseconds) {
#if defined(_WIN32)
    Sleep(static_cast<DWORD>(milliseconds));
#else
    const timespec pause{0, milliseconds * 1000000L};
    nanosleep(&pause, nullptr);
#endif
}

// Which thread runs: the system's id of it (no thread_local, which the Windows on ARM runtime
// here does not set up).
const void* CurrentThread() {
#if defined(_WIN32)
    return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(GetCurrentThreadId()));
#else
    return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(pthread_self()));
#endif
}

constexpr int kMostTasks = 64;

struct Job {
    std::atomic<int> runs[kMostTasks];
    const void* ranOn[kMostTasks];
    int pauseMilliseconds;
};

void RunTask(const void* context, std::int64_t k) {
    auto* job = static_cast<Job*>(const_cast<void*>(context));
    if (job->pauseMilliseconds > 0) Pause(job->pauseMilliseconds);
    job->ranOn[k] = CurrentThread();
    job->runs[k].fetch_add(1);
}

void ResetJob(Job* job, int pauseMilliseconds) {
    for (auto& runs : job->runs) runs.store(0);
    for (auto& on : job->ranOn) on = nullptr;
    job->pauseMilliseconds = pauseMilliseconds;
}

// Tasks 0..tasks that ran other than once.
int Misrun(const Job& job, int tasks) {
    int wrong = 0;
    for (int k = 0; k < kMostTasks; ++k) wrong += job.runs[k].load() != (k < tasks ? 1 : 0);
    return wrong;
}

void HelpersRunStartedJobs() {
    BandWorkers workers(4);
    Check(workers.Threads() == 4, "four threads asked for, four running", std::to_string(workers.Threads()));
    if (workers.Helpers() == 0) return;
    Job job;
    ResetJob(&job, 5);
    workers.Start(40, RunTask, &job);
    // The caller's own work while the helpers blend.
    Pause(1);
    workers.Wait();
    Check(Misrun(job, 40) == 0, "a started job runs each of its tasks once before Wait returns");
    int onCaller = 0;
    std::vector<const void*> threads;
    for (int k = 0; k < 40; ++k) {
        onCaller += job.ranOn[k] == CurrentThread();
        bool seen = false;
        for (const void* t : threads) seen = seen || t == job.ranOn[k];
        if (!seen) threads.push_back(job.ranOn[k]);
    }
    Check(onCaller == 0, "a started job runs on the helpers alone", std::to_string(onCaller) + " on the caller");
    Check(threads.size() >= 2, "a started job is shared among the helpers",
          std::to_string(threads.size()) + " thread(s) ran 40 tasks of 5 ms");
}

// With few helpers, and with many more helpers than most jobs have tasks (a job wakes only as
// many as it has tasks, and the others wait for a later job).
void ManyJobsInARow(int threads) {
    BandWorkers workers(threads);
    Job job;
    std::uint32_t seed = 12345;
    int wrong = 0;
    for (int round = 0; round < 3000 && wrong == 0; ++round) {
        seed = seed * 1103515245u + 12345u;
        const int tasks = static_cast<int>(seed >> 16) % kMostTasks + 1;
        ResetJob(&job, 0);
        if (round % 2 == 0 || workers.Helpers() == 0) {
            workers.Run(tasks, RunTask, &job);
        } else {
            workers.Start(tasks, RunTask, &job);
            workers.Wait();
        }
        if (Misrun(job, tasks) != 0) wrong = round + 1;
    }
    Check(wrong == 0, ("3000 jobs in a row on " + std::to_string(threads) + " threads, each task run once").c_str(),
          "round " + std::to_string(wrong - 1));
}

void OneThreadStaysOnTheCaller() {
    BandWorkers workers(1);
    Check(workers.Threads() == 1 && workers.Helpers() == 0, "one thread asked for, none started");
    Job job;
    ResetJob(&job, 0);
    workers.Run(17, RunTask, &job);
    int onCaller = 0;
    for (int k = 0; k < 17; ++k) onCaller += job.ranOn[k] == CurrentThread();
    Check(Misrun(job, 17) == 0 && onCaller == 17, "with one thread every task runs on the caller's");
}

#if defined(__linux__)
// Each helper starts on a core other than the caller's, so that it need not wait for the
// caller's time slice, and then takes back every core the process may run on: no helper stays
// tied to the one it was started on.
cpu_set_t g_taskCores[kMostTasks];

void NoteTaskCores(const void*, std::int64_t k) {
    if (sched_getaffinity(0, sizeof g_taskCores[k], &g_taskCores[k]) != 0) CPU_ZERO(&g_taskCores[k]);
    Pause(2);
}

void HelpersMayRunOnEveryCore() {
    cpu_set_t process;
    if (sched_getaffinity(0, sizeof process, &process) != 0 || CPU_COUNT(&process) < 2) return;
    BandWorkers workers(4);
    if (workers.Helpers() == 0) return;
    workers.Start(16, NoteTaskCores, nullptr);
    workers.Wait();
    int tied = 0;
    for (int k = 0; k < 16; ++k) tied += !CPU_EQUAL(&g_taskCores[k], &process);
    Check(tied == 0, "helpers may run on every core the process may",
          std::to_string(tied) + " of 16 tasks ran on a helper tied to fewer");
}
#endif

}  // namespace

int main() {
    HelpersRunStartedJobs();
    ManyJobsInARow(3);
    ManyJobsInARow(64);
    OneThreadStaysOnTheCaller();
#if defined(__linux__)
    HelpersMayRunOnEveryCore();
#endif
    return plain_checks::Summary();
}
