// The output file: complete or untouched, never a part; an existing file survives a failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sched.h>
#include <sys/mount.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <array>
#include <atomic>
#include <cstring>
#include <csignal>
#include <fstream>
#include <functional>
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
        std::filesystem::remove(dir / "out.bmp");
        const mode_t saved = umask(mask);
        const int status = fixture::Blend(dir / "a.bmp", dir / "b.bmp", dir / "out.bmp", "0.25").status;
        umask(saved);
        ASSERT_EQ(status, BLEND_SUCCESS);
        struct stat st;
        ASSERT_EQ(stat((dir / "out.bmp").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << std::oct << mask;
    }
}

// A folder the caller cannot write takes no new file, and a file there that the caller cannot
// write either is refused: both reported, the folder left as it was.
TEST_F(BlendOutput, AnUnwritableFolderIsReportedAndLeftAsItWas) {
    namespace fs = std::filesystem;
    fs::create_directory(dir / "locked");
    fixture::WriteFile(dir / "locked" / "out.bmp", {9, 9});
    fs::permissions(dir / "locked" / "out.bmp", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                        fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    // Root writes into any folder: the call then runs as nobody, who can read the inputs.
    fs::permissions(dir.path, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    for (const char* name : {"out.bmp", "new.bmp"}) {
        const pid_t child = fork();
        if (child == 0) {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
            const fixture::CallResult call = fixture::Blend(dir / "a.bmp", dir / "b.bmp", dir / "locked" / name, "0.25");
            const bool expected = call.status == BLEND_ERR_OUTPUT &&
                call.output == fixture::FailureLines("outputfile could not be written: Permission denied\n");
            _exit(expected ? 0 : 1);
        }
        int wstatus = 0;
        waitpid(child, &wstatus, 0);
        ASSERT_TRUE(WIFEXITED(wstatus));
        EXPECT_EQ(WEXITSTATUS(wstatus), 0) << name;
    }
    fs::permissions(dir / "locked", fs::perms::owner_all);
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
        // Nor a temporary file, whatever moment the kill came at: the new file has no name until
        // it is complete. Only a kill in the instant between naming the finished file and
        // renaming it over out.bmp leaves it behind, and then it is the whole new image.
        for (const std::string& name : fixture::OtherEntries(dir.path, {"a.bmp", "b.bmp", "out.bmp"})) {
            EXPECT_TRUE(fixture::ReadFile(dir / name) == expected)
                << name << " left, killed after " << k << "/" << kPoints << " of a run";
            std::filesystem::remove(dir / name);
        }
    }
    // Enough runs must really have been interrupted for the test to mean anything.
    EXPECT_GE(killed, 3) << "of " << kPoints << " runs, each about " << whole.count() << " us";
}

// Another process cuts, rewrites and removes an input while blends run: each call ends in a
// status, and a success always leaves a complete file.
TEST(BlendInterrupted, AnInputChangingUnderTheCallEndsInItsOwnStatus) {
    // Each input in turn is rewritten, cut short and removed while calls run: every call
    // either blends the whole pictures or fails with that input's own status (2 or 3 for the
    // first, the base; 21 or 22 for the second, the narrower one, which is resampled): cut
    // short, or changed while being read.
    const Picture firstPicture = fixture::Random(600, 400, 55), secondPicture = fixture::Random(500, 300, 56);
    const Picture expected = fixture::ModelBlend(firstPicture, secondPicture, 0.5f);
    for (const bool changingFirst : {true, false}) {
        SCOPED_TRACE(changingFirst ? "the first input changes" : "the second input changes");
        fixture::TempDir dir;
        const std::vector<std::uint8_t> whole = fixture::EncodeBmp(changingFirst ? firstPicture : secondPicture);
        const std::filesystem::path changing = dir / (changingFirst ? "a.bmp" : "b.bmp");
        fixture::WriteFile(dir / "a.bmp", fixture::EncodeBmp(firstPicture));
        fixture::WriteFile(dir / "b.bmp", fixture::EncodeBmp(secondPicture));
        const int missing = changingFirst ? BLEND_ERR_IMAGE1 : BLEND_ERR_IMAGE2;
        const int cut = changingFirst ? BLEND_ERR_FORMAT1 : BLEND_ERR_FORMAT2;
        std::atomic<bool> done{false};
        std::atomic<int> calls{0};
        std::thread vandal([&] {
            for (int k = 0; !done; ++k) {
                switch (k % 4) {
                case 0: {
                    // Whole and left alone until two calls have begun and ended meanwhile, so
                    // that some blend however slowly the machine (or an emulator) runs them.
                    fixture::WriteFile(changing, whole);
                    const int from = calls;
                    while (!done && calls < from + 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    break;
                }
                case 1:
                    // Rewritten in place with the same bytes, as a sync tool does: a call that
                    // reads meanwhile may see a page half rewritten, and must not blend it.
                    fixture::WriteFile(changing, whole);
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    break;
                case 2: std::filesystem::resize_file(changing, whole.size() / (2 + k % 5)); break;
                default: std::filesystem::remove(changing); break;
                }
            }
        });
        int blended = 0, failed = 0;
        // Until both outcomes have been seen a few times, within a bound.
        // Every other call is the tool's on four threads, which read, blend and write bands of
        // their own at once: it must end in the same statuses (its exit codes).
        const std::string tool = std::string(QUORVANTILE_PATH) + " -j 4 '" + (dir / "a.bmp").string() + "' '" +
                                 (dir / "b.bmp").string() + "' 0.5 '" + (dir / "out.bmp").string() + "' 2>/dev/null";
        for (int k = 0; k < 400 && (k < 60 || blended < 3 || failed < 3); ++k, ++calls) {
            fixture::CallResult call{};
            if (k % 2 == 0) {
                call = fixture::Blend(dir / "a.bmp", dir / "b.bmp", dir / "out.bmp", "0.5");
            } else {
                const int exit = std::system(tool.c_str());
                call.status = WIFEXITED(exit) && WEXITSTATUS(exit) == 0 ? BLEND_SUCCESS
                              : WIFEXITED(exit)                         ? WEXITSTATUS(exit)
                                                                        : -1;
            }
            // EXPECT and break: the vandal must be joined before the test may end.
            if (call.status == BLEND_SUCCESS) {
                ++blended;
                const bool right = fixture::DecodeOutput(fixture::ReadFile(dir / "out.bmp")) == expected;
                EXPECT_TRUE(right) << "call " << k << (k % 2 ? " (the tool's)" : "")
                                   << " blended other pixels than the whole pictures'";
                if (!right) break;
            } else {
                ++failed;
                const bool own = call.status == missing || call.status == cut;
                EXPECT_TRUE(own) << "call " << k << (k % 2 ? " (the tool's)" : "") << ": status " << call.status;
                if (!own) break;
            }
        }
        done = true;
        vandal.join();
        EXPECT_GT(blended, 0);
        EXPECT_GT(failed, 0);
    }
}

// ---- Replacing a file as the system would let the caller write it ----

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Runs body in a child process, as nobody when asNobody; its exit code (0 for a body that
// returned true), 100 when it could not become nobody, -1 when a signal ended it.
int InChild(bool asNobody, const std::function<bool()>& body) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        if (asNobody && (setgroups(0, nullptr), setgid(kNogroup) != 0 || setuid(kNobody) != 0)) _exit(100);
        _exit(body() ? 0 : 1);
    }
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

// The folder and everything given made reachable and writable for nobody.
void OpenToEveryone(const std::filesystem::path& path) {
    std::filesystem::permissions(path, std::filesystem::perms::all, std::filesystem::perm_options::add);
}

struct stat StatOf(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Sets fs.protected_symlinks for the life of the object and restores it after.
class ProtectedSymlinks {
public:
    ProtectedSymlinks() {
        std::ifstream in("/proc/sys/fs/protected_symlinks");
        in >> saved_;
        set_ = !in.fail() && Write("1");
    }
    ~ProtectedSymlinks() {
        if (set_) Write(saved_);
    }
    bool set() const { return set_; }

private:
    static bool Write(const std::string& value) {
        std::ofstream out("/proc/sys/fs/protected_symlinks");
        out << value;
        out.close();
        return !out.fail();
    }
    std::string saved_;
    bool set_ = false;
};

// The attack of the sticky folder: another user plants out.bmp -> a private file of root's (or
// a name in root's private folder). With the kernel's protection on, root's blend is refused
// and neither file is touched.
TEST_F(BlendOutput, ALinkPlantedInAStickyFolderIsRefusedAsTheKernelRefusesIt) {
    if (geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
    const ProtectedSymlinks protection;
    if (!protection.set()) GTEST_SKIP() << "fs.protected_symlinks cannot be set here";
    namespace fs = std::filesystem;
    fs::create_directory(dir / "private");
    fs::permissions(dir / "private", fs::perms::owner_all);
    const std::vector<std::uint8_t> config = {'s', 'e', 'c', 'r', 'e', 't'};
    fixture::WriteFile(dir / "private" / "config", config);
    chmod((dir / "private" / "config").c_str(), 0600);
    fs::create_directory(dir / "shared");
    chmod((dir / "shared").c_str(), 01777);
    OpenToEveryone(dir.path);
    ASSERT_EQ(InChild(true, [&] {
                  return symlink((dir / "private" / "config").c_str(), (dir / "shared" / "out.bmp").c_str()) == 0 &&
                         symlink((dir / "private" / "new.bmp").c_str(), (dir / "shared" / "new.bmp").c_str()) == 0;
              }),
              0);
    for (const char* name : {"out.bmp", "new.bmp"}) {
        const fixture::CallResult call = fixture::Blend(dir / "a.bmp", dir / "b.bmp", dir / "shared" / name, "0.25");
        EXPECT_EQ(call.status, BLEND_ERR_OUTPUT) << name;
        EXPECT_EQ(call.output, fixture::FailureLines("outputfile could not be written: Permission denied\n")) << name;
    }
    EXPECT_EQ(fixture::ReadFile(dir / "private" / "config"), config);
    EXPECT_EQ(StatOf(dir / "private" / "config").st_mode & 07777, 0600u);
    EXPECT_EQ(fixture::OtherEntries(dir / "private", {"config"}), std::vector<std::string>{});
    EXPECT_EQ(fixture::OtherEntries(dir / "shared", {"out.bmp", "new.bmp"}), std::vector<std::string>{});
}

// The kernel follows link text of any length it takes; joining it onto the link's folder
// would pass the longest path the system takes.
TEST_F(BlendOutput, LinksWhoseTextIsLongAreFollowedAsTheKernelFollowsThem) {
    std::string dots;
    while (dots.size() < 3000) dots += "./";
    fixture::WriteFile(dir / "target.bmp", {1});
    std::filesystem::create_symlink(dots + "target.bmp", dir / "second");
    std::filesystem::create_symlink(dots + "second", dir / "first.bmp");
    const fixture::CallResult call = fixture::Blend(dir / "a.bmp", dir / "b.bmp", dir / "first.bmp", "0.25");
    EXPECT_EQ(call.status, BLEND_SUCCESS) << call.output;
    EXPECT_EQ(fixture::ReadFile(dir / "target.bmp"), Expected());
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "first.bmp"));
}

// The replaced file keeps its permission bits, and its owner and group where the caller may
// set them: root keeps nobody's file nobody's; nobody's own file keeps its mode.
TEST_F(BlendOutput, TheReplacedFileKeepsItsModeAndOwner) {
    const std::vector<std::uint8_t> expected = Expected();
    OpenToEveryone(dir.path);
    for (const bool asNobody : {false, true}) {
        if (asNobody && geteuid() != 0) continue;
        // The set-user-ID and set-group-ID bits are not carried over: the new contents are not
        // the program that someone marked to run with the file's owner's rights.
        for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0604}, mode_t{0666}, mode_t{0700},
                                  mode_t{04755}, mode_t{02755}, mode_t{06750}}) {
            const std::filesystem::path out = dir / "out.bmp";
            std::filesystem::remove(out);
            fixture::WriteFile(out, {7, 7, 7});
            // Owner first: a change of owner clears the set-ID bits.
            if (geteuid() == 0) {
                ASSERT_EQ(chown(out.c_str(), kNobody, kNogroup), 0);
            }
            ASSERT_EQ(chmod(out.c_str(), mode), 0);
            ASSERT_EQ(StatOf(out).st_mode & 07777, mode);
            const int exit = InChild(asNobody, [&] {
                return fixture::Blend(dir / "a.bmp", dir / "b.bmp", out, "0.25").status == BLEND_SUCCESS;
            });
            EXPECT_EQ(exit, 0) << std::oct << mode << (asNobody ? " as nobody" : "");
            const struct stat st = StatOf(out);
            EXPECT_EQ(st.st_mode & 07777, mode & ~mode_t{06000}) << std::oct << mode << (asNobody ? " as nobody" : "");
            if (geteuid() == 0) {
                EXPECT_EQ(st.st_uid, kNobody);
                EXPECT_EQ(st.st_gid, kNogroup);
            }
            EXPECT_EQ(fixture::ReadFile(out), expected);
        }
    }
}

