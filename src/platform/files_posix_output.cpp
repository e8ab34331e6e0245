// Opening the inputs and replacing the output on POSIX systems. The kernel resolves every name
// (so that fs.protected_symlinks and the rest of its checks hold); the library only ever works
// from what the kernel opened. This file begins and writes the output: what the name opens
// (a descriptor of the caller's, a device or a pipe written as it is, a regular file replaced
// through a temporary or, where it cannot be, written in place) and the writes into it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "files_posix.h"
#include "quiet_signals.h"

namespace varnelith {

using namespace posix_files;

namespace {

int WriteAll(int fd, const void* bytes, std::size_t count) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    while (count > 0) {
        const ssize_t n = write(fd, p, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        p += n;
        count -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

namespace posix_files {

void ReleaseOutput(OutputFile* output) {
    ForgetTemporary(output->slot);
    ForgetTemporary(output->createdSlot);
    if (output->ownsFd && output->fd >= 0 && output->fd != output->target) close(output->fd);
    if (output->target >= 0) close(output->target);
    if (output->folder >= 0) close(output->folder);
    delete output;
}

// Removes what this call made: its named temporary, and a file it created through a dangling
// link (while it is still the one it created).
void RemoveLeftovers(OutputFile* output) {
    if (output->tempLeaf != nullptr) unlinkat(output->folder, output->tempLeaf.get(), 0);
    if (output->createdTarget && output->leaf != nullptr && IsThere(output->folder, output->leaf.get(), output->targetStat))
        unlinkat(output->folder, output->leaf.get(), 0);
}

}  // namespace posix_files

namespace {

// Whether st is the same file as one of the streams.
bool IsOneOf(const struct stat& st, std::FILE* const* inputs, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        struct stat in;
        if (inputs[k] != nullptr && fstat(fileno(inputs[k]), &in) == 0 && in.st_dev == st.st_dev &&
            in.st_ino == st.st_ino)
            return true;
    }
    return false;
}

// Whether fd is a regular file that is one of the streams.
bool IsOneOf(int fd, std::FILE* const* inputs, std::size_t count) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && IsOneOf(st, inputs, count);
}

int NewDirectOutput(int fd, OutputFile** output) {
    auto* out = new (std::nothrow) OutputFile;
    if (out == nullptr) {
        close(fd);
        return ENOMEM;
    }
    out->fd = fd;
    *output = out;
    return 0;
}

// An open descriptor of the caller's, written at its offset and in its mode through a
// duplicate. 0, the errno, or -1 when fd is not open (the name is then opened as any other).
int BeginDescriptorOutput(int fd, OutputFile** output) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return -1;
    if ((flags & O_ACCMODE) == O_RDONLY) return EBADF;
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return errno;
    return NewDirectOutput(copy, output);
}

// How often a file that loses its name to another call's replace is looked up again.
constexpr int kMostLocateAttempts = 16;

// Opens path for writing without creating or truncating: the kernel follows the links with its
// protections and checks write permission with the effective ids, as fopen would. Non-blocking,
// so that a pipe nobody reads fails instead of holding the call. A dangling link gets the file
// it names created (*created). The descriptor, or -1 with errno, and *nothing when nothing at
// all is there.
int OpenExisting(const char* path, bool* created, bool* nothing) {
    *created = false;
    *nothing = false;
    const int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    struct stat link;
    if (lstat(path, &link) != 0 || !S_ISLNK(link.st_mode)) {
        *nothing = true;
        return -1;
    }
    // A dangling link: the kernel creates the file it names only as a plain create would,
    // refusing a link planted in a sticky folder. Where that create fails (the link points
    // into a folder that is not there), the call fails as it does, and the link stays what it
    // is.
    const int made = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    *created = made >= 0;
    return made;
}

// Nothing is at path: the new file goes into the named folder. 0 or the errno.
int OpenNewFilesFolder(const char* path, OutputFile* out) {
    OwnedText folderName;
    if (!SplitName(path, &folderName, &out->leaf)) return ENOMEM;
    const char* leaf = out->leaf.get();
    if (leaf[0] == '\0' || std::strcmp(leaf, ".") == 0 || std::strcmp(leaf, "..") == 0) return EISDIR;
    out->folder = OpenFolder(folderName.get());
    return out->folder >= 0 ? 0 : errno;
}

// Closes a target that is given up, removing the file if it was created through a dangling
// link; the errno that gave it up.
int DropTarget(const char* path, int fd, bool created) {
    const int error = errno;
    if (created) RemoveCreated(path, fd);
    close(fd);
    return error;
}

// Opens what path names for writing, as the kernel resolves it: the existing file (with
// target, folder and leaf set), a device or pipe written directly (*direct), or, when nothing
// is there, the folder that takes the new file. 0 or the errno.
int OpenTarget(const char* path, OutputFile* out, bool* direct) {
    // Replacing races with other calls replacing the same file: the file found may lose its
    // name before it is located, and is then looked up again.
    for (int attempt = 0;; ++attempt) {
        bool created = false, nothing = false;
        const int fd = OpenExisting(path, &created, &nothing);
        if (fd < 0) return nothing ? OpenNewFilesFolder(path, out) : errno;
        struct stat st;
        if (fstat(fd, &st) != 0) return DropTarget(path, fd, created);
        if (!S_ISREG(st.st_mode)) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            out->fd = fd;
            *direct = true;
            return 0;
        }
        if (LocateOpenFile(fd, path, st, &out->folder, &out->leaf)) {
            out->target = fd;
            out->targetStat = st;
            out->createdTarget = created;
            // An interrupted call leaves no empty file behind either.
            if (created) out->createdSlot = RememberTemporary(out->folder, out->leaf.get());
            return 0;
        }
        const int error = DropTarget(path, fd, created);
        if (error != EAGAIN || attempt == kMostLocateAttempts) return error == EAGAIN ? EBUSY : error;
    }
}

}  // namespace

