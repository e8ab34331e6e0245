// The file layer's output at the level of its system calls: the order of syncs and renames,
// the named temporary where a file system has no O_TMPFILE (and its removal on signals), and
// the in-place fallback where no temporary can be made.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bmp_fixture.h"
#include "file_system_calls.h"
#include "blend/pipeline/blend_files.h"
#include "platform/files.h"
#include "varnelith.h"

namespace {

const std::vector<std::uint8_t> kNew = [] {
    std::vector<std::uint8_t> bytes(300000);
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>(k * 7);
    return bytes;
}();

// Writes kNew to path in bands, as the blend writes its rows; the result of FinishOutput.
int WriteNew(const std::filesystem::path& path) {
    varnelith::OutputFile* out = nullptr;
    const int begun = varnelith::BeginOutput(path.wstring().c_str(), &out);
    if (begun != 0) return begun;
    for (std::size_t at = 0; at < kNew.size(); at += 54) {
        const int error = varnelith::WriteOutput(out, kNew.data() + at, std::min<std::size_t>(54, kNew.size() - at));
        if (error != 0) {
            varnelith::AbandonOutput(out);
            return error;
        }
    }
    return varnelith::FinishOutput(out);
}

class FileLayer : public testing::Test {
protected:
    void SetUp() override { file_call_count = 0; }
    void TearDown() override {
        refuse_tmpfile_errno = 0;
        refuse_new_file_errno = 0;
        fail_data_sync_errno = 0;
        fail_read_errno = 0;
        change_on_read_inode = 0;
    }
    fixture::TempDir dir;
};

// Index of the first noted call of kind (naming name, where given), or -1.
int FirstCall(FileCallKind kind, const char* name = nullptr, int from = 0) {
    for (int k = from; k < file_call_count; ++k)
        if (file_calls[k].kind == kind && (name == nullptr || std::string(file_calls[k].name) == name)) return k;
    return -1;
}

// The data reaches the disk before the file takes its name, and the folder after it: a power
// cut then leaves the old file or the whole new one, never an empty one.
TEST_F(FileLayer, DataIsSyncedBeforeTheRenameAndTheFolderAfterIt) {
    for (const bool existing : {false, true}) {
        if (existing) fixture::WriteFile(dir / "out.bmp", {1, 2, 3});
        file_call_count = 0;
        ASSERT_EQ(WriteNew(dir / "out.bmp"), 0);
        EXPECT_EQ(fixture::ReadFile(dir / "out.bmp"), kNew);
        const int data = FirstCall(kDataSync);
        int named = FirstCall(kRename, "out.bmp");
        if (!existing) named = FirstCall(kLink, "out.bmp");
        ASSERT_GE(data, 0) << "no data sync, existing " << existing;
        ASSERT_GE(named, 0) << "the file never took its name, existing " << existing;
        EXPECT_LT(data, named);
        EXPECT_GE(FirstCall(kSync, nullptr, named), 0) << "no folder sync after the rename";
        EXPECT_EQ(fixture::OtherEntries(dir.path, {"out.bmp"}), std::vector<std::string>{});
    }
}

// Data that cannot be synced is a failure of the output (the disk may not hold it): the old file
// keeps its name and contents, a new name is not taken, and no temporary is left, with or
// without O_TMPFILE.
TEST_F(FileLayer, ADataSyncThatFailsKeepsTheOldFileAndLeavesNothing) {
    for (const int tmpfile : {0, EOPNOTSUPP}) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::string(existing ? "existing" : "new") + (tmpfile != 0 ? ", named temporary" : ""));
            std::filesystem::remove(dir / "out.bmp");
            if (existing) fixture::WriteFile(dir / "out.bmp", {1, 2, 3});
            refuse_tmpfile_errno = tmpfile;
            fail_data_sync_errno = EIO;
            EXPECT_EQ(WriteNew(dir / "out.bmp"), EIO);
            fail_data_sync_errno = 0;
            if (existing) {
                EXPECT_EQ(fixture::ReadFile(dir / "out.bmp"), (std::vector<std::uint8_t>{1, 2, 3}));
            }
            EXPECT_EQ(fixture::OtherEntries(dir.path, existing ? std::vector<std::string>{"out.bmp"}
                                                              : std::vector<std::string>{}),
                      std::vector<std::string>{});
        }
    }
}