// A POSIX access control list in its extended attribute's form: a header, then entries of a
// tag, the permission bits and a user or group id.
std::string AccessList(std::initializer_list<std::array<std::uint32_t, 3>> entries) {
    std::string list;
    const auto put = [&](std::uint32_t value, int bytes) {
        for (int k = 0; k < bytes; ++k) list.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
    };
    put(2, 4);  // the format's version
    for (const auto& [tag, permissions, id] : entries) {
        put(tag, 2);
        put(permissions, 2);
        put(id, 4);
    }
    return list;
}

constexpr std::uint32_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
constexpr std::uint32_t kNoId = 0xFFFFFFFF;
constexpr const char* kAccessListName = "system.posix_acl_access";

// The access list of path, or "" when it has none.
std::string AccessListOf(const std::filesystem::path& path) {
    char list[1024];
    const ssize_t n = getxattr(path.c_str(), kAccessListName, list, sizeof list);
    return n < 0 ? std::string() : std::string(list, static_cast<std::size_t>(n));
}

// A list that names users keeps them, and keeps the owning group out; a file without one does
// not take its folder's default list. (Without the list, a file whose list reads u::rw,
// u:nobody:rw, g::---, m::rw, o::--- would become mode 0660 for its whole group.)
TEST_F(BlendOutput, TheReplacedFileKeepsItsAccessControlList) {
    const std::filesystem::path out = dir / "out.bmp";
    fixture::WriteFile(out, {7, 7, 7});
    const std::string list = AccessList({{kUserObj, 6, kNoId}, {kUser, 6, kNobody}, {kGroupObj, 0, kNoId},
                                         {kMask, 6, kNoId}, {kOther, 0, kNoId}});
    if (setxattr(out.c_str(), kAccessListName, list.data(), list.size(), 0) != 0)
        GTEST_SKIP() << "this file system keeps no access control lists: " << std::strerror(errno);
    const std::string kept = AccessListOf(out);
    ASSERT_NE(kept, "");
    EXPECT_EQ(fixture::Blend(dir / "a.bmp", dir / "b.bmp", out, "0.25").status, BLEND_SUCCESS);
    EXPECT_EQ(AccessListOf(out), kept);
    EXPECT_EQ(StatOf(out).st_mode & 0777, 0660u);
    EXPECT_EQ(fixture::ReadFile(out), Expected());

    // A folder whose default list new files inherit, and a file of its own with none.
    const std::filesystem::path folder = dir / "shared";
    std::filesystem::create_directory(folder);
    const std::string defaults = AccessList({{kUserObj, 7, kNoId}, {kUser, 7, kNobody}, {kGroupObj, 5, kNoId},
                                             {kMask, 7, kNoId}, {kOther, 5, kNoId}});
    ASSERT_EQ(setxattr(folder.c_str(), "system.posix_acl_default", defaults.data(), defaults.size(), 0), 0);
    const std::filesystem::path plain = folder / "out.bmp";
    const int fd = open(plain.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fremovexattr(fd, kAccessListName), 0);
    ASSERT_EQ(fchmod(fd, 0600), 0);
    close(fd);
    EXPECT_EQ(fixture::Blend(dir / "a.bmp", dir / "b.bmp", plain, "0.25").status, BLEND_SUCCESS);
    EXPECT_EQ(AccessListOf(plain), "");
    EXPECT_EQ(StatOf(plain).st_mode & 0777, 0600u);
}

