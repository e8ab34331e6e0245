// The blend ratio from its decimal text.
#ifndef VARNELITH_RATIO_H
#define VARNELITH_RATIO_H

namespace varnelith {

// Reads text as atof does in the C locale, whatever locale the host process has set: leading
// white space, an optional sign, the longest decimal floating-point prefix (0.0 when there is
// none; infinity past the largest double, zero below the smallest), rounded to binary32.
float ParseRatio(const char* text);

// True when text is a decimal number and nothing else, in the blanks ParseRatio skips: an
// optional sign, digits with at most one dot (at least one digit), an optional exponent. "0",
// "1", ".5", "+0.5" and "5e-1" are; "0,5", "", "abc", "1/2", "0.5xyz", "nan" and "inf" are
// not. The tool refuses a ratio that is not, where the call would read it as 0.
bool IsDecimalNumber(const char* text);

}  // namespace varnelith

#endif
