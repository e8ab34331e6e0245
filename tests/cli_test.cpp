// quorvantile, the command-line host: argument order, exit codes and what it prints.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "bmp_fixture.h"
#include "model_blend.h"

namespace {

struct ToolRun {
    int exitCode;
    std::string output;  // standard output only
};

ToolRun Quorvantile(const std::string& arguments) {
    const std::string command = std::string(QUORVANTILE_PATH) + " " + arguments + " 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Appended rather than "'" + path.string() + "'", which GCC 12 misreads as an overlapping copy.
std::string Quoted(const std::filesystem::path& path) { return std::string("'").append(path.string()).append("'"); }

class Cli : public testing::Test {
protected:
    void SetUp() override {
        fixture::WriteFile(dir / "a.bmp", fixture::EncodeBmp(first));
        fixture::WriteFile(dir / "b.bmp", fixture::EncodeBmp(second));
    }
    const fixture::Picture first = fixture::Random(12, 9, 71);
    const fixture::Picture second = fixture::Random(10, 14, 72);
    fixture::TempDir dir;
};

TEST_F(Cli, TakesTheRatioThirdAndPrintsNothingOnSuccess) {
    const ToolRun run = Quorvantile(Quoted(dir / "a.bmp") + " " + Quoted(dir / "b.bmp") + " 0.3 " +
                                Quoted(dir / "out.bmp"));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(fixture::DecodeOutput(fixture::ReadFile(dir / "out.bmp")),
              fixture::ModelBlend(first, second, 0.3f));
}

TEST_F(Cli, NonAsciiArgumentsNameTheirFiles) {
    fixture::WriteFile(dir / "\xe7\x94\xbb\xe5\x83\x8f.bmp", fixture::EncodeBmp(first));
    const ToolRun run = Quorvantile(Quoted(dir / "\xe7\x94\xbb\xe5\x83\x8f.bmp") + " " + Quoted(dir / "b.bmp") +
                                " 1 " + Quoted(dir / "bl\xc3\xa5.bmp"));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(fixture::DecodeOutput(fixture::ReadFile(dir / "bl\xc3\xa5.bmp")),
              fixture::ModelBlend(first, second, 1.0f));
}

TEST_F(Cli, ExitsWithTheStatusOfAFailedBlend) {
    const std::string a = Quoted(dir / "a.bmp"), out = Quoted(dir / "out.bmp");
    const struct {
        std::string arguments;
        int exitCode;
        std::string firstLine;
    } cases[] = {
        {a + " " + a + " 1.5 " + out, 1, "Enter ratio between 0 and 1!\n"},
        {Quoted(dir / "none.bmp") + " " + a + " 0.5 " + out, 2,
         "imagefile1 is not a real file, please enter a valid file\n"},
        {a + " " + Quoted(dir / "none.bmp") + " 0.5 " + out, 21,
         "imagefile2 is not a real file, please enter a valid file\n"},
        {a + " " + a + " 0.5 " + Quoted(dir / "none" / "out.bmp"), 31,
         "outputfile could not be written: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        const ToolRun run = Quorvantile(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments;
        EXPECT_EQ(run.output, fixture::FailureLines(c.firstLine)) << c.arguments;
    }
}

TEST(CliUsage, AWrongNumberOfArgumentsPrintsTheUsageAndExits64) {
    for (const char* arguments : {"", "a.bmp", "a.bmp b.bmp 0.5", "a b 0.5 out extra"}) {
        const ToolRun run = Quorvantile(arguments);
        EXPECT_EQ(run.exitCode, 64) << arguments;
        EXPECT_EQ(run.output, fixture::FailureLines("")) << arguments;
    }
}

TEST(CliUsage, HelpAndVersion) {
    const ToolRun help = Quorvantile("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.output.rfind("Usage: quorvantile imagefile1 imagefile2 ratio outputfile\n", 0), 0u)
        << help.output;
    const ToolRun version = Quorvantile("--version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.output, "quorvantile (Varnelith) 1.0.0.1\n");
}

}  // namespace