// A file its owner cannot write is refused as opening it would be; root, who may open it for
// writing, replaces it.
TEST_F(BlendOutput, AFileTheCallerCannotOpenForWritingIsRefused) {
    const std::vector<std::uint8_t> old = {4, 4, 4, 4};
    const std::filesystem::path out = dir / "readonly.bmp";
    fixture::WriteFile(out, old);
    chmod(out.c_str(), 0444);
    OpenToEveryone(dir.path);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(out.c_str(), kNobody, kNogroup), 0);
        EXPECT_EQ(InChild(true, [&] {
                      const fixture::CallResult call = fixture::Blend(dir / "a.bmp", dir / "b.bmp", out, "0.25");
                      return call.status == BLEND_ERR_OUTPUT &&
                             call.output == fixture::FailureLines("outputfile could not be written: Permission denied\n");
                  }),
                  0);
        EXPECT_EQ(fixture::ReadFile(out), old);
        EXPECT_EQ(fixture::OtherEntries(dir.path, {"a.bmp", "b.bmp", "readonly.bmp"}), std::vector<std::string>{});
        EXPECT_EQ(fixture::Blend(dir / "a.bmp", dir / "b.bmp", out, "0.25").status, BLEND_SUCCESS);
        EXPECT_EQ(fixture::ReadFile(out), Expected());
        EXPECT_EQ(StatOf(out).st_mode & 07777, 0444u);
    } else {
        const fixture::CallResult call = fixture::Blend(dir / "a.bmp", dir / "b.bmp", out, "0.25");
        EXPECT_EQ(call.status, BLEND_ERR_OUTPUT);
        EXPECT_EQ(fixture::ReadFile(out), old);
    }
}

