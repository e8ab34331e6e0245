// Text onto the host's standard output, which belongs to the host.
#ifndef VARNELITH_CONSOLE_H
#define VARNELITH_CONSOLE_H

namespace varnelith {

// Writes text (narrow, in the locale's encoding) to standard output after whatever the host
// has left in its buffer, holding the stream's lock, so that the texts of concurrent calls never
// interleave. On POSIX systems the text reaches the system in one write, whatever the stream's
// orientation and buffering (a terminal included), and a reader that has gone or a file size
// limit fails the write instead of ending the host. Nothing is reported: the console is a
// courtesy, the caller's status is what counts.
void PrintToStandardOutput(const char* text);

}  // namespace varnelith

#endif
