#include "pixel_memory.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace varnelith {

#if defined(__linux__) && defined(MADV_HUGEPAGE)

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// From this size on, an arena takes whole huge pages: rounding up to 2 MiB costs less than the
// page faults of its 4 KiB pages.
constexpr std::size_t kHugeArena = std::size_t{256} << 10;
}

bool Arena::Reserve(std::size_t bytes) {
    ReleasePixels(block_);
    used_ = 0;
    size_ = bytes >= kHugeArena ? (bytes + kHugePage - 1) / kHugePage * kHugePage : bytes;
    void* memory = nullptr;
    if (size_ >= kHugePage) {
        if (posix_memalign(&memory, kHugePage, size_) != 0) memory = nullptr;
        // Only advice: where huge pages are off or short, the memory works the same.
        if (memory != nullptr) madvise(memory, size_, MADV_HUGEPAGE);
    } else {
        memory = std::malloc(size_ == 0 ? 1 : size_);
    }
    block_ = static_cast<std::uint8_t*>(memory);
    if (block_ == nullptr) size_ = 0;
    return block_ != nullptr;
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

bool Arena::Reserve(std::size_t bytes) {
    ReleasePixels(block_);
    used_ = 0;
    block_ = AllocatePixels(bytes);
    size_ = block_ != nullptr ? bytes : 0;
    return block_ != nullptr;
}

#endif

void ReleasePixels(std::uint8_t* pixels) { std::free(pixels); }

}  // namespace varnelith
