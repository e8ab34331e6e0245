// Opening the inputs and replacing the output, by their wide names. Every failure is an errno
// value (Windows errors are mapped to their runtime counterparts), so that reasons read alike on
// every system, or one of the two codes of our own below; nothing here prints.
#ifndef VARNELITH_FILES_H
#define VARNELITH_FILES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace varnelith {

// Failures that no errno names. DescribeError words them.
// A name with a character that the system's file names cannot spell: using a substitute would
// name another file.
constexpr int kErrorNameNotEncodable = 0x10001;
// The output could only be written in place, and it is one of the inputs still being read.
constexpr int kErrorOutputIsOpenInput = 0x10002;
// Windows: another program holds the file open.
constexpr int kErrorInUse = 0x10003;
// Windows: a name the system refuses as a name ("bad?.bmp").
constexpr int kErrorInvalidName = 0x10004;
// Windows: the output names a console (CON, CONOUT$): the image's bytes would go to the screen.
constexpr int kErrorIsConsole = 0x10005;
// Windows CE: a name that does not start at the root ("\\"): CE has no current folder.
constexpr int kErrorRelativeName = 0x10006;

// Why an input cannot be read. kSystem carries the errno of the failed open.
enum class InputProblem { kNone, kSystem, kFolder, kNotRegular, kNoMemory };

struct InputError {
    InputProblem problem;
    int error;  // errno for kSystem, or kErrorNameNotEncodable
};

// Opens path for binary reading. Anything but a regular file (a folder, a device, a pipe,
// which could block) is refused. On success, length is the file's size.
bool OpenInput(const wchar_t* path, std::FILE** stream, std::uint64_t* length, InputError* error);

// The length of a stream the caller opened (standard input), which must be a regular file.
bool InputLength(std::FILE* stream, std::uint64_t* length, InputError* error);

// What tells whether an open input's contents are still those it had: its file, size and
// last modification and change times. A file that an editor or a sync tool rewrites in place
// while it is read differs afterwards, even at the same size.
struct InputState {
    std::uint64_t file[2];  // device and inode (volume and file index on Windows)
    std::uint64_t size;
    std::int64_t times[4];  // modification and change times, seconds and nanoseconds
    bool operator==(const InputState&) const = default;
};

// The state of the file behind stream now; false when the system cannot tell.
bool TakeInputState(std::FILE* stream, InputState* state);

// An output being written. A regular file is replaced: the new contents go to a temporary file
// in the target's folder (on Linux one with no name until it is complete, so that nothing is
// left whatever ends the process), synced, and take the target's place only in FinishOutput,
// so that the target holds either its old contents or the whole new file, never a part. The
// new file keeps the old one's permission bits, and its owner and group where the caller may
// set them; other hard links to the old file keep the old contents. The system resolves the
// name, symbolic links included, with its own protections: the file a link points to is
// replaced. An existing file that the caller could not open for writing is refused (EACCES),
// as opening it would be.
// Written as they are, never replaced: a device or a pipe (/dev/null), and a name for an open
// descriptor (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N), at its offset and in its
// append mode. Written in place, as opening the file would: a writable file whose folder takes
// no new file from the caller or that cannot be renamed over (a file mounted on its own); on
// Windows, a name with an alternate data stream ("out.bmp:stream").
struct OutputFile;

// Begins writing path, for a caller that still reads the inputs open in inputs[0..count): an output
// that could only be written in place (a folder that takes no temporary, a name for an open
// descriptor such as /dev/fd/5) and is the same file as one of them fails with
// kErrorOutputIsOpenInput, since writing it would destroy what is still to be read. Replacing
// one of them is safe: an open input keeps reading the old file.
int BeginOutputBesideInputs(const wchar_t* path, std::FILE* const* inputs, std::size_t count,
                            OutputFile** output);

// Begins writing path. 0, or the error that stops it (path is then untouched). The bytes may
// come in any number of WriteOutput calls.
inline int BeginOutput(const wchar_t* path, OutputFile** output) {
    return BeginOutputBesideInputs(path, nullptr, 0, output);
}

// Begins writing an open stream as it is (standard output); FinishOutput flushes it and leaves
// it open. A stream on the same file as one of the open inputs[0..count) fails with
// kErrorOutputIsOpenInput, as BeginOutputBesideInputs does: it is written in place.
int BeginOutputStream(std::FILE* stream, std::FILE* const* inputs, std::size_t count, OutputFile** output);

// Makes room for bytes bytes of an output written in place before its first byte is written,
// where the file system can (fallocate): a full disk then fails here, before the old file loses
// a byte of its contents (ENOSPC, or EDQUOT). 0 where nothing is reserved: a temporary that
// replaces the target at the end needs no room in advance (a full disk fails its writes and
// the target stays as it was), and reserving it would have a memory file system clear every
// page before it is written; nor a device, a pipe or a file system without fallocate. After a
// failure, only AbandonOutput.
int ReserveOutput(OutputFile* output, std::uint64_t bytes);

// Appends count bytes. 0 or the errno of the failure; after a failure, only AbandonOutput.
// A reader that has gone or a file size limit is a failure (EPIPE, EFBIG), never a signal
// that ends the process.
int WriteOutput(OutputFile* output, const void* bytes, std::size_t count);

// Whether output takes WriteOutputAt: a file of this call's (a temporary that replaces the
// target, or the target written in place), never a device, a pipe, a descriptor or a stream
// of the caller's, which are written in order. Where several threads cannot write one file at
// once (Windows here), never.
bool OutputTakesOffsets(const OutputFile* output);

// Writes count bytes at offset from the file's first byte, from any thread, while other
// threads write elsewhere in it; the bytes before offset may come before or after. Once every
// write has returned, OutputEndsAt says where the output ends. 0 or the errno of the failure,
// as WriteOutput.
int WriteOutputAt(OutputFile* output, std::uint64_t offset, const void* bytes, std::size_t count);

// After WriteOutputAt: the output's length, which its bytes 0 .. end - 1 fill.
void OutputEndsAt(OutputFile* output, std::uint64_t end);

// Whether an output path is likely to take WriteOutputAt once begun: no device, pipe or
// socket is there (a new name, or a regular file). A guess, for the choice of how to stream;
// OutputTakesOffsets says for sure.
bool OutputPathMayTakeOffsets(const wchar_t* path);

// Completes the file and puts it in place of the target; releases output whatever happens.
// 0, or the errno of the failure, in which case the target is as it was before BeginOutput.
int FinishOutput(OutputFile* output);

// Gives the output up: the target is as it was, nothing is left behind; releases output.
void AbandonOutput(OutputFile* output);

// Removes the named temporary files of outputs being written, where the system has no file
// without a name (Linux file systems without O_TMPFILE). Async-signal-safe: for a program's
// handler of SIGINT, SIGTERM or SIGHUP. On Windows it does nothing: a temporary file there is
// deleted by the system when the process ends.
void RemoveNamedTemporaries();

// Installs handlers for SIGINT, SIGTERM and SIGHUP (those not ignored) that call
// RemoveNamedTemporaries and then end the process by the same signal. For a program's main,
// never for the library's own use: signals belong to the program.
void RemoveNamedTemporariesOnSignals();

// The system's text for an error value ("No such file or directory"), or ours for the codes
// above.
void DescribeError(int error, char* text, std::size_t textSize);

}  // namespace varnelith

#endif