// A writable file in a folder that takes no new file from the caller is written in place, as
// opening it would be: same file, new contents, nothing else in the folder.
TEST_F(BlendOutput, AWritableFileInALockedFolderIsWrittenInPlace) {
    // Root writes into any folder: the call then runs as nobody.
    const bool asNobody = geteuid() == 0;
    const std::vector<std::uint8_t> expected = Expected();
    std::filesystem::create_directory(dir / "locked");
    const std::filesystem::path out = dir / "locked" / "out.bmp";
    fixture::WriteFile(out, std::vector<std::uint8_t>(200000, 3));
    chmod(out.c_str(), 0666);
    chmod((dir / "locked").c_str(), 0555);
    OpenToEveryone(dir.path);
    const ino_t inode = StatOf(out).st_ino;
    EXPECT_EQ(InChild(asNobody, [&] { return fixture::Blend(dir / "a.bmp", dir / "b.bmp", out, "0.25").status == BLEND_SUCCESS; }), 0);
    chmod((dir / "locked").c_str(), 0755);
    EXPECT_EQ(fixture::ReadFile(out), expected);
    EXPECT_EQ(StatOf(out).st_ino, inode);
    EXPECT_EQ(fixture::OtherEntries(dir / "locked", {"out.bmp"}), std::vector<std::string>{});
}

// Written in place on a disk too small for the new image: the room is reserved before the first
// byte, so the disk is found full while the old file is still whole.
TEST_F(BlendOutput, AFullDiskFoundBeforeAFileWrittenInPlaceIsTouched) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    const std::vector<std::uint8_t> old(8000, 3);
    const std::filesystem::path small = dir / "small";
    std::filesystem::create_directory(small);
    OpenToEveryone(dir.path);
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        // 128 KiB in a mount namespace of the child's own; the image needs 141 KB.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", small.c_str(), "tmpfs", 0, "size=128k,mode=0777") != 0)
            _exit(77);
        const std::filesystem::path locked = small / "locked", out = locked / "out.bmp";
        std::filesystem::create_directory(locked);
        fixture::WriteFile(out, old);
        // Nobody may write the file but not make one beside it: written in place.
        if (chown(out.c_str(), kNobody, kNogroup) != 0 || chmod(locked.c_str(), 0555) != 0) _exit(78);
        if (setgroups(0, nullptr), setgid(kNogroup) != 0 || setuid(kNobody) != 0) _exit(79);
        const fixture::CallResult call = fixture::Blend(dir / "a.bmp", dir / "b.bmp", out, "0.25");
        const bool kept = fixture::ReadFile(out) == old;
        _exit(call.status == BLEND_ERR_OUTPUT && call.output.find("No space left on device") != std::string::npos
                  ? (kept ? 0 : 2)
                  : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not refused with ENOSPC; 2: the old file changed";
}

