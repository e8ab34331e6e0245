#include "console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>

#if !defined(_WIN32)
#include <unistd.h>

#include "quiet_signals.h"
#endif

namespace varnelith {

namespace {

// Through the stream itself: a host that made standard output wide-oriented sees nothing from a
// narrow print.
void PrintThroughStream(const char* text) {
    if (std::fwide(stdout, 0) > 0)
        std::fwprintf(stdout, L"%s", text);
    else
        std::fputs(text, stdout);
    std::fflush(stdout);
}

}  // namespace

#if defined(_WIN32)

void PrintToStandardOutput(const char* text) { PrintThroughStream(text); }

#else

namespace {

void WriteAll(int fd, const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

}  // namespace

void PrintToStandardOutput(const char* text) {
    const QuietSignals quiet;
    flockfile(stdout);
    std::fflush(stdout);
    const int fd = fileno(stdout);
    if (fd >= 0) {
        // Straight to the descriptor: stdio would split the text into lines on a terminal, and
        // glibc's wide streams hand converted text to the system 16 bytes at a time. The
        // bytes are those the stream would write: the text is in the locale's encoding.
        // (The stream's buffer is empty here, and its ftell asks the descriptor.)
        WriteAll(fd, text, std::strlen(text));
    } else {
        // A stream with no descriptor (fmemopen, fopencookie) takes the text itself.
        PrintThroughStream(text);
    }
    funlockfile(stdout);
}

#endif

}  // namespace varnelith
