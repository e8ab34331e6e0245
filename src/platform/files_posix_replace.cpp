// The POSIX file layer's end of an output: the temporary synced and put in the target's place
// (a nameless one linked under a name of its own first, then renamed over the target), or
// copied into a target that cannot be renamed over; the folder synced after the rename.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files_posix.h"
#include "quiet_signals.h"
#include "temporary_name.h"

namespace varnelith {
namespace posix_files {

int SyncData(int fd) {
#if defined(__linux__)
    if (fdatasync(fd) != 0 && errno != EINVAL) return errno;
#else
    if (fsync(fd) != 0 && errno != EINVAL) return errno;
#endif
    return 0;
}

}  // namespace posix_files

using namespace posix_files;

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

}  // namespace varnelith
