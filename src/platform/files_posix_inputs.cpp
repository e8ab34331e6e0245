// The POSIX file layer's inputs: opened without blocking on a named pipe, refused unless
// regular files, and their state (file, size, times) for telling a change while they are
// read; and the words for an error value.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files_posix.h"

namespace varnelith {

using posix_files::NarrowName;
using posix_files::OwnedText;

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

}  // namespace varnelith
