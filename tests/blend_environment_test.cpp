// The call in its host's surroundings: file names in any script, the host's locale, threads.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <thread>

#include "bmp_fixture.h"
#include "model_blend.h"
#include "varnelith.h"

namespace {

using fixture::Picture;

TEST(BlendEnvironment, NonAsciiPathsNameTheirFiles) {
    fixture::TempDir dir;
    const Picture first = fixture::Random(6, 4, 61), second = fixture::Random(5, 7, 62);
    // The names as UTF-8 bytes, the way Linux stores them.
    fixture::WriteFile(dir / "bl\xc3\xa5" "b\xc3\xa6r-\xe7\x94\xbb\xe5\x83\x8f.bmp", fixture::EncodeBmp(first));
    // One character that takes four UTF-8 bytes; the wide name below spells it as the single code
    // point U+1F33B.
    fixture::WriteFile(dir / "\xf0\x9f\x8c\xbb.bmp", fixture::EncodeBmp(second));
    const std::wstring folder = dir.path.wstring() + L"/";
    const fixture::CallResult call =
        fixture::Blend(folder + L"bl\u00e5b\u00e6r-\u753b\u50cf.bmp", folder + L"\U0001F33B.bmp",
                       folder + L"r\u00e9sultat-\u7d50\u679c.bmp", L"0.5");
    EXPECT_EQ(call.status, BLEND_SUCCESS) << call.output;
    // Reading the output through its UTF-8 bytes proves the wide name was converted to that exact
    // spelling; a success status alone would not show where the file went.
    EXPECT_EQ(fixture::DecodeOutput(fixture::ReadFile(dir / "r\xc3\xa9sultat-\xe7\xb5\x90\xe6\x9e\x9c.bmp")),
              fixture::ModelBlend(first, second, 0.5f));
}

// Builds a German locale, whose decimal separator is a comma, into a folder of the test's own.
bool MakeDecimalCommaLocale(const std::filesystem::path& folder) {
    const std::string command = "localedef -i de_DE -f UTF-8 " + (folder / "de_DE.UTF-8").string() +
                                " >/dev/null 2>&1";
    // localedef can exit non-zero after mere warnings and still have written the locale, so the
    // folder's presence counts as success too.
    return std::system(command.c_str()) == 0 || std::filesystem::exists(folder / "de_DE.UTF-8");
}

TEST(BlendEnvironment, TheRatioIsReadTheSameWhateverLocaleTheHostSet) {
    fixture::TempDir locales;
    if (!MakeDecimalCommaLocale(locales.path)) GTEST_SKIP() << "localedef could not build de_DE";
    // setlocale searches LOCPATH, so the variable must be set first. The locale is process-wide,
    // so the blend runs under it as well.
    setenv("LOCPATH", locales.path.c_str(), 1);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    // The host's own atof now reads "0.5" as 0 ...
    EXPECT_EQ(std::atof("0.5"), 0.0);

    fixture::TempDir dir;
    const Picture first = fixture::Random(8, 8, 63), second = fixture::Random(8, 8, 64);
    fixture::WriteFile(dir / "a.bmp", fixture::EncodeBmp(first));
    fixture::WriteFile(dir / "b.bmp", fixture::EncodeBmp(second));
    const fixture::CallResult dot = fixture::Blend(dir / "a.bmp", dir / "b.bmp", dir / "out.bmp", "0.5");
    const std::vector<std::uint8_t> output = fixture::ReadFile(dir / "out.bmp");
    // Both calls have to run before the C locale is restored, or they would prove nothing about a
    // decimal comma.
    const fixture::CallResult comma = fixture::Blend(dir / "a.bmp", dir / "b.bmp", dir / "c.bmp", "0,5");
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");

    // ... but the blend still mixes at 0.5, and "0,5" still means 0.
    EXPECT_EQ(dot.status, BLEND_SUCCESS);
    EXPECT_EQ(fixture::DecodeOutput(output), fixture::ModelBlend(first, second, 0.5f));
    EXPECT_EQ(comma.status, BLEND_SUCCESS);
    // Parsing stops at the comma, leaving 0, and ratio 0 yields the second picture unchanged.
    EXPECT_EQ(fixture::DecodeOutput(fixture::ReadFile(dir / "c.bmp")), second);
}

TEST(BlendEnvironment, ConcurrentCallsAreIndependent) {
    fixture::TempDir dir;
    const Picture first = fixture::Random(97, 61, 65), second = fixture::Random(70, 90, 66);
    fixture::WriteFile(dir / "a.bmp", fixture::EncodeBmp(first));
    fixture::WriteFile(dir / "b.bmp", fixture::EncodeBmp(second));
    const char* ratios[] = {"0", "0.25", "0.5", "0.8", "1"};
    std::vector<Picture> expected;
    // Computed before the threads start and only read afterwards, so they can share it without a
    // lock.
    for (const char* r : ratios) expected.push_back(fixture::ModelBlend(first, second, std::stof(r)));

    constexpr int kThreads = 16, kCalls = 50;
    // One counter per thread: each thread writes its own element, and the totals are read after
    // the joins.
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < kCalls; ++k) {
                // Neighbouring threads use different ratios at the same k, so state shared between
                // calls could show up as wrong pixels. Over 50 calls each thread uses each ratio
                // ten times.
                const int r = (t + k) % 5;
                const std::string out = (dir / ("out-" + std::to_string(t) + "-" + std::to_string(k) + ".bmp")).string();
                const std::wstring a = (dir / "a.bmp").wstring(), b = (dir / "b.bmp").wstring();
                // Widening byte by byte keeps the name intact only while the path is ASCII.
                const std::wstring o(out.begin(), out.end());
                const std::string rs = ratios[r];
                const std::wstring ratio(rs.begin(), rs.end());
                if (BMPBlend(a.c_str(), b.c_str(), o.c_str(), ratio.c_str()) != BLEND_SUCCESS) {
                    ++wrong[t];
                    continue;
                }
                const std::vector<std::uint8_t> bytes = fixture::ReadFile(out);
                const Picture& want = expected[r];
                const std::int64_t stride = fixture::Stride(want.width);
                // The first picture is the wider, so the output is 97 x 61: 291 colour bytes
                // padded to 292 a row, 54 + 292 x 61 = 17866 bytes. Checking the size first keeps
                // the row comparisons inside the buffer; they skip the padding.
                bool same = bytes.size() == 54 + static_cast<std::size_t>(stride * want.rows);
                for (std::int32_t y = 0; same && y < want.rows; ++y)
                    same = std::equal(want.bgr.begin() + y * 3 * want.width,
                                      want.bgr.begin() + (y + 1) * 3 * want.width,
                                      bytes.begin() + 54 + y * stride);
                if (!same) ++wrong[t];
            }
        });
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

