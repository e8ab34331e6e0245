// The streaming floor of a blend: read both input files in 1 MiB chunks with read(), and
// write a file of the output's size (outputbytes, or the larger input's) in 1 MiB chunks, from
// one buffer. No pixel is computed and nothing is held beyond one chunk: what a streamed
// blend cannot beat.
//
//   stream_floor [--chunk BYTES] imagefile1 imagefile2 outputfile [outputbytes]
//
// --chunk changes the chunk from 1 MiB, to show what the chunk's size costs on a machine.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::size_t g_chunk = std::size_t{1} << 20;

// Reads the whole file a chunk at a time; its size, or -1.
long long ReadThrough(const char* path, char* chunk) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return -1;
    long long total = 0;
    for (ssize_t n; (n = read(fd, chunk, g_chunk)) != 0; total += n)
        if (n < 0) {
            close(fd);
            return -1;
        }
    close(fd);
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--chunk") == 0) {
        g_chunk = static_cast<std::size_t>(std::atoll(argv[2]));
        argc -= 2;
        argv += 2;
    }
    if ((argc != 4 && argc != 5) || g_chunk == 0) {
        std::fprintf(stderr, "usage: stream_floor [--chunk BYTES] imagefile1 imagefile2 outputfile [outputbytes]\n");
        return 64;
    }
    char* chunk = static_cast<char*>(std::malloc(g_chunk));
    if (chunk == nullptr) return 1;
    const long long a = ReadThrough(argv[1], chunk);
    const long long b = ReadThrough(argv[2], chunk);
    if (a < 0 || b < 0) return 1;
    std::memset(chunk, 0x5A, g_chunk);
    const int out = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) return 1;
    for (long long left = argc == 5 ? std::atoll(argv[4]) : a > b ? a : b; left > 0;) {
        const std::size_t n = left < static_cast<long long>(g_chunk) ? static_cast<std::size_t>(left) : g_chunk;
        const ssize_t written = write(out, chunk, n);
        if (written <= 0) return 1;
        left -= written;
    }
    std::free(chunk);
    return close(out) == 0 ? 0 : 1;
}
