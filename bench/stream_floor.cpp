// The streaming floors of a blend: read both input files and write a file of the output's size
// (outputbytes, or the larger input's), no pixel computed and nothing held beyond a few
// chunks: what a streamed blend cannot beat. One way a run, by --method:
//
//   read             (one thread) read() both in chunks, write() the output in chunks, from
//                    one page-aligned buffer
//   sendfile         (one thread) the larger input to the output by sendfile(), the smaller
//                    to /dev/null by sendfile()
//   copy_file_range  (one thread) the larger input to the output by copy_file_range(), the
//                    smaller read() in chunks
//   mmap             (one thread) both mapped; the smaller read word by word, the output
//                    written from the larger's mapping
//   ring             (two threads) a reader reads both inputs, chunk by chunk in turn, into a
//                    ring of buffers; a writer writes the output from the larger's chunks
//   slices           (--threads N) N threads, each over its slice of the output and the same
//                    share of each input, a pread() of each and a pwrite() a chunk at a time
// The output is padded with written bytes where it is larger than the larger input.
//
//   stream_floor [--method M] [--chunk BYTES] [--misalign BYTES] [--threads N]
//                imagefile1 imagefile2 outputfile [outputbytes]
//
// --chunk is 64 KiB unless given. Buffers start on a page boundary; --misalign BYTES moves
// them that far past it, as malloc places large blocks (16 bytes past a boundary with glibc),
// to show what that costs a read.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kPage = 4096;
std::size_t g_chunk = std::size_t{64} << 10;
std::size_t g_misalign = 0;

// A buffer of bytes starting g_misalign bytes past a page boundary, never freed (each run is
// one process).
char* Buffer(std::size_t bytes) {
    const std::size_t whole = (bytes + g_misalign + kPage - 1) / kPage * kPage;
    auto* block = static_cast<char*>(std::aligned_alloc(kPage, whole));
    if (block == nullptr) std::exit(1);
    std::memset(block, 0x5A, whole);
    return block + g_misalign;
}

struct Input {
    int fd;
    long long size;
};

Input Open(const char* path) {
    const int fd = open(path, O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) std::exit(1);
    return {fd, static_cast<long long>(st.st_size)};
}

// Reads the rest of fd a chunk at a time.
void ReadThrough(int fd, char* chunk) {
    for (ssize_t n; (n = read(fd, chunk, g_chunk)) != 0;)
        if (n < 0) std::exit(1);
}

// Writes bytes of chunk (repeated) until left is 0.
void WriteFrom(int out, const char* chunk, long long left) {
    while (left > 0) {
        const std::size_t n = left < static_cast<long long>(g_chunk) ? static_cast<std::size_t>(left) : g_chunk;
        const ssize_t written = write(out, chunk, n);
        if (written <= 0) std::exit(1);
        left -= written;
    }
}

// The bytes of the output that the larger input supplies; the rest is padding.
long long FromLarger(const Input& larger, long long size) { return size < larger.size ? size : larger.size; }

void ByRead(const Input& a, const Input& b, int out, long long size) {
    char* chunk = Buffer(g_chunk);
    ReadThrough(a.fd, chunk);
    ReadThrough(b.fd, chunk);
    WriteFrom(out, chunk, size);
}

// Moves count bytes from in to out with the given call, which returns what it moved.
template <typename Move>
void MoveAll(long long count, Move move) {
    while (count > 0) {
        const ssize_t n = move(static_cast<std::size_t>(count < (1LL << 30) ? count : (1LL << 30)));
        if (n <= 0) std::exit(1);
        count -= n;
    }
}

void BySendfile(const Input& larger, const Input& smaller, int out, long long size) {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0) std::exit(1);
    MoveAll(smaller.size, [&](std::size_t n) { return sendfile(null, smaller.fd, nullptr, n); });
    const long long moved = FromLarger(larger, size);
    MoveAll(moved, [&](std::size_t n) { return sendfile(out, larger.fd, nullptr, n); });
    WriteFrom(out, Buffer(g_chunk), size - moved);
}

