// Every status of the call, the exact lines it prints, and the order in which it touches files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cwchar>

#include "bmp_fixture.h"
#include "varnelith.h"

namespace {

using fixture::FailureLines;

// Runs BMPBlend on good, damaged, missing and null arguments and checks the status it returns, the
// text it prints and the files it touches. The fixture lays out a folder of inputs, and tables of
// cases run against it. The console tests fork instead: the child redirects descriptor 1, makes
// one failing call and reports through its exit code, while the parent checks what arrived. The
// last test puts inotify watches on the files and reads their events after a call, which shows the
// order of the checks.
struct StatusCase {
    const char* name;
    std::string first, second, ratio;  // file names in the fixture's folder, or a ratio text
    int status;
    std::string lines;
};

class BlendStatus : public testing::Test {
protected:
    void SetUp() override {
        const fixture::Picture p = fixture::Random(4, 3, 41);
        fixture::WriteFile(dir / "good.bmp", fixture::EncodeBmp(p));
        fixture::WriteFile(dir / "deep.bmp", fixture::EncodeBmp(p, {.bitCount = 64}));
        fixture::WriteFile(dir / "jpeg.bmp", fixture::EncodeBmp(p, {.compression = 4}));
        // Dropping the last 5 bytes leaves the headers whole, so the reader fails in the pixel
        // data and not earlier.
        std::vector<std::uint8_t> cut = fixture::EncodeBmp(p);
        cut.resize(cut.size() - 5);
        fixture::WriteFile(dir / "cut.bmp", cut);
        fixture::WriteFile(dir / "empty.bmp", {});
        std::filesystem::create_directory(dir / "folder.bmp");
        // Nothing ever writes to this pipe, so a plain blocking open for reading would hang the
        // test. The call has to refuse it without waiting for a writer.
        mkfifo((dir / "pipe.bmp").c_str(), 0600);
    }
    fixture::TempDir dir;
};

TEST_F(BlendStatus, EachFailurePrintsItsLineTheUsageAndTheExample) {
    const std::string bad1 = "imagefile1 is not a real file, please enter a valid file\n";
    const std::string bad2 = "imagefile2 is not a real file, please enter a valid file\n";
    const std::string ratio = "Enter ratio between 0 and 1!\n";
    // Cases with two faults fix the precedence: ratio, then first input, then second. A ratio of 7
    // with both files missing gives 1, and an empty first file with a missing second gives 3, not
    // 21.
    const StatusCase cases[] = {
        {"ratio above 1", "good.bmp", "good.bmp", "1.0001", 1, FailureLines(ratio)},
        {"negative ratio", "good.bmp", "good.bmp", "-0.5", 1, FailureLines(ratio)},
        {"ratio 2", "good.bmp", "good.bmp", "2", 1, FailureLines(ratio)},
        {"infinite ratio", "good.bmp", "good.bmp", "1e999", 1, FailureLines(ratio)},
        {"NaN ratio", "good.bmp", "good.bmp", "nan", 1, FailureLines(ratio)},
        {"bad ratio and missing files", "missing.bmp", "missing.bmp", "7", 1, FailureLines(ratio)},
        {"missing first", "missing.bmp", "good.bmp", "0.5", 2, FailureLines(bad1)},
        {"both missing", "missing.bmp", "missing.bmp", "0.5", 2, FailureLines(bad1)},
        {"first a folder", "folder.bmp", "good.bmp", "0.5", 2, FailureLines(bad1)},
        {"first a named pipe", "pipe.bmp", "good.bmp", "0.5", 2, FailureLines(bad1)},
        {"empty first name", "", "good.bmp", "0.5", 2, FailureLines(bad1)},
        {"missing second", "good.bmp", "missing.bmp", "0.5", 21, FailureLines(bad2)},
        {"second a folder", "good.bmp", "folder.bmp", "0.5", 21, FailureLines(bad2)},
        {"first 64 bits per pixel", "deep.bmp", "good.bmp", "0.5", 3,
         FailureLines("imagefile1 is not a supported BMP file: 64 bits per pixel\n")},
        {"first empty", "empty.bmp", "missing.bmp", "0.5", 3,
         FailureLines("imagefile1 is not a supported BMP file: file ends inside the headers\n")},
        {"second embedded JPEG", "good.bmp", "jpeg.bmp", "0.5", 22,
         FailureLines("imagefile2 is not a supported BMP file: embedded JPEG\n")},
        {"second truncated", "good.bmp", "cut.bmp", "0.5", 22,
         FailureLines("imagefile2 is not a supported BMP file: file ends inside the pixel data\n")},
    };
    for (const StatusCase& c : cases) {
        // An empty name is passed as it is, because joining it to the folder would give the
        // folder's own path and test a different case. The ratio is widened char by char, which is
        // enough for its ASCII text.
        const fixture::CallResult call = fixture::Blend(
            c.first.empty() ? std::wstring() : (dir / c.first).wstring(), (dir / c.second).wstring(),
            (dir / "out.bmp").wstring(), std::wstring(c.ratio.begin(), c.ratio.end()));
        EXPECT_EQ(call.status, c.status) << c.name;
        EXPECT_EQ(call.output, c.lines) << c.name;
        // The cases share one output name and nothing removes it between them, so a file left by
        // any case would also fail those after it.
        EXPECT_FALSE(std::filesystem::exists(dir / "out.bmp")) << c.name;
    }
}

TEST_F(BlendStatus, AnOutputThatCannotBeWrittenIsReportedWithTheSystemsReason) {
    const struct {
        std::filesystem::path output;
        std::string reason;
    } cases[] = {
        {dir / "no-such-folder" / "out.bmp", "No such file or directory"},
        {dir / "folder.bmp", "Is a directory"},
        {dir / "good.bmp" / "out.bmp", "Not a directory"},
        {"", "No such file or directory"},
    };
    for (const auto& c : cases) {
        const fixture::CallResult call = fixture::Blend(dir / "good.bmp", dir / "good.bmp", c.output, "0.5");
        EXPECT_EQ(call.status, BLEND_ERR_OUTPUT) << c.output;
        EXPECT_EQ(call.output, FailureLines("outputfile could not be written: " + c.reason + "\n"))
            << c.output;
    }
    // The folder named as output must survive the failed call, with no partial or temporary file
    // left inside it.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.bmp"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "folder.bmp"));
}

TEST_F(BlendStatus, NullArgumentsFollowTheMessageOfTheirArgument) {
    // These strings own the characters that the table's raw pointers refer to, so they must
    // outlive the loop.
    const std::wstring good = (dir / "good.bmp").wstring(), out = (dir / "out.bmp").wstring();
    const wchar_t* g = good.c_str();
    const wchar_t* o = out.c_str();
    const struct {
        const wchar_t *first, *second, *output, *ratio;
        int status;
        std::string line;
    } cases[] = {
        {g, g, o, nullptr, 1, "Enter ratio between 0 and 1!\n"},
        {nullptr, g, o, L"0.5", 2, "imagefile1 is not a real file, please enter a valid file\n"},
        {g, nullptr, o, L"0.5", 21, "imagefile2 is not a real file, please enter a valid file\n"},
        {g, g, nullptr, L"0.5", 31, "outputfile could not be written: no file name given\n"},
        {nullptr, nullptr, nullptr, nullptr, 1, "Enter ratio between 0 and 1!\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        const int status = BMPBlend(c.first, c.second, c.output, c.ratio);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), FailureLines(c.line));
    }
}

// The writes that reach a host's standard output, one string each, when the host has printed a
// line (wide or narrow) and then calls BMPBlend with a bad ratio. Standard output is a socket of
// records, so every write arrives as a record of its own.
std::vector<std::string> WritesOfAFailedCall(bool wideHost) {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    // fork copies unflushed stdio buffers, so text still pending here could be written a second
    // time by the child.
    std::fflush(stdout);
    // The child does the redirecting, so the test runner's own descriptor 1 and stdout stay as
    // they were.
    const pid_t child = fork();
    if (child == 0) {
        dup2(ends[1], 1);
        // A fresh, unoriented stream on descriptor 1: the test's own stdout is already narrow.
        stdout = fdopen(1, "w");
        // The first output fixes the stream's orientation, and later calls cannot switch it. This
        // is the state the library has to cope with.
        if (wideHost)
            std::fwprintf(stdout, L"host\n");
        else
            std::fprintf(stdout, "host\n");
        // Flushing now makes the host's line a record of its own, ahead of whatever the call
        // writes.
        std::fflush(stdout);
        const int status = BMPBlend(L"a.bmp", L"b.bmp", L"out.bmp", L"2");
        // fwide with 0 only queries: above zero is wide, below is narrow. _exit skips the exit
        // handlers and buffers inherited from the test runner.
        _exit(status == 1 && (std::fwide(stdout, 0) > 0) == wideHost ? 0 : 1);
    }
    // While the parent held this end open, the read loop below would never see the end of the
    // stream.
    close(ends[1]);
    std::vector<std::string> writes;
    char buffer[4096];
    // Each read takes one record, and a record longer than the buffer would lose its tail.
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) writes.emplace_back(buffer, static_cast<std::size_t>(n));
    close(ends[0]);
    int status = -1;
    // Waiting comes after the reads, since a child blocked on a full socket would never exit. If
    // waitpid fails, status stays -1, which WIFEXITED does not take for a normal exit.
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status 1 and the host's orientation kept";
    return writes;
}

TEST(BlendConsole, TheThreeLinesReachNarrowAndWideHostsInOneWrite) {
    const std::vector<std::string> expected = {"host\n", FailureLines("Enter ratio between 0 and 1!\n")};
    EXPECT_EQ(WritesOfAFailedCall(false), expected);
    EXPECT_EQ(WritesOfAFailedCall(true), expected);
}

TEST(BlendConsole, TheLinesFollowTheHostsOwnOutputInItsFileAndItsOffset) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        dup2(fileno(file), 1);
        stdout = fdopen(1, "w");
        std::fprintf(stdout, "host\n");
        // The host's line has not been flushed, and a stream on a regular file is normally fully
        // buffered. The call must still place its lines after it.
        const int status = BMPBlend(L"a.bmp", L"b.bmp", L"out.bmp", L"2");
        std::fprintf(stdout, "after\n");
        std::fflush(stdout);
        // The 11 is the 5 bytes of "host\n" plus the 6 of "after\n".
        const long expected = static_cast<long>(FailureLines("Enter ratio between 0 and 1!\n").size()) + 11;
        _exit(status == 1 && std::ftell(stdout) == expected ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "ftell after the lines";
    // The child's descriptor shares its file offset with this one, so the parent starts at the end
    // of what the child wrote.
    std::rewind(file);
    char text[512] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    EXPECT_EQ(std::string(text, n), "host\n" + FailureLines("Enter ratio between 0 and 1!\n") + "after\n");
}

TEST(BlendConsole, AStandardOutputWhoseReaderHasGoneDoesNotEndTheHost) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Closed before the fork, so neither process holds a read end and any write to the pipe fails
    // at once.
    close(ends[0]);
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        // An ignored SIGPIPE is inherited across fork and would hide the problem. With the default
        // action, an unguarded write ends the child.
        signal(SIGPIPE, SIG_DFL);
        dup2(ends[1], 1);
        _exit(BMPBlend(L"a.bmp", L"b.bmp", L"out.bmp", L"2") == 1 ? 0 : 1);
    }
    close(ends[1]);
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Watches files for being opened, to show which files a call touched.
class OpenWatch {
public:
    // Non-blocking, so that Seen stops when the queue is empty instead of waiting for another
    // event.
    OpenWatch() : fd_(inotify_init1(IN_NONBLOCK)) {}
    ~OpenWatch() { close(fd_); }
    // Returns the watch descriptor that Seen reports, or -1 on failure.
    int Watch(const std::filesystem::path& path, std::uint32_t events = IN_OPEN) {
        return inotify_add_watch(fd_, path.c_str(), events);
    }
    // The watch descriptors that saw an event since the last call.
    std::vector<int> Seen() {
        std::vector<int> seen;
        // Events are read in place through a cast pointer, so the buffer needs their alignment.
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;)
            for (char* p = buffer; p < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                seen.push_back(event->wd);
                // Records vary in length: event->len counts the name bytes after the fixed part,
                // which are present for entries of a watched folder.
                p += sizeof(inotify_event) + event->len;
            }
        return seen;
    }