// Another user's writable file in a sticky folder (as in /tmp) cannot be renamed over by the
// caller (EPERM), though opening it for writing works: it is written in place.
TEST_F(BlendOutput, AnotherUsersWritableFileInAStickyFolderIsWrittenInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "the file must belong to another user: root makes it and runs the call as nobody";
    const std::vector<std::uint8_t> expected = Expected();
    std::filesystem::create_directory(dir / "sticky");
    const std::filesystem::path out = dir / "sticky" / "shared.bmp";
    fixture::WriteFile(out, std::vector<std::uint8_t>(200000, 3));
    chmod(out.c_str(), 0666);
    OpenToEveryone(dir.path);
    chmod((dir / "sticky").c_str(), 01777);
    const ino_t inode = StatOf(out).st_ino;
    EXPECT_EQ(InChild(true, [&] { return fixture::Blend(dir / "a.bmp", dir / "b.bmp", out, "0.25").status == BLEND_SUCCESS; }), 0);
    EXPECT_EQ(fixture::ReadFile(out), expected);
    EXPECT_EQ(StatOf(out).st_ino, inode);
    EXPECT_EQ(StatOf(out).st_uid, 0u);
    EXPECT_EQ(fixture::OtherEntries(dir / "sticky", {"shared.bmp"}), std::vector<std::string>{});
}

// A file mounted on its own (as containers mount configuration files) cannot be renamed over:
// it is written in place.
TEST_F(BlendOutput, AFileMountedOnItsOwnIsWrittenInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    const std::vector<std::uint8_t> expected = Expected();
    fixture::WriteFile(dir / "source.bmp", {5, 5});
    fixture::WriteFile(dir / "mounted.bmp", {6, 6});
    const int exit = InChild(false, [&] {
        // A mount namespace of its own, so that nothing outlives the child.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount((dir / "source.bmp").c_str(), (dir / "mounted.bmp").c_str(), nullptr, MS_BIND, nullptr) != 0)
            _exit(77);
        return fixture::Blend(dir / "a.bmp", dir / "b.bmp", dir / "mounted.bmp", "0.25").status == BLEND_SUCCESS;
    });
    if (exit == 77) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(exit, 0);
    EXPECT_EQ(fixture::ReadFile(dir / "source.bmp"), expected);
    EXPECT_EQ(fixture::OtherEntries(dir.path, {"a.bmp", "b.bmp", "source.bmp", "mounted.bmp"}), std::vector<std::string>{});
}

// Replacing gives the named file new contents; another link to the old file keeps the old
// picture, as sed -i and rsync leave it.
TEST_F(BlendOutput, AnotherHardLinkKeepsTheOldContents) {
    const std::vector<std::uint8_t> old = {8, 8, 8};
    fixture::WriteFile(dir / "out.bmp", old);
    std::filesystem::create_hard_link(dir / "out.bmp", dir / "other.bmp");
    EXPECT_EQ(fixture::Blend(dir / "a.bmp", dir / "b.bmp", dir / "out.bmp", "0.25").status, BLEND_SUCCESS);
    EXPECT_EQ(fixture::ReadFile(dir / "out.bmp"), Expected());
    EXPECT_EQ(fixture::ReadFile(dir / "other.bmp"), old);
}

// ---- Nothing the call does ends its host ----

// A pipe whose reader has gone, given by the name of its descriptor: the call returns 31
// "Broken pipe" and this process, which SIGPIPE would end, goes on.
TEST_F(BlendOutput, APipeWhoseReaderHasGoneIsAFailureNotASignal) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    const std::string name = "/dev/fd/" + std::to_string(ends[1]);
    const fixture::CallResult call = fixture::Blend(dir / "a.bmp", dir / "b.bmp", name, "0.25");
    close(ends[1]);
    EXPECT_EQ(call.status, BLEND_ERR_OUTPUT);
    EXPECT_EQ(call.output, fixture::FailureLines("outputfile could not be written: Broken pipe\n"));
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

// Blends a.bmp and b.bmp into output in this very process, with its files limited to 64 KiB
// for the length of the call (SIGXFSZ left at whatever action it has).
fixture::CallResult BlendInThisProcessUnderA64KiBFileLimit(const fixture::TempDir& dir,
                                                          const std::filesystem::path& output) {
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    const rlimit limit{64 * 1024, saved.rlim_max};
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const fixture::CallResult call = fixture::Blend(dir / "a.bmp", dir / "b.bmp", output, "0.25");
    setrlimit(RLIMIT_FSIZE, &saved);
    return call;
}

