// Memory for pixel arrays. Large arrays are asked for in huge pages where the system has them:
// a 36 MB picture then costs a few dozen page faults instead of nine thousand.
#ifndef VARNELITH_PIXEL_MEMORY_H
#define VARNELITH_PIXEL_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace varnelith {

// bytes of uninitialised memory, or nullptr when memory runs out. Release with ReleasePixels,
// which also releases memory from calloc.
std::uint8_t* AllocatePixels(std::size_t bytes);
void ReleasePixels(std::uint8_t* pixels);

// A buffer from malloc or calloc, freed when its owner goes. The core asks for memory without
// throwing, so that running out is a status (41), never an exception.
struct FreeMemory {
    void operator()(void* memory) const { std::free(memory); }
};
template <class T>
using OwnedArray = std::unique_ptr<T[], FreeMemory>;

// count elements of uninitialised memory (zeroed when zeroed is true), or an empty owner when
// memory runs out.
template <class T>
OwnedArray<T> AllocateArray(std::size_t count, bool zeroed = false) {
    void* memory = zeroed ? std::calloc(count, sizeof(T)) : std::malloc(count * sizeof(T));
    return OwnedArray<T>(static_cast<T*>(memory));
}

}  // namespace varnelith

#endif
