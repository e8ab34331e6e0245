// Memory for pixel arrays. Large arrays are asked for in huge pages where the system has them:
// a 36 MB picture then costs a few dozen page faults instead of nine thousand.
#ifndef VARNELITH_PIXEL_MEMORY_H
#define VARNELITH_PIXEL_MEMORY_H

#include <cstddef>
#include <cstdint>

namespace varnelith {

// bytes of uninitialised memory, or nullptr when memory runs out. Release with ReleasePixels,
// which also releases memory from calloc.
std::uint8_t* AllocatePixels(std::size_t bytes);
void ReleasePixels(std::uint8_t* pixels);

}  // namespace varnelith

#endif
