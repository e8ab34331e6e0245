// The POSIX file layer's names: the text of a wide name, the descriptor that a name such as
// /dev/stdout stands for, and where the file that the kernel opened by a name is (its folder
// and its name there), found from what the kernel opened, so that its protections hold.
#include <dirent.h>
#include <fcntl.h>
#if defined(__linux__)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files_posix.h"
#include "text.h"

namespace varnelith {
namespace posix_files {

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

namespace {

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

}  // namespace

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

namespace {

// The folder for replacing files, path taken from the folder at: readable where it may be,
// so that it can be synced.
int OpenFolderAt(int at, const char* path) {
    int fd = openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) fd = openat(at, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd;
}

}  // namespace

int OpenFolder(const char* path) { return OpenFolderAt(AT_FDCWD, path); }

// Whether folder/leaf is the file st describes.
bool IsThere(int folder, const char* leaf, const struct stat& st) {
    struct stat there;
    return fstatat(folder, leaf, &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_dev == st.st_dev &&
           there.st_ino == st.st_ino;
}

namespace {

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

}  // namespace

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

}  // namespace posix_files
}  // namespace varnelith
