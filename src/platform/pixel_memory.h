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

// One block of memory handed out in pieces: the buffers a blend holds for its whole length, in
// one allocation and in huge pages where the system has them, so that their first touch costs a
// few page faults instead of one for every 4 KiB.
class Arena {
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() { ReleasePixels(block_); }

    // What a piece of bytes bytes takes of the arena, alignment included.
    static constexpr std::size_t Piece(std::size_t bytes) { return (bytes + kAlign - 1) / kAlign * kAlign; }

    // Room for pieces of bytes in all (the sum of their Piece sizes); false when memory runs out.
    bool Reserve(std::size_t bytes);

    // count elements of uninitialised memory from what is left, or nullptr when less is left.
    template <class T>
    T* Take(std::size_t count) {
        const std::size_t bytes = Piece(count * sizeof(T));
        if (block_ == nullptr || bytes > size_ - used_) return nullptr;
        T* piece = reinterpret_cast<T*>(block_ + used_);
        used_ += bytes;
        return piece;
    }

private:
    static constexpr std::size_t kAlign = 64;
    std::uint8_t* block_ = nullptr;
    std::size_t size_ = 0, used_ = 0;
};

}  // namespace varnelith

#endif
