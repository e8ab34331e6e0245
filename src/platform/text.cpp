#include "text.h"

#include <climits>
#include <cstdint>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace varnelith {

#if defined(_WIN32)

char* NarrowText(const wchar_t* text) {
    const std::size_t length = std::wcslen(text);
    if (length >= INT_MAX / 2) return nullptr;
    const int size = static_cast<int>(2 * (length + 1));
    auto* narrow = static_cast<char*>(std::malloc(static_cast<std::size_t>(size)));
    if (narrow == nullptr) return nullptr;
    narrow[0] = '\0';
    // The terminator is converted too; characters the code page lacks become its default.
    if (WideCharToMultiByte(CP_ACP, 0, text, -1, narrow, size, nullptr, nullptr) == 0)
        narrow[0] = '\0';
    return narrow;
}

#else

namespace {

bool IsHighSurrogate(std::uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(std::uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

char* EncodeUtf8(char* out, std::uint32_t u) {
    if (u < 0x80) {
        *out++ = static_cast<char>(u);
    } else if (u < 0x800) {
        *out++ = static_cast<char>(0xC0 | (u >> 6));
        *out++ = static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (u >> 12));
        *out++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (u & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (u >> 18));
        *out++ = static_cast<char>(0x80 | ((u >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (u & 0x3F));
    }
    return out;
}

}  // namespace

char* NarrowText(const wchar_t* text) {
    const std::size_t length = std::wcslen(text);
    // One unit never takes more than 4 bytes, nor does a surrogate pair.
    if (length > (SIZE_MAX - 1) / 4) return nullptr;
    auto* narrow = static_cast<char*>(std::malloc(4 * length + 1));
    if (narrow == nullptr) return nullptr;

    char* out = narrow;
    for (std::size_t k = 0; k < length; ++k) {
        auto u = static_cast<std::uint32_t>(text[k]);
        if (sizeof(wchar_t) == 2) u &= 0xFFFF;
        if (IsHighSurrogate(u) && k + 1 < length) {
            auto next = static_cast<std::uint32_t>(text[k + 1]);
            if (sizeof(wchar_t) == 2) next &= 0xFFFF;
            if (IsLowSurrogate(next)) {
                u = 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00);
                ++k;
            }
        }
        if (IsHighSurrogate(u) || IsLowSurrogate(u) || u > 0x10FFFF)
            *out++ = '?';
        else
            out = EncodeUtf8(out, u);
    }
    *out = '\0';
    return narrow;
}

#endif

}  // namespace varnelith
