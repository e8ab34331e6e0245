#include "frame_ratio.h"

#include <cstdint>

namespace quorvantile {

std::string FrameRatioText(long k, long n) {
    if (n == 1 || k == 0) return "1";
    if (k == n - 1) return "0";
    const std::int64_t d = n - 1;
    std::int64_t rest = n - 1 - k;  // below d: the ratio is below 1
    // Long division: the digits after the point, up to the last significant one kept.
    std::string digits;
    int significant = 0;
    while (rest != 0 && significant < kFrameRatioDigits) {
        rest *= 10;
        const auto digit = static_cast<char>('0' + rest / d);
        rest %= d;
        if (significant > 0 || digit != '0') ++significant;
        digits += digit;
    }
    // Half up: the next digit decides; a carry runs left through the nines.
    if (rest != 0 && rest * 10 / d >= 5) {
        std::size_t at = digits.size();
        while (at > 0 && digits[at - 1] == '9') digits[--at] = '0';
        if (at == 0) return "1";
        ++digits[at - 1];
    }
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    return digits.empty() ? "0" : "0." + digits;
}

}  // namespace quorvantile
