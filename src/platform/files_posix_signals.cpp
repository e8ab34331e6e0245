// The named temporaries of the POSIX file layer and the signals that remove them: where a file
// system has no file without a name (no O_TMPFILE), each named temporary being written has a
// slot that a program's handler of SIGINT, SIGTERM or SIGHUP reads to remove it.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "files_posix.h"

namespace varnelith {
namespace {

// The named temporaries being written, for RemoveNamedTemporaries in a signal handler: plain
// slots, claimed and released with atomic operations, that a handler can read at any moment.
constexpr int kFree = 0, kClaimed = 1, kLive = 2;
struct NamedTemporary {
    std::atomic<int> state{kFree};  // kFree, kClaimed (being filled or emptied), kLive
    int folder = 0;
    char name[256] = {};
};
constexpr int kNamedSlots = 64;
// Zero bytes from the start, with no code that writes them: a program that never names a
// temporary never touches their 17 KB (five pages, each a page fault at the first write).
constinit NamedTemporary namedTemporaries[kNamedSlots];

}  // namespace

namespace posix_files {

int RememberTemporary(int folder, const char* name) {
    if (std::strlen(name) >= sizeof namedTemporaries[0].name) return -1;
    for (int k = 0; k < kNamedSlots; ++k) {
        int expected = kFree;
        if (!namedTemporaries[k].state.compare_exchange_strong(expected, kClaimed)) continue;
        namedTemporaries[k].folder = folder;
        std::strcpy(namedTemporaries[k].name, name);
        namedTemporaries[k].state.store(kLive);
        return k;
    }
    return -1;
}

void ForgetTemporary(int slot) {
    if (slot < 0) return;
    namedTemporaries[slot].state.store(kClaimed);
    namedTemporaries[slot].state.store(kFree);
}

}  // namespace posix_files

void RemoveNamedTemporaries() {
    for (NamedTemporary& temporary : namedTemporaries)
        if (temporary.state.load() == kLive) unlinkat(temporary.folder, temporary.name, 0);
}

namespace {

void RemoveAndEnd(int signal) {
    RemoveNamedTemporaries();
    struct sigaction deflt {};
    deflt.sa_handler = SIG_DFL;
    sigemptyset(&deflt.sa_mask);
    sigaction(signal, &deflt, nullptr);
    raise(signal);
}

}  // namespace

void RemoveNamedTemporariesOnSignals() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction handler {};
        handler.sa_handler = RemoveAndEnd;
        sigemptyset(&handler.sa_mask);
        sigaction(signal, &handler, nullptr);
    }
}

}  // namespace varnelith
