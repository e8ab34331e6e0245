#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "files.h"
#include "temporary_name.h"
#include "text.h"

namespace varnelith {
namespace {

// Symbolic links followed before giving up, as the kernel does.
constexpr int kMaxLinks = 40;

// A new malloc'd string: the first dirLength bytes of dir, then name.
char* JoinPath(const char* dir, std::size_t dirLength, const char* name) {
    const std::size_t nameLength = std::strlen(name);
    auto* joined = static_cast<char*>(std::malloc(dirLength + nameLength + 1));
    if (joined == nullptr) return nullptr;
    std::memcpy(joined, dir, dirLength);
    std::memcpy(joined + dirLength, name, nameLength + 1);
    return joined;
}

std::size_t DirectoryLength(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? 0 : static_cast<std::size_t>(slash - path + 1);
}

// The file that writing through path would reach: path itself, or the end of its chain of
// symbolic links (which need not exist yet). Takes ownership of path; nullptr with errno set
// on failure.
char* FollowLinks(char* path) {
    for (int hops = 0;; ++hops) {
        struct stat st;
        if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        if (hops == kMaxLinks) {
            std::free(path);
            errno = ELOOP;
            return nullptr;
        }
        char target[4096];
        const ssize_t n = readlink(path, target, sizeof target - 1);
        if (n < 0) {
            std::free(path);
            return nullptr;
        }
        target[n] = '\0';
        // A relative link is relative to the folder that holds it.
        char* next = target[0] == '/' ? JoinPath("", 0, target)
                                      : JoinPath(path, DirectoryLength(path), target);
        std::free(path);
        if (next == nullptr) {
            errno = ENOMEM;
            return nullptr;
        }
        path = next;
    }
}

// Creates a new file "<folder>/.<name>.<random>.tmp" exclusively, with the mode that fopen
// gives a new file (0666 under the umask). Returns its descriptor and name, or -1 with errno.
int CreateTemporary(const char* target, char** tempPath) {
    const std::size_t dirLength = DirectoryLength(target);
    const char* name = target + dirLength;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // Different for every process, every thread (the address of this frame) and every moment.
    std::uint64_t seed = MixBits(static_cast<std::uint64_t>(now.tv_nsec) ^
                                 (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                                 (static_cast<std::uint64_t>(getpid()) << 48) ^
                                 reinterpret_cast<std::uintptr_t>(&now));
    for (int attempt = 0; attempt < kMaxTempAttempts; ++attempt) {
        seed = MixBits(seed + static_cast<std::uint64_t>(attempt) + 1);
        // The name is cut so that the temporary name stays within the usual 255-byte limit.
        char leaf[256];
        std::snprintf(leaf, sizeof leaf, ".%.200s.%016llx.tmp", name,
                      static_cast<unsigned long long>(seed));
        char* candidate = JoinPath(target, dirLength, leaf);
        if (candidate == nullptr) {
            errno = ENOMEM;
            return -1;
        }
        const int fd = open(candidate, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            *tempPath = candidate;
            return fd;
        }
        const int error = errno;
        std::free(candidate);
        if (error != EEXIST) {
            errno = error;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

// Writes all count bytes to fd; 0 or the errno of the failure.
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

struct OutputFile {
    int fd;
    char* target;    // the file that takes the new contents; nullptr when written directly
    char* tempPath;  // the temporary beside it
    std::FILE* stream;  // for BeginOutputStream: flushed at the end, left open
};

void DescribeError(int error, char* text, std::size_t textSize) {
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

OutputFile* NewOutput(int fd) {
    auto* output = static_cast<OutputFile*>(std::calloc(1, sizeof(OutputFile)));
    if (output != nullptr) output->fd = fd;
    return output;
}

void ReleaseOutput(OutputFile* output) {
    std::free(output->target);
    std::free(output->tempPath);
    std::free(output);
}

}  // namespace

bool OpenInput(const wchar_t* path, std::FILE** stream, std::uint64_t* length, InputError* error) {
    char* narrow = NarrowText(path);
    if (narrow == nullptr) return Refuse(error, InputProblem::kNoMemory);
    // Non-blocking, so that a named pipe cannot hold the call in open().
    const int fd = open(narrow, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::free(narrow);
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

int BeginOutput(const wchar_t* path, OutputFile** output) {
    char* narrow = NarrowText(path);
    if (narrow == nullptr) return ENOMEM;
    if (narrow[0] == '\0') {
        std::free(narrow);
        return ENOENT;
    }
    struct stat st;
    const bool exists = stat(narrow, &st) == 0;
    // A folder cannot be replaced by a file: say so before writing anything.
    if (exists && S_ISDIR(st.st_mode)) {
        std::free(narrow);
        return EISDIR;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a pipe (/dev/null, /dev/stdout) is written to, never replaced by a file.
        // Non-blocking open: a pipe that nobody reads fails instead of holding the call.
        const int fd = open(narrow, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        std::free(narrow);
        if (fd < 0) return errno;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        if ((*output = NewOutput(fd)) == nullptr) {
            close(fd);
            return ENOMEM;
        }
        return 0;
    }
    char* target = FollowLinks(narrow);
    if (target == nullptr) return errno;
    char* tempPath = nullptr;
    const int fd = CreateTemporary(target, &tempPath);
    if (fd < 0) {
        const int error = errno;
        std::free(target);
        return error;
    }
    if ((*output = NewOutput(fd)) == nullptr) {
        close(fd);
        unlink(tempPath);
        std::free(tempPath);
        std::free(target);
        return ENOMEM;
    }
    (*output)->target = target;
    (*output)->tempPath = tempPath;
    return 0;
}

int BeginOutputStream(std::FILE* stream, OutputFile** output) {
    if (std::fflush(stream) != 0) return errno != 0 ? errno : EIO;
    if ((*output = NewOutput(fileno(stream))) == nullptr) return ENOMEM;
    (*output)->stream = stream;
    return 0;
}

int WriteOutput(OutputFile* output, const void* bytes, std::size_t count) {
    return WriteAll(output->fd, bytes, count);
}

int FinishOutput(OutputFile* output) {
    int error = 0;
    if (output->stream == nullptr && close(output->fd) != 0) error = errno;
    if (error == 0 && output->tempPath != nullptr && rename(output->tempPath, output->target) != 0)
        error = errno;
    if (error != 0 && output->tempPath != nullptr) unlink(output->tempPath);
    ReleaseOutput(output);
    return error;
}

void AbandonOutput(OutputFile* output) {
    if (output->stream == nullptr) close(output->fd);
    if (output->tempPath != nullptr) unlink(output->tempPath);
    ReleaseOutput(output);
}

}  // namespace varnelith
