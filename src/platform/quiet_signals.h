// Writing without letting a reader that has gone, or a file size limit, end the process.
#ifndef VARNELITH_QUIET_SIGNALS_H
#define VARNELITH_QUIET_SIGNALS_H

#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <initializer_list>
#endif

namespace varnelith {

#if defined(_WIN32)
// Windows has neither signal: its writes fail with an error of their own.
class QuietSignals {
public:
    QuietSignals() {}
    ~QuietSignals() {}  // not trivial: a scope's guard is no unused variable
    QuietSignals(const QuietSignals&) = delete;
    QuietSignals& operator=(const QuietSignals&) = delete;
};
#else

// While it lives, SIGPIPE and SIGXFSZ are blocked on this thread; the writes then fail with
// EPIPE and EFBIG instead of ending the process. Those that the writes made pending are
// consumed before the mask is restored, so that they are never delivered.
class QuietSignals {
public:
    QuietSignals() {
        sigemptyset(&quieted_);
        sigaddset(&quieted_, SIGPIPE);
        sigaddset(&quieted_, SIGXFSZ);
        pthread_sigmask(SIG_BLOCK, &quieted_, &saved_);
        sigpending(&before_);
    }
    ~QuietSignals() {
        sigset_t now;
        sigpending(&now);
        for (const int signal : {SIGPIPE, SIGXFSZ}) {
            // One that was pending before the writes is the caller's, and stays.
            if (!sigismember(&now, signal) || sigismember(&before_, signal)) continue;
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, signal);
            const timespec zero{0, 0};
            while (sigtimedwait(&one, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    QuietSignals(const QuietSignals&) = delete;
    QuietSignals& operator=(const QuietSignals&) = delete;

private:
    sigset_t quieted_, saved_, before_;
};
#endif

}  // namespace varnelith

#endif
