// The blend ratio from its decimal text.
#ifndef VARNELITH_RATIO_H
#define VARNELITH_RATIO_H

namespace varnelith {

// Reads text as atof does in the C locale, whatever locale the host process has set: leading
// white space, an optional sign, the longest decimal floating-point prefix (0.0 when there is
// none; infinity past the largest double, zero below the smallest), rounded to binary32.
float ParseRatio(const char* text);

}  // namespace varnelith

#endif
