// What the Windows file layer's pieces share: names (files_windows_names.cpp), the temporary
// and what it carries over from the old file (files_windows_temporaries.cpp), the output begun
// and written (files_windows_output.cpp) and put in the target's place
// (files_windows_replace.cpp). Private to those files; Windows CE has files_windows_ce.cpp.
#ifndef VARNELITH_FILES_WINDOWS_H
#define VARNELITH_FILES_WINDOWS_H

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "files.h"

namespace varnelith {
namespace windows_files {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using OwnedText = std::unique_ptr<wchar_t, FreeDeleter>;

// A new malloc'd wide string: the first length units of text, then tail.
OwnedText Join(const wchar_t* text, std::size_t length, const wchar_t* tail);

// The length of the folder part of path. Only a drive letter's colon separates a folder ("C:a");
// any other colon names a stream of a file ("out.bmp:stream").
std::size_t DirectoryLength(const wchar_t* path);

bool NamesAStream(const wchar_t* path);

// The name to open path by: as given where its full path is short, else the full path with
// the \\?\ prefix. nullptr without memory.
OwnedText FullPath(const wchar_t* path);

// A device by its bare name (CON, LPT1, CONIN$, NUL, COM1).
bool IsBareDevice(const wchar_t* full);

// Opened with every sharing mode.
HANDLE OpenShared(const wchar_t* path, DWORD access, DWORD disposition, DWORD flags);

// An existing disk file as the system resolves it, past any symbolic link: its final name and
// attributes. 0, ENOENT when there is none, kErrorIsDevice for a device or pipe (NUL, CON), or
// the error.
constexpr int kErrorIsDevice = -1;
int ExistingTarget(const wchar_t* path, OwnedText* target, DWORD* attributes);

}  // namespace windows_files

enum class OutputWay {
    kDirect,   // a device or the caller's stream: written as it is
    kReplace,  // a temporary beside the target, put in its place at the end
    kInPlace,  // a stream of a file ("out.bmp:stream"): the target itself, cut to length at the end
};

struct OutputFile {
    OutputWay way = OutputWay::kDirect;
    HANDLE handle = INVALID_HANDLE_VALUE;  // where the bytes go, but for a stream
    std::FILE* stream = nullptr;           // the caller's stream (BeginOutputStream)
    windows_files::OwnedText target;       // the file that takes the new contents
    windows_files::OwnedText tempPath;     // the temporary beside it
    bool targetExists = false;
    DWORD targetAttributes = 0;
    // The temporary goes when its handle closes: made so (FILE_FLAG_DELETE_ON_CLOSE, which
    // deleteOnClose says) or marked so after it was made.
    bool markedForDeletion = false;
    bool deleteOnClose = false;
    std::uint64_t written = 0;

    // From malloc, so that running out of memory here is a failure to report: MinGW's
    // libstdc++ makes its nothrow new by throwing and catching, and where memory is short
    // enough for that to fail, it ends the host process instead.
    static void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return std::malloc(bytes); }
    static void operator delete(void* memory) noexcept { std::free(memory); }
};

namespace windows_files {

// Creates the temporary beside output->target, which goes with the process whatever ends it.
// 0 or the errno.
int CreateTemporary(OutputFile* output);

// Marks the temporary for deletion when its handle closes, or clears that mark.
bool MarkForDeletion(OutputFile* output, bool deleteIt);

// The old file's attributes, creation time and security onto the temporary, as far as the
// system and the caller's rights allow.
void CarryOver(OutputFile* output);

// Puts the temporary in the target's place in one step, through its own handle. 0 or the errno.
int PutInPlace(OutputFile* output);

}  // namespace windows_files
}  // namespace varnelith

#endif