// Where the file system has no file without a name, a named temporary takes its place: the
// output is the same, and nothing is left.
TEST_F(FileLayer, WithoutOTmpfileANamedTemporaryIsUsed) {
    for (const int refusal : {EOPNOTSUPP, EISDIR, EINVAL}) {
        refuse_tmpfile_errno = refusal;
        fixture::WriteFile(dir / "out.bmp", {9});
        file_call_count = 0;
        EXPECT_EQ(WriteNew(dir / "out.bmp"), 0) << refusal;
        EXPECT_EQ(fixture::ReadFile(dir / "out.bmp"), kNew);
        ASSERT_GE(FirstCall(kDataSync), 0);
        EXPECT_LT(FirstCall(kDataSync), FirstCall(kRename, "out.bmp"));
        EXPECT_EQ(fixture::OtherEntries(dir.path, {"out.bmp"}), std::vector<std::string>{});
    }
}

// The named temporary exists only while it is written; RemoveNamedTemporaries, which a signal
// handler may call, removes it.
TEST_F(FileLayer, RemoveNamedTemporariesRemovesTheOneBeingWritten) {
    refuse_tmpfile_errno = EOPNOTSUPP;
    varnelith::OutputFile* out = nullptr;
    ASSERT_EQ(varnelith::BeginOutput((dir / "out.bmp").wstring().c_str(), &out), 0);
    ASSERT_EQ(varnelith::WriteOutput(out, kNew.data(), 1000), 0);
    const std::vector<std::string> during = fixture::OtherEntries(dir.path, {});
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during[0].rfind(".out.bmp.", 0), 0u) << during[0];
    varnelith::RemoveNamedTemporaries();
    EXPECT_EQ(fixture::OtherEntries(dir.path, {}), std::vector<std::string>{});
    varnelith::AbandonOutput(out);
}

// Runs, in a child that installed the cleanup, BeginOutput(path) and a first write; once
// during() holds, the child raises signal. Returns the child's wait status.
int WriteThenRaise(int signal, const std::filesystem::path& path, bool refuseTmpfile,
                   const std::function<bool()>& during) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        if (refuseTmpfile) refuse_tmpfile_errno = EOPNOTSUPP;
        ::signal(signal, SIG_DFL);
        varnelith::RemoveNamedTemporariesOnSignals();
        varnelith::OutputFile* out = nullptr;
        if (varnelith::BeginOutput(path.wstring().c_str(), &out) != 0 ||
            varnelith::WriteOutput(out, kNew.data(), 5000) != 0 || !during())
            _exit(1);
        raise(signal);
        _exit(2);
    }
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    return wstatus;
}

// A program that installed the cleanup and is ended by SIGINT, SIGTERM or SIGHUP while it
// writes leaves the old file and nothing else; it still ends by that signal.
TEST_F(FileLayer, AProgramEndedBySignalLeavesNoNamedTemporary) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        fixture::WriteFile(dir / "out.bmp", {1, 1});
        const int wstatus = WriteThenRaise(signal, dir / "out.bmp", true, [&] {
            return fixture::OtherEntries(dir.path, {"out.bmp"}).size() == 1;
        });
        EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == signal) << "signal " << signal << ", status " << wstatus;
        EXPECT_EQ(fixture::ReadFile(dir / "out.bmp"), (std::vector<std::uint8_t>{1, 1}));
        EXPECT_EQ(fixture::OtherEntries(dir.path, {"out.bmp"}), std::vector<std::string>{}) << "signal " << signal;
    }
}

// Through a dangling link the kernel creates the file it names before the picture is written:
// a program ended by SIGINT, SIGTERM or SIGHUP meanwhile removes that empty file too.
TEST_F(FileLayer, AProgramEndedBySignalLeavesNoFileThroughADanglingLink) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        std::filesystem::create_symlink("made.bmp", dir / "link.bmp");
        const int wstatus = WriteThenRaise(signal, dir / "link.bmp", false, [&] {
            return std::filesystem::exists(dir / "made.bmp");
        });
        EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == signal) << "signal " << signal << ", status " << wstatus;
        EXPECT_EQ(fixture::OtherEntries(dir.path, {"link.bmp"}), std::vector<std::string>{}) << "signal " << signal;
        std::filesystem::remove(dir / "link.bmp");
    }
}

