// The streamed blend holds a few bands, whatever the images' sizes: the tool's peak resident
// memory blending inputs of up to 4 GiB stays within 16 MiB of what the tool needs to start.
// The inputs are sparse files (headers, then a hole of black pixels), so they cost no disk;
// the output goes to /dev/null.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "bmp_fixture.h"

namespace {

constexpr bool kSanitized = VARNELITH_SANITIZED;

// A file of the given geometry and bit depth whose pixels are a hole: all zero, and black
// under any colour table.
void WriteSparseBmp(const std::filesystem::path& path, std::int32_t width, std::int32_t height, int bits) {
    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bits) + 31) / 32 * 4;
    const std::uint32_t tableBytes = bits <= 8 ? 4u << bits : 0;
    const std::uint64_t offset = 54 + tableBytes;
    const std::uint64_t size = offset + stride * static_cast<std::uint64_t>(height);
    std::vector<std::uint8_t> head(offset, 0);
    head[0] = 'B';
    head[1] = 'M';
    fixture::SetField32(head, 2, static_cast<std::uint32_t>(size));
    fixture::SetField32(head, 10, static_cast<std::uint32_t>(offset));
    fixture::SetField32(head, 14, 40);
    fixture::SetField32(head, 18, static_cast<std::uint32_t>(width));
    fixture::SetField32(head, 22, static_cast<std::uint32_t>(height));
    fixture::SetField16(head, 26, 1);
    fixture::SetField16(head, 28, static_cast<std::uint16_t>(bits));
    fixture::WriteFile(path, head);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0) << path;
}

// The peak resident memory (KiB) of the tool run with these arguments, and its exit code.
std::pair<long, int> PeakOfTool(const std::string& arguments) {
    std::string command = "exec ";
    command.append(QUORVANTILE_PATH).append(" ");
#if defined(VARNELITH_UNDER_EMULATOR)
    // Each thread costs the emulator memory of its own, which varies from run to run by more
    // than the bound: one thread there.
    command.append("-j 1 ");
#endif
    command.append(arguments).append(" >/dev/null 2>&1");
    const pid_t child = fork();
    if (child == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(child, &status, 0, &usage) != child) return {-1, -1};
    return {usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(StreamMemory, PeakStaysWithinSixteenMebibytesOfTheStartForAnySize) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory is no measure of the blend's";
    struct Input {
        std::int32_t width, height;
        int bits;
    };
    struct Case {
        const char* name;
        Input first, second;
    };
#if defined(VARNELITH_UNDER_EMULATOR)
    // Tens of times slower under qemu: inputs just past the bound.
    const Case cases[] = {
        {"same size", {3000, 2000, 24}, {3000, 2000, 24}},
        {"second resampled", {3000, 2000, 24}, {2999, 1999, 24}},
        {"1-bit base, 8-bit resampled", {7000, 3000, 1}, {3001, 4000, 8}},
    };
#else
    // The largest 24-bit picture a BMP file holds is just under 4 GiB: 37000 x 38000 here,
    // with a small image stretched over it; the other cases are hundreds of MB.
    const Case cases[] = {
        {"4 GiB base, second resampled", {37000, 38000, 24}, {300, 200, 24}},
        {"same size", {8000, 6000, 24}, {8000, 6000, 24}},
        {"second resampled", {8000, 6000, 24}, {5999, 4499, 24}},
        {"equal widths, other heights", {8000, 6000, 24}, {8000, 3000, 24}},
        {"first resampled, taller", {3000, 12000, 24}, {4000, 3000, 24}},
        {"1-bit base, 8-bit resampled", {20000, 10000, 1}, {15001, 12000, 8}},
        {"narrow and tall", {2, 3000000, 24}, {1, 2000000, 24}},
    };
#endif
    fixture::TempDir dir;
#if defined(VARNELITH_UNDER_EMULATOR)
    // The emulator's own memory grows with the code it has translated, which a bare --version
    // never runs: the start is the tool blending two tiny images, so that only what grows with
    // the images' size is measured.
    WriteSparseBmp(dir / "tiny-a.bmp", 64, 64, 24);
    WriteSparseBmp(dir / "tiny-b.bmp", 63, 63, 24);
    std::string tiny = "'";
    tiny.append((dir / "tiny-a.bmp").string()).append("' '").append((dir / "tiny-b.bmp").string());
    tiny.append("' 0.5 /dev/null");
    const auto [start, startExit] = PeakOfTool(tiny);
#else
    const auto [start, startExit] = PeakOfTool("--version");
#endif
    ASSERT_EQ(startExit, 0);
    for (const Case& c : cases) {
        WriteSparseBmp(dir / "a.bmp", c.first.width, c.first.height, c.first.bits);
        WriteSparseBmp(dir / "b.bmp", c.second.width, c.second.height, c.second.bits);
        std::string arguments = "'";
        arguments.append((dir / "a.bmp").string()).append("' '").append((dir / "b.bmp").string());
        arguments.append("' 0.5 /dev/null");
        const auto [peak, exitCode] = PeakOfTool(arguments);
        EXPECT_EQ(exitCode, 0) << c.name;
        EXPECT_LE(peak - start, 16 * 1024) << c.name << ": " << peak << " KiB at the peak, " << start
                                           << " KiB to start";
    }
}

}  // namespace
