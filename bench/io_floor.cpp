// The I/O floor of a blend: read both input files whole, then write one file of the output's
// size (the larger input's) from an array of its own, as a blend holds its output. No pixel
// is computed; nothing a blend does can cost less.
//
//   io_floor imagefile1 imagefile2 outputfile
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The whole file in a new array (not zero-filled first), or nullptr.
char* ReadWhole(const char* path, std::size_t* size) {
    std::FILE* f = std::fopen(path, "rb");
    struct stat st;
    if (f == nullptr || fstat(fileno(f), &st) != 0) return nullptr;
    *size = static_cast<std::size_t>(st.st_size);
    char* bytes = static_cast<char*>(std::malloc(*size));
    const bool ok = bytes != nullptr && std::fread(bytes, 1, *size, f) == *size;
    std::fclose(f);
    return ok ? bytes : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: io_floor imagefile1 imagefile2 outputfile\n");
        return 64;
    }
    std::size_t sizeA = 0, sizeB = 0;
    char* a = ReadWhole(argv[1], &sizeA);
    char* b = ReadWhole(argv[2], &sizeB);
    if (a == nullptr || b == nullptr) return 1;
    const std::size_t size = sizeA > sizeB ? sizeA : sizeB;
    char* output = static_cast<char*>(std::malloc(size));
    if (output == nullptr) return 1;
    std::memcpy(output, sizeA > sizeB ? a : b, size);
    std::FILE* out = std::fopen(argv[3], "wb");
    if (out == nullptr) return 1;
    const bool ok = std::fwrite(output, 1, size, out) == size;
    const bool closed = std::fclose(out) == 0;
    std::free(a);
    std::free(b);
    std::free(output);
    return ok && closed ? 0 : 1;
}
