// Opening the inputs and replacing the output on POSIX systems. The kernel resolves every name
// (so that fs.protected_symlinks and the rest of its checks hold); the library only ever works
// from what the kernel opened.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#if defined(__linux__)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "files.h"
#include "quiet_signals.h"
#include "temporary_name.h"
#include "text.h"

namespace varnelith {
namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
// A malloc'd string.
using OwnedText = std::unique_ptr<char, FreeDeleter>;

OwnedText CopyText(const char* text, std::size_t length) {
    OwnedText copy(static_cast<char*>(std::malloc(length + 1)));
    if (copy != nullptr) {
        std::memcpy(copy.get(), text, length);
        copy.get()[length] = '\0';
    }
    return copy;
}

// The name's text, or the errno (ENOMEM, kErrorNameNotEncodable) that stops it.
OwnedText NarrowName(const wchar_t* path, int* error) {
    OwnedText narrow(NarrowText(path, NarrowUse::kFileName));
    if (narrow == nullptr) *error = errno == EILSEQ ? kErrorNameNotEncodable : ENOMEM;
    return narrow;
}

// Closes fd, keeping errno.
void CloseQuietly(int fd) {
    const int saved = errno;
    if (fd >= 0) close(fd);
    errno = saved;
}

// ---- Signals -------------------------------------------------------------------------------

// The named temporaries being written, for RemoveNamedTemporaries in a signal handler: plain
// slots, claimed and released with atomic operations, that a handler can read at any moment.
struct NamedTemporary {
    std::atomic<int> state;  // kFree, kClaimed (being filled or emptied), kLive
    int folder;
    char name[256];
};
constexpr int kFree = 0, kClaimed = 1, kLive = 2;
constexpr int kNamedSlots = 64;
NamedTemporary namedTemporaries[kNamedSlots];

// A slot for folder/name, or -1 when all are taken (the file is then only left behind if a
// signal ends the process while it is written).
int RememberTemporary(int folder, const char* name) {
    if (std::strlen(name) >= sizeof namedTemporaries[0].name) return -1;
    for (int k = 0; k < kNamedSlots; ++k) {
        int expected = kFree;
        if (!namedTemporaries[k].state.compare_exchange_strong(expected, kClaimed)) continue;
        namedTemporaries[k].folder = folder;
        std::strcpy(namedTemporaries[k].name, name);
        namedTemporaries[k].state.store(kLive);
        return k;
    }
    return -1;
}

void ForgetTemporary(int slot) {
    if (slot < 0) return;
    namedTemporaries[slot].state.store(kClaimed);
    namedTemporaries[slot].state.store(kFree);
}

// ---- Names ---------------------------------------------------------------------------------

// The descriptor that a usual name for an open descriptor stands for (/dev/stdout, /dev/fd/3,
// /proc/self/fd/3), or -1.
int SpelledDescriptor(const char* path) {
    if (std::strcmp(path, "/dev/stdout") == 0) return 1;
    if (std::strcmp(path, "/dev/stderr") == 0) return 2;
    const char* digits = nullptr;
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"})
        if (std::strncmp(path, prefix, std::strlen(prefix)) == 0) digits = path + std::strlen(prefix);
    if (digits == nullptr || *digits == '\0') return -1;
    long fd = 0;
    for (const char* p = digits; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || fd > 1000000) return -1;
        fd = fd * 10 + (*p - '0');
    }
    return static_cast<int>(fd);
}

#if defined(__linux__) && defined(SYS_openat2)
// Whether the kernel reaches path only through one of its descriptor links (/proc/PID/fd/N,
// which /dev/stdout and /dev/fd lead to, however the name is spelled: /dev/./stdout,
// /proc/thread-self/fd/1): it opens path, but refuses to when told not to follow such links
// (RESOLVE_NO_MAGICLINKS). Where the kernel has no openat2, false.
bool ThroughDescriptorLink(const char* path) {
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
    if (fd >= 0) {
        close(static_cast<int>(fd));
        return false;
    }
    return errno == ELOOP;
}

