#include "messages.h"

#include <cstdio>

namespace varnelith {

void ReportFailure(const char* firstLine) {
    std::printf("%s%s%s\n", firstLine, kUsageText, kExampleLine);
    std::fflush(stdout);
}

}  // namespace varnelith
