// The output file: complete or untouched, never a part; an existing file survives a failure.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <atomic>
#include <csignal>
#include <thread>

#include "bmp_fixture.h"
#include "model_blend.h"
#include "varnelith.h"

namespace {

using fixture::Picture;

class BlendOutput : public testing::Test {
protected:
    void SetUp() override {
        fixture::WriteFile(dir / "a.bmp", fixture::EncodeBmp(first));
        fixture::WriteFile(dir / "b.bmp", fixture::EncodeBmp(second));
    }
    std::vector<std::uint8_t> Expected() const {
        fixture::TempDir other;
        fixture::WriteFile(other / "a.bmp", fixture::EncodeBmp(first));
        fixture::WriteFile(other / "b.bmp", fixture::EncodeBmp(second));
        EXPECT_EQ(fixture::Blend(other / "a.bmp", other / "b.bmp", other / "o.bmp", "0.25").status,
                  BLEND_SUCCESS);
        return fixture::ReadFile(other / "o.bmp");
    }
    const Picture first = fixture::Random(300, 200, 51);
    const Picture second = fixture::Random(320, 150, 52);
    fixture::TempDir dir;
};

// Blends a.bmp and b.bmp into output in a child process whose files may grow to at most
// limitBytes (with SIGXFSZ ignored, so that a write fails instead); returns the status.
int BlendWithFileSizeLimit(const std::filesystem::path& dir, const std::filesystem::path& output,
                           rlim_t limitBytes) {
    const pid_t child = fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{limitBytes, limitBytes};
        setrlimit(RLIMIT_FSIZE, &limit);
        const std::wstring a = (dir / "a.bmp").wstring(), b = (dir / "b.bmp").wstring();
        const std::wstring out = output.wstring();
        const int status = BMPBlend(a.c_str(), b.c_str(), out.c_str(), L"0.25");
        std::fflush(stdout);
        _exit(status == BLEND_SUCCESS ? 0 : status);
    }
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

TEST_F(BlendOutput, AFullDiskLeavesTheExistingFileWholeAndNoTemporaryFile) {
    const std::vector<std::uint8_t> old(5000, 0x5A);
    fixture::WriteFile(dir / "out.bmp", old);
    EXPECT_EQ(BlendWithFileSizeLimit(dir.path, dir / "out.bmp", 64 * 1024), BLEND_ERR_OUTPUT);
    EXPECT_EQ(fixture::ReadFile(dir / "out.bmp"), old);
    EXPECT_EQ(fixture::OtherEntries(dir.path, {"a.bmp", "b.bmp", "out.bmp"}),
              std::vector<std::string>{});
}

TEST_F(BlendOutput, AFailedWriteOverAnInputLeavesThatInputIntact) {
    const std::vector<std::uint8_t> input = fixture::ReadFile(dir / "a.bmp");
    EXPECT_EQ(BlendWithFileSizeLimit(dir.path, dir / "a.bmp", 64 * 1024), BLEND_ERR_OUTPUT);
    EXPECT_EQ(fixture::ReadFile(dir / "a.bmp"), input);
}

TEST_F(BlendOutput, AFullDiskIsReportedWithTheSystemsReason) {
    fixture::TempDir other;
    const pid_t child = fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        const fixture::CallResult call = fixture::Blend(dir / "a.bmp", dir / "b.bmp", other / "out.bmp", "0.5");
        const bool expected = call.status == BLEND_ERR_OUTPUT &&
            call.output == fixture::FailureLines("outputfile could not be written: File too large\n");
        _exit(expected ? 0 : 1);
    }
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    EXPECT_TRUE(std::filesystem::is_empty(other.path));
}

TEST_F(BlendOutput, AnOutputNamingAnInputReplacesItWithTheBlend) {
    const std::vector<std::uint8_t> expected = Expected();
    const fixture::CallResult call = fixture::Blend(dir / "a.bmp", dir / "b.bmp", dir / "a.bmp", "0.25");
    EXPECT_EQ(call.status, BLEND_SUCCESS);
    EXPECT_EQ(fixture::ReadFile(dir / "a.bmp"), expected);
    EXPECT_EQ(fixture::OtherEntries(dir.path, {"a.bmp", "b.bmp"}), std::vector<std::string>{});
}

