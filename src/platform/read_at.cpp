#include "read_at.h"

#if defined(_WIN32)

namespace varnelith {

std::size_t ReadAt(std::FILE* stream, std::uint64_t offset, std::uint8_t* into, std::size_t count) {
    if (_fseeki64(stream, static_cast<__int64>(offset), SEEK_SET) != 0) return 0;
    return std::fread(into, 1, count, stream);
}

}  // namespace varnelith

#else

#include <unistd.h>

#include <cerrno>

namespace varnelith {

// pread leaves the stream's own position and buffer alone.
std::size_t ReadAt(std::FILE* stream, std::uint64_t offset, std::uint8_t* into, std::size_t count) {
    const int fd = fileno(stream);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = pread(fd, into + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}  // namespace varnelith

#endif
