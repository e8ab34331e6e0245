// The whole-array floor of a blend: read both input files whole, then write one file of the
// output's size (outputbytes, or the larger input's) from an array of its own, as a blend
// that holds whole images holds its output. No pixel is computed.
//
//   io_floor [--plain] imagefile1 imagefile2 outputfile [outputbytes]
//
// The arrays come from the same allocator as the library's pixel arrays (huge pages where the
// system has them), or with --plain from malloc, as a program that does nothing special gets.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/pixel_memory.h"

namespace {

bool g_plain = false;

char* Allocate(std::size_t size) {
    return g_plain ? static_cast<char*>(std::malloc(size))
                   : reinterpret_cast<char*>(varnelith::AllocatePixels(size));
}

void Release(char* array) {
    if (g_plain)
        std::free(array);
    else
        varnelith::ReleasePixels(reinterpret_cast<std::uint8_t*>(array));
}

// The whole file in a new array (not zero-filled first), or nullptr.
char* ReadWhole(const char* path, std::size_t* size) {
    std::FILE* f = std::fopen(path, "rb");
    struct stat st;
    if (f == nullptr || fstat(fileno(f), &st) != 0) return nullptr;
    *size = static_cast<std::size_t>(st.st_size);
    char* bytes = Allocate(*size);
    const bool ok = bytes != nullptr && std::fread(bytes, 1, *size, f) == *size;
    std::fclose(f);
    return ok ? bytes : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--plain") == 0) {
        g_plain = true;
        --argc;
        ++argv;
    }
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: io_floor [--plain] imagefile1 imagefile2 outputfile [outputbytes]\n");
        return 64;
    }
    std::size_t sizeA = 0, sizeB = 0;
    char* a = ReadWhole(argv[1], &sizeA);
    char* b = ReadWhole(argv[2], &sizeB);
    if (a == nullptr || b == nullptr) return 1;
    const std::size_t largest = sizeA > sizeB ? sizeA : sizeB;
    const std::size_t size = argc == 5 ? std::strtoull(argv[4], nullptr, 10) : largest;
    char* output = Allocate(size);
    if (output == nullptr) return 1;
    // Every byte written, as a blend writes every byte of its output.
    std::memcpy(output, sizeA > sizeB ? a : b, size < largest ? size : largest);
    if (size > largest) std::memset(output + largest, 0, size - largest);
    std::FILE* out = std::fopen(argv[3], "wb");
    if (out == nullptr) return 1;
    const bool ok = std::fwrite(output, 1, size, out) == size;
    const bool closed = std::fclose(out) == 0;
    Release(a);
    Release(b);
    Release(output);
    return ok && closed ? 0 : 1;
}