TEST(BlendEnvironment, TwoCallsWritingOneFileLeaveOneCompleteOutput) {
    fixture::TempDir dir;
    // The sizes are equal and the ratios 1 and 0 below each return one input whole, so the result
    // tells which call's output stayed, and a mixture would match neither.
    const Picture first = fixture::Random(400, 300, 67), second = fixture::Random(400, 300, 68);
    fixture::WriteFile(dir / "a.bmp", fixture::EncodeBmp(first));
    fixture::WriteFile(dir / "b.bmp", fixture::EncodeBmp(second));
    const std::wstring a = (dir / "a.bmp").wstring(), b = (dir / "b.bmp").wstring();
    const std::wstring out = (dir / "out.bmp").wstring();
    for (int round = 0; round < 5; ++round) {
        // Each call writes its own temporary and puts it in place whole: both succeed.
        int statusOne = 0, statusTwo = 0;
        std::thread one([&] { statusOne = BMPBlend(a.c_str(), b.c_str(), out.c_str(), L"1"); });
        std::thread two([&] { statusTwo = BMPBlend(a.c_str(), b.c_str(), out.c_str(), L"0"); });
        one.join();
        two.join();
        EXPECT_EQ(statusOne, BLEND_SUCCESS);
        EXPECT_EQ(statusTwo, BLEND_SUCCESS);
        const Picture result = fixture::DecodeOutput(fixture::ReadFile(dir / "out.bmp"));
        EXPECT_TRUE(result == first || result == second);
        // No temporary may be left behind, including that of the call whose output was replaced.
        EXPECT_EQ(fixture::OtherEntries(dir.path, {"a.bmp", "b.bmp", "out.bmp"}),
                  std::vector<std::string>{});
    }
}

}  // namespace
