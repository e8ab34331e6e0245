// Reading an input at any offset, beyond what a 32-bit long can reach.
#ifndef VARNELITH_READ_AT_H
#define VARNELITH_READ_AT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace varnelith {

// Copies up to count bytes from offset of the file behind stream into into; returns how many,
// fewer only at the end of the file or on a read error, whose errno goes to *error (when
// given) so that a failing disk is not taken for a file that ends early.
std::size_t ReadAt(std::FILE* stream, std::uint64_t offset, std::uint8_t* into, std::size_t count,
                   int* error = nullptr);

// Whether ReadAt may read one stream from several threads at once: where it reads by
// position (pread), leaving the stream alone, not where it seeks the stream (Windows).
#if defined(_WIN32)
constexpr bool kReadsFromAnyThread = false;
#else
constexpr bool kReadsFromAnyThread = true;
#endif

// An open input as a byte source's context: its stream, and the first read error met.
struct InputReader {
    std::FILE* stream;
    int error;
};

// ReadAt for a ByteSource whose context is an InputReader, which keeps the error.
std::size_t ReadInputAt(const void* reader, std::uint64_t offset, std::uint8_t* into, std::size_t count);

}  // namespace varnelith

#endif
