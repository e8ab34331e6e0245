#include "blend/call/ratio.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(_LIBCPP_VERSION) && !defined(__cpp_lib_to_chars) && defined(_WIN32)
// libc++ (the Windows on ARM builds) has no floating-point from_chars: the same decimal prefix
// is found here and converted by the C runtime's strtod in a "C" locale of its own.
#define VARNELITH_RATIO_THROUGH_STRTOD 1
#include <locale.h>

#include <cstdlib>
#endif

namespace varnelith {
namespace {

bool IsSpace(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

#if !defined(VARNELITH_RATIO_THROUGH_STRTOD)
// For a number that from_chars found out of range: true when it is too large for a double,
// false when it is too small. Only the sign of its decimal order of magnitude matters.
bool IsTooLarge(const char* begin, const char* end) {
    std::int64_t magnitude = 0;
    bool seenNonzero = false;
    bool afterPoint = false;
    const char* p = begin;
    for (; p < end && (IsDigit(*p) || *p == '.'); ++p) {
        if (*p == '.') {
            afterPoint = true;
        } else if (!seenNonzero) {
            if (*p != '0') {
                seenNonzero = true;
                if (afterPoint) --magnitude;
            } else if (afterPoint) {
                --magnitude;
            }
        } else if (!afterPoint) {
            ++magnitude;
        }
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negative = false;
        if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
        std::int64_t exponent = 0;
        for (; p < end && IsDigit(*p); ++p)
            if (exponent < 1000000000) exponent = exponent * 10 + (*p - '0');
        magnitude += negative ? -exponent : exponent;
    }
    return magnitude > 0;
}
#endif

#if defined(VARNELITH_RATIO_THROUGH_STRTOD)

bool StartsWithWord(const char* text, const char* word) {
    for (; *word != '\0'; ++text, ++word)
        if (*text != *word && *text != *word - 'a' + 'A') return false;
    return true;
}

// What from_chars(p, end, value, general) leaves in value for text after the sign: the value of
// the longest prefix that is a decimal number (digits with at most one point, at least one
// digit, then an exponent only if it has digits), infinity or NaN; 0 where there is none.
// strtod is given that prefix alone, copied: on the text itself it would also read
// hexadecimal, and Microsoft's reads a 'd' as an exponent. Out of range it gives infinity or
// zero, as the from_chars path settles such numbers too.
double ParseUnsigned(const char* p) {
    if (StartsWithWord(p, "inf")) return std::numeric_limits<double>::infinity();
    if (StartsWithWord(p, "nan")) return std::numeric_limits<double>::quiet_NaN();
    const char* q = p;
    bool digits = false;
    for (; IsDigit(*q); ++q) digits = true;
    if (*q == '.')
        for (++q; IsDigit(*q); ++q) digits = true;
    if (!digits) return 0.0;
    if (*q == 'e' || *q == 'E') {
        const char* exponent = q + 1;
        if (*exponent == '+' || *exponent == '-') ++exponent;
        if (IsDigit(*exponent))
            for (q = exponent; IsDigit(*q); ++q) {
            }
    }
    const std::size_t length = static_cast<std::size_t>(q - p);
    char small[128];
    char* copy = length < sizeof small ? small : static_cast<char*>(std::malloc(length + 1));
    double value = 0.0;
#if defined(VARNELITH_WINDOWS_CE)
    // Windows CE's C runtime has the "C" locale alone, and no _create_locale: its atof reads
    // the prefix as strtod in that locale would (the prefix is a whole decimal number). The
    // headers send strtod itself to MinGW's own, which CE does not have.
    if (copy != nullptr) {
        std::memcpy(copy, p, length);
        copy[length] = '\0';
        value = std::atof(copy);
    }
#else
    _locale_t c = _create_locale(LC_NUMERIC, "C");
    if (copy != nullptr && c != nullptr) {
        std::memcpy(copy, p, length);
        copy[length] = '\0';
        value = _strtod_l(copy, nullptr, c);
    }
    if (c != nullptr) _free_locale(c);
#endif
    if (copy != small) std::free(copy);
    return value;
}

#endif

const char* SkipDigits(const char* p) {
    while (IsDigit(*p)) ++p;
    return p;
}

}  // namespace

float ParseRatio(const char* text) {
    const char* p = text;
    while (IsSpace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // from_chars takes a minus sign of its own; after a sign, a second one is no number.
    if (*p == '+' || *p == '-') return 0.0f;

#if defined(VARNELITH_RATIO_THROUGH_STRTOD)
    const double value = ParseUnsigned(p);
#else
    double value = 0.0;
    const char* end = p + std::strlen(p);
    const std::from_chars_result result =
        std::from_chars(p, end, value, std::chars_format::general);
    if (result.ec == std::errc::invalid_argument)
        value = 0.0;
    else if (result.ec == std::errc::result_out_of_range)
        value = IsTooLarge(p, result.ptr) ? HUGE_VAL : 0.0;
#endif
    return static_cast<float>(negative ? -value : value);
}

bool IsDecimalNumber(const char* text) {
    const char* p = text;
    while (IsSpace(*p)) ++p;
    if (*p == '+' || *p == '-') ++p;
    const char* integerEnd = SkipDigits(p);
    bool digits = integerEnd != p;
    p = integerEnd;
    if (*p == '.') {
        const char* fractionEnd = SkipDigits(p + 1);
        digits = digits || fractionEnd != p + 1;
        p = fractionEnd;
    }
    if (!digits) return false;
    if (*p == 'e' || *p == 'E') {
        const char* exponent = p + 1;
        if (*exponent == '+' || *exponent == '-') ++exponent;
        const char* exponentEnd = SkipDigits(exponent);
        if (exponentEnd == exponent) return false;
        p = exponentEnd;
    }
    while (IsSpace(*p)) ++p;
    return *p == '\0';
}

}  // namespace varnelith
