// Positioning a stream at an offset beyond what a 32-bit long can hold.
#ifndef VARNELITH_SEEK_H
#define VARNELITH_SEEK_H

#include <cstdint>
#include <cstdio>

namespace varnelith {

inline bool SeekTo(std::FILE* stream, std::uint64_t offset) {
#if defined(_WIN32)
    return _fseeki64(stream, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

}  // namespace varnelith

#endif