// A file size limit, with SIGXFSZ at its default action (ending the process): the call returns
// 31 "File too large" in this very process, and the old file is whole.
TEST_F(BlendOutput, AFileSizeLimitIsAFailureNotASignal) {
    const std::vector<std::uint8_t> old(3000, 0x33);
    fixture::WriteFile(dir / "out.bmp", old);
    const fixture::CallResult call = BlendInThisProcessUnderA64KiBFileLimit(dir, dir / "out.bmp");
    EXPECT_EQ(call.status, BLEND_ERR_OUTPUT);
    EXPECT_EQ(call.output, fixture::FailureLines("outputfile could not be written: File too large\n"));
    EXPECT_EQ(fixture::ReadFile(dir / "out.bmp"), old);
    EXPECT_EQ(fixture::OtherEntries(dir.path, {"a.bmp", "b.bmp", "out.bmp"}), std::vector<std::string>{});
}

// Through a dangling link the kernel creates the file it names; a failed write removes it
// again, so that nothing is left there either.
TEST_F(BlendOutput, AFailedWriteThroughADanglingLinkLeavesNoFile) {
    std::filesystem::create_directory(dir / "real");
    std::filesystem::create_symlink("real/new.bmp", dir / "dangling.bmp");
    const fixture::CallResult call = BlendInThisProcessUnderA64KiBFileLimit(dir, dir / "dangling.bmp");
    EXPECT_EQ(call.status, BLEND_ERR_OUTPUT);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling.bmp"));
    EXPECT_EQ(fixture::OtherEntries(dir / "real", {}), std::vector<std::string>{});
}

// Through a dangling link the call creates the file the link names; when it cannot go on after
// that (here no descriptor is left to open the file's folder), that empty file goes again.
TEST_F(BlendOutput, ADanglingLinkLeavesNoEmptyFileWhenTheCallCannotGoOn) {
    std::filesystem::create_symlink("new.bmp", dir / "dangling.bmp");
    const int exit = InChild(false, [&] {
        // The failure lines are not looked at here.
        if (std::freopen("/dev/null", "w", stdout) == nullptr) return false;
        // Room for the two inputs and the output, and no more: the limit just past the third
        // descriptor number that is free now.
        int limit = 0;
        for (int unused = 0; unused < 3; ++limit)
            if (fcntl(limit, F_GETFD) == -1 && errno == EBADF) ++unused;
        const rlimit few{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        if (setrlimit(RLIMIT_NOFILE, &few) != 0) return false;
        const std::wstring a = (dir / "a.bmp").wstring(), b = (dir / "b.bmp").wstring();
        const std::wstring o = (dir / "dangling.bmp").wstring();
        return BMPBlend(a.c_str(), b.c_str(), o.c_str(), L"0.25") == BLEND_ERR_OUTPUT;
    });
    EXPECT_EQ(exit, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling.bmp"));
    EXPECT_EQ(fixture::OtherEntries(dir.path, {"a.bmp", "b.bmp", "dangling.bmp"}), std::vector<std::string>{});
}

// Without /proc (a container or chroot that has none), a link as outputfile still leads to the
// file the kernel opened: its text is followed from the link's folder and checked against it.
TEST_F(BlendOutput, WithoutProcALinkAsOutputReplacesTheFileItNames) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    const std::vector<std::uint8_t> expected = Expected();
    std::filesystem::create_directory(dir / "pictures");
    fixture::WriteFile(dir / "pictures" / "old.bmp", {4, 4});
    std::filesystem::create_symlink("pictures/old.bmp", dir / "link.bmp");
    std::filesystem::create_symlink("link.bmp", dir / "link-to-link.bmp");
    std::filesystem::create_symlink(dir / "pictures" / "new.bmp", dir / "dangling.bmp");
    const int exit = InChild(false, [&] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
            _exit(77);
        std::fclose(stdout);
        return fixture::Blend(dir / "a.bmp", dir / "b.bmp", dir / "link-to-link.bmp", "0.25").status == BLEND_SUCCESS &&
               fixture::Blend(dir / "a.bmp", dir / "b.bmp", dir / "dangling.bmp", "0.25").status == BLEND_SUCCESS;
    });
    if (exit == 77) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(exit, 0);
    EXPECT_EQ(fixture::ReadFile(dir / "pictures" / "old.bmp"), expected);
    EXPECT_EQ(fixture::ReadFile(dir / "pictures" / "new.bmp"), expected);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.bmp"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling.bmp"));
    EXPECT_EQ(fixture::OtherEntries(dir / "pictures", {"old.bmp", "new.bmp"}), std::vector<std::string>{});
}

// A folder deeper than a path can spell (more than 4096 bytes from the root): the file there is
// replaced, as a program that opens it by its short name writes it, and nothing else is left.
TEST_F(BlendOutput, AFileInAFolderDeeperThanAPathCanSpellIsReplaced) {
    const std::vector<std::uint8_t> expected = Expected();
    const std::wstring a = (dir / "a.bmp").wstring(), b = (dir / "b.bmp").wstring();
    const std::string part(200, 'd');
    constexpr int kDepth = 25;
    EXPECT_EQ(InChild(false, [&] {
                  if (chdir(dir.path.c_str()) != 0) return false;
                  for (int k = 0; k < kDepth; ++k)
                      if (mkdir(part.c_str(), 0700) != 0 || chdir(part.c_str()) != 0) return false;
                  fixture::WriteFile("out.bmp", {'o', 'l', 'd'});
                  const int status = BMPBlend(a.c_str(), b.c_str(), L"out.bmp", L"0.25");
                  const bool replaced = status == BLEND_SUCCESS && fixture::ReadFile("out.bmp") == expected &&
                                        fixture::OtherEntries(".", {"out.bmp"}).empty();
                  // The tree goes from the inside: its names are too long for the fixture.
                  unlink("out.bmp");
                  for (int k = 0; k < kDepth; ++k)
                      if (chdir("..") != 0 || rmdir(part.c_str()) != 0) return false;
                  return replaced;
              }),
              0);
}

