#include "blend/call/ratio.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace varnelith {
namespace {

bool IsSpace(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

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

    double value = 0.0;
    const char* end = p + std::strlen(p);
    const std::from_chars_result result =
        std::from_chars(p, end, value, std::chars_format::general);
    if (result.ec == std::errc::invalid_argument)
        value = 0.0;
    else if (result.ec == std::errc::result_out_of_range)
        value = IsTooLarge(p, result.ptr) ? HUGE_VAL : 0.0;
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
