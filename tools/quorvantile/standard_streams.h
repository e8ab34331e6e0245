// Standard input and output as the blend's "-" operands.
#ifndef QUORVANTILE_STANDARD_STREAMS_H
#define QUORVANTILE_STANDARD_STREAMS_H

#include <cstdio>

namespace quorvantile {

bool IsTerminal(std::FILE* stream);

#if defined(_WIN32)
// Whether name is a device name that opens the console (CON, CONOUT$): written to, it would
// put the image on the screen, as "-" would on a terminal.
bool NamesAConsole(const wchar_t* name);
#endif

// Puts /dev/null on each of descriptors 0, 1 and 2 that the tool was started without, so that
// no file it opens later takes that number and is written or read as a standard stream
// (a message into the output image, an input read as "-"). Call it first.
void HoldClosedStandardDescriptors();
// errno for a standard stream the tool was started without (EBADF), else 0.
int ClosedAtStart(std::FILE* stream);

// Bytes through the stream as they are (Windows would otherwise turn LF into CR LF and stop
// reading at Ctrl-Z).
void UseBinaryMode(std::FILE* stream);

// An input read from a stream: standard input ("-") or a pipe by name.
struct StreamInput {
    std::FILE* stream = nullptr;  // what the blend reads; nullptr on failure
    bool copied = false;          // a temporary copy, closed (and so removed) by CloseStreamInput
    int error = 0;                // errno of the failure to read or copy
    bool copyFailed = false;      // the failure was the temporary copy's (the folder), not the stream's
    bool notOpened = false;       // a pipe by name that could not be opened
};

// The folder that the copy of a piped input goes into ($TMPDIR, or /tmp), or nullptr on
// Windows, where the system gives the user's own.
const char* TemporaryFolder();

// A scratch file with no name in that folder (on Windows the user's temporary folder), read
// and written, that goes when it is closed or the process ends; nullptr, with errno, when
// the folder refuses it.
std::FILE* ScratchFile();

// Standard input as a regular file, which the reader needs (it reads the pixels wherever the
// header puts them): standard input itself when it is one (a redirection from a file),
// otherwise (a pipe, a socket) its whole contents copied into an unnamed temporary file in
// $TMPDIR (/tmp when it is not set), where the shell's tools put their scratch files. The copy
// stops after its first 64 KiB when they do not start as a BMP, PNG, JPEG or WebP file, and
// fails with EFBIG past 4 GiB, the most a BMP file's 32-bit sizes describe.
StreamInput OpenStandardInput();
void CloseStreamInput(const StreamInput& input);

// Whether a write failed for the file system's sake: full (ENOSPC, EDQUOT) or past the file
// size limit (EFBIG). Such a failure of the copy is reported as a failed write, status 31.
bool FileSystemRefused(int error);

// Whether the file named is a pipe (a named pipe, or the /dev/fd/N of a process substitution,
// <(...)), which the reader cannot read in place. Never on Windows.
bool IsPipe(const char* name);
// Opens the pipe named (waiting, as any reader of a pipe does, for its writer) and copies it
// into a temporary file, as OpenStandardInput copies a piped standard input.
StreamInput OpenPipedInput(const char* name);

// Whether the stream holds another BMP file after the first (as a stream of frames does):
// "BM" where the first file's bfSize says it ends. Only the first is blended.
bool AnotherImageFollows(std::FILE* stream);

}  // namespace quorvantile

#endif
