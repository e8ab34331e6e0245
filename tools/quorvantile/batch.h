// Many pairs in one run: --batch FILE, one blend a line,
//
//   imagefile1 imagefile2 ratio outputfile
//
// the fields split as a shell splits words: blanks between them, 'single quotes' taken as they
// are, "double quotes" in which a backslash keeps its meaning before " \ $ and ` only, a
// backslash outside quotes taking the next character as it is; an empty line, and one from an
// unquoted # at the start of a word, are skipped. The lines are blended on a pool of threads
// (one line a thread, -j of them), each exactly as a run of its own would blend it (the same
// options, the output replaced as safely); their messages name the line. The exit status is 0
// when every line blended, else the highest exit code of the lines that failed (a line that is
// not four fields counts as 64).
#ifndef QUORVANTILE_BATCH_H
#define QUORVANTILE_BATCH_H

#include <string>
#include <vector>

#include "arguments.h"

namespace quorvantile {

// The fields of one line into fields; false, with why in problem, for an open quote or a
// backslash at the line's end.
bool SplitBatchLine(const std::string& line, std::vector<std::string>* fields, std::string* problem);

int BlendBatch(const Invocation& invocation, int threads);

// One blend of invocation.operands as a single run does it, the pass on threads threads (every
// core where it pays for 0), a PNG output compressed on encoderThreads (the pass's count for -1;
// 0 for the calling thread alone): the exit code, after any message (main.cpp).
int BlendOne(const Invocation& invocation, int threads, int encoderThreads);

}  // namespace quorvantile

#endif
