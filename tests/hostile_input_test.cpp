// Hostile and damaged input: every header field at the values that break careless readers,
// files that shrink while being read, and every file the fuzzers keep. Each must end in a
// status, with memory bounded by what the file really holds (and within CTest's timeout).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "read_fixture.h"

namespace {

using fixture::RawBmp;
using fixture::Read;
using varnelith::ReadResult;

std::vector<std::uint8_t> Table(int entries) {
    std::vector<std::uint8_t> t(4 * static_cast<std::size_t>(entries), 0);
    for (int k = 0; k < entries; ++k) {
        t[4 * k] = static_cast<std::uint8_t>(k);
        t[4 * k + 1] = static_cast<std::uint8_t>(3 * k);
        t[4 * k + 2] = static_cast<std::uint8_t>(7 * k);
    }
    return t;
}

// One small valid file of each form the reader decodes.
std::vector<std::pair<const char*, std::vector<std::uint8_t>>> Forms() {
    return {
        {"24-bit", fixture::EncodeBmp(fixture::Random(5, 4, 1))},
        {"8-bit palette", fixture::EncodeRaw({.width = 6, .height = 3, .bitCount = 8, .afterHeader = Table(256),
                                              .pixels = std::vector<std::uint8_t>(24, 9)})},
        {"1-bit palette", fixture::EncodeRaw({.width = 9, .height = 2, .bitCount = 1, .afterHeader = Table(2),
                                              .pixels = std::vector<std::uint8_t>(8, 0xA5)})},
        {"RLE8", fixture::EncodeRaw({.width = 6, .height = 3, .bitCount = 8, .compression = 1, .clrUsed = 4,
                                     .afterHeader = Table(4), .pixels = {3, 1, 0, 0, 0, 3, 1, 2, 3, 0, 0, 1}})},
        {"RLE4", fixture::EncodeRaw({.width = 6, .height = 3, .bitCount = 4, .compression = 2, .clrUsed = 4,
                                     .afterHeader = Table(4), .pixels = {3, 0x12, 0, 0, 0, 3, 0x12, 0x30, 0, 1}})},
        {"16-bit bit fields", fixture::EncodeRaw({.width = 3, .height = 2, .bitCount = 16, .compression = 3,
                                                  .afterHeader = {0, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0},
                                                  .pixels = std::vector<std::uint8_t>(16, 0x5A)})},
        {"32-bit V5", fixture::EncodeRaw({.infoSize = 124, .width = 2, .height = 2, .bitCount = 32,
                                          .pixels = std::vector<std::uint8_t>(16, 0x33)})},
        {"OS/2 1.x", fixture::EncodeRaw({.infoSize = 12, .width = 2, .height = 2, .bitCount = 24,
                                         .pixels = std::vector<std::uint8_t>(16, 0x44)})},
    };
}

struct Measured {
    bool exited;      // the child ended by itself, with a status
    long peakKiB;     // how much its peak memory grew during the read
    long decodedKiB;  // the 24-bit array of a successful read, which it may rightly hold
};

// Reads bytes in a child process, so that its peak memory can be told apart.
Measured ReadInChild(const std::vector<std::uint8_t>& bytes) {
    int channel[2];
    if (pipe(channel) != 0) std::abort();
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        const fixture::ReadOutcome out = Read(bytes);
        getrusage(RUSAGE_SELF, &after);
        const long sizes[2] = {after.ru_maxrss - before.ru_maxrss,
                               out.result == ReadResult::kOk
                                   ? static_cast<long>(varnelith::PixelArrayBytes(out.info) / 1024)
                                   : 0};
        const bool ok = write(channel[1], sizes, sizeof sizes) == sizeof sizes;
        _exit(ok && (out.result == ReadResult::kOk || !out.reason.empty()) ? 0 : 1);
    }
    close(channel[1]);
    long sizes[2] = {-1, 0};
    if (read(channel[0], sizes, sizeof sizes) != sizeof sizes) sizes[0] = -1;
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, sizes[0], sizes[1]};
}