// The lowest of this process's descriptors that is open on the same file as target, found in
// /proc/self/fd (which a descriptor link implies), or -1. The library's own are left out.
int DescriptorOnFile(int target) {
    struct stat wanted {};
    if (fstat(target, &wanted) != 0) return -1;
    DIR* descriptors = opendir("/proc/self/fd");
    if (descriptors == nullptr) return -1;
    int found = -1;
    while (const dirent* entry = readdir(descriptors)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == target || fd == dirfd(descriptors)) continue;
        struct stat st {};
        if (fstat(static_cast<int>(fd), &st) == 0 && st.st_dev == wanted.st_dev && st.st_ino == wanted.st_ino &&
            (found < 0 || fd < found))
            found = static_cast<int>(fd);
    }
    closedir(descriptors);
    return found;
}
#endif

// The descriptor that path names, or -1: a usual spelling of a descriptor's name, or any name
// that the kernel resolves through a descriptor link, whose file is then matched by device and
// inode against the open descriptors.
int NamedDescriptor(const char* path) {
    const int spelled = SpelledDescriptor(path);
    if (spelled >= 0) return spelled;
#if defined(__linux__) && defined(SYS_openat2)
    if (!ThroughDescriptorLink(path)) return -1;
    const int target = open(path, O_PATH | O_CLOEXEC);
    if (target < 0) return -1;
    const int fd = DescriptorOnFile(target);
    close(target);
    return fd;
#else
    return -1;
#endif
}

// The folder part of path as the caller wrote it ("." for a bare name), and the last part.
// The kernel still resolves the folder part, links included, when it is opened.
bool SplitName(const char* path, OwnedText* folder, OwnedText* leaf) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        *folder = CopyText(".", 1);
        *leaf = CopyText(path, std::strlen(path));
    } else {
        *folder = slash == path ? CopyText("/", 1) : CopyText(path, static_cast<std::size_t>(slash - path));
        *leaf = CopyText(slash + 1, std::strlen(slash + 1));
    }
    return *folder != nullptr && *leaf != nullptr;
}

// The folder for replacing files, path taken from the folder at: readable where it may be,
// so that it can be synced.
int OpenFolderAt(int at, const char* path) {
    int fd = openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) fd = openat(at, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd;
}

int OpenFolder(const char* path) { return OpenFolderAt(AT_FDCWD, path); }