// Where no temporary can be made for lack of permission on the folder, a writable file is
// written in place, as opening it would; a full disk or a read-only file system is no such
// reason, and the old file stays.
TEST_F(FileLayer, OnlyAFolderThatRefusesTheCallerLeadsToWritingInPlace) {
    const struct {
        int refusal;
        int result;
    } cases[] = {{EACCES, 0}, {EPERM, 0}, {ENOSPC, ENOSPC}, {EROFS, EROFS}, {EDQUOT, EDQUOT}};
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> old(400000, 0x44);
        fixture::WriteFile(dir / "out.bmp", old);
        struct stat before {};
        stat((dir / "out.bmp").c_str(), &before);
        refuse_new_file_errno = c.refusal;
        EXPECT_EQ(WriteNew(dir / "out.bmp"), c.result) << c.refusal;
        refuse_new_file_errno = 0;
        struct stat after {};
        stat((dir / "out.bmp").c_str(), &after);
        EXPECT_EQ(after.st_ino, before.st_ino) << c.refusal;
        // In place the file takes the new length: nothing of the longer old file is left.
        EXPECT_EQ(fixture::ReadFile(dir / "out.bmp"), c.result == 0 ? kNew : old) << c.refusal;
        EXPECT_EQ(fixture::OtherEntries(dir.path, {"out.bmp"}), std::vector<std::string>{});
    }
}

// Writing in place over an input still being read would destroy what is left to read: that
// fails with its own reason, and the input is untouched. Replacing it stays safe.
TEST_F(FileLayer, AnInputStillBeingReadIsNeverWrittenInPlace) {
    const std::vector<std::uint8_t> old(5000, 0x21);
    fixture::WriteFile(dir / "in.bmp", old);
    fixture::WriteFile(dir / "other.bmp", {3});
    std::FILE* inputs[2] = {std::fopen((dir / "other.bmp").c_str(), "rb"), std::fopen((dir / "in.bmp").c_str(), "rb")};
    ASSERT_NE(inputs[0], nullptr);
    ASSERT_NE(inputs[1], nullptr);
    const std::wstring name = (dir / "in.bmp").wstring();
    varnelith::OutputFile* out = nullptr;
    refuse_new_file_errno = EACCES;
    EXPECT_EQ(varnelith::BeginOutputBesideInputs(name.c_str(), inputs, 2, &out), varnelith::kErrorOutputIsOpenInput);
    EXPECT_EQ(fixture::ReadFile(dir / "in.bmp"), old);
    char reason[256];
    varnelith::DescribeError(varnelith::kErrorOutputIsOpenInput, reason, sizeof reason);
    EXPECT_STREQ(reason, "it is an input still being read, and its folder takes no temporary file");
    // Another input's name is no obstacle, nor is replacing the input by rename.
    ASSERT_EQ(varnelith::BeginOutputBesideInputs(name.c_str(), inputs, 1, &out), 0);
    varnelith::AbandonOutput(out);
    refuse_new_file_errno = 0;
    ASSERT_EQ(varnelith::BeginOutputBesideInputs(name.c_str(), inputs, 2, &out), 0);
    ASSERT_EQ(varnelith::WriteOutput(out, kNew.data(), kNew.size()), 0);
    ASSERT_EQ(varnelith::FinishOutput(out), 0);
    EXPECT_EQ(fixture::ReadFile(dir / "in.bmp"), kNew);
    // The open input still reads the old file.
    std::vector<std::uint8_t> still(old.size());
    EXPECT_EQ(std::fread(still.data(), 1, still.size(), inputs[1]), old.size());
    EXPECT_EQ(still, old);
    std::fclose(inputs[0]);
    std::fclose(inputs[1]);
}

}  // namespace

