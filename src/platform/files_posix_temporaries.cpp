// The POSIX file layer's temporaries: the new file made beside the target (nameless with
// O_TMPFILE where the file system has it, else under a new name), and the old file's owner,
// mode and access control list carried onto it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files_posix.h"
#include "temporary_name.h"

namespace varnelith {
namespace posix_files {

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

}  // namespace posix_files
}  // namespace varnelith
