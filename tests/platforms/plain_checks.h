// The checks of the plain test programs that run natively, under qemu-user and under Wine
// (files_check, threads_check): each failed check prints a line, and Summary() prints
// "N passed, M failed" and gives the exit status.
#ifndef VARNELITH_PLAIN_CHECKS_H
#define VARNELITH_PLAIN_CHECKS_H

#include <cstdio>
#include <string>

namespace plain_checks {

inline int passed = 0, failed = 0;

inline void Check(bool ok, const char* what, const std::string& detail = "") {
    if (ok) {
        ++passed;
        return;
    }
    ++failed;
    std::fprintf(stderr, "FAILED: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
}

inline int Summary() {
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}

}  // namespace plain_checks

#endif
