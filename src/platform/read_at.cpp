#include "read_at.h"

#include <cerrno>

#if defined(VARNELITH_WINDOWS_CE)

#include <climits>

namespace varnelith {

// Windows CE's C runtime seeks by a long, and sets no errno.
std::size_t ReadAt(std::FILE* stream, std::uint64_t offset, std::uint8_t* into, std::size_t count, int* error) {
    if (offset > LONG_MAX || std::fseek(stream, static_cast<long>(offset), SEEK_SET) != 0) {
        if (error != nullptr) *error = EIO;
        return 0;
    }
    const std::size_t done = std::fread(into, 1, count, stream);
    if (done < count && std::ferror(stream) && error != nullptr) *error = EIO;
    return done;
}

}  // namespace varnelith

#elif defined(_WIN32)

namespace varnelith {

std::size_t ReadAt(std::FILE* stream, std::uint64_t offset, std::uint8_t* into, std::size_t count, int* error) {
    if (_fseeki64(stream, static_cast<__int64>(offset), SEEK_SET) != 0) {
        if (error != nullptr) *error = errno != 0 ? errno : EIO;
        return 0;
    }
    const std::size_t done = std::fread(into, 1, count, stream);
    if (done < count && std::ferror(stream) && error != nullptr) *error = errno != 0 ? errno : EIO;
    return done;
}

}  // namespace varnelith

#else

#include <unistd.h>

#include <cerrno>

namespace varnelith {

// pread leaves the stream's own position and buffer alone.
std::size_t ReadAt(std::FILE* stream, std::uint64_t offset, std::uint8_t* into, std::size_t count, int* error) {
    const int fd = fileno(stream);
    std::size_t done = 0;
    while (done < count) {
        // A read may stop short: if 60 of 100 bytes arrive, the next pass asks for 40 at offset +
        // 60.
        const ssize_t n = pread(fd, into + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && error != nullptr) *error = errno;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}  // namespace varnelith

#endif

namespace varnelith {

std::size_t ReadInputAt(const void* context, std::uint64_t offset, std::uint8_t* into, std::size_t count) {
    // The reader must not be a const object, since its error field is written below.
    auto* reader = static_cast<InputReader*>(const_cast<void*>(context));
    int error = 0;
    const std::size_t done = ReadAt(reader->stream, offset, into, count, &error);
    // The first error stays, whichever of the threads reading bands at once meets one.
    int none = 0;
    // The strong exchange stores only while the field is 0, and cannot fail spuriously and lose an
    // error.
    if (error != 0) __atomic_compare_exchange_n(&reader->error, &none, error, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
    return done;
}

}  // namespace varnelith