TEST(HostileInput, EveryHeaderFieldAtItsWorstEndsInAStatus) {
    struct Field {
        const char* name;
        varnelith::HeaderField place;
        std::vector<std::uint32_t> values;
    };
    namespace field = varnelith::field;
    const Field fields[] = {
        {"biWidth", field::kWidth, {0, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 65536, 3}},
        {"biHeight", field::kHeight, {0, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 65536}},
        {"biSizeImage", field::kSizeImage, {0, 1, 0xFFFFFFFF}},
        {"bfOffBits", field::kPixelOffset, {0, 13, 54, 0x7FFFFFFF, 0xFFFFFFFF}},
        {"biBitCount", field::kBitCount, {0, 1, 2, 3, 4, 8, 15, 16, 24, 32, 48, 64, 0xFFFF}},
        {"biCompression", field::kCompression, {0, 1, 2, 3, 4, 5, 6, 11, 12, 13, 100, 0xFFFFFFFF}},
        {"biSize", field::kInfoSize, {0, 12, 16, 39, 40, 52, 56, 64, 108, 124, 125, 0xFFFFFFFF}},
        {"biClrUsed", field::kClrUsed, {0, 1, 255, 256, 257, 0xFFFFFFFF}},
    };
    // The work of each read is bounded by its memory, checked here, and CTest's timeout fails
    // a read that hangs; how long a read takes on a shared machine says nothing.
    long worstPeak = 0;
    int cases = 0;
    for (const auto& [form, valid] : Forms()) {
        for (const Field& f : fields) {
            for (std::uint32_t value : f.values) {
                std::vector<std::uint8_t> bytes = valid;
                if (f.place.at + f.place.bytes > bytes.size()) continue;
                fixture::Set(bytes, f.place, value);
                const Measured m = ReadInChild(bytes);
                ++cases;
                EXPECT_TRUE(m.exited) << form << ", " << f.name << " = " << value;
                // A file of a few hundred bytes costs little more than the picture it really
                // decodes to (an RLE stream may declare a large one, up to the documented
                // limit); the slack covers the allocator, and an emulator's own growth.
                EXPECT_LT(m.peakKiB, 8192 + m.decodedKiB) << form << ", " << f.name << " = " << value;
                worstPeak = std::max(worstPeak, m.peakKiB);
            }
        }
    }
    RecordProperty("cases", cases);
    RecordProperty("worst_peak_growth_kib", static_cast<int>(worstPeak));
}

TEST(HostileInput, TruncationAtEveryByteOfEveryFormEndsInAStatus) {
    for (const auto& [form, valid] : Forms()) {
        ASSERT_EQ(Read(valid).result, ReadResult::kOk) << form << ": " << Read(valid).reason;
        for (std::size_t length = 0; length < valid.size(); ++length) {
            const fixture::ReadOutcome out = Read({valid.begin(), valid.begin() + length});
            // Only the padding of the last row may be missing.
            if (out.result == ReadResult::kOk) {
                EXPECT_GE(length + 3, valid.size()) << form << " cut to " << length;
            } else {
                EXPECT_FALSE(out.reason.empty()) << form << " cut to " << length;
            }
        }
    }
}

TEST(HostileInput, AFileThatShrinksWhileBeingReadIsRefused) {
    // The length taken when the file was opened is larger than what it then holds.
    for (const auto& [form, valid] : Forms()) {
        for (std::size_t cut : {1u, 5u, 20u}) {
            if (cut >= valid.size() - 54) continue;
            const std::vector<std::uint8_t> shrunk(valid.begin(), valid.end() - static_cast<std::ptrdiff_t>(cut));
            const fixture::ReadOutcome out = Read(shrunk, valid.size());
            EXPECT_EQ(out.result, ReadResult::kUnsupported) << form << " less " << cut;
        }
    }
}

const char* OutcomeName(ReadResult result) {
    switch (result) {
    case ReadResult::kOk: return "ok";
    case ReadResult::kUnsupported: return "unsupported";
    case ReadResult::kNoMemory: return "no-memory";
    }
    return "?";
}

// Files the fuzzers found or started from: the reader's seed corpus and kept crashes. Each
// folder's outcomes.tsv says what reading each file must give (file, outcome, reason, by
// tabs); every file has its row and every row its file. The sanitizer build shows any
// out-of-bounds access on the way.
TEST(HostileInput, EveryKeptFuzzInputEndsInItsRecordedOutcome) {
    for (const char* folder : {VARNELITH_SOURCE_DIR "/fuzz/corpus/read", VARNELITH_SOURCE_DIR "/tests/fuzz_regressions"}) {
        const std::filesystem::path table = std::filesystem::path(folder) / "outcomes.tsv";
        std::map<std::string, std::pair<std::string, std::string>> expected;
        std::ifstream in(table);
        ASSERT_TRUE(in) << table;
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == '#') continue;
            const std::size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
            ASSERT_NE(tab1, std::string::npos) << table << ": " << line;
            const std::string outcome = line.substr(tab1 + 1, tab2 == std::string::npos ? std::string::npos : tab2 - tab1 - 1);
            const std::string reason = tab2 == std::string::npos ? "" : line.substr(tab2 + 1);
            EXPECT_TRUE(expected.emplace(line.substr(0, tab1), std::pair{outcome, reason}).second) << line;
        }
        std::set<std::string> seen;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name == "outcomes.tsv") continue;
            seen.insert(name);
            const auto row = expected.find(name);
            if (row == expected.end()) {
                ADD_FAILURE() << entry.path() << " has no row in " << table;
                continue;
            }
            const fixture::ReadOutcome out = Read(fixture::ReadFile(entry.path()));
            EXPECT_EQ(OutcomeName(out.result), row->second.first) << entry.path();
            EXPECT_EQ(out.reason, row->second.second) << entry.path();
        }
        for (const auto& [name, outcome] : expected) EXPECT_TRUE(seen.count(name)) << name << " in " << table << " is missing";
    }
}

}  // namespace
