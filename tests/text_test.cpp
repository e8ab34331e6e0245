// Wide argument text to UTF-8 file names, and to the text a number is read from.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/text.h"

namespace {

using varnelith::NarrowUse;

// The narrow text, or "<EILSEQ>" when the conversion fails with that reason.
std::string Narrow(const std::wstring& text, NarrowUse use) {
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

}  // namespace
