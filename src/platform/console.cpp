#include "console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>

#if defined(VARNELITH_WINDOWS_CE)
#elif defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdlib>
#else
#include <unistd.h>

#include "quiet_signals.h"
#endif

namespace varnelith {

#if !defined(VARNELITH_WINDOWS_CE)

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

#endif

#if defined(VARNELITH_WINDOWS_CE)

// Windows CE's C runtime has no wide modes, no stream locks and no descriptors: the text goes
// to standard output narrow, as it is.
void PrintToStandardOutput(const char* text) {
    std::printf("%s", text);
    std::fflush(nullptr);
}

#elif defined(_WIN32)

namespace {

// Whether the C runtime writes standard output as wide text: a host that prints Unicode sets
// _O_U16TEXT, _O_U8TEXT or _O_WTEXT with _setmode, and narrow text written into such a
// stream is lost with what the host had printed before it (msvcrt), or ends the host (the
// UCRT's invalid-parameter handler). fwide tells nothing there. The runtime gives a
// descriptor's mode only as the one it replaces, so it is set and put back at once, with the
// stream's buffer flushed.
bool WritesWideText(int fd) {
    const int previous = _setmode(fd, _O_BINARY);
    if (previous == -1) return false;
    _setmode(fd, previous);
    return (previous & (_O_U16TEXT | _O_U8TEXT | _O_WTEXT)) != 0;
}

// text, in the ANSI code page as the call converted its arguments, as wide text into the
// stream; the runtime encodes it as the stream's mode says.
void PrintWide(const char* text) {
    const int units = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (units <= 0) return;
    auto* wide = static_cast<wchar_t*>(std::malloc(static_cast<std::size_t>(units) * sizeof(wchar_t)));
    if (wide == nullptr) return;
    if (MultiByteToWideChar(CP_ACP, 0, text, -1, wide, units) == units) std::fputws(wide, stdout);
    std::free(wide);
}

}  // namespace

void PrintToStandardOutput(const char* text) {
    // The stream's lock is held from the mode's probe to the flush: another call, or the
    // host's own printing on another thread, would otherwise meet the mode the probe set for a
    // moment and take it for the host's, and its text would be lost or the stream left binary.
    _lock_file(stdout);
    std::fflush(stdout);
    const int fd = _fileno(stdout);
    if (fd >= 0 && WritesWideText(fd))
        PrintWide(text);
    else
        PrintThroughStream(text);
    std::fflush(stdout);
    _unlock_file(stdout);
}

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