// Whether folder/leaf is the file st describes.
bool IsThere(int folder, const char* leaf, const struct stat& st) {
    struct stat there;
    return fstatat(folder, leaf, &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_dev == st.st_dev &&
           there.st_ino == st.st_ino;
}

// The most links followed from one name, as the kernel follows them (its ELOOP limit).
constexpr int kMostLinks = 40;

// Where the file that the kernel opened through the link path is, found without /proc (or
// where its full name is too long to spell): each link's text read (readlinkat) relative to
// the folder that holds the link, until a name that is no link, which the kernel must then
// show to be the very file it opened (IsThere), so that a link changed meanwhile is never
// taken for it. false with errno, EAGAIN for a name that is no longer that file.
bool FollowLinks(const char* path, const struct stat& st, int* folder, OwnedText* leaf) {
    OwnedText folderName;
    if (!SplitName(path, &folderName, leaf)) {
        errno = ENOMEM;
        return false;
    }
    int at = OpenFolder(folderName.get());
    if (at < 0) return false;
    for (int hop = 0; hop <= kMostLinks; ++hop) {
        char text[4096];
        const ssize_t n = readlinkat(at, leaf->get(), text, sizeof text);
        if (n < 0 && errno == EINVAL) {  // no link: the file itself, if it still is
            if (IsThere(at, leaf->get(), st)) {
                *folder = at;
                return true;
            }
            CloseQuietly(at);
            errno = EAGAIN;
            return false;
        }
        if (n < 0 || static_cast<std::size_t>(n) == sizeof text) {
            if (n >= 0) errno = ENAMETOOLONG;
            CloseQuietly(at);
            return false;
        }
        text[n] = '\0';
        OwnedText nextFolder;
        if (!SplitName(text, &nextFolder, leaf)) {
            CloseQuietly(at);
            errno = ENOMEM;
            return false;
        }
        // An absolute text names its folder from the root; openat then ignores at.
        const int next = OpenFolderAt(at, nextFolder.get());
        const int error = errno;
        CloseQuietly(at);
        if (next < 0) {
            errno = error;
            return false;
        }
        at = next;
    }
    CloseQuietly(at);
    errno = ELOOP;
    return false;
}

// Removes the empty file that this call created through the dangling link path (open as fd),
// when the call cannot go on: the link's text names it, relative to the link's folder, and it
// goes only while that name is still the very file and still empty. No descriptor is needed,
// so it works where descriptors have run out.
void RemoveCreated(const char* path, int fd) {
    struct stat mine;
    if (fstat(fd, &mine) != 0 || mine.st_size != 0) return;
    char text[4096];
    const ssize_t n = readlink(path, text, sizeof text - 1);
    if (n <= 0) return;
    text[n] = '\0';
    std::string name = text;
    if (text[0] != '/') {
        const char* slash = std::strrchr(path, '/');
        if (slash != nullptr) name = std::string(path, static_cast<std::size_t>(slash - path) + 1) + text;
    }
    struct stat there;
    if (lstat(name.c_str(), &there) == 0 && there.st_dev == mine.st_dev && there.st_ino == mine.st_ino)
        unlink(name.c_str());
}

// Where the file open as fd (opened by the name path) is: its folder (opened) and its name
// there, as the kernel found it. false with errno; EAGAIN when the file lost that name
// meanwhile (another call replaced it), so that the caller opens the name again.
bool LocateOpenFile(int fd, const char* path, const struct stat& st, int* folder, OwnedText* leaf) {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    char where[4096];
    const ssize_t n = readlink(proc, where, sizeof where);
    const bool noProc = n < 0 && errno == ENOENT;
    const bool tooDeep = (n < 0 && errno == ENAMETOOLONG) || static_cast<std::size_t>(n) == sizeof where;
    OwnedText folderName;
    if (noProc || tooDeep) {
        // No /proc, or a folder deeper than a path can spell: the name as given serves where
        // it is no link; through links, their texts lead to it, checked against what the
        // kernel opened (which followed them with its protections).
        struct stat link;
        if (lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) return FollowLinks(path, st, folder, leaf);
        if (!SplitName(path, &folderName, leaf)) {
            errno = ENOMEM;
            return false;
        }
    } else {
        if (n < 0) return false;
        where[n] = '\0';
        if (where[0] != '/') {
            errno = EAGAIN;  // " (deleted)" or a name outside the file tree
            return false;
        }
        if (!SplitName(where, &folderName, leaf)) {
            errno = ENOMEM;
            return false;
        }
    }
    *folder = OpenFolder(folderName.get());
    if (*folder < 0) return false;
    if (!IsThere(*folder, leaf->get(), st)) {
        CloseQuietly(*folder);
        *folder = -1;
        errno = EAGAIN;
        return false;
    }
    return true;
}

// ---- Writing -------------------------------------------------------------------------------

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

// Data on the disk; a file system that cannot sync (EINVAL) has nothing to wait for.
int SyncData(int fd) {
#if defined(__linux__)
    if (fdatasync(fd) != 0 && errno != EINVAL) return errno;
#else
    if (fsync(fd) != 0 && errno != EINVAL) return errno;
#endif
    return 0;
}

}  // namespace

enum class OutputWay {
    kDirect,   // a device, a pipe, a descriptor or the caller's stream: written as it is
    kReplace,  // a temporary in the target's folder, renamed over the target at the end
    kInPlace,  // the target itself, from its first byte, cut to its new length at the end
};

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
    OwnedText leaf;         // the target's name there
    bool anonymous = false; // the temporary has no name (O_TMPFILE)
    OwnedText tempLeaf;     // the named temporary's name in folder
    int slot = -1;          // its slot for the signal handlers
    std::uint64_t written = 0;
};

