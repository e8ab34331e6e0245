// The random part of a temporary file's name, shared by the POSIX and Windows file layers.
#ifndef VARNELITH_TEMPORARY_NAME_H
#define VARNELITH_TEMPORARY_NAME_H

#include <cstdint>

namespace varnelith {

// Scrambles the bits of a seed, for the random part of a temporary file's name.
inline std::uint64_t MixBits(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Exclusive-create attempts for a temporary name before giving up.
constexpr int kMaxTempAttempts = 100;

}  // namespace varnelith

#endif
