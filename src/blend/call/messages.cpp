#include "blend/call/messages.h"

#include <cstdio>

#include "platform/console.h"

namespace varnelith {

void ReportFailure(const char* firstLine) {
    // On the stack: this also reports that memory ran out.
    char lines[1024];  // the longest first line is some 320 bytes
    std::snprintf(lines, sizeof lines, "%s%s%s\n", firstLine, kUsageText, kExampleLine);
    PrintToStandardOutput(lines);
}

}  // namespace varnelith
