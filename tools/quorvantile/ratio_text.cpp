/*
 * Decides whether text is wholly a decimal number with one pointer that moves past blanks, sign,
 * digits, fraction and exponent in turn; digits are compared directly, so the locale plays no
 * part.
 */
#include "ratio_text.h"

namespace quorvantile {
namespace {

// The blanks that the library's reading of the ratio skips in front of it.
bool IsBlank(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

const char* SkipDigits(const char* p) {
    while (IsDigit(*p)) ++p;
    return p;
}

}  // namespace

bool IsDecimalNumber(const char* text) {
    const char* p = text;
    while (IsBlank(*p)) ++p;
    if (*p == '+' || *p == '-') ++p;
    const char* integerEnd = SkipDigits(p);
    bool digits = integerEnd != p;
    p = integerEnd;
    if (*p == '.') {
        const char* fractionEnd = SkipDigits(p + 1);
        // Digits on either side of the dot are enough: "5." and ".5" pass, "." does not.
        digits = digits || fractionEnd != p + 1;
        p = fractionEnd;
    }
    if (!digits) return false;
    if (*p == 'e' || *p == 'E') {
        const char* exponent = p + 1;
        if (*exponent == '+' || *exponent == '-') ++exponent;
        const char* exponentEnd = SkipDigits(exponent);
        // "1e" and "1e+" stop here.
        if (exponentEnd == exponent) return false;
        p = exponentEnd;
    }
    while (IsBlank(*p)) ++p;
    return *p == '\0';
}

}  // namespace quorvantile