namespace {

// A disk that fails under an input, in its headers or in its pixels, is not a damaged file:
// the call fails with that input's "cannot be read" status and the system's reason, and the
// old output stays as it was. Each input in turn, each a base and a resampled image.
TEST_F(FileLayer, AnInputTheSystemCannotReadFailsWithTheSystemsReason) {
    fixture::WriteFile(dir / "a.bmp", fixture::EncodeBmp(fixture::Random(300, 200, 1)));
    fixture::WriteFile(dir / "b.bmp", fixture::EncodeBmp(fixture::Random(120, 90, 2)));
    fixture::WriteFile(dir / "out.bmp", {1, 2, 3});
    const std::wstring a = (dir / "a.bmp").wstring(), b = (dir / "b.bmp").wstring(), o = (dir / "out.bmp").wstring();
    for (const bool failingFirst : {true, false}) {
        for (const long long from : {0LL, 20000LL}) {
            SCOPED_TRACE(std::string(failingFirst ? "imagefile1" : "imagefile2") + (from == 0 ? ", headers" : ", pixels"));
            struct stat st {};
            ASSERT_EQ(stat((dir / (failingFirst ? "a.bmp" : "b.bmp")).c_str(), &st), 0);
            fail_read_inode = st.st_ino;
            fail_read_from = from;
            fail_read_errno = EIO;
            const varnelith::BlendResult result =
                varnelith::BlendFiles({a.c_str(), nullptr}, {b.c_str(), nullptr}, {o.c_str(), nullptr}, 0.5f);
            const fixture::CallResult call = fixture::Blend(a, b, o, L"0.5");
            fail_read_errno = 0;
            EXPECT_EQ(result.status, failingFirst ? BLEND_ERR_IMAGE1 : BLEND_ERR_IMAGE2);
            EXPECT_EQ(result.failure, varnelith::BlendFailure::kCannotRead);
            EXPECT_EQ(result.systemError, EIO);
            EXPECT_STREQ(result.reason, "Input/output error");
            EXPECT_EQ(call.status, result.status);
            EXPECT_EQ(fixture::ReadFile(dir / "out.bmp"), (std::vector<std::uint8_t>{1, 2, 3}));
        }
    }
}

// A file that another program changes while its pixels are read (an editor or a sync tool
// rewriting it in place) may be read half old, half new, with every read complete: the call
// fails with that input's format status, "changed while being read", and keeps the old
// output, whether the input is streamed band by band or read whole first (an output written
// in place over an input).
TEST_F(FileLayer, AnInputChangedWhileBeingReadFailsAndKeepsTheOldOutput) {
    fixture::WriteFile(dir / "a.bmp", fixture::EncodeBmp(fixture::Random(300, 200, 1)));
    fixture::WriteFile(dir / "b.bmp", fixture::EncodeBmp(fixture::Random(120, 90, 2)));
    const std::wstring a = (dir / "a.bmp").wstring(), b = (dir / "b.bmp").wstring(), o = (dir / "out.bmp").wstring();
    for (const bool changingFirst : {true, false}) {
        for (const bool inPlace : {false, true}) {
            SCOPED_TRACE(std::string(changingFirst ? "imagefile1" : "imagefile2") + (inPlace ? ", read whole" : ", streamed"));
            fixture::WriteFile(dir / "out.bmp", {1, 2, 3});
            struct stat st {};
            ASSERT_EQ(stat((dir / (changingFirst ? "a.bmp" : "b.bmp")).c_str(), &st), 0);
            change_on_read_inode = st.st_ino;
            change_on_read_from = 20000;
            // Written through a descriptor open on the other input, the blend reads both
            // whole before it writes.
            const int held = inPlace ? open((dir / (changingFirst ? "b.bmp" : "a.bmp")).c_str(), O_RDWR) : -1;
            const std::wstring output = inPlace ? L"/dev/fd/" + std::to_wstring(held) : o;
            const std::vector<std::uint8_t> before = fixture::ReadFile(dir / (changingFirst ? "b.bmp" : "a.bmp"));
            const varnelith::BlendResult result =
                varnelith::BlendFiles({a.c_str(), nullptr}, {b.c_str(), nullptr}, {output.c_str(), nullptr}, 0.5f);
            if (held >= 0) close(held);
            EXPECT_EQ(change_on_read_inode, 0UL) << "the input was never read past the mark";
            EXPECT_EQ(result.status, changingFirst ? BLEND_ERR_FORMAT1 : BLEND_ERR_FORMAT2);
            EXPECT_EQ(result.failure, varnelith::BlendFailure::kChanged);
            EXPECT_EQ(fixture::ReadFile(dir / "out.bmp"), (std::vector<std::uint8_t>{1, 2, 3}));
            EXPECT_EQ(fixture::ReadFile(dir / (changingFirst ? "b.bmp" : "a.bmp")), before);
        }
    }
    // Unchanged, the same call blends.
    EXPECT_EQ(varnelith::BlendFiles({a.c_str(), nullptr}, {b.c_str(), nullptr}, {o.c_str(), nullptr}, 0.5f).status,
              BLEND_SUCCESS);
}

}  // namespace
