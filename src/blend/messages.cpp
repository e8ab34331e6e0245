#include "messages.h"

#include <cstdio>
#include <cwchar>

namespace varnelith {

void ReportFailure(const char* firstLine) {
    // One formatted print holds the stream's lock for all three lines, so the lines of
    // concurrent calls never interleave. A host that made standard output wide-oriented (it
    // printed with wprintf) would see nothing from a narrow print: the lines go out as wide
    // text there.
    if (std::fwide(stdout, 0) > 0)
        std::fwprintf(stdout, L"%s%s%s\n", firstLine, kUsageText, kExampleLine);
    else
        std::printf("%s%s%s\n", firstLine, kUsageText, kExampleLine);
    std::fflush(stdout);
}

}  // namespace varnelith