namespace {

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

// A new name ".<target>.<random>.tmp" for a temporary beside the target.
void TemporaryName(const char* leaf, int attempt, char* name, std::size_t size) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // Different for every process, every thread (the address of this frame) and every moment.
    const std::uint64_t seed = MixBits(static_cast<std::uint64_t>(now.tv_nsec) ^
                                       (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                                       (static_cast<std::uint64_t>(getpid()) << 48) ^
                                       reinterpret_cast<std::uintptr_t>(&now) ^
                                       static_cast<std::uint64_t>(attempt));
    // The name is cut so that the temporary name stays within the usual 255-byte limit.
    std::snprintf(name, size, ".%.200s.%016llx.tmp", leaf, static_cast<unsigned long long>(MixBits(seed)));
}

// Makes the temporary in the output's folder: one without a name where the file system has
// them, else a new named file. Readable too, for CopyInPlace. 0 or the errno.
int CreateTemporary(OutputFile* output) {
#if defined(O_TMPFILE)
    const int anonymous = openat(output->folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (anonymous >= 0) {
        output->fd = anonymous;
        output->anonymous = true;
        return 0;
    }
    // A file system or a kernel without O_TMPFILE says so in one of these ways.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
#endif
    for (int attempt = 0; attempt < kMaxTempAttempts; ++attempt) {
        char name[256];
        TemporaryName(output->leaf.get(), attempt, name, sizeof name);
        const int fd = openat(output->folder, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            output->fd = fd;
            output->tempLeaf = CopyText(name, std::strlen(name));
            if (output->tempLeaf == nullptr) {
                unlinkat(output->folder, name, 0);
                return ENOMEM;
            }
            output->slot = RememberTemporary(output->folder, name);
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

// The old file's permission bits, owner and group on the new one. Setting the owner needs
// privilege and the group membership: where the caller lacks them, the new file keeps the
// caller's, and the blend goes on. Set-user-ID and set-group-ID are not carried over: the
// kernel clears them too when another user writes a file.
void CopyOwnerAndMode(int fd, const struct stat& old) {
    // Owner and group, else the group alone; where neither is allowed the new file stays the
    // caller's, which is what a user's own rewrite of the file would give.
    const bool ownerKept = fchown(fd, old.st_uid, old.st_gid) == 0;
    const bool groupKept = ownerKept || fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
    static_cast<void>(groupKept);
    // The file is the caller's own, so only a file system that keeps no Unix modes refuses
    // (FAT without "quiet"); its files all have the mount's mode whatever is asked, the old one
    // too, so the new one is no wider than it.
    const bool modeSet = fchmod(fd, old.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO | S_ISVTX)) == 0;
    static_cast<void>(modeSet);
}

// The old file's POSIX access control list on the new one, or none where it had none (the new
// file may have inherited its folder's default list). With a list, the mode's group bits are
// only its mask: the users and groups it names, and the owning group, would gain or lose access
// without it. Where the old list cannot be read or set, the new file is kept to its owner:
// replacing a file must never widen who may read it.
void CopyAccessList(int fd, int oldFd, const struct stat& old) {
    static constexpr const char* kAccessList = "system.posix_acl_access";
    const ssize_t size = fgetxattr(oldFd, kAccessList, nullptr, 0);
    if (size < 0) {
        if (errno == ENODATA || errno == ENOTSUP) {
            fremovexattr(fd, kAccessList);  // ENODATA when nothing was inherited
            return;
        }
    } else {
        OwnedText list(static_cast<char*>(std::malloc(static_cast<std::size_t>(size) + 1)));
        const ssize_t got = list == nullptr ? -1 : fgetxattr(oldFd, kAccessList, list.get(), static_cast<std::size_t>(size));
        if (got >= 0 && fsetxattr(fd, kAccessList, list.get(), static_cast<std::size_t>(got), 0) == 0) return;
    }
    // As in CopyOwnerAndMode, only a file system without Unix modes refuses this.
    const bool ownerOnly = fchmod(fd, old.st_mode & S_IRWXU) == 0;
    static_cast<void>(ownerOnly);
}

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

void DescribeError(int error, char* text, std::size_t textSize) {
    if (error == kErrorNameNotEncodable) {
        std::snprintf(text, textSize, "file name cannot be encoded");
        return;
    }
    if (error == kErrorOutputIsOpenInput) {
        std::snprintf(text, textSize,
                      "it is an input still being read, and its folder takes no temporary file");
        return;
    }
    // The GNU strerror_r returns its text; the POSIX one fills the buffer.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    char buffer[128];
    std::snprintf(text, textSize, "%s", strerror_r(error, buffer, sizeof buffer));
#else
    if (strerror_r(error, text, textSize) != 0) std::snprintf(text, textSize, "error %d", error);
#endif
}

namespace {

bool Refuse(InputError* error, InputProblem problem, int code = 0) {
    *error = {problem, code};
    return false;
}

bool RegularLength(int fd, std::uint64_t* length, InputError* error) {
    struct stat st;
    if (fstat(fd, &st) != 0) return Refuse(error, InputProblem::kSystem, errno);
    if (S_ISDIR(st.st_mode)) return Refuse(error, InputProblem::kFolder);
    if (!S_ISREG(st.st_mode)) return Refuse(error, InputProblem::kNotRegular);
    *length = static_cast<std::uint64_t>(st.st_size);
    return true;
}

}  // namespace

bool OpenInput(const wchar_t* path, std::FILE** stream, std::uint64_t* length, InputError* error) {
    int nameError = 0;
    const OwnedText narrow = NarrowName(path, &nameError);
    if (narrow == nullptr)
        return Refuse(error, nameError == ENOMEM ? InputProblem::kNoMemory : InputProblem::kSystem, nameError);
    // Non-blocking, so that a named pipe cannot hold the call in open().
    const int fd = open(narrow.get(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Refuse(error, InputProblem::kSystem, errno);
    if (!RegularLength(fd, length, error)) {
        close(fd);
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *stream = fdopen(fd, "rb");
    if (*stream == nullptr) {
        close(fd);
        return Refuse(error, InputProblem::kNoMemory);
    }
    return true;
}

bool InputLength(std::FILE* stream, std::uint64_t* length, InputError* error) {
    return RegularLength(fileno(stream), length, error);
}

bool TakeInputState(std::FILE* stream, InputState* state) {
    struct stat st {};
    if (fstat(fileno(stream), &st) != 0) return false;
    *state = InputState{{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
                        static_cast<std::uint64_t>(st.st_size),
                        {st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec}};
    return true;
}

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

namespace {

// Copies the finished temporary into the target itself, for a target that cannot be renamed
// over (a file mounted on its own).
int CopyInPlace(OutputFile* output) {
    char buffer[1 << 16];
    for (std::uint64_t offset = 0; offset < output->written;) {
        const ssize_t n = pread(output->fd, buffer, sizeof buffer, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        ssize_t done = 0;
        while (done < n) {
            const ssize_t m = pwrite(output->target, buffer + done, static_cast<std::size_t>(n - done),
                                     static_cast<off_t>(offset) + done);
            if (m < 0 && errno == EINTR) continue;
            if (m <= 0) return m < 0 ? errno : EIO;
            done += m;
        }
        offset += static_cast<std::uint64_t>(n);
    }
    if (ftruncate(output->target, static_cast<off_t>(output->written)) != 0) return errno;
    return SyncData(output->target);
}

// Gives the anonymous temporary the name name in the folder. 0 or the errno.
int LinkAnonymous(OutputFile* output, const char* name) {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", output->fd);
    if (linkat(AT_FDCWD, proc, output->folder, name, AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return errno;
    // No /proc: linking the descriptor itself needs CAP_DAC_READ_SEARCH.
    return linkat(output->fd, "", output->folder, name, AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// Puts the synced temporary in the target's place. 0 or the errno.
int PutInPlace(OutputFile* output) {
    const char* leaf = output->leaf.get();
    if (output->anonymous) {
        // A new file takes its name in one step: linking never replaces what is there.
        if (output->target < 0) {
            const int error = LinkAnonymous(output, leaf);
            if (error != EEXIST) return error;
        }
        // Otherwise a name of its own first, then the rename over the target.
        for (int attempt = 0; attempt < kMaxTempAttempts; ++attempt) {
            char name[256];
            TemporaryName(leaf, attempt, name, sizeof name);
            output->slot = RememberTemporary(output->folder, name);
            const int error = LinkAnonymous(output, name);
            if (error == 0) {
                output->tempLeaf = CopyText(name, std::strlen(name));
                if (output->tempLeaf == nullptr) {
                    unlinkat(output->folder, name, 0);
                    return ENOMEM;
                }
                break;
            }
            ForgetTemporary(output->slot);
            output->slot = -1;
            if (error != EEXIST) return error;
        }
        if (output->tempLeaf == nullptr) return EEXIST;
    }
    if (renameat(output->folder, output->tempLeaf.get(), output->folder, leaf) == 0) {
        ForgetTemporary(output->slot);
        output->slot = -1;
        output->tempLeaf.reset();
        return 0;
    }
    // A file mounted on its own cannot be renamed over, nor another user's file in a sticky
    // folder (EPERM); the file itself opened for writing, so it is written in place, as opening
    // it would be.
    if ((errno == EBUSY || errno == EXDEV || errno == EPERM) && output->target >= 0) return CopyInPlace(output);
    return errno;
}

}  // namespace

int FinishOutput(OutputFile* output) {
    const QuietSignals quiet;
    int error = 0;
    switch (output->way) {
    case OutputWay::kDirect:
        if (output->stream != nullptr && std::fflush(output->stream) != 0) error = errno != 0 ? errno : EIO;
        if (output->ownsFd && close(output->fd) != 0 && errno != EINTR) error = errno;
        output->fd = -1;
        break;
    case OutputWay::kInPlace:
        if (ftruncate(output->fd, static_cast<off_t>(output->written)) != 0) error = errno;
        if (error == 0) error = SyncData(output->fd);
        break;
    case OutputWay::kReplace:
        // Synced before the rename: on a file system that does not flush on rename, a power
        // cut would otherwise leave the target empty.
        error = SyncData(output->fd);
        // From here the file created through a dangling link is about to be the new one.
        ForgetTemporary(output->createdSlot);
        output->createdSlot = -1;
        if (error == 0) error = PutInPlace(output);
        // And the folder after it, so that the new name is on the disk too. The replace is
        // done by then and cannot be undone: a folder that cannot be synced (some file
        // systems refuse fsync on folders) leaves the name to the system's next flush, and
        // the blend has still succeeded.
        if (error == 0) {
            const bool folderSynced = fsync(output->folder) == 0;
            static_cast<void>(folderSynced);
        }
        break;
    }
    if (error != 0) RemoveLeftovers(output);
    else if (output->tempLeaf != nullptr) unlinkat(output->folder, output->tempLeaf.get(), 0);
    ReleaseOutput(output);
    return error;
}

void AbandonOutput(OutputFile* output) {
    if (output->way == OutputWay::kInPlace) {
        // What was written stays: the file was opened for writing as fopen would, and a part
        // of it is all that a failed write leaves there.
        ReleaseOutput(output);
        return;
    }
    RemoveLeftovers(output);
    ReleaseOutput(output);
}

void RemoveNamedTemporaries() {
    for (NamedTemporary& temporary : namedTemporaries)
        if (temporary.state.load() == kLive) unlinkat(temporary.folder, temporary.name, 0);
}

namespace {

void RemoveAndEnd(int signal) {
    RemoveNamedTemporaries();
    struct sigaction deflt {};
    deflt.sa_handler = SIG_DFL;
    sigemptyset(&deflt.sa_mask);
    sigaction(signal, &deflt, nullptr);
    raise(signal);
}

}  // namespace

void RemoveNamedTemporariesOnSignals() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction handler {};
        handler.sa_handler = RemoveAndEnd;
        sigemptyset(&handler.sa_mask);
        sigaction(signal, &handler, nullptr);
    }
}

}  // namespace varnelith
