// operator new and delete on the process heap. This runtime has no exceptions: a failed plain
// new ends the process, as an uncaught std::bad_alloc would; the library's own allocations use
// the nothrow forms (or malloc) and report a failure as a status instead.
#include <windows.h>

#include <cstdlib>
#include <new>

namespace {

void* Allocate(std::size_t bytes) { return HeapAlloc(GetProcessHeap(), 0, bytes == 0 ? 1 : bytes); }

void Release(void* memory) {
    if (memory != nullptr) HeapFree(GetProcessHeap(), 0, memory);
}

void* AllocateOrAbort(std::size_t bytes) {
    void* memory = Allocate(bytes);
    if (memory == nullptr) std::abort();
    return memory;
}

}  // namespace

void* operator new(std::size_t bytes) { return AllocateOrAbort(bytes); }
void* operator new[](std::size_t bytes) { return AllocateOrAbort(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return Allocate(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return Allocate(bytes); }
void operator delete(void* memory) noexcept { Release(memory); }
void operator delete[](void* memory) noexcept { Release(memory); }
void operator delete(void* memory, std::size_t) noexcept { Release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { Release(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { Release(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { Release(memory); }