int BeginOutputBesideInputs(const wchar_t* path, std::FILE* const* inputs, std::size_t count,
                            OutputFile** output) {
    int error = 0;
    const OwnedText narrow = NarrowName(path, &error);
    if (narrow == nullptr) return error;
    if (narrow.get()[0] == '\0') return ENOENT;

    // A descriptor is written at its offset, in place: never over an input still being read.
    const int named = NamedDescriptor(narrow.get());
    if (named >= 0 && (error = BeginDescriptorOutput(named, output)) >= 0) {
        if (error == 0 && IsOneOf((*output)->fd, inputs, count)) {
            AbandonOutput(*output);
            return kErrorOutputIsOpenInput;
        }
        return error;
    }

    auto* out = new (std::nothrow) OutputFile;
    if (out == nullptr) return ENOMEM;
    bool direct = false;
    error = OpenTarget(narrow.get(), out, &direct);
    if (error == 0 && !direct) {
        error = CreateTemporary(out);
        if (error == 0) {
            out->way = OutputWay::kReplace;
            if (out->target >= 0) {
                CopyOwnerAndMode(out->fd, out->targetStat);
                CopyAccessList(out->fd, out->target, out->targetStat);
            }
        } else if ((error == EACCES || error == EPERM) && out->target >= 0) {
            // The folder takes no new file from the caller, but the file itself is writable:
            // written in place, as opening it would be, unless that destroys an input.
            error = IsOneOf(out->targetStat, inputs, count) ? kErrorOutputIsOpenInput : 0;
            out->way = OutputWay::kInPlace;
            out->fd = out->target;
        }
    }
    if (error != 0) {
        RemoveLeftovers(out);
        ReleaseOutput(out);
        return error;
    }
    *output = out;
    return 0;
}

int BeginOutputStream(std::FILE* stream, std::FILE* const* inputs, std::size_t count, OutputFile** output) {
    if (IsOneOf(fileno(stream), inputs, count)) return kErrorOutputIsOpenInput;
    if (std::fflush(stream) != 0) return errno != 0 ? errno : EIO;
    auto* out = new (std::nothrow) OutputFile;
    if (out == nullptr) return ENOMEM;
    out->fd = fileno(stream);
    out->ownsFd = false;
    out->stream = stream;
    *output = out;
    return 0;
}

int ReserveOutput(OutputFile* output, std::uint64_t bytes) {
    if (output->way != OutputWay::kInPlace || output->stream != nullptr) return 0;
#if defined(__linux__)
    struct stat st;
    if (fstat(output->fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    // The blocks only: the file keeps its size (and, in place, its old contents) until written.
    if (fallocate(output->fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) == 0) return 0;
    return errno == ENOSPC || errno == EDQUOT || errno == EFBIG ? errno : 0;
#else
    (void)bytes;
    return 0;
#endif
}

int WriteOutput(OutputFile* output, const void* bytes, std::size_t count) {
    const QuietSignals quiet;
    const int error = WriteAll(output->fd, bytes, count);
    if (error == 0) output->written += count;
    return error;
}

bool OutputTakesOffsets(const OutputFile* output) { return output->way != OutputWay::kDirect && output->stream == nullptr; }

int WriteOutputAt(OutputFile* output, std::uint64_t offset, const void* bytes, std::size_t count) {
    const QuietSignals quiet;
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    while (count > 0) {
        const ssize_t n = pwrite(output->fd, p, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        p += n;
        offset += static_cast<std::uint64_t>(n);
        count -= static_cast<std::size_t>(n);
    }
    return 0;
}

void OutputEndsAt(OutputFile* output, std::uint64_t end) { output->written = end; }

bool OutputPathMayTakeOffsets(const wchar_t* path) {
    int error = 0;
    const OwnedText name = NarrowName(path, &error);
    struct stat st;
    if (name == nullptr || stat(name.get(), &st) != 0) return true;
    return S_ISREG(st.st_mode);
}

}  // namespace varnelith