TEST_F(BlendOutput, AnExistingFileIsReplacedWhole) {
    fixture::WriteFile(dir / "out.bmp", std::vector<std::uint8_t>(10 * 1024 * 1024, 1));
    EXPECT_EQ(fixture::Blend(dir / "a.bmp", dir / "b.bmp", dir / "out.bmp", "0.25").status, BLEND_SUCCESS);
    EXPECT_EQ(fixture::ReadFile(dir / "out.bmp"), Expected());
}

TEST_F(BlendOutput, ThroughASymbolicLinkTheFileItPointsToIsReplaced) {
    std::filesystem::create_directory(dir / "real");
    fixture::WriteFile(dir / "real" / "target.bmp", {1, 2, 3});
    std::filesystem::create_symlink("real/target.bmp", dir / "link.bmp");
    std::filesystem::create_symlink("real/new.bmp", dir / "dangling.bmp");
    EXPECT_EQ(fixture::Blend(dir / "a.bmp", dir / "b.bmp", dir / "link.bmp", "0.25").status, BLEND_SUCCESS);
    EXPECT_EQ(fixture::Blend(dir / "a.bmp", dir / "b.bmp", dir / "dangling.bmp", "0.25").status, BLEND_SUCCESS);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.bmp"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling.bmp"));
    EXPECT_EQ(fixture::ReadFile(dir / "real" / "target.bmp"), Expected());
    EXPECT_EQ(fixture::ReadFile(dir / "real" / "new.bmp"), Expected());
    EXPECT_EQ(fixture::OtherEntries(dir / "real", {"target.bmp", "new.bmp"}), std::vector<std::string>{});
}

TEST_F(BlendOutput, DevicesAreWrittenToAndNeverReplaced) {
    const fixture::CallResult null = fixture::Blend(dir / "a.bmp", dir / "b.bmp", "/dev/null", "0.25");
    EXPECT_EQ(null.status, BLEND_SUCCESS) << null.output;
    const fixture::CallResult full = fixture::Blend(dir / "a.bmp", dir / "b.bmp", "/dev/full", "0.25");
    EXPECT_EQ(full.status, BLEND_ERR_OUTPUT);
    EXPECT_EQ(full.output, fixture::FailureLines("outputfile could not be written: No space left on device\n"));
    for (const char* device : {"/dev/null", "/dev/full"})
        EXPECT_TRUE(std::filesystem::is_character_file(device)) << device;
}

TEST_F(BlendOutput, APipeThatNobodyReadsFailsInsteadOfBlocking) {
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    const fixture::CallResult call = fixture::Blend(dir / "a.bmp", dir / "b.bmp", dir / "pipe", "0.25");
    EXPECT_EQ(call.status, BLEND_ERR_OUTPUT);
    EXPECT_EQ(call.output, fixture::FailureLines("outputfile could not be written: No such device or address\n"));
    EXPECT_TRUE(std::filesystem::is_fifo(dir / "pipe"));
}