void ByCopyFileRange(const Input& larger, const Input& smaller, int out, long long size) {
    char* chunk = Buffer(g_chunk);
    ReadThrough(smaller.fd, chunk);
    const long long moved = FromLarger(larger, size);
    MoveAll(moved, [&](std::size_t n) { return copy_file_range(larger.fd, nullptr, out, nullptr, n, 0); });
    WriteFrom(out, chunk, size - moved);
}

const char* Map(const Input& input) {
    if (input.size == 0) return nullptr;
    void* p = mmap(nullptr, static_cast<std::size_t>(input.size), PROT_READ, MAP_PRIVATE, input.fd, 0);
    if (p == MAP_FAILED) std::exit(1);
    return static_cast<const char*>(p);
}

void ByMmap(const Input& larger, const Input& smaller, int out, long long size) {
    const char* small = Map(smaller);
    std::uint64_t sum = 0;
    for (long long k = 0; k + 8 <= smaller.size; k += 8) {
        std::uint64_t word;
        std::memcpy(&word, small + k, sizeof word);
        sum += word;
    }
    const long long moved = FromLarger(larger, size);
    const char* big = Map(larger);
    MoveAll(moved, [&, done = 0LL](std::size_t n) mutable {
        const ssize_t w = write(out, big + done, n);
        done += w > 0 ? w : 0;
        return w;
    });
    char* chunk = Buffer(g_chunk);
    chunk[0] = static_cast<char>(sum);  // the sum is used, so the reads are made
    WriteFrom(out, chunk, size - moved);
}

// A reader and a writer over a ring of chunks: the reader takes chunks of both inputs in
// turn, the writer writes the larger's and lets the others go.
void ByRing(const Input& larger, const Input& smaller, int out, long long size) {
    constexpr int kSlots = 8;
    struct Slot {
        char* bytes;
        ssize_t length;
        bool toWrite;
    };
    std::vector<Slot> ring(kSlots);
    for (Slot& s : ring) s.bytes = Buffer(g_chunk);
    std::mutex lock;
    std::condition_variable changed;
    long long filled = 0, drained = 0;  // chunks the reader gave, chunks the writer took
    bool finished = false;
    const long long moved = FromLarger(larger, size);
    std::thread reader([&] {
        long long fromLarger = 0, fromSmaller = 0;
        bool takeLarger = true;
        while (fromLarger < moved || fromSmaller < smaller.size) {
            if (takeLarger && fromLarger >= moved) takeLarger = false;
            if (!takeLarger && fromSmaller >= smaller.size) takeLarger = true;
            Slot* slot;
            {
                std::unique_lock<std::mutex> held(lock);
                changed.wait(held, [&] { return filled - drained < kSlots; });
                slot = &ring[static_cast<std::size_t>(filled % kSlots)];
            }
            const Input& from = takeLarger ? larger : smaller;
            long long& at = takeLarger ? fromLarger : fromSmaller;
            const long long limit = takeLarger ? moved : smaller.size;
            const std::size_t want = limit - at < static_cast<long long>(g_chunk) ? static_cast<std::size_t>(limit - at)
                                                                                   : g_chunk;
            slot->length = read(from.fd, slot->bytes, want);
            if (slot->length <= 0) std::exit(1);
            slot->toWrite = takeLarger;
            at += slot->length;
            takeLarger = !takeLarger;
            {
                std::lock_guard<std::mutex> held(lock);
                ++filled;
            }
            changed.notify_all();
        }
        {
            std::lock_guard<std::mutex> held(lock);
            finished = true;
        }
        changed.notify_all();
    });
    std::thread writer([&] {
        for (;;) {
            Slot* slot;
            {
                std::unique_lock<std::mutex> held(lock);
                changed.wait(held, [&] { return drained < filled || finished; });
                if (drained == filled) break;
                slot = &ring[static_cast<std::size_t>(drained % kSlots)];
            }
            if (slot->toWrite) WriteFrom(out, slot->bytes, slot->length);
            {
                std::lock_guard<std::mutex> held(lock);
                ++drained;
            }
            changed.notify_all();
        }
        WriteFrom(out, ring[0].bytes, size - moved);
    });
    reader.join();
    writer.join();
}

