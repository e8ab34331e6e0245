// Wide argument text to UTF-8 file names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/text.h"

namespace {

std::string Narrow(const std::wstring& text) {
    char* narrow = varnelith::NarrowText(text.c_str());
    std::string copy = narrow;
    std::free(narrow);
    return copy;
}

TEST(NarrowText, EncodesUtf8AndMarksWhatItCannotEncode) {
    const struct {
        std::wstring wide;
        std::string narrow;
    } cases[] = {
        {L"", ""},
        {L"flowers.bmp", "flowers.bmp"},
        {L"bl\u00e5b\u00e6r-\u753b\u50cf.bmp", "bl\xc3\xa5" "b\xc3\xa6r-\xe7\x94\xbb\xe5\x83\x8f.bmp"},
        {std::wstring(1, static_cast<wchar_t>(0x1F600)), "\xf0\x9f\x98\x80"},
        {std::wstring{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)}, "\xf0\x9f\x98\x80"},
        {std::wstring{L'a', static_cast<wchar_t>(0xD800), L'b'}, "a?b"},
        {std::wstring{static_cast<wchar_t>(0xDC00), static_cast<wchar_t>(0xD800)}, "??"},
        {std::wstring{static_cast<wchar_t>(0x110000), L'x'}, "?x"},
        {std::wstring{static_cast<wchar_t>(0x7F), static_cast<wchar_t>(0x80),
                      static_cast<wchar_t>(0x7FF), static_cast<wchar_t>(0x800),
                      static_cast<wchar_t>(0xFFFF), static_cast<wchar_t>(0x10FFFF)},
         "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf4\x8f\xbf\xbf"},
    };
    for (const auto& c : cases) EXPECT_EQ(Narrow(c.wide), c.narrow);
}

}  // namespace
