// What the POSIX file layer's pieces share: names and descriptor links (files_posix_names.cpp),
// the slots that signal handlers read (files_posix_signals.cpp), temporaries with the old
// file's owner, mode and access list (files_posix_temporaries.cpp), the output begun and
// written (files_posix_output.cpp) and put in the target's place (files_posix_replace.cpp).
// Private to those files.
#ifndef VARNELITH_FILES_POSIX_H
#define VARNELITH_FILES_POSIX_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "files.h"

namespace varnelith {

enum class OutputWay {
    kDirect,   // a device, a pipe, a descriptor or the caller's stream: written as it is
    kReplace,  // a temporary in the target's folder, renamed over the target at the end
    kInPlace,  // the target itself, from its first byte, cut to its new length at the end
};

namespace posix_files {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
// A malloc'd string.
using OwnedText = std::unique_ptr<char, FreeDeleter>;

OwnedText CopyText(const char* text, std::size_t length);

// The name's text, or the errno (ENOMEM, kErrorNameNotEncodable) that stops it.
OwnedText NarrowName(const wchar_t* path, int* error);

// Closes fd, keeping errno.
void CloseQuietly(int fd);

// A slot that RemoveNamedTemporaries reads for folder/name, or -1 when all are taken (the file
// is then only left behind if a signal ends the process while it is written).
int RememberTemporary(int folder, const char* name);
void ForgetTemporary(int slot);

// The descriptor that path names, or -1: a usual spelling of a descriptor's name, or any name
// that the kernel resolves through a descriptor link.
int NamedDescriptor(const char* path);

// The folder part of path as the caller wrote it ("." for a bare name), and the last part.
bool SplitName(const char* path, OwnedText* folder, OwnedText* leaf);

// The folder for replacing files: readable where it may be, so that it can be synced.
int OpenFolder(const char* path);

// Whether folder/leaf is the file st describes.
bool IsThere(int folder, const char* leaf, const struct stat& st);

// Removes the empty file that this call created through the dangling link path (open as fd).
void RemoveCreated(const char* path, int fd);

// Where the file open as fd (opened by the name path) is: its folder (opened) and its name
// there. false with errno; EAGAIN when the file lost that name meanwhile.
bool LocateOpenFile(int fd, const char* path, const struct stat& st, int* folder, OwnedText* leaf);

// Data on the disk; a file system that cannot sync (EINVAL) has nothing to wait for.
int SyncData(int fd);

}  // namespace posix_files

struct OutputFile {
    OutputWay way = OutputWay::kDirect;
    int fd = -1;            // where the bytes go
    bool ownsFd = true;     // false for the caller's stream
    std::FILE* stream = nullptr;
    int target = -1;        // the existing target, open for writing
    struct stat targetStat {};
    bool createdTarget = false;  // made empty through a dangling link by this call
    int createdSlot = -1;        // its slot for the signal handlers, until the new file replaces it
    int folder = -1;        // the target's folder
    posix_files::OwnedText leaf;      // the target's name there
    bool anonymous = false; // the temporary has no name (O_TMPFILE)
    posix_files::OwnedText tempLeaf;  // the named temporary's name in folder
    int slot = -1;          // its slot for the signal handlers
    std::uint64_t written = 0;
};

namespace posix_files {

void ReleaseOutput(OutputFile* output);

// Removes what this call made: its named temporary, and a file it created through a dangling
// link (while it is still the one it created).
void RemoveLeftovers(OutputFile* output);

// A new name ".<target>.<random>.tmp" for a temporary beside the target.
void TemporaryName(const char* leaf, int attempt, char* name, std::size_t size);

// Makes the temporary in the output's folder. 0 or the errno.
int CreateTemporary(OutputFile* output);

// The old file's permission bits, owner and group on the new one, where the caller may.
void CopyOwnerAndMode(int fd, const struct stat& old);

// The old file's POSIX access control list on the new one, or none where it had none.
void CopyAccessList(int fd, int oldFd, const struct stat& old);

}  // namespace posix_files
}  // namespace varnelith

#endif