// Reads [from, to) of fd by pread into chunk, a chunk at a time.
void PreadRange(int fd, long long from, long long to, char* chunk) {
    for (long long at = from; at < to;) {
        const std::size_t n = to - at < static_cast<long long>(g_chunk) ? static_cast<std::size_t>(to - at) : g_chunk;
        const ssize_t got = pread(fd, chunk, n, at);
        if (got <= 0) std::exit(1);
        at += got;
    }
}

// N threads, thread t over output bytes [t size / N, (t + 1) size / N) and the same share of
// each input, a chunk of each read and a chunk written in turn.
void BySlices(const Input& larger, const Input& smaller, int out, long long size, int threads) {
    if (ftruncate(out, size) != 0) std::exit(1);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            char* chunk = Buffer(g_chunk);
            const auto share = [&](long long total, int part) { return total * part / threads; };
            long long at = share(size, t), small = share(smaller.size, t), big = share(larger.size, t);
            const long long end = share(size, t + 1), smallEnd = share(smaller.size, t + 1),
                            bigEnd = share(larger.size, t + 1);
            while (at < end || small < smallEnd) {
                const auto step = static_cast<long long>(g_chunk);
                if (big < bigEnd) {
                    PreadRange(larger.fd, big, big + step < bigEnd ? big + step : bigEnd, chunk);
                    big += step;
                }
                if (small < smallEnd) {
                    PreadRange(smaller.fd, small, small + step < smallEnd ? small + step : smallEnd, chunk);
                    small += step;
                }
                for (const long long stop = at + step < end ? at + step : end; at < stop;) {
                    const ssize_t w = pwrite(out, chunk, static_cast<std::size_t>(stop - at), at);
                    if (w <= 0) std::exit(1);
                    at += w;
                }
            }
        });
    for (std::thread& w : workers) w.join();
}

}  // namespace

int main(int argc, char** argv) {
    std::string method = "read";
    int threads = 1;
    while (argc > 2 && std::strncmp(argv[1], "--", 2) == 0) {
        const std::string option = argv[1];
        if (option == "--method")
            method = argv[2];
        else if (option == "--chunk")
            g_chunk = static_cast<std::size_t>(std::atoll(argv[2]));
        else if (option == "--misalign")
            g_misalign = static_cast<std::size_t>(std::atoll(argv[2]));
        else if (option == "--threads")
            threads = std::atoi(argv[2]);
        else
            break;
        argc -= 2;
        argv += 2;
    }
    if ((argc != 4 && argc != 5) || g_chunk == 0 || threads < 1) {
        std::fprintf(stderr,
                     "usage: stream_floor [--method read|sendfile|copy_file_range|mmap|ring|slices] [--chunk BYTES]\n"
                     "                    [--misalign BYTES] [--threads N] imagefile1 imagefile2 outputfile "
                     "[outputbytes]\n");
        return 64;
    }
    const Input a = Open(argv[1]), b = Open(argv[2]);
    const Input& larger = a.size >= b.size ? a : b;
    const Input& smaller = a.size >= b.size ? b : a;
    const long long size = argc == 5 ? std::atoll(argv[4]) : larger.size;
    const int out = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) return 1;
    if (method == "read")
        ByRead(a, b, out, size);
    else if (method == "sendfile")
        BySendfile(larger, smaller, out, size);
    else if (method == "copy_file_range")
        ByCopyFileRange(larger, smaller, out, size);
    else if (method == "mmap")
        ByMmap(larger, smaller, out, size);
    else if (method == "ring")
        ByRing(larger, smaller, out, size);
    else if (method == "slices")
        BySlices(larger, smaller, out, size, threads);
    else {
        std::fprintf(stderr, "stream_floor: no method %s\n", method.c_str());
        return 64;
    }
    return close(out) == 0 ? 0 : 1;
}
