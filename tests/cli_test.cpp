// quorvantile, the command-line tool: its arguments, what it prints where, and its exit codes.
// Each run captures standard output and standard error apart, so that a test sees that
// nothing but the image or the help ever reaches standard output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bmp_fixture.h"
#include "model_blend.h"

namespace {

// Whether the tool was built with PNG, JPEG and WebP (libspng, libjpeg-turbo and libwebp).
constexpr bool kPictureForms = VARNELITH_TOOL_PICTURE_FORMS;

namespace fs = std::filesystem;

// How the tool's standard input and output are connected.
enum class Connection { kNone, kFile, kPipe, kTerminal, kClosed };

class ToolCall {
public:
    explicit ToolCall(std::vector<std::string> words) : arguments(std::move(words)) {}
    ToolCall& In(const fs::path& workingFolder) { folder = workingFolder; return *this; }
    // kFile: data is the file's path; kPipe: the bytes fed.
    ToolCall& From(Connection connection, std::string data = "") {
        input = connection;
        inputData = std::move(data);
        return *this;
    }
    ToolCall& ToTerminal() { outputToTerminal = true; return *this; }
    ToolCall& WithoutStandardOutput() { outputClosed = true; return *this; }
    ToolCall& Set(std::string name, std::string value) {
        environment.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    ToolCall& Limit(rlim_t bytes) { addressSpace = bytes; return *this; }
    ToolCall& LimitFiles(rlim_t bytes) { fileSize = bytes; return *this; }
    // Run as root runs without its power over file permissions, so that they apply.
    ToolCall& BoundByPermissions() { withoutOverride = true; return *this; }

    std::vector<std::string> arguments;
    Connection input = Connection::kNone;  // kNone: /dev/null
    std::string inputData;
    bool outputToTerminal = false;  // standard output a terminal instead of a pipe
    bool outputClosed = false;      // started with descriptor 1 closed
    std::vector<std::pair<std::string, std::string>> environment;
    fs::path folder;                // the working folder, when not empty
    rlim_t addressSpace = RLIM_INFINITY;
    rlim_t fileSize = RLIM_INFINITY;
    bool withoutOverride = false;
};

// The exit code of a child that could not give up its capabilities.
constexpr int kCannotDropCapabilities = 125;

struct ToolRun {
    int exitCode;
    std::string out;  // standard output
    std::string err;  // standard error
};

std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// Runs the tool (under the emulator of a cross-built suite) with exactly these argument bytes.
ToolRun Quorvantile(const ToolCall& call) {
    signal(SIGPIPE, SIG_IGN);  // a tool that stops early closes the pipe being fed
    std::vector<std::string> words;
    std::istringstream command(QUORVANTILE_PATH);
    for (std::string word; command >> word;) words.push_back(word);
    words.insert(words.end(), call.arguments.begin(), call.arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    int outPipe[2], inPipe[2] = {-1, -1}, terminal = -1, terminalSide = -1;
    // Every descriptor closes in the child but the three it is given: a pipe's write end left
    // open there would never let it see the end of its input.
    EXPECT_EQ(pipe2(outPipe, O_CLOEXEC), 0);
    if (call.input == Connection::kPipe) {
        EXPECT_EQ(pipe2(inPipe, O_CLOEXEC), 0);
    }
    if (call.input == Connection::kTerminal || call.outputToTerminal) {
        EXPECT_EQ(openpty(&terminal, &terminalSide, nullptr, nullptr, nullptr), 0);
        fcntl(terminal, F_SETFD, FD_CLOEXEC);
        fcntl(terminalSide, F_SETFD, FD_CLOEXEC);
    }
    std::FILE* errFile = std::tmpfile();
    fcntl(fileno(errFile), F_SETFD, FD_CLOEXEC);
    const int inFile = open(call.input == Connection::kFile ? call.inputData.c_str() : "/dev/null", O_RDONLY | O_CLOEXEC);

    const pid_t child = fork();
    if (child == 0) {
        dup2(call.input == Connection::kPipe       ? inPipe[0]
             : call.input == Connection::kTerminal ? terminalSide
                                                   : inFile,
             0);
        dup2(call.outputToTerminal ? terminalSide : outPipe[1], 1);
        dup2(fileno(errFile), 2);
        if (call.input == Connection::kClosed) close(0);
        if (call.outputClosed) close(1);
        for (const auto& [name, value] : call.environment) setenv(name.c_str(), value.c_str(), 1);
        const struct rlimit limit = {call.addressSpace, call.addressSpace};
        setrlimit(RLIMIT_AS, &limit);
        const struct rlimit files = {call.fileSize, call.fileSize};
        setrlimit(RLIMIT_FSIZE, &files);
        // Out of the bounding set, the capabilities are not regained by executing the tool.
        if (call.withoutOverride && geteuid() == 0 &&
            (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
             prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0))
            _exit(kCannotDropCapabilities);
        if (!call.folder.empty() && chdir(call.folder.c_str()) != 0) _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(inFile);
    if (terminalSide >= 0) close(terminalSide);
    std::thread feeder;
    if (call.input == Connection::kPipe) {
        close(inPipe[0]);
        feeder = std::thread([&] {
            for (std::size_t done = 0; done < call.inputData.size();) {
                const ssize_t n = write(inPipe[1], call.inputData.data() + done, call.inputData.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            close(inPipe[1]);
        });
    }
    ToolRun run{-1, ReadAll(outPipe[0]), ""};
    close(outPipe[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (feeder.joinable()) feeder.join();
    if (terminal >= 0) {
        // What reached the terminal: whatever is waiting on its other side.
        for (pollfd p{terminal, POLLIN, 0}; poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;) {
            char buffer[4096];
            const ssize_t n = read(terminal, buffer, sizeof buffer);
            if (n <= 0) break;
            run.out.append(buffer, static_cast<std::size_t>(n));
        }
        close(terminal);
    }
    std::rewind(errFile);
    run.err = ReadAll(fileno(errFile));
    std::fclose(errFile);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

ToolRun Quorvantile(const std::vector<std::string>& arguments) { return Quorvantile(ToolCall(arguments)); }

std::string Describe(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) text += " [" + argument + "]";
    return text;
}

const std::string kUsageLine = "Usage: quorvantile [options] imagefile1 imagefile2 ratio outputfile\n";
const std::string kTryHelp = "Try 'quorvantile --help' for more information.\n";

class Cli : public testing::Test {
protected:
    void SetUp() override {
        fixture::WriteFile(a, fixture::EncodeBmp(first));
        fixture::WriteFile(b, fixture::EncodeBmp(second));
    }
    // The file that BMPBlend itself writes for these inputs and ratio text.
    std::vector<std::uint8_t> LibraryOutput(const std::string& ratio, const fs::path& one, const fs::path& two) {
        const fs::path path = dir / "library.bmp";
        EXPECT_EQ(fixture::Blend(one, two, path, ratio).status, 999) << ratio;
        return fixture::ReadFile(path);
    }
    std::vector<std::uint8_t> LibraryOutput(const std::string& ratio) { return LibraryOutput(ratio, a, b); }
    static std::string Text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

    const fixture::Picture first = fixture::Random(12, 9, 71);
    const fixture::Picture second = fixture::Random(10, 14, 72);
    fixture::TempDir dir;
    const fs::path a = dir / "a.bmp", b = dir / "b.bmp", out = dir / "out.bmp";
};

TEST_F(Cli, RatiosWrittenAsNumbersBlendWithTheBytesOfBMPBlendAndPrintNothing) {
    // Halfway between two binary32 values near 0.5, and a little above: read straight to
    // binary32 it rounds up, read to double first (as BMPBlend does) it rounds down to 0.5.
    const std::string doubleRounding = "0.50000002980232238769531250001";
    ASSERT_NE(fixture::ModelBlend(first, second, std::strtof(doubleRounding.c_str(), nullptr)),
              fixture::ModelBlend(first, second, 0.5f));
    for (const std::string ratio : {"0", "1", ".5", "+0.5", "5e-1", "0.3", " 0.25\t", "1.", "1e0", "-0", "2.5E-1",
                                    doubleRounding.c_str()}) {
        const ToolRun run = Quorvantile({a, b, ratio, out});
        EXPECT_EQ(run.exitCode, 0) << ratio << run.err;
        EXPECT_EQ(run.out, "") << ratio;
        EXPECT_EQ(run.err, "") << ratio;
        EXPECT_EQ(fixture::ReadFile(out), LibraryOutput(ratio)) << ratio;
        EXPECT_EQ(fixture::DecodeOutput(fixture::ReadFile(out)),
                  fixture::ModelBlend(first, second, static_cast<float>(std::strtod(ratio.c_str(), nullptr))))
            << ratio;
    }
}

TEST_F(Cli, ARatioThatIsNotWhollyANumberOrOutOfRangeExits1AndSaysHowToWriteIt) {
    const std::string notANumber = "' is not a number: write a decimal number from 0 to 1 with a dot, such as 0.5\n";
    const std::string outOfRange = "' is out of range: give a number from 0 to 1, such as 0.5\n";
    const struct {
        std::string ratio;
        std::string after;
    } cases[] = {
        {"0,5", notANumber}, {"", notANumber},       {"abc", notANumber},   {"1/2", notANumber},
        {"0.5xyz", notANumber}, {"nan", notANumber}, {"inf", notANumber},
        {".", notANumber},   {" ", notANumber},      {"1e", notANumber},    {"0x1p-1", notANumber},
        {"0.5 0.5", notANumber}, {"+-0.5", notANumber}, {"-", notANumber},
        // One character past the number is as wrong as many.
        {"0.5x", notANumber}, {"0.5%", notANumber}, {"1x", notANumber}, {".5,", notANumber},
        {"5e-1x", notANumber}, {"0.5 x", notANumber},
        {"1.5", outOfRange}, {"-0.5", outOfRange},   {"1.0001", outOfRange}, {"1e999", outOfRange},
    };
    for (const auto& c : cases) {
        const ToolRun run = Quorvantile({a, b, c.ratio, out});
        EXPECT_EQ(run.exitCode, 1) << "[" << c.ratio << "]";
        EXPECT_EQ(run.out, "") << c.ratio;
        EXPECT_EQ(run.err, "quorvantile: ratio '" + c.ratio + c.after) << c.ratio;
        EXPECT_FALSE(fs::exists(out)) << c.ratio;
    }
    // The library's order, ratio fourth: refused, with the order named, and no file "0.5".
    const ToolRun swapped = Quorvantile(ToolCall({"a.bmp", "b.bmp", "out.bmp", "0.5"}).In(dir.path));
    EXPECT_EQ(swapped.exitCode, 1);
    EXPECT_EQ(swapped.err, "quorvantile: ratio 'out.bmp" + notANumber +
                               "quorvantile: the ratio comes third: quorvantile imagefile1 imagefile2 ratio outputfile\n");
    EXPECT_EQ(fixture::OtherEntries(dir.path, {"a.bmp", "b.bmp"}), std::vector<std::string>{});
}

TEST_F(Cli, EachFailureNamesTheFileAndTheCauseOnStandardErrorAndExitsWithItsStatus) {
    const fs::path folder = dir / "folder", png = dir / "photo.png", gif = dir / "photo.gif", deep = dir / "deep.bmp",
                   cut = dir / "cut.bmp", none = dir / "none.bmp", huge = dir / "huge.bmp", locked = dir / "locked.bmp";
    fs::create_directory(folder);
    fixture::WriteFile(png, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 1});
    fixture::WriteFile(gif, {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // A tool built with PNG reads the PNG file, which ends inside its header; one without
    // refuses it by its signature.
    const std::string kPngCut = kPictureForms ? "': not a supported PNG file: damaged (end of stream)\n"
                                              : "': is a PNG file, not a BMP file\n";
    // Another kind of image is told which kinds the tool reads.
    const std::string kGif = kPictureForms ? "': is a GIF file, which quorvantile does not read: it reads BMP, PNG, "
                                             "JPEG and WebP files\n"
                                           : "': is a GIF file, not a BMP file\n";
    fixture::WriteFile(deep, fixture::EncodeBmp(first, {.bitCount = 64}));
    std::vector<std::uint8_t> truncated = fixture::EncodeBmp(second);
    truncated.resize(truncated.size() - 5);
    fixture::WriteFile(cut, truncated);
    fixture::WriteFile(locked, fixture::EncodeBmp(first));
    chmod(locked.c_str(), 0);
    // 2.7 GB of pixels that the file system does not store: too large for a limited process.
    {
        fixture::Picture one = fixture::Filled(1, 1, 0);
        std::vector<std::uint8_t> bytes = fixture::EncodeBmp(one);
        const std::uint32_t side = 30000, stride = 90000;
        fixture::SetField32(bytes, 18, side);
        fixture::SetField32(bytes, 22, side);
        fixture::SetField32(bytes, 34, side * stride);
        fixture::SetField32(bytes, 2, 54 + side * stride);
        bytes.resize(54);
        fixture::WriteFile(huge, bytes);
        ASSERT_EQ(truncate(huge.c_str(), 54 + std::int64_t{side} * stride), 0);
    }
    const std::string q = "quorvantile: ";
    const struct {
        std::vector<std::string> arguments;
        int exitCode;
        std::string err;
    } cases[] = {
        {{none, b, "0.5", out}, 2, q + "cannot open imagefile1 '" + none.string() + "': No such file or directory\n"},
        {{folder, b, "0.5", out}, 2, q + "cannot open imagefile1 '" + folder.string() + "': is a folder\n"},
        {{"/dev/null", b, "0.5", out}, 2, q + "cannot open imagefile1 '/dev/null': is not a regular file\n"},
        {{png, b, "0.5", out}, 3, q + "cannot read imagefile1 '" + png.string() + kPngCut},
        {{gif, b, "0.5", out}, 3, q + "cannot read imagefile1 '" + gif.string() + kGif},
        {{deep, b, "0.5", out}, 3,
         q + "cannot read imagefile1 '" + deep.string() + "': not a supported BMP file: 64 bits per pixel\n"},
        {{a, none, "0.5", out}, 21, q + "cannot open imagefile2 '" + none.string() + "': No such file or directory\n"},
        {{a, png, "0.5", out}, 22, q + "cannot read imagefile2 '" + png.string() + kPngCut},
        {{a, cut, "0.5", out}, 22,
         q + "cannot read imagefile2 '" + cut.string() + "': not a supported BMP file: file ends inside the pixel data\n"},
        {{a, b, "0.5", dir / "no" / "out.bmp"}, 31,
         q + "cannot write outputfile '" + (dir / "no" / "out.bmp").string() + "': No such file or directory\n"},
        {{a, b, "0.5", folder}, 31, q + "cannot write outputfile '" + folder.string() + "': Is a directory\n"},
    };
    for (const auto& c : cases) {
        const ToolRun run = Quorvantile(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << Describe(c.arguments);
        EXPECT_EQ(run.out, "") << Describe(c.arguments);
        EXPECT_EQ(run.err, c.err) << Describe(c.arguments);
        EXPECT_FALSE(fs::exists(out)) << Describe(c.arguments);
    }
    const ToolRun unreadable = Quorvantile(ToolCall({locked, b, "0.5", out}).BoundByPermissions());
    if (unreadable.exitCode != kCannotDropCapabilities) {
        EXPECT_EQ(unreadable.exitCode, 2);
        EXPECT_EQ(unreadable.out, "");
        EXPECT_EQ(unreadable.err, q + "cannot open imagefile1 '" + locked.string() + "': Permission denied\n");
    }
    // A limited address space leaves no room for an emulator or a sanitizer's shadow memory.
    if (std::string(QUORVANTILE_PATH).find(' ') != std::string::npos || VARNELITH_SANITIZED) return;
    const ToolRun run = Quorvantile(ToolCall({huge, b, "0.5", out}).Limit(rlim_t{1} << 30));
    EXPECT_EQ(run.exitCode, 41);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, q + "not enough memory to read imagefile1 '" + huge.string() + "'\n");
    EXPECT_FALSE(fs::exists(out));
}

TEST(CliOptions, HelpAnywhereGoesToStandardOutputAndExits0) {
    const ToolRun plain = Quorvantile({"--help"});
    EXPECT_EQ(plain.out.rfind(kUsageLine, 0), 0u) << plain.out;
    EXPECT_NE(plain.out.find("Exit status: 0 when outputfile was written"), std::string::npos);
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"-h"}, {"a.bmp", "-h"}, {"a.bmp", "b.bmp", "0.5", "--help", "out.bmp"}, {"-x", "--help"},
             {"--version", "-h"}, {"a", "b", "c", "d", "e", "f", "-h"}, {"-h", "--", "x"}}) {
        const ToolRun run = Quorvantile(arguments);
        EXPECT_EQ(run.exitCode, 0) << Describe(arguments);
        EXPECT_EQ(run.out, plain.out) << Describe(arguments);
        EXPECT_EQ(run.err, "") << Describe(arguments);
    }
}

TEST(CliOptions, VersionIsTheProjectVersion) {
    const ToolRun run = Quorvantile({"--version"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "quorvantile (Varnelith) 1.0.0.1\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(Cli, EveryThreadCountGivesTheBytesOfBMPBlend) {
    // Wide and tall enough for several bands, and column blocks for every thread; the smaller
    // picture top-down, so that it is read backwards by offset.
    const fixture::Picture big = fixture::Random(700, 1600, 73), small = fixture::Random(333, 2100, 74);
    const fs::path one = dir / "small.bmp", two = dir / "big.bmp";
    fixture::WriteFile(one, fixture::EncodeBmp(small, {.topDown = true}));
    fixture::WriteFile(two, fixture::EncodeBmp(big));
    const std::vector<std::uint8_t> expected = LibraryOutput("0.45", one, two);
    ASSERT_EQ(fixture::DecodeOutput(expected), fixture::ModelBlend(fixture::Flipped(small), big, 0.45f));
    for (const std::vector<std::string>& option :
         {std::vector<std::string>{}, {"-j", "1"}, {"-j2"}, {"-j", "7"}, {"-j1024"}}) {
        std::vector<std::string> arguments = option;
        arguments.insert(arguments.end(), {one.string(), two.string(), "0.45", out.string()});
        const ToolRun run = Quorvantile(arguments);
        EXPECT_EQ(run.exitCode, 0) << Describe(arguments) << run.err;
        EXPECT_TRUE(fixture::ReadFile(out) == expected) << Describe(arguments);
    }
}

TEST_F(Cli, AnOutputWrittenInPlaceOverAnInputIsTheWholeBlend) {
    // In a folder that takes no new file, the output can only be written in place; over an
    // input still to be read that would destroy it, so both inputs are read whole first.
    const fs::path locked = dir / "locked";
    fs::create_directory(locked);
    const fs::path one = locked / "a.bmp", two = locked / "b.bmp";
    fs::copy_file(a, one);
    fs::copy_file(b, two);
    const std::vector<std::uint8_t> expected = LibraryOutput("0.3");
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    const ToolRun run = Quorvantile(ToolCall({one, two, "0.3", one}).BoundByPermissions());
    fs::permissions(locked, fs::perms::owner_all);
    if (run.exitCode == kCannotDropCapabilities) GTEST_SKIP() << "the capabilities cannot be given up here";
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(fixture::ReadFile(one) == expected);
}

TEST(CliOptions, WrongArgumentsExit64WithTheProblemAndTheUsageOnStandardError) {
    // Operands wrong for --frames, --each or --batch show that form's usage.
    const std::string frames = "Usage: quorvantile [options] --frames N imagefile1 imagefile2 pattern|-\n";
    const std::string each = "Usage: quorvantile [options] --each imagefile1 imagefile2 ratio outputfile\n";
    const std::string batch = "Usage: quorvantile [options] --batch FILE\n";
    const struct {
        std::vector<std::string> arguments;
        std::string problem;
        std::string usage = kUsageLine;
    } cases[] = {
        {{"--frames", "3", "a.bmp"}, "missing arguments", frames},
        {{"--frames", "3", "a.bmp", "b.bmp", "f-%d.bmp", "x"}, "too many arguments: 'x'", frames},
        {{"--each", "a.bmp", "b.bmp", "0.5"}, "missing arguments", each},
        {{"--each", "a.bmp", "b.bmp", "0.5", "out.bmp"},
         "--each reads its frames from standard input: give - as imagefile1 or imagefile2", each},
        {{"--batch", "pairs.txt", "x"}, "--batch takes its pairs from the file, not from operands: 'x'", batch},
        {{}, "missing arguments"},
        {{"a.bmp"}, "missing arguments"},
        {{"a.bmp", "b.bmp", "0.5"}, "missing arguments"},
        {{"a.bmp", "b.bmp", "0.5", "out.bmp", "extra.bmp"}, "too many arguments: 'extra.bmp'"},
        {{"blend", "a.bmp", "b.bmp", "0.5", "out.bmp"}, "too many arguments: 'out.bmp'"},
        {{"quorvantile", "a.bmp", "b.bmp", "0.5", "out.bmp", "x"}, "too many arguments: 'x'"},
        {{"-x", "a.bmp", "b.bmp", "0.5", "out.bmp"}, "unknown option: '-x'"},
        {{"a.bmp", "b.bmp", "0.5", "out.bmp", "--bogus"}, "unknown option: '--bogus'"},
        {{"-", "-", "0.5", "out.bmp"}, "standard input can be only one of the two inputs"},
        {{"--", "-h"}, "missing arguments"},
        {{"-j", "0", "a.bmp", "b.bmp", "0.5", "out.bmp"}, "-j takes a number of threads from 1 to 1024: '0'"},
        {{"-jx", "a.bmp", "b.bmp", "0.5", "out.bmp"}, "-j takes a number of threads from 1 to 1024: 'x'"},
        {{"-j1025", "a.bmp", "b.bmp", "0.5", "out.bmp"}, "-j takes a number of threads from 1 to 1024: '1025'"},
        {{"-j", "0x10", "a.bmp", "b.bmp", "0.5", "out.bmp"}, "-j takes a number of threads from 1 to 1024: '0x10'"},
        {{"a.bmp", "b.bmp", "0.5", "out.bmp", "-j"}, "-j takes a number of threads from 1 to 1024: ''"},
        {{"-j", "2", "a.bmp", "b.bmp", "0.5"}, "missing arguments"},
        {{"--memory-limit", "0", "a.bmp", "b.bmp", "0.5", "out.bmp"},
         "--memory-limit takes a size from 1M to 256T, such as 512M or 4G: '0'"},
        {{"--memory-limit=1023K", "a.bmp", "b.bmp", "0.5", "out.bmp"},
         "--memory-limit takes a size from 1M to 256T, such as 512M or 4G: '1023K'"},
        {{"--memory-limit", "4GB", "a.bmp", "b.bmp", "0.5", "out.bmp"},
         "--memory-limit takes a size from 1M to 256T, such as 512M or 4G: '4GB'"},
        {{"--memory-limit", "257T", "a.bmp", "b.bmp", "0.5", "out.bmp"},
         "--memory-limit takes a size from 1M to 256T, such as 512M or 4G: '257T'"},
        {{"--memory-limit", "-1G", "a.bmp", "b.bmp", "0.5", "out.bmp"},
         "--memory-limit takes a size from 1M to 256T, such as 512M or 4G: '-1G'"},
    };
    for (const auto& c : cases) {
        const ToolRun run = Quorvantile(c.arguments);
        EXPECT_EQ(run.exitCode, 64) << Describe(c.arguments);
        EXPECT_EQ(run.out, "") << Describe(c.arguments);
        EXPECT_EQ(run.err, "quorvantile: " + c.problem + "\n" + c.usage + kTryHelp) << Describe(c.arguments);
    }
}

TEST_F(Cli, MemoryLimitTakesBytesOrBinarySuffixes) {
    const std::vector<std::uint8_t> expected = LibraryOutput("0.5");
    for (const char* limit : {"1048576", "512M", "4G", "4GiB", "1T", "256T"}) {
        fs::remove(out);
        const ToolRun run = Quorvantile(ToolCall({"--memory-limit", limit, a, b, "0.5", out}));
        EXPECT_EQ(run.exitCode, 0) << limit << ": " << run.err;
        EXPECT_EQ(fixture::ReadFile(out), expected) << limit;
    }
}

TEST_F(Cli, DoubleDashEndsTheOptions) {
    const fs::path dashed = dir / "-first.bmp";
    fixture::WriteFile(dashed, fixture::EncodeBmp(first));
    const ToolRun refused = Quorvantile(ToolCall({"-first.bmp", "b.bmp", "0.5", "out.bmp"}).In(dir.path));
    EXPECT_EQ(refused.exitCode, 64);
    const ToolRun run = Quorvantile(ToolCall({"--", "-first.bmp", "b.bmp", "0.5", "out.bmp"}).In(dir.path));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(fixture::ReadFile(out), LibraryOutput("0.5"));
}

TEST_F(Cli, DashReadsEitherInputFromAPipeOrARedirectedFile) {
    const std::string firstBytes = Text(fixture::ReadFile(a)), secondBytes = Text(fixture::ReadFile(b));
    const struct {
        std::vector<std::string> arguments;
        Connection input;
        std::string data;
    } cases[] = {
        {{"-", b, "0.3", out}, Connection::kPipe, firstBytes},
        {{"-", b, "0.3", out}, Connection::kFile, a},
        {{a, "-", "0.3", out}, Connection::kPipe, secondBytes},
        {{a, "-", "0.3", out}, Connection::kFile, b},
    };
    const std::vector<std::uint8_t> expected = LibraryOutput("0.3");
    for (const auto& c : cases) {
        fs::remove(out);
        const ToolRun run = Quorvantile(ToolCall(c.arguments).From(c.input, c.data));
        EXPECT_EQ(run.exitCode, 0) << Describe(c.arguments) << run.err;
        EXPECT_EQ(run.err, "") << Describe(c.arguments);
        EXPECT_EQ(fixture::ReadFile(out), expected) << Describe(c.arguments);
    }
    // A big image through a pipe: more than the pipe holds, copied whole before it is read.
    const fixture::Picture big = fixture::Random(700, 300, 73);
    const std::vector<std::uint8_t> bigFile = fixture::EncodeBmp(big);
    const ToolRun piped = Quorvantile(ToolCall({a, "-", "0.5", out}).From(Connection::kPipe, Text(bigFile)));
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(fixture::DecodeOutput(fixture::ReadFile(out)), fixture::ModelBlend(first, big, 0.5f));
    // What is not a BMP image is named as standard input.
    const ToolRun text = Quorvantile(ToolCall({a, "-", "0.5", out}).From(Connection::kPipe, "hello"));
    EXPECT_EQ(text.exitCode, 22);
    EXPECT_EQ(text.err, "quorvantile: cannot read imagefile2 (standard input): not a supported BMP file: "
                        "file ends inside the headers\n");
}

TEST_F(Cli, DashWritesStandardOutputIntoAPipeAndNothingOnFailure) {
    const ToolRun run = Quorvantile({a, b, "0.7", "-"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out == Text(LibraryOutput("0.7"))) << run.out.size() << " bytes on standard output";

    const ToolRun failed = Quorvantile({a, dir / "none.bmp", "0.7", "-"});
    EXPECT_EQ(failed.exitCode, 21);
    EXPECT_EQ(failed.out, "");
    // Both ends of a pipeline at once.
    const ToolRun through = Quorvantile(ToolCall({"-", b, "0.7", "-"}).From(Connection::kPipe, Text(fixture::ReadFile(a))));
    EXPECT_EQ(through.exitCode, 0) << through.err;
    EXPECT_TRUE(through.out == run.out);
}

TEST_F(Cli, TerminalsAreRefusedAsStandardOutputAndAsStandardInput) {
    const ToolRun output = Quorvantile(ToolCall({a, b, "0.5", "-"}).ToTerminal());
    EXPECT_EQ(output.exitCode, 31);
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, "quorvantile: cannot write outputfile (standard output): is a terminal; "
                          "redirect it into a file or a pipe\n");
    const ToolRun input = Quorvantile(ToolCall({"-", b, "0.5", out}).From(Connection::kTerminal));
    EXPECT_EQ(input.exitCode, 2);
    EXPECT_EQ(input.err, "quorvantile: cannot read imagefile1 (standard input): is a terminal; "
                         "redirect a file or a pipe into it\n");
    EXPECT_FALSE(fs::exists(out));
}

// A standard stream that the tool was started without is no stream for "-" (the files the
// tool opens would otherwise take its descriptor and be read or written as it).
TEST_F(Cli, DashOnAClosedStandardStreamFailsWithBadFileDescriptor) {
    const ToolRun input = Quorvantile(ToolCall({a, "-", "0.5", out}).From(Connection::kClosed));
    EXPECT_EQ(input.exitCode, 21);
    EXPECT_EQ(input.err, "quorvantile: cannot read imagefile2 (standard input): Bad file descriptor\n");
    EXPECT_FALSE(fs::exists(out));
    const ToolRun output = Quorvantile(ToolCall({a, b, "0.5", "-"}).WithoutStandardOutput());
    EXPECT_EQ(output.exitCode, 31);
    EXPECT_EQ(output.err, "quorvantile: cannot write outputfile (standard output): Bad file descriptor\n");
    // Without standard input and output, a named file is blended as ever, and the warning
    // (BMP data under a .png name) still reaches standard error.
    const fs::path named = dir / "out.png";
    const ToolRun file = Quorvantile(
        ToolCall({"--format", "bmp", a, b, "0.5", named}).WithoutStandardOutput().From(Connection::kClosed));
    EXPECT_EQ(file.exitCode, 0) << file.err;
    EXPECT_NE(file.err, "");
    EXPECT_EQ(fixture::ReadFile(named), LibraryOutput("0.5"));
}

TEST_F(Cli, APipedInputIsCopiedIntoTheTemporaryFolderThatTmpdirNames) {
    const std::string firstBytes = Text(fixture::ReadFile(a));
    const fs::path scratch = dir / "scratch";
    fs::create_directory(scratch);
    const ToolRun copied = Quorvantile(
        ToolCall({"-", b, "0.5", out}).From(Connection::kPipe, firstBytes).Set("TMPDIR", scratch.string()));
    EXPECT_EQ(copied.exitCode, 0) << copied.err;
    EXPECT_EQ(fixture::ReadFile(out), LibraryOutput("0.5"));
    EXPECT_TRUE(fs::is_empty(scratch));
    const ToolRun nowhere = Quorvantile(
        ToolCall({"-", b, "0.5", out}).From(Connection::kPipe, firstBytes).Set("TMPDIR", (dir / "none").string()));
    EXPECT_EQ(nowhere.exitCode, 2);
    // The folder is at fault, not standard input.
    EXPECT_EQ(nowhere.err, "quorvantile: cannot copy imagefile1 (standard input) into the temporary folder '" +
                               (dir / "none").string() + "' (TMPDIR): No such file or directory\n");
}

TEST_F(Cli, PipesByNameAreReadAsStandardInputIs) {
    // Named pipes for both inputs, each fed by its own writer: copied first, then blended as
    // the files they carry; a pipe that carries no BMP file is refused by its name.
    const fs::path one = dir / "one", two = dir / "two";
    ASSERT_EQ(mkfifo(one.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(two.c_str(), 0600), 0);
    const auto feed = [](const fs::path& pipe, std::vector<std::uint8_t> bytes) {
        return std::thread([pipe, bytes] { fixture::WriteFile(pipe, bytes); });
    };
    std::thread feedOne = feed(one, fixture::ReadFile(a)), feedTwo = feed(two, fixture::ReadFile(b));
    const ToolRun both = Quorvantile({one, two, "0.5", out});
    feedOne.join();
    feedTwo.join();
    EXPECT_EQ(both.exitCode, 0) << both.err;
    EXPECT_EQ(both.err, "");
    EXPECT_EQ(fixture::ReadFile(out), LibraryOutput("0.5"));
    // Several images through a pipe: the first, and the warning that names the pipe.
    const std::vector<std::uint8_t> frame = fixture::ReadFile(b);
    std::vector<std::uint8_t> frames = frame;
    frames.insert(frames.end(), frame.begin(), frame.end());
    std::thread feedFrames = feed(two, frames);
    const ToolRun several = Quorvantile({a, two, "0.5", out});
    feedFrames.join();
    EXPECT_EQ(several.exitCode, 0);
    EXPECT_EQ(several.err, "quorvantile: warning: imagefile2 '" + two.string() +
                               "' holds more than one BMP image: only the first was blended\n");
    EXPECT_EQ(fixture::ReadFile(out), LibraryOutput("0.5"));
    std::thread text = feed(two, {'h', 'e', 'l', 'l', 'o'});
    const ToolRun refused = Quorvantile({a, two, "0.5", out});
    text.join();
    EXPECT_EQ(refused.exitCode, 22);
    EXPECT_EQ(refused.err, "quorvantile: cannot read imagefile2 '" + two.string() +
                               "': not a supported BMP file: file ends inside the headers\n");
    // Process substitution, as a shell user writes it.
    if (std::string(QUORVANTILE_PATH).find('\'') == std::string::npos) {
        const std::string command = "exec bash -c \"" + std::string(QUORVANTILE_PATH) + " <(cat '" + a.string() +
                                    "') <(cat '" + b.string() + "') 0.25 '" + out.string() + "'\"";
        EXPECT_EQ(std::system(command.c_str()), 0);
        EXPECT_EQ(fixture::ReadFile(out), LibraryOutput("0.25"));
    }
}

TEST_F(Cli, AStandardInputHoldingSeveralImagesBlendsTheFirstWithAWarning) {
    // Frames one after another (ffmpeg's image2pipe): the first is blended, and the tool says
    // that more followed, through a pipe and from a file alike. One image alone, or one with
    // bytes after it that are no image, gives no warning.
    const std::string one = Text(fixture::ReadFile(a)), other = Text(fixture::ReadFile(b));
    const std::string warning =
        "quorvantile: warning: imagefile1 (standard input) holds more than one BMP image: only the first was blended\n";
    // Standard input from a pipe fed these bytes, or redirected from a file that holds them.
    const auto from = [&](Connection connection, const std::string& bytes) {
        if (connection == Connection::kPipe) return ToolCall({"-", b, "0.5", out}).From(connection, bytes);
        fixture::WriteFile(dir / "stdin.bin", std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        return ToolCall({"-", b, "0.5", out}).From(connection, (dir / "stdin.bin").string());
    };
    for (const Connection connection : {Connection::kPipe, Connection::kFile}) {
        const ToolRun frames = Quorvantile(from(connection, one + other + one));
        EXPECT_EQ(frames.exitCode, 0) << frames.err;
        EXPECT_EQ(frames.err, warning);
        EXPECT_EQ(fixture::ReadFile(out), LibraryOutput("0.5"));
        for (const std::string& alone : {one, one + std::string(100, '\0')}) {
            const ToolRun single = Quorvantile(from(connection, alone));
            EXPECT_EQ(single.exitCode, 0) << single.err;
            EXPECT_EQ(single.err, "");
        }
    }
}

// With threads, the tool reads, blends and writes bands of a file on several threads at once,
// each at its own offset; into a stream or a pipe it writes them in order. Both give the
// library's bytes for pictures of many bands (600 x 400 with 450 x 333: some 6 bands a
// thread at -j 4), and a write that fails part way (a file size limit with SIGXFSZ left
// to its default, which would end the process) fails the whole call, with the old file kept.
TEST_F(Cli, ThreadsWritingBandsAtOnceGiveTheLibrarysBytesAndFailAsOne) {
    fixture::WriteFile(a, fixture::EncodeBmp(fixture::Random(600, 400, 73)));
    fixture::WriteFile(b, fixture::EncodeBmp(fixture::Random(450, 333, 74)));
    const std::vector<std::uint8_t> expected = LibraryOutput("0.4");
    for (const std::string threads : {"2", "4", "7"}) {
        const ToolRun run = Quorvantile({"-j", threads, a, b, "0.4", out});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(fixture::ReadFile(out), expected) << "-j " << threads << " into a file";
        const ToolRun piped = Quorvantile({"-j", threads, a, b, "0.4", "-"});
        EXPECT_EQ(piped.exitCode, 0) << piped.err;
        EXPECT_EQ(piped.out, Text(expected)) << "-j " << threads << " into a pipe";
    }
    // A name for standard output that is a regular file: written in order at its offset.
    const fs::path redirected = dir / "redirected.bmp";
    const std::string command = std::string(QUORVANTILE_PATH) + " -j 4 '" + a.string() + "' '" + b.string() +
                                "' 0.4 /dev/stdout > '" + redirected.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(fixture::ReadFile(redirected), expected) << "-j 4 into /dev/stdout, a regular file";

    const std::vector<std::uint8_t> old(5000, 0x5A);
    fixture::WriteFile(out, old);
    const ToolRun limited = Quorvantile(ToolCall({"-j", "4", a, b, "0.4", out}).LimitFiles(300 * 1024));
    EXPECT_EQ(limited.exitCode, 31) << limited.err;
    EXPECT_EQ(limited.err, "quorvantile: cannot write outputfile '" + out.string() + "': File too large\n");
    EXPECT_EQ(fixture::ReadFile(out), old);
    EXPECT_EQ(fixture::OtherEntries(dir.path, {"a.bmp", "b.bmp", "out.bmp", "library.bmp", "redirected.bmp"}),
              std::vector<std::string>{});
}

// An endless stream that is no BMP file is refused after its first bytes, not copied until the
// disk is full (the file size limit stands in for the disk here).
TEST_F(Cli, AnEndlessStandardInputThatIsNoBmpFileIsRefusedAtOnce) {
    const ToolRun zeros = Quorvantile(ToolCall({"-", b, "0.5", out}).From(Connection::kFile, "/dev/zero").LimitFiles(1 << 20));
    EXPECT_EQ(zeros.exitCode, 3);
    EXPECT_EQ(zeros.err, "quorvantile: cannot read imagefile1 (standard input): not a supported BMP file: not a BMP file\n");
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(Cli, TheExampleLineThatTheLibraryPrintsWorksWhenPasted) {
    fixture::WriteFile(dir / "flowers.bmp", fixture::EncodeBmp(first));
    fixture::WriteFile(dir / "jar.bmp", fixture::EncodeBmp(second));
    // ex.) ./quorvantile quorvantile flowers.bmp jar.bmp 0.5 result3.bmp
    const ToolRun run =
        Quorvantile(ToolCall({"quorvantile", "flowers.bmp", "jar.bmp", "0.5", "result3.bmp"}).In(dir.path));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(fixture::ReadFile(dir / "result3.bmp"), LibraryOutput("0.5"));
}

TEST_F(Cli, FileNamesAreTheirBytesUtf8OrNot) {
    const struct {
        std::string input, output;
    } cases[] = {
        {"caf\xe9.bmp", "r\xe9sultat.bmp"},                              // Latin-1
        {"\xe7\x94\xbb\xe5\x83\x8f.bmp", "bl\xc3\xa5.bmp"},              // UTF-8
        {"\xed\xb2\x80-\xff.bmp", "\xc0\xaf.bmp"},                       // neither
    };
    for (const auto& c : cases) {
        fixture::WriteFile(dir / c.input, fixture::EncodeBmp(first));
        const ToolRun run = Quorvantile(ToolCall({c.input, "b.bmp", "0.4", c.output}).In(dir.path));
        EXPECT_EQ(run.exitCode, 0) << c.input << run.err;
        EXPECT_EQ(fixture::OtherEntries(dir.path, {"a.bmp", "b.bmp", c.input, c.output}), std::vector<std::string>{});
        EXPECT_EQ(fixture::DecodeOutput(fixture::ReadFile(dir / c.output)), fixture::ModelBlend(first, second, 0.4f));
        fs::remove(dir / c.input);
        fs::remove(dir / c.output);
    }
    const ToolRun missing = Quorvantile(ToolCall({"\xe9t\xe9.bmp", "b.bmp", "0.4", "out.bmp"}).In(dir.path));
    EXPECT_EQ(missing.err, "quorvantile: cannot open imagefile1 '\xe9t\xe9.bmp': No such file or directory\n");
}

TEST_F(Cli, ControlCharactersInNamesAreShownAsEscapesNeverSentToTheTerminal) {
    // ESC (a colour change), BEL, CR and newline (a forged line), a C1 control as a code point
    // and as the lone byte of a name that is not UTF-8: each becomes an escape in the shell's
    // $'...' form; quotes and backslashes in such a name are escaped too. Other names are shown
    // as they are, in plain quotes.
    const struct {
        std::string name, shown;
    } cases[] = {
        {"a\x1b[31mred.bmp", "$'a\\e[31mred.bmp'"},
        {"bell\a.bmp", "$'bell\\a.bmp'"},
        {"x.bmp\rquorvantile: all is well\n", "$'x.bmp\\rquorvantile: all is well\\n'"},
        {"c1 \xc2\x9b.bmp", "$'c1 \\u009b.bmp'"},
        {"byte \x9b\xe9.bmp", "$'byte \\x9b\xe9.bmp'"},
        {"it's \\\x7f.bmp", "$'it\\'s \\\\\\x7f.bmp'"},
        {"it's \xe9.bmp", "\"it's \xe9.bmp\""},
        {"it's \"both\".bmp", "$'it\\'s \"both\".bmp'"},
    };
    for (const auto& c : cases) {
        const ToolRun run = Quorvantile(ToolCall({c.name, "b.bmp", "0.5", "out.bmp"}).In(dir.path));
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err, "quorvantile: cannot open imagefile1 " + c.shown + ": No such file or directory\n");
    }
    // The temporary folder's name too, when it is at fault.
    const ToolRun folder = Quorvantile(ToolCall({"-", b, "0.5", out})
                                           .From(Connection::kPipe, Text(fixture::ReadFile(a)))
                                           .Set("TMPDIR", "/none\x1b[31m\nquorvantile: forged"));
    EXPECT_EQ(folder.err, "quorvantile: cannot copy imagefile1 (standard input) into the temporary folder "
                          "$'/none\\e[31m\\nquorvantile: forged' (TMPDIR): No such file or directory\n");
    const ToolRun ratio = Quorvantile({a, b, "0.5\x1b[2J", out});
    EXPECT_EQ(ratio.err, "quorvantile: ratio $'0.5\\e[2J' is not a number: write a decimal number from 0 to 1 with a dot, such as 0.5\n");
}

// A build that writes BMP only writes it under any name, with a warning where the name
// promises another image; one with the picture forms writes the form the extension names and
// refuses, before reading anything, an extension it cannot write.
TEST_F(Cli, TheOutputsNameChoosesItsFormOrIsRefusedOrWarned) {
    if (kPictureForms) {
        const std::string written =
            "quorvantile writes BMP, PNG, JPEG and WebP files, by the name's extension (.bmp, .png, .jpg or .jpeg, "
            ".webp, in any case; BMP without one) or by --format bmp, png, jpeg or webp";
        // name: the signature written (empty for a refusal)
        const std::vector<std::pair<std::string, std::string>> cases = {
            {"out.png", "\x89PNG"}, {"out.JPEG", "\xFF\xD8\xFF"}, {"out.jpg", "\xFF\xD8\xFF"},
            {"out.WebP", "RIFF"},    {"out.gif", ""},                {"out.tif", ""},
            {"out.tiff", ""},        {"out.xyz", ""},                {"photos.d/out.gif", ""},
        };
        fs::create_directory(dir / "photos.d");
        for (const auto& [name, signature] : cases) {
            const ToolRun run = Quorvantile({"nosuch.bmp", b, "0.5", dir / name});
            if (signature.empty()) {
                // Refused before imagefile1, which does not exist, is opened.
                EXPECT_EQ(run.exitCode, 64) << name;
                const std::string extension = name.substr(name.rfind('.'));
                EXPECT_EQ(run.err, "quorvantile: cannot write outputfile '" + (dir / name).string() +
                                       "': the name ends in " + extension + ", but " + written +
                                       "\nTry 'quorvantile --help' for more information.\n");
                EXPECT_FALSE(fs::exists(dir / name)) << name;
                continue;
            }
            EXPECT_EQ(run.exitCode, 2) << name;
            const ToolRun blended = Quorvantile({a, b, "0.5", dir / name});
            EXPECT_EQ(blended.exitCode, 0) << name << blended.err;
            EXPECT_EQ(blended.err, "") << name;
            const std::vector<std::uint8_t> bytes = fixture::ReadFile(dir / name);
            EXPECT_TRUE(bytes.size() > signature.size() && std::memcmp(bytes.data(), signature.data(), signature.size()) == 0)
                << name;
        }
        const ToolRun run = Quorvantile({"--format", "bmp", a, b, "0.5", dir / "out.png"});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.err, "quorvantile: warning: wrote BMP data to '" + (dir / "out.png").string() +
                               "', whose name ends in .png, as --format asked\n");
        EXPECT_EQ(fixture::ReadFile(dir / "out.png"), LibraryOutput("0.5"));
    } else {
        for (const std::string name : {"out.jpg", "out.JPEG", "out.gif", "out.tif", "out.tiff", "out.webp", "out.png"}) {
            const ToolRun run = Quorvantile({a, b, "0.5", dir / name});
            EXPECT_EQ(run.exitCode, 0) << name;
            EXPECT_EQ(run.out, "") << name;
            EXPECT_EQ(run.err, "quorvantile: warning: wrote BMP data to '" + (dir / name).string() +
                                   "': the name ends in " + name.substr(name.find('.')) +
                                   ", but quorvantile writes only BMP files\n");
            EXPECT_EQ(fixture::ReadFile(dir / name), LibraryOutput("0.5")) << name;
        }
    }
    for (const std::string name : {"out.bmp", "png", "out.png.bmp", "out.dib", "out.BMP", ".hidden", "out."}) {
        const ToolRun run = Quorvantile({a, b, "0.5", dir / name});
        EXPECT_EQ(run.exitCode, 0) << name;
        EXPECT_EQ(run.err, "") << name;
        EXPECT_EQ(fixture::ReadFile(dir / name), LibraryOutput("0.5")) << name;
    }
}

}  // namespace

namespace {

// A 24-bit BMP file's headers alone, declaring width x rows with bfSize as given.
std::string HeadersDeclaring(std::int32_t width, std::int32_t rows, std::uint32_t fileSize) {
    std::vector<std::uint8_t> bytes = fixture::EncodeBmp(fixture::Filled(1, 1, 0));
    bytes.resize(54);
    fixture::SetField32(bytes, 2, fileSize);
    fixture::SetField32(bytes, 18, static_cast<std::uint32_t>(width));
    fixture::SetField32(bytes, 22, static_cast<std::uint32_t>(rows));
    fixture::SetField32(bytes, 34, static_cast<std::uint32_t>(fixture::Stride(width) * rows));
    return {bytes.begin(), bytes.end()};
}

}  // namespace

// --frames and --each need no codec: in every build (BMP only too) they write the bytes
// that BMPBlend writes for each frame's ratio, and leave no file but the frames.
TEST_F(Cli, FramesAndEachOfBmpFilesWorkInEveryBuild) {
    const ToolRun frames = Quorvantile({"--frames", "3", a, b, (dir / "f-%d.bmp").string()});
    EXPECT_EQ(frames.exitCode, 0) << frames.err;
    EXPECT_EQ(frames.err, "");
    const char* ratios[] = {"1", "0.5", "0"};
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(fixture::ReadFile(dir / ("f-" + std::to_string(k) + ".bmp")), LibraryOutput(ratios[k])) << k;
    const std::string frame = Text(fixture::ReadFile(a));
    const ToolRun each = Quorvantile(ToolCall({"--each", "-", b, "0.3", (dir / "e-%d.bmp").string()})
                                         .From(Connection::kPipe, frame + frame));
    EXPECT_EQ(each.exitCode, 0) << each.err;
    EXPECT_EQ(each.err, "");
    const std::vector<std::uint8_t> want = LibraryOutput("0.3");
    EXPECT_EQ(fixture::ReadFile(dir / "e-0.bmp"), want);
    EXPECT_EQ(fixture::ReadFile(dir / "e-1.bmp"), want);
    fs::remove(dir / "library.bmp");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.bmp", "b.bmp", "e-0.bmp", "e-1.bmp", "f-0.bmp", "f-1.bmp", "f-2.bmp"}));
}

// A frame of --each is held in a memory file, which counts as memory: its headers are checked
// before any of its body is copied, and a frame past --memory-limit is refused. The file size
// limit bounds the memory files too (as a full /dev/shm would), so that a copy of what should
// have been refused ends the run with SIGXFSZ or "File too large" instead of passing.
TEST_F(Cli, EachChecksAFramesHeadersBeforeCopyingItAndRefusesFramesPastTheMemoryLimit) {
    const std::string zeros(4 << 20, '\0');
    const struct {
        std::string stream;
        std::vector<std::string> options;
        int status;
        std::string message;
    } cases[] = {
        // Six bytes of header and then nothing but zeros: its info header has size 0.
        {"BM\xff\xff\xff\xff" + zeros, {}, 3,
         "cannot read imagefile1 (standard input), frame 0: not a supported BMP file: info header size 0"},
        // A header whose bfSize is far more than its 8 x 6 pixels.
        {HeadersDeclaring(8, 6, 0xFFFFFFF0u) + zeros, {}, 3,
         "cannot read imagefile1 (standard input), frame 0: its header gives a size of 4294967280 bytes, more than "
         "a 8 x 6 frame holds (198)"},
        {HeadersDeclaring(8, 6, 100) + zeros, {}, 3,
         "cannot read imagefile1 (standard input), frame 0: its header gives a size of 100 bytes, less than its "
         "pixels take (198)"},
        // 20000 x 20000 pixels, 1.2 GB: more than the default limit of 1 GiB.
        {HeadersDeclaring(20000, 20000, 54 + 60000 * 20000) + zeros, {}, 41,
         "cannot hold imagefile1 (standard input), frame 0, in memory: it takes 1200000054 bytes, more than the "
         "memory limit of 1073741824 bytes (--memory-limit)"},
        {HeadersDeclaring(1000, 1000, 54 + 3000 * 1000) + zeros, {"--memory-limit", "2M"}, 41,
         "cannot hold imagefile1 (standard input), frame 0, in memory: it takes 3000054 bytes, more than the "
         "memory limit of 2097152 bytes (--memory-limit)"},
        // Nothing at all is no stream of frames.
        {"", {}, 3, "cannot read imagefile1 (standard input), frame 0: the stream is empty (--each reads a stream "
                    "of BMP frames)"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words = c.options;
        for (const std::string word : {"--each", "-", b.c_str(), "0.5", "-"}) words.push_back(word);
        const ToolRun run = Quorvantile(ToolCall(words).From(Connection::kPipe, c.stream).LimitFiles(1 << 20));
        EXPECT_EQ(run.exitCode, c.status) << c.message << "\n" << run.err;
        EXPECT_EQ(run.err, "quorvantile: " + c.message + "\n");
        EXPECT_EQ(run.out, "");
    }
    // A frame of 3000054 bytes passes under a limit of 4M, and one exactly at the limit too.
    const std::string frame = Text(fixture::EncodeBmp(fixture::Random(1000, 1000, 75)));
    for (const std::string limit : {"4M", "3000054"}) {
        const ToolRun run = Quorvantile(ToolCall({"--memory-limit", limit, "--each", "-", b, "0.5", "-"})
                                            .From(Connection::kPipe, frame + frame));
        EXPECT_EQ(run.exitCode, 0) << limit << ": " << run.err;
        EXPECT_EQ(run.out.size(), 2 * (54 + 3000u * 1000u)) << limit;
    }
}

// Where the tool writes into files of its own, the pipe's copy in the temporary folder and
// the memory files of --each and --frames, a file size limit (or a full disk) is a failed
// write like any other, status 31 with the system's reason: never SIGXFSZ ending the tool.
TEST_F(Cli, AFileSizeLimitOnTheToolsOwnFilesIsAFailedWriteNeverASignal) {
    const std::string big = Text(fixture::EncodeBmp(fixture::Random(100, 100, 76)));  // 30054 bytes
    fixture::WriteFile(a, {big.begin(), big.end()});
    const ToolRun copied = Quorvantile(
        ToolCall({"-", b, "0.5", out}).From(Connection::kPipe, big).Set("TMPDIR", dir.path.string()).LimitFiles(10000));
    EXPECT_EQ(copied.exitCode, 31) << copied.err;
    EXPECT_EQ(copied.err, "quorvantile: cannot copy imagefile1 (standard input) into the temporary folder '" +
                              dir.path.string() + "' (TMPDIR): File too large\n");
    EXPECT_FALSE(fs::exists(out));
    const ToolRun each =
        Quorvantile(ToolCall({"--each", "-", b, "0.5", "-"}).From(Connection::kPipe, big + big).LimitFiles(10000));
    EXPECT_EQ(each.exitCode, 31) << each.err;
    EXPECT_EQ(each.err, "quorvantile: cannot hold imagefile1 (standard input), frame 0, in memory: File too large\n");
    EXPECT_EQ(each.out, "");
    const ToolRun frames = Quorvantile(ToolCall({"--frames", "3", a, b, (dir / "f-%d.bmp").string()}).LimitFiles(10000));
    EXPECT_EQ(frames.exitCode, 31) << frames.err;
    EXPECT_EQ(frames.err, "quorvantile: cannot hold imagefile1 '" + a.string() + "' in memory: File too large\n");
    EXPECT_FALSE(fs::exists(dir / "f-0.bmp"));
    // The inputs --frames and --each hold count against --memory-limit as the frames do.
    fixture::WriteFile(a, fixture::EncodeBmp(fixture::Random(1000, 1000, 77)));
    const ToolRun limited = Quorvantile({"--memory-limit", "2M", "--frames", "3", a, b, (dir / "f-%d.bmp").string()});
    EXPECT_EQ(limited.exitCode, 41) << limited.err;
    EXPECT_EQ(limited.err, "quorvantile: cannot hold imagefile1 '" + a.string() + "' in memory: it takes 3000054 "
                           "bytes, more than the memory limit of 2097152 bytes (--memory-limit)\n");
    const ToolRun other = Quorvantile(ToolCall({"--memory-limit", "2M", "--each", "-", a, "0.5", "-"})
                                          .From(Connection::kPipe, Text(fixture::ReadFile(b))));
    EXPECT_EQ(other.exitCode, 41) << other.err;
    EXPECT_EQ(other.err, "quorvantile: cannot hold imagefile2 '" + a.string() + "' in memory: it takes 3000054 "
                         "bytes, more than the memory limit of 2097152 bytes (--memory-limit)\n");
}

// The PNG writer out of memory is status 41, as every other lack of memory: under address-space
// limits from 4 MiB up, where its thread or its encoder cannot be had, a run fails for memory
// with 41 and says so, never 31 "Cannot allocate memory"; below the lowest limits libspng
// itself cannot be mapped, which its reason says.
TEST_F(Cli, APngOutputOutOfMemoryExits41) {
#if defined(VARNELITH_UNDER_EMULATOR)
    GTEST_SKIP() << "the emulator shares the tool's address space";
#endif
    if (!kPictureForms || VARNELITH_SANITIZED) GTEST_SKIP() << "needs the PNG writer, and no sanitizer's shadow memory";
    fixture::WriteFile(a, fixture::EncodeBmp(fixture::Random(300, 200, 78)));
    const fs::path png = dir / "out.png";
    int memoryFailures = 0, written = 0;
    for (rlim_t mebibytes = 4; mebibytes <= 40; ++mebibytes) {
        const ToolRun run = Quorvantile(ToolCall({a, b, "0.5", png}).Limit(mebibytes << 20));
        const std::string where = std::to_string(mebibytes) + " MiB: " + run.err;
        if (run.exitCode == 0) {
            ++written;
            continue;
        }
        EXPECT_EQ(run.err.find("Cannot allocate memory"), std::string::npos) << where;
        if (run.exitCode == 31) {
            EXPECT_NE(run.err.find("could not be loaded"), std::string::npos) << where;
            continue;
        }
        EXPECT_EQ(run.exitCode, 41) << where;
        EXPECT_TRUE(run.err.rfind("quorvantile: not enough memory", 0) == 0) << where;
        if (run.err == "quorvantile: not enough memory to write outputfile '" + png.string() + "'\n") ++memoryFailures;
        EXPECT_FALSE(fs::exists(png)) << where;
    }
    EXPECT_GT(memoryFailures, 0);
    EXPECT_GT(written, 0);
}
