// The faults that a single dropped check would let through: an output that outgrows the file
// size limit at its last bytes, a colour table longer than the depth allows, a loop of links as
// outputfile, a picture too large for the address space, and an input pipe that nobody writes.
// Each call that needs a limit runs in a child process, so that the limit binds it alone.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <string>

#include "bmp_fixture.h"
#include "read_fixture.h"
#include "varnelith.h"

namespace {

using fixture::CallResult;
using fixture::FailureLines;

// BMPBlend in a child process: limit() runs there first, and what the call prints comes back
// through a pipe (a file would be held to the child's size limit too). The status is the
// call's, or -1 when the child did not exit normally.
CallResult BlendInChild(const std::filesystem::path& a, const std::filesystem::path& b,
                        const std::filesystem::path& out, const std::function<void()>& limit) {
    int fds[2];
    if (pipe(fds) != 0) return {-1, "no pipe"};
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        limit();
        const int status = BMPBlend(a.wstring().c_str(), b.wstring().c_str(), out.wstring().c_str(), L"0.5");
        std::fflush(stdout);
        _exit(status == BLEND_SUCCESS ? 0 : status);
    }
    close(fds[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    if (!WIFEXITED(wstatus)) return {-1, output};
    return {WEXITSTATUS(wstatus) == 0 ? BLEND_SUCCESS : WEXITSTATUS(wstatus), output};
}

void LimitFileSize(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
}

// The output of two 2 x 2 pictures is 54 + 2 x 8 = 70 bytes. Under a limit anywhere below
// that, some write of the output fails (at 64 bytes, the last write of the pixels, after the
// headers went through); the old file must stay as it was and the reason must be the system's.
TEST(OutputFaults, ATinyOutputOverTheFileSizeLimitKeepsTheOldFile) {
    fixture::TempDir dir;
    fixture::WriteFile(dir / "a.bmp", fixture::EncodeBmp(fixture::Random(2, 2, 1)));
    fixture::WriteFile(dir / "b.bmp", fixture::EncodeBmp(fixture::Random(2, 2, 2)));
    const std::vector<std::uint8_t> old(240, 0x5A);
    for (rlim_t limit : {0, 1, 53, 54, 55, 64, 69}) {
        fixture::WriteFile(dir / "out.bmp", old);
        const CallResult call = BlendInChild(dir / "a.bmp", dir / "b.bmp", dir / "out.bmp",
                                             [limit] { LimitFileSize(limit); });
        EXPECT_EQ(call.status, BLEND_ERR_OUTPUT) << "limit " << limit;
        EXPECT_EQ(call.output, FailureLines("outputfile could not be written: File too large\n")) << limit;
        EXPECT_EQ(fixture::ReadFile(dir / "out.bmp"), old) << "limit " << limit;
        EXPECT_EQ(fixture::OtherEntries(dir.path, {"a.bmp", "b.bmp", "out.bmp"}), std::vector<std::string>{})
            << "limit " << limit;
    }
    // At exactly its size the output fits: the limit, not something else, made the failures.
    const CallResult fits = BlendInChild(dir / "a.bmp", dir / "b.bmp", dir / "out.bmp", [] { LimitFileSize(70); });
    EXPECT_EQ(fits.status, BLEND_SUCCESS) << fits.output;
    EXPECT_EQ(fixture::ReadFile(dir / "out.bmp").size(), 70u);
}

TEST(OutputFaults, ALoopOfLinksAsOutputfileIsRefusedWithTheSystemsReason) {
    fixture::TempDir dir;
    fixture::WriteFile(dir / "a.bmp", fixture::EncodeBmp(fixture::Random(3, 2, 3)));
    std::filesystem::create_symlink("pong.bmp", dir / "ping.bmp");
    std::filesystem::create_symlink("ping.bmp", dir / "pong.bmp");
    std::filesystem::create_symlink("self.bmp", dir / "self.bmp");
    for (const char* name : {"ping.bmp", "self.bmp"}) {
        const CallResult call = fixture::Blend(dir / "a.bmp", dir / "a.bmp", dir / name, "0.5");
        EXPECT_EQ(call.status, BLEND_ERR_OUTPUT) << name;
        EXPECT_EQ(call.output, FailureLines("outputfile could not be written: Too many levels of symbolic links\n"))
            << name;
    }
    EXPECT_EQ(std::filesystem::read_symlink(dir / "ping.bmp"), "pong.bmp");
    EXPECT_EQ(std::filesystem::read_symlink(dir / "pong.bmp"), "ping.bmp");
    EXPECT_EQ(fixture::OtherEntries(dir.path, {"a.bmp", "ping.bmp", "pong.bmp", "self.bmp"}),
              std::vector<std::string>{});
}

// A named pipe that nobody opens for writing would hold a blocking open() for ever; the call
// must refuse it at once. CTest's timeout fails this test if the call hangs.
TEST(InputFaults, APipeThatNobodyWritesIsRefusedAtOnce) {
    fixture::TempDir dir;
    fixture::WriteFile(dir / "a.bmp", fixture::EncodeBmp(fixture::Random(3, 2, 4)));
    ASSERT_EQ(mkfifo((dir / "pipe.bmp").c_str(), 0600), 0);
    const CallResult first = fixture::Blend(dir / "pipe.bmp", dir / "a.bmp", dir / "out.bmp", "0.5");
    EXPECT_EQ(first.status, BLEND_ERR_IMAGE1);
    EXPECT_EQ(first.output, FailureLines("imagefile1 is not a real file, please enter a valid file\n"));
    const CallResult second = fixture::Blend(dir / "a.bmp", dir / "pipe.bmp", dir / "out.bmp", "0.5");
    EXPECT_EQ(second.status, BLEND_ERR_IMAGE2);
    EXPECT_EQ(second.output, FailureLines("imagefile2 is not a real file, please enter a valid file\n"));
    EXPECT_FALSE(std::filesystem::exists(dir / "out.bmp"));
}

#if !VARNELITH_SANITIZED
// Virtual memory the process has mapped now, in bytes, from /proc/self/status.
std::uint64_t MappedBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    return 0;
}

// Runs BlendInChild with the address space limited to what is mapped plus headroom bytes;
// kUnbound where the limit does not bind the child (qemu-user may not pass it on to the
// program it runs: a mapping of 512 MiB tells).
constexpr int kUnbound = 100;
CallResult BlendWithin(rlim_t headroom, const std::filesystem::path& first, const std::filesystem::path& second,
                       const std::filesystem::path& out) {
    return BlendInChild(first, second, out, [headroom] {
        const rlim_t bytes = MappedBytes() + headroom;
        const rlimit as{bytes, bytes};
        setrlimit(RLIMIT_AS, &as);
        const std::size_t probe = std::size_t{512} << 20;
        if (mmap(nullptr, probe, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0) !=
            MAP_FAILED)
            _exit(kUnbound);
    });
}
#endif

// An RLE file of 2 MB may declare a 16384 x 16384 picture (the most the reader allows, 2^28
// pixels, and about what its stream could draw): 768 MiB decoded. Blended under a top-down
// base, which needs its rows from the top down against the stream's order, each band is
// decoded from the checkpoint below it, so 256 MiB of address space is plenty, with either
// input first.
TEST(MemoryFaults, AHugeRleImageUnderATopDownBaseBlendsWithoutDecodingItWhole) {
#if VARNELITH_SANITIZED
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of shadow memory: no address-space limit can bind";
#else
    fixture::TempDir dir;
    fixture::WriteFile(dir / "huge.bmp",
                       fixture::EncodeRaw({.width = 16384, .height = 16384, .bitCount = 8, .compression = 1,
                                           .clrUsed = 2, .afterHeader = {0, 0, 0, 0, 255, 255, 255, 0},
                                           .pixels = [] {  // ends of line, then the end of bitmap
                                               std::vector<std::uint8_t> stream(std::size_t{2} << 20, 0);
                                               stream.back() = 1;
                                               return stream;
                                           }()}));
    // Wider, so that it is the base, and top-down.
    fixture::WriteFile(dir / "small.bmp", fixture::EncodeBmp(fixture::Random(16385, 1, 5), {.topDown = true}));
    for (const auto& [first, second] : {std::pair{"huge.bmp", "small.bmp"}, std::pair{"small.bmp", "huge.bmp"}}) {
        const CallResult call = BlendWithin(rlim_t{256} << 20, dir / first, dir / second, dir / "out.bmp");
        if (call.status == kUnbound) GTEST_SKIP() << "an address-space limit does not bind here";
        EXPECT_EQ(call.status, BLEND_SUCCESS) << first << " first";
        EXPECT_EQ(std::filesystem::file_size(dir / "out.bmp"), 54u + 16385u * 3u + 1u) << first << " first";
        std::filesystem::remove(dir / "out.bmp");
    }
#endif
}

// Where the band buffers themselves do not fit (two 8192-pixel-wide images need a few MiB of
// them, and 2 MiB of address space is left), each position fails with the memory status and
// its line, and writes nothing.
TEST(MemoryFaults, BandBuffersBeyondTheAddressSpaceEndInStatus41) {
#if VARNELITH_SANITIZED
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of shadow memory: no address-space limit can bind";
#else
    fixture::TempDir dir;
    fixture::WriteFile(dir / "wide.bmp", fixture::EncodeBmp(fixture::Random(8192, 64, 7)));
    fixture::WriteFile(dir / "narrow.bmp", fixture::EncodeBmp(fixture::Random(8191, 64, 8), {.topDown = true}));
    for (const auto& [first, second] : {std::pair{"wide.bmp", "narrow.bmp"}, std::pair{"narrow.bmp", "wide.bmp"}}) {
        const CallResult call = BlendWithin(rlim_t{2} << 20, dir / first, dir / second, dir / "out.bmp");
        if (call.status == kUnbound) GTEST_SKIP() << "an address-space limit does not bind here";
        EXPECT_EQ(call.status, BLEND_ERR_MEMORY) << first << " first";
        EXPECT_EQ(call.output, FailureLines("not enough memory to blend these images\n")) << first << " first";
        EXPECT_FALSE(std::filesystem::exists(dir / "out.bmp"));
    }
#endif
}

// An 8-bit file that declares 300 colours and holds all 300 entries (1,286 bytes): only the
// first 256 can be indexed, and only they are read; the pixels show their colours.
TEST(ReadFaults, MoreColoursThanTheDepthHoldsReadsTheFirst256) {
    std::vector<std::uint8_t> table;
    for (unsigned k = 0; k < 300; ++k)
        table.insert(table.end(), {static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k * 7),
                                   static_cast<std::uint8_t>(255 - k), 0});
    // 8 x 4 indices, each row 8 bytes: the first and the last colour, and some between.
    const std::vector<std::vector<unsigned>> rows = {
        {0, 255, 1, 254, 128, 127, 2, 3}, {255, 255, 0, 0, 17, 200, 99, 100},
        {10, 20, 30, 40, 50, 60, 70, 80}, {250, 251, 252, 253, 254, 255, 0, 1}};
    const std::vector<std::uint8_t> file = fixture::EncodeRaw(
        {.width = 8, .height = 4, .bitCount = 8, .clrUsed = 300, .afterHeader = table,
         .pixels = fixture::PackIndices(rows, 8)});
    ASSERT_EQ(file.size(), 1286u);
    const fixture::ReadOutcome out = fixture::Read(file);
    ASSERT_EQ(out.result, varnelith::ReadResult::kOk) << out.reason;
    fixture::Picture expected = fixture::Filled(8, 4, 0);
    for (std::int32_t y = 0; y < 4; ++y)
        for (std::int32_t x = 0; x < 8; ++x)
            for (int c = 0; c < 3; ++c) expected.At(x, y, c) = table[rows[y][x] * 4 + c];
    EXPECT_EQ(out.picture, expected);
}

}  // namespace
