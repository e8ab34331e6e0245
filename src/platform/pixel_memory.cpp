#include "pixel_memory.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace varnelith {

#if defined(__linux__) && defined(MADV_HUGEPAGE)

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}

std::uint8_t* AllocatePixels(std::size_t bytes) {
    if (bytes < kHugePage) return static_cast<std::uint8_t*>(std::malloc(bytes == 0 ? 1 : bytes));
    void* memory = nullptr;
    if (posix_memalign(&memory, kHugePage, bytes) != 0) return nullptr;
    // Only advice: where huge pages are off or short, the memory works the same.
    madvise(memory, bytes, MADV_HUGEPAGE);
    return static_cast<std::uint8_t*>(memory);
}

#else

std::uint8_t* AllocatePixels(std::size_t bytes) {
    return static_cast<std::uint8_t*>(std::malloc(bytes == 0 ? 1 : bytes));
}

#endif

void ReleasePixels(std::uint8_t* pixels) { std::free(pixels); }

}  // namespace varnelith
