// Where the reader takes a BMP file's bytes from: a file or a buffer in memory, read at any
// offset, so that the reader can go straight to bfOffBits or to any stored row.
#ifndef VARNELITH_BYTE_SOURCE_H
#define VARNELITH_BYTE_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace varnelith {

struct ByteSource {
    std::uint64_t length;  // the bytes the file holds, as its size says
    // Copies up to count bytes from offset into into and returns how many: fewer only at the
    // end of what the source really holds, or on a read error.
    std::size_t (*readAt)(const void* context, std::uint64_t offset, std::uint8_t* into,
                          std::size_t count);
    const void* context;
};

inline bool ReadExactly(const ByteSource& source, std::uint64_t offset, std::uint8_t* into,
                        std::size_t count) {
    return source.readAt(source.context, offset, into, count) == count;
}

// A buffer in memory as a source of its own length.
struct MemoryBytes {
    const std::uint8_t* data;
    std::size_t size;
};

inline std::size_t ReadMemoryAt(const void* context, std::uint64_t offset, std::uint8_t* into,
                                std::size_t count) {
    const auto* bytes = static_cast<const MemoryBytes*>(context);
    if (offset >= bytes->size) return 0;
    const std::uint64_t left = bytes->size - offset;
    const std::size_t n = left < count ? static_cast<std::size_t>(left) : count;
    std::memcpy(into, bytes->data + offset, n);
    return n;
}

inline ByteSource MemorySource(const MemoryBytes* bytes) { return {bytes->size, ReadMemoryAt, bytes}; }

}  // namespace varnelith

#endif