TEST_F(BlendOutput, TheNewFileGetsTheModeThatCreatingItWouldGive) {
    for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
        const mode_t saved = umask(mask);
        const int status = fixture::Blend(dir / "a.bmp", dir / "b.bmp", dir / "out.bmp", "0.25").status;
        umask(saved);
        ASSERT_EQ(status, BLEND_SUCCESS);
        struct stat st;
        ASSERT_EQ(stat((dir / "out.bmp").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << std::oct << mask;
    }
}

TEST_F(BlendOutput, AnUnwritableFolderIsReportedAndLeftAsItWas) {
    namespace fs = std::filesystem;
    fs::create_directory(dir / "locked");
    fixture::WriteFile(dir / "locked" / "out.bmp", {9, 9});
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                        fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    // Root writes into any folder: the call then runs as nobody, who can read the inputs.
    fs::permissions(dir.path, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    const pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
        const fixture::CallResult call = fixture::Blend(dir / "a.bmp", dir / "b.bmp", dir / "locked" / "out.bmp", "0.25");
        const bool expected = call.status == BLEND_ERR_OUTPUT &&
            call.output == fixture::FailureLines("outputfile could not be written: Permission denied\n");
        _exit(expected ? 0 : 1);
    }
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    fs::permissions(dir / "locked", fs::perms::owner_all);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
    EXPECT_EQ(fixture::ReadFile(dir / "locked" / "out.bmp"), (std::vector<std::uint8_t>{9, 9}));
    EXPECT_EQ(fixture::OtherEntries(dir / "locked", {"out.bmp"}), std::vector<std::string>{});
}

// The tool killed at twenty moments of a large blend: outputfile holds the old file or the
// whole new one, never a part.
TEST(BlendInterrupted, AKilledBlendLeavesTheOldFileOrTheWholeNewOne) {
    fixture::TempDir dir;
    const Picture first = fixture::Random(3000, 2000, 53), second = fixture::Random(2500, 2100, 54);
    fixture::WriteFile(dir / "a.bmp", fixture::EncodeBmp(first));
    fixture::WriteFile(dir / "b.bmp", fixture::EncodeBmp(second));
    const std::vector<std::uint8_t> old(1000, 0x42);
    const std::string a = (dir / "a.bmp").string(), b = (dir / "b.bmp").string();
    const std::string out = (dir / "out.bmp").string();
    // exec: the shell becomes the tool (or its emulator), so that the kill reaches it.
    const std::string command = std::string("exec ") + QUORVANTILE_PATH + " '" + a + "' '" + b + "' 0.4 '" + out + "'";
    const auto run = [&](std::chrono::microseconds killAfter) {
        const pid_t child = fork();
        if (child == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (killAfter.count() > 0) {
            std::this_thread::sleep_for(killAfter);
            kill(child, SIGKILL);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return status;
    };
    // The whole new file, and how long making it takes at best.
    auto whole = std::chrono::microseconds::max();
    for (int k = 0; k < 3; ++k) {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(run(std::chrono::microseconds(0)), 0);
        whole = std::min(whole, std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now() - start));
    }
    const std::vector<std::uint8_t> expected = fixture::ReadFile(out);
    int killed = 0;
    constexpr int kPoints = 20;
    for (int k = 1; k <= kPoints; ++k) {
        fixture::WriteFile(out, old);
        const int status = run(whole * k / kPoints);
        killed += WIFSIGNALED(status);
        const std::vector<std::uint8_t> now = fixture::ReadFile(out);
        EXPECT_TRUE(now == old || now == expected)
            << "killed after " << k << "/" << kPoints << " of a run: " << now.size() << " bytes";
    }
    // Enough runs must really have been interrupted for the test to mean anything.
    EXPECT_GE(killed, 3) << "of " << kPoints << " runs, each about " << whole.count() << " us";
}

// Another process cuts, rewrites and removes an input while blends run: each call ends in a
// status, and a success always leaves a complete file.
TEST(BlendInterrupted, AnInputChangingUnderTheCallEndsInAStatus) {
    fixture::TempDir dir;
    const std::vector<std::uint8_t> whole = fixture::EncodeBmp(fixture::Random(600, 400, 55));
    fixture::WriteFile(dir / "b.bmp", fixture::EncodeBmp(fixture::Random(500, 300, 56)));
    std::atomic<bool> done{false};
    std::thread vandal([&] {
        for (int k = 0; !done; ++k) {
            const std::filesystem::path a = dir / "a.bmp";
            switch (k % 4) {
            case 0:
            case 1:
                // Whole for a while, so that some calls blend.
                fixture::WriteFile(a, whole);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                break;
            case 2: std::filesystem::resize_file(a, whole.size() / (2 + k % 5)); break;
            default: std::filesystem::remove(a); break;
            }
        }
    });
    int statuses[4] = {};
    for (int k = 0; k < 200; ++k) {
        const std::wstring a = (dir / "a.bmp").wstring(), b = (dir / "b.bmp").wstring();
        const std::wstring o = (dir / "out.bmp").wstring();
        testing::internal::CaptureStdout();
        const int status = BMPBlend(a.c_str(), b.c_str(), o.c_str(), L"0.5");
        testing::internal::GetCapturedStdout();
        if (status == BLEND_SUCCESS) {
            ++statuses[0];
            const Picture p = fixture::DecodeOutput(fixture::ReadFile(dir / "out.bmp"));
            EXPECT_EQ(p.width, 600);
        } else if (status == BLEND_ERR_IMAGE1) {
            ++statuses[1];
        } else if (status == BLEND_ERR_FORMAT1) {
            ++statuses[2];
        } else {
            ++statuses[3];
            ADD_FAILURE() << "status " << status;
        }
    }
    done = true;
    vandal.join();
    std::printf("200 calls: %d blended, %d found no file, %d found a cut file\n", statuses[0], statuses[1], statuses[2]);
}

}  // namespace
