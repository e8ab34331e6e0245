#include "text.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace varnelith {

namespace {

// The reason a conversion gives nullptr, in errno; Windows CE's C runtime has no errno, and
// its callers need only the nullptr.
void SetReason([[maybe_unused]] int reason) {
#if !defined(VARNELITH_WINDOWS_CE)
    errno = reason;
#endif
}

}  // namespace

#if defined(_WIN32)

char* NarrowText(const wchar_t* text, NarrowUse use) {
    const std::size_t length = std::wcslen(text);
    if (length >= INT_MAX / 2) {
        SetReason(ENOMEM);
        return nullptr;
    }
    const int size = static_cast<int>(2 * (length + 1));
    auto* narrow = static_cast<char*>(std::malloc(static_cast<std::size_t>(size)));
    if (narrow == nullptr) {
        SetReason(ENOMEM);
        return nullptr;
    }
    narrow[0] = '\0';
    // Best fit would read a full-width 5 as 5 and U+2212 as a minus: what the code page lacks
    // becomes '?' instead. The UTF-8 code page spells everything and takes neither option.
    const bool utf8 = GetACP() == CP_UTF8;
    BOOL usedDefault = FALSE;
    const int written = WideCharToMultiByte(CP_ACP, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, text, -1, narrow, size,
                                            utf8 ? nullptr : "?", utf8 ? nullptr : &usedDefault);
    if (written == 0) narrow[0] = '\0';
    if (use == NarrowUse::kFileName && (written == 0 || usedDefault)) {
        std::free(narrow);
        SetReason(EILSEQ);
        return nullptr;
    }
    return narrow;
}

#else

namespace {

bool IsHighSurrogate(std::uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(std::uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
// A byte that is not valid UTF-8 travels as U+DC00 + byte; bytes below 0x80 are always valid.
constexpr std::uint32_t kEscapeBase = 0xDC00;
bool IsEscapedByte(std::uint32_t u) { return u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF; }

// The code point of the UTF-8 sequence at p (before end) and its length in bytes; 0 when the
// bytes there are no valid sequence: a stray continuation byte, a lead byte without its
// continuations, an overlong form, a surrogate or a value past U+10FFFF.
int DecodeUtf8(const unsigned char* p, const unsigned char* end, std::uint32_t* u) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
        *u = lead;
        return 1;
    }
    const int length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                     : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0 || end - p < length) return 0;
    std::uint32_t value = lead & (0x7Fu >> length);
    for (int k = 1; k < length; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 0;
        value = (value << 6) | (p[k] & 0x3Fu);
    }
    constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kLeast[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *u = value;
    return length;
}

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

char* NarrowText(const wchar_t* text, NarrowUse use) {
    const std::size_t length = std::wcslen(text);
    // One unit never takes more than 4 bytes, nor does a surrogate pair.
    if (length > (SIZE_MAX - 1) / 4) {
        SetReason(ENOMEM);
        return nullptr;
    }
    auto* narrow = static_cast<char*>(std::malloc(4 * length + 1));
    if (narrow == nullptr) {
        SetReason(ENOMEM);
        return nullptr;
    }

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
        if (IsEscapedByte(u)) {
            *out++ = static_cast<char>(u - kEscapeBase);
        } else if (!IsHighSurrogate(u) && !IsLowSurrogate(u) && u <= 0x10FFFF) {
            out = EncodeUtf8(out, u);
        } else if (use == NarrowUse::kNumber) {
            *out++ = '?';
        } else {
            std::free(narrow);
            SetReason(EILSEQ);
            return nullptr;
        }
    }
    *out = '\0';
    return narrow;
}

wchar_t* WidenText(const char* text) {
    const std::size_t length = std::strlen(text);
    // One byte never gives more than one unit, and four bytes no more than two.
    if (length >= SIZE_MAX / sizeof(wchar_t)) return nullptr;
    auto* wide = static_cast<wchar_t*>(std::malloc((length + 1) * sizeof(wchar_t)));
    if (wide == nullptr) return nullptr;

    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + length;
    wchar_t* out = wide;
    while (p < end) {
        std::uint32_t u = 0;
        const int used = DecodeUtf8(p, end, &u);
        if (used == 0) {
            *out++ = static_cast<wchar_t>(kEscapeBase + *p++);
            continue;
        }
        p += used;
        if (sizeof(wchar_t) == 2 && u >= 0x10000) {
            *out++ = static_cast<wchar_t>(0xD800 + ((u - 0x10000) >> 10));
            *out++ = static_cast<wchar_t>(0xDC00 + ((u - 0x10000) & 0x3FF));
        } else {
            *out++ = static_cast<wchar_t>(u);
        }
    }
    *out = L'\0';
    return wide;
}

#endif

}  // namespace varnelith