private:
    int fd_;
};

bool Contains(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

TEST_F(BlendStatus, FilesAreTouchedOnlyInTheirTurn) {
    // inotify gives one descriptor per file, not per name, so the second input must be a separate
    // file to be told apart from the first.
    fixture::WriteFile(dir / "second.bmp", fixture::EncodeBmp(fixture::Random(4, 3, 42)));
    // The watches start after the inputs are written, so the fixture's own opens are not counted.
    OpenWatch watch;
    const int first = watch.Watch(dir / "good.bmp");
    const int second = watch.Watch(dir / "second.bmp");
    const int folder = watch.Watch(dir.path, IN_CREATE);
    ASSERT_GE(std::min({first, second, folder}), 0);
    const auto blend = [&](const std::string& one, const std::string& ratio) {
        return fixture::Blend(dir / one, dir / "second.bmp", dir / "out.bmp", ratio).status;
    };

    // A bad ratio opens nothing and creates nothing.
    EXPECT_EQ(blend("good.bmp", "1.5"), BLEND_ERR_RATIO);
    // Seen also empties the queue, so each check covers only the call just before it.
    EXPECT_TRUE(watch.Seen().empty());
    // A first input that cannot be used keeps the second closed.
    EXPECT_EQ(blend("missing.bmp", "0.5"), BLEND_ERR_IMAGE1);
    EXPECT_FALSE(Contains(watch.Seen(), second));
    EXPECT_EQ(blend("deep.bmp", "0.5"), BLEND_ERR_FORMAT1);
    EXPECT_FALSE(Contains(watch.Seen(), second));
    // A good call opens both and creates the output.
    EXPECT_EQ(blend("good.bmp", "0.5"), BLEND_SUCCESS);
    // Kept in a variable because a second Seen would come back empty, and three checks need the
    // same events.
    const std::vector<int> seen = watch.Seen();
    EXPECT_TRUE(Contains(seen, first) && Contains(seen, second) && Contains(seen, folder));
}

}  // namespace
