// The ratio as the shell user writes it: wholly a decimal number, or refused.
#ifndef QUORVANTILE_RATIO_TEXT_H
#define QUORVANTILE_RATIO_TEXT_H

namespace quorvantile {

// True when text is a decimal number and nothing else, blanks around it allowed: an optional
// sign, digits with at most one dot (at least one digit), an optional exponent. "0", "1",
// ".5", "+0.5" and "5e-1" are; "0,5", "", "abc", "1/2", "0.5xyz", "nan" and "inf" are not.
bool IsDecimalNumber(const char* text);

}  // namespace quorvantile

#endif
