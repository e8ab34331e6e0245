// Wide text to UTF-8 file names and back, and to the text a number is read from: any byte
// string survives the round trip.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <random>
#include <string>

#include "platform/text.h"

namespace {

using varnelith::NarrowUse;

// The narrow text, or "<EILSEQ>" when the conversion fails with that reason.
std::string Narrow(const std::wstring& text, NarrowUse use = NarrowUse::kFileName) {
    errno = 0;
    char* narrow = varnelith::NarrowText(text.c_str(), use);
    if (narrow == nullptr) return errno == EILSEQ ? "<EILSEQ>" : "<other failure>";
    std::string copy = narrow;
    std::free(narrow);
    return copy;
}

std::wstring Units(std::initializer_list<std::uint32_t> units) {
    std::wstring text;
    for (const std::uint32_t u : units) text += static_cast<wchar_t>(u);
    return text;
}

TEST(NarrowText, EncodesUtf8CarriesEscapedBytesAndRefusesWhatItCannotSpell) {
    const struct {
        std::wstring wide;
        std::string fileName;  // as a file name
        std::string number;    // as the text of a number
    } cases[] = {
        {L"", "", ""},
        {L"flowers.bmp", "flowers.bmp", "flowers.bmp"},
        {L"bl\u00e5b\u00e6r-\u753b\u50cf.bmp", "bl\xc3\xa5" "b\xc3\xa6r-\xe7\x94\xbb\xe5\x83\x8f.bmp",
         "bl\xc3\xa5" "b\xc3\xa6r-\xe7\x94\xbb\xe5\x83\x8f.bmp"},
        {Units({0x1F600}), "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {Units({0xD83D, 0xDE00}), "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        // Bytes that are not UTF-8, carried as U+DC80..U+DCFF, come back as themselves.
        {Units({'c', 'a', 'f', 0xDCE9, '.', 'b'}), "caf\xe9.b", "caf\xe9.b"},
        {Units({0xDC80, 0xDCFF, 0xDCC3, 0xDCA9}), "\x80\xff\xc3\xa9", "\x80\xff\xc3\xa9"},
        // A high surrogate before an escaped byte is still a pair.
        {Units({0xD800, 0xDC80}), "\xf0\x90\x82\x80", "\xf0\x90\x82\x80"},
        // Nothing else that UTF-8 cannot hold becomes a character of a file name.
        {Units({'a', 0xD800, 'b'}), "<EILSEQ>", "a?b"},
        {Units({0xDC7F}), "<EILSEQ>", "?"},
        {Units({0xDD00}), "<EILSEQ>", "?"},
        {Units({0xDC00, 0xD800}), "<EILSEQ>", "??"},
        {Units({0x110000, 'x'}), "<EILSEQ>", "?x"},
        {Units({'0', '.', '5', 0xDBFF}), "<EILSEQ>", "0.5?"},
        {Units({0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10FFFF}),
         "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf4\x8f\xbf\xbf",
         "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf4\x8f\xbf\xbf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Narrow(c.wide, NarrowUse::kFileName), c.fileName) << c.number;
        EXPECT_EQ(Narrow(c.wide, NarrowUse::kNumber), c.number);
    }
}

std::wstring Widen(const std::string& text) {
    wchar_t* wide = varnelith::WidenText(text.c_str());
    std::wstring copy = wide;
    std::free(wide);
    return copy;
}

TEST(WidenText, DecodesUtf8AndCarriesEveryOtherByteAsU_DC00PlusTheByte) {
    const struct {
        std::string narrow;
        std::wstring wide;
    } cases[] = {
        {"", L""},
        {"flowers.bmp", L"flowers.bmp"},
        {"bl\xc3\xa5-\xe7\x94\xbb-\xf0\x9f\x98\x80", Units({'b', 'l', 0xE5, '-', 0x753B, '-', 0x1F600})},
        {"caf\xe9.bmp", Units({'c', 'a', 'f', 0xDCE9, '.', 'b', 'm', 'p'})},               // Latin-1
        {"\xc0\xaf", Units({0xDCC0, 0xDCAF})},                                         // overlong '/'
        {"\xe0\x80\xaf", Units({0xDCE0, 0xDC80, 0xDCAF})},                              // overlong
        {"\xed\xb2\x80", Units({0xDCED, 0xDCB2, 0xDC80})},                              // U+DC80 itself
        {"\xf4\x90\x80\x80", Units({0xDCF4, 0xDC90, 0xDC80, 0xDC80})},                  // past U+10FFFF
        {"\xe2\x82", Units({0xDCE2, 0xDC82})},                                         // cut short
        {"\xe2x\x82\xac", Units({0xDCE2, 'x', 0xDC82, 0xDCAC})},                         // lead, then ASCII
        {"\xe2\x82\xac\xff", Units({0x20AC, 0xDCFF})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Widen(c.narrow), c.wide) << c.narrow;
        EXPECT_EQ(Narrow(c.wide), c.narrow) << c.narrow;
    }
}

TEST(WidenText, AnyByteStringComesBackUnchanged) {
    std::mt19937 random(20261218);
    for (int k = 0; k < 5000; ++k) {
        std::string bytes(random() % 12, '\0');
        // Mostly bytes that make and break UTF-8 sequences; never the terminator.
        for (char& b : bytes) b = static_cast<char>(random() % 3 == 0 ? 1 + random() % 255 : 0x80 + random() % 0x75);
        ASSERT_EQ(Narrow(Widen(bytes)), bytes);
    }
}

}  // namespace
