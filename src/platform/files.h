// Opening the inputs and replacing the output, by their wide names. Every failure is an errno
// value (Windows errors are mapped to their runtime counterparts), so that reasons read alike on
// every system; nothing here prints.
#ifndef VARNELITH_FILES_H
#define VARNELITH_FILES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace varnelith {

// Why an input cannot be read. kSystem carries the errno of the failed open.
enum class InputProblem { kNone, kSystem, kFolder, kNotRegular, kNoMemory };

struct InputError {
    InputProblem problem;
    int error;  // errno for kSystem
};

// Opens path for binary reading. Anything but a regular file (a folder, a device, a pipe,
// which could block) is refused. On success, length is the file's size.
bool OpenInput(const wchar_t* path, std::FILE** stream, std::uint64_t* length, InputError* error);

// The length of a stream the caller opened (standard input), which must be a regular file.
bool InputLength(std::FILE* stream, std::uint64_t* length, InputError* error);

// An output being written: the whole new file goes to a temporary beside the target and takes
// the target's place only in FinishOutput, so that the target holds either its old contents or
// the whole new file, never a part. When the target is a symbolic link, the file it points to
// is replaced; a device or a pipe is written to directly.
struct OutputFile;

// Begins writing path. 0, or the errno that stops it (path is then untouched).
int BeginOutput(const wchar_t* path, OutputFile** output);

// Begins writing an open stream as it is (standard output); FinishOutput flushes it and leaves
// it open.
int BeginOutputStream(std::FILE* stream, OutputFile** output);

// Appends count bytes. 0 or the errno of the failure; after a failure, only AbandonOutput.
int WriteOutput(OutputFile* output, const void* bytes, std::size_t count);

// Completes the file and puts it in place of the target; releases output whatever happens.
// 0, or the errno of the failure, in which case the target is as it was before BeginOutput.
int FinishOutput(OutputFile* output);

// Gives the output up: the target is as it was, nothing is left behind; releases output.
void AbandonOutput(OutputFile* output);

// The system's text for an errno value ("No such file or directory").
void DescribeError(int error, char* text, std::size_t textSize);

}  // namespace varnelith

#endif
