// Writing without letting a reader that has gone, or a file size limit, end the process.
#ifndef VARNELITH_QUIET_SIGNALS_H
#define VARNELITH_QUIET_SIGNALS_H

#if defined(_WIN32)

namespace varnelith {

// Windows has no SIGPIPE or SIGXFSZ: a failed write is only a failure there.
class [[maybe_unused]] QuietSignals {
public:
    QuietSignals() = default;
    QuietSignals(const QuietSignals&) = delete;
    QuietSignals& operator=(const QuietSignals&) = delete;
};

}  // namespace varnelith

#else

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <initializer_list>

namespace varnelith {

// While it lives, SIGPIPE and SIGXFSZ are blocked on this thread; the writes then fail with
// EPIPE and EFBIG instead of ending the process. Those that the writes made pending are
// consumed before the mask is restored, so that they are never delivered. Threads started
// meanwhile start with them blocked, and each consumes its own with one of its own.
// One made while another lives on the same thread does nothing: the outer one, around the
// whole write phase of a call, blocks once and consumes once, however many writes (and the
// guards of each) come in between.
class QuietSignals {
public:
    QuietSignals() : outermost_(depth_++ == 0) {
        if (!outermost_) return;
        sigemptyset(&quieted_);
        sigaddset(&quieted_, SIGPIPE);
        sigaddset(&quieted_, SIGXFSZ);
        pthread_sigmask(SIG_BLOCK, &quieted_, &saved_);
        sigpending(&before_);
    }
    ~QuietSignals() {
        --depth_;
        if (!outermost_) return;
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
    // How many live on this thread.
    static inline thread_local int depth_ = 0;
    bool outermost_;
    sigset_t quieted_, saved_, before_;
};

}  // namespace varnelith

#endif

#endif