// A dangling link into a folder that is not there (an unmounted drive) fails as creating the
// file through it fails; the link is never replaced by a file of its own.
TEST_F(BlendOutput, ADanglingLinkIntoAMissingFolderFailsAndStaysALink) {
    std::filesystem::create_symlink(dir / "unmounted" / "new.bmp", dir / "dangling.bmp");
    const fixture::CallResult call = fixture::Blend(dir / "a.bmp", dir / "b.bmp", dir / "dangling.bmp", "0.25");
    EXPECT_EQ(call.status, BLEND_ERR_OUTPUT);
    EXPECT_EQ(call.output, fixture::FailureLines("outputfile could not be written: No such file or directory\n"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling.bmp"));
    EXPECT_EQ(std::filesystem::read_symlink(dir / "dangling.bmp"), dir / "unmounted" / "new.bmp");
    EXPECT_EQ(fixture::OtherEntries(dir.path, {"a.bmp", "b.bmp", "dangling.bmp"}), std::vector<std::string>{});
}

// ---- Names of open descriptors ----

// /dev/stdout on a log opened for appending adds the picture to the log, as a program writing
// its standard output would; the log's earlier contents stay.
// Whether the kernel can be asked to open a name without following its descriptor links
// (openat2, Linux 5.6): what tells a descriptor's name however it is spelled. Emulators such as
// qemu-user may lack it; there only the usual spellings are known.
bool KernelTellsDescriptorLinks() {
    open_how how{};
    how.flags = O_PATH;
    how.resolve = RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how);
    if (fd >= 0) close(static_cast<int>(fd));
    return fd >= 0;
}

bool UsualSpelling(const std::string& name) {
    return name == "/dev/stdout" || name.rfind("/dev/fd/", 0) == 0 || name.rfind("/proc/self/fd/", 0) == 0;
}

TEST_F(BlendOutput, DevStdoutOnAFileAppendsToIt) {
    // However the name is spelled: what the kernel opens decides, not the letters.
    const std::vector<std::uint8_t> expected = Expected();
    const std::filesystem::path log = dir / "log";
    const std::wstring a = (dir / "a.bmp").wstring(), b = (dir / "b.bmp").wstring();
    for (const wchar_t* name : {L"/dev/stdout", L"/dev/./stdout", L"/proc/thread-self/fd/1", L"/dev/../dev/stdout"}) {
        if (!KernelTellsDescriptorLinks() && !UsualSpelling(std::filesystem::path(name).string())) {
            std::printf("not run for %ls: no openat2 here (an older kernel, or an emulator)\n", name);
            continue;
        }
        fixture::WriteFile(log, {'e', 'a', 'r', 'l', 'i', 'e', 'r', '\n'});
        EXPECT_EQ(InChild(false, [&] {
                      const int fd = open(log.c_str(), O_WRONLY | O_APPEND);
                      if (fd < 0 || dup2(fd, 1) < 0) return false;
                      return BMPBlend(a.c_str(), b.c_str(), name, L"0.25") == BLEND_SUCCESS;
                  }),
                  0);
        std::vector<std::uint8_t> want = {'e', 'a', 'r', 'l', 'i', 'e', 'r', '\n'};
        want.insert(want.end(), expected.begin(), expected.end());
        EXPECT_EQ(fixture::ReadFile(log), want) << std::filesystem::path(name);
    }
}

// Every name of an open descriptor writes through it: at its offset, or at the end when it
// appends.
TEST_F(BlendOutput, NamesOfOpenDescriptorsAreWrittenThroughThem) {
    const std::vector<std::uint8_t> expected = Expected();
    const struct {
        const char* prefix;
        bool append;
    } cases[] = {{"/dev/fd/", false},         {"/proc/self/fd/", false},        {"/dev/fd/", true},
                 {"/proc/self/fd/", true},    {"/proc/thread-self/fd/", false}, {"/dev/./fd/", true},
                 {"/dev//fd/../fd/", false}};
    for (const auto& c : cases) {
        if (!KernelTellsDescriptorLinks() && !UsualSpelling(c.prefix)) {
            std::printf("not run for %s: no openat2 here (an older kernel, or an emulator)\n", c.prefix);
            continue;
        }
        const std::filesystem::path file = dir / "held";
        fixture::WriteFile(file, {'a', 'b', 'c', 'd'});
        const int fd = open(file.c_str(), O_WRONLY | (c.append ? O_APPEND : 0));
        ASSERT_GE(fd, 0);
        ASSERT_EQ(lseek(fd, 2, SEEK_SET), 2);
        const std::string name = c.prefix + std::to_string(fd);
        EXPECT_EQ(fixture::Blend(dir / "a.bmp", dir / "b.bmp", name, "0.25").status, BLEND_SUCCESS) << name;
        // The descriptor's offset moved on past the picture, as a write through it moves it.
        const off_t end = lseek(fd, 0, SEEK_CUR);
        close(fd);
        std::vector<std::uint8_t> want = {'a', 'b'};
        if (c.append) want = {'a', 'b', 'c', 'd'};
        want.insert(want.end(), expected.begin(), expected.end());
        EXPECT_EQ(fixture::ReadFile(file), want) << name << (c.append ? " appending" : "");
        EXPECT_EQ(end, static_cast<off_t>(want.size())) << name;
    }
    EXPECT_EQ(fixture::OtherEntries(dir.path, {"a.bmp", "b.bmp", "held"}), std::vector<std::string>{});
}

// A descriptor open on one of the inputs (as `1<>b.bmp` or `exec 5<>b.bmp` gives one) is
// written in place at its offset: the blend reads both images whole before it writes, so the
// pictures are larger than one band of rows here, and each input takes its turn.
TEST(BlendOutputOverAnInput, ADescriptorOnAnInputGetsTheWholeBlend) {
    const Picture first = fixture::Random(1000, 700, 53), second = fixture::Random(900, 650, 54);
    for (const bool overSecond : {true, false}) {
        fixture::TempDir dir;
        fixture::WriteFile(dir / "a.bmp", fixture::EncodeBmp(first));
        fixture::WriteFile(dir / "b.bmp", fixture::EncodeBmp(second));
        ASSERT_EQ(fixture::Blend(dir / "a.bmp", dir / "b.bmp", dir / "want.bmp", "0.5").status, BLEND_SUCCESS);
        const std::filesystem::path held = dir / (overSecond ? "b.bmp" : "a.bmp");
        const int fd = open(held.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        const fixture::CallResult call =
            fixture::Blend(dir / "a.bmp", dir / "b.bmp", "/dev/fd/" + std::to_string(fd), "0.5");
        close(fd);
        EXPECT_EQ(call.status, BLEND_SUCCESS) << call.output;
        // Written from offset 0 without truncating, as a write through the descriptor does:
        // the picture first, then whatever of the longer old file lies past it.
        const std::vector<std::uint8_t> want = fixture::ReadFile(dir / "want.bmp");
        std::vector<std::uint8_t> got = fixture::ReadFile(held);
        ASSERT_GE(got.size(), want.size());
        got.resize(want.size());
        EXPECT_TRUE(got == want) << (overSecond ? "over the second input" : "over the first input");
    }
}

// ---- Names that are not UTF-8 ----

// A Latin-1 name travels through wide text as U+DC80..U+DCFF and names the same bytes.
TEST_F(BlendOutput, BytesThatAreNotUtf8NameTheSameFile) {
    const std::vector<std::uint8_t> expected = Expected();
    std::filesystem::copy_file(dir / "a.bmp", dir / "caf\xe9-a.bmp");
    const std::wstring folder = dir.path.wstring() + L"/";
    const std::wstring input = folder + L"caf" + static_cast<wchar_t>(0xDCE9) + L"-a.bmp";
    const std::wstring output = folder + L"caf" + static_cast<wchar_t>(0xDCE9) + L".bmp";
    const fixture::CallResult call =
        fixture::Blend(input, (dir / "b.bmp").wstring(), output, std::wstring(L"0.25"));
    EXPECT_EQ(call.status, BLEND_SUCCESS) << call.output;
    EXPECT_EQ(fixture::ReadFile(dir / "caf\xe9.bmp"), expected);
    EXPECT_EQ(fixture::OtherEntries(dir.path, {"a.bmp", "b.bmp", "caf\xe9-a.bmp", "caf\xe9.bmp"}),
              std::vector<std::string>{});
}

// A name with a unit no file name can hold gets the status of its argument and never names a
// file with a substitute character.
TEST_F(BlendOutput, ANameThatCannotBeEncodedGetsItsStatus) {
    fixture::WriteFile(dir / "?", {1, 2});
    const std::wstring folder = dir.path.wstring() + L"/";
    const std::wstring a = (dir / "a.bmp").wstring(), b = (dir / "b.bmp").wstring();
    for (const wchar_t unit : {static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0xDC7F),
                               static_cast<wchar_t>(0xDD00), static_cast<wchar_t>(0x110000)}) {
        const std::wstring bad = folder + std::wstring(1, unit);
        const fixture::CallResult out = fixture::Blend(a, b, bad, std::wstring(L"0.25"));
        EXPECT_EQ(out.status, BLEND_ERR_OUTPUT) << std::hex << static_cast<unsigned>(unit);
        EXPECT_EQ(out.output, fixture::FailureLines("outputfile could not be written: file name cannot be encoded\n"));
        EXPECT_EQ(fixture::Blend(bad, b, folder + L"o.bmp", std::wstring(L"0.25")).status, BLEND_ERR_IMAGE1);
        EXPECT_EQ(fixture::Blend(a, bad, folder + L"o.bmp", std::wstring(L"0.25")).status, BLEND_ERR_IMAGE2);
    }
    EXPECT_EQ(fixture::ReadFile(dir / "?"), (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(fixture::OtherEntries(dir.path, {"a.bmp", "b.bmp", "?"}), std::vector<std::string>{});
}

}  // namespace
