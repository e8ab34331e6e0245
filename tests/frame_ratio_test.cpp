// The ratio texts of --frames N: every frame of N = 1 to 400 against the decimal of its
// fraction computed here another way (one scaled integer division), and read as the tool reads
// a ratio, against the binary32 value nearest to the fraction itself, found in integers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "blend/call/ratio.h"
#include "frame_ratio.h"

namespace {

// Wide enough for p x 10^20 and p x 2^40 (GCC and Clang have it on every target the tests run on).
__extension__ typedef unsigned __int128 Wide;

// The decimal of p / d (0 <= p < d) with digits significant digits, half up, or exact when it
// ends sooner; trailing zeros dropped.
std::string Decimal(std::int64_t p, std::int64_t d, int digits) {
    if (p == 0) return "0";
    int zeros = 0;  // zeros between the point and the first significant digit
    for (Wide scaled = Wide(p) * 10; scaled < Wide(d); scaled *= 10) ++zeros;
    const int places = zeros + digits;
    Wide power = 1;
    for (int k = 0; k < places; ++k) power *= 10;
    Wide q = Wide(p) * power / Wide(d);
    const Wide r = Wide(p) * power % Wide(d);
    if (2 * r >= Wide(d)) ++q;
    if (q == power) return "1";
    std::string text(static_cast<std::size_t>(places), '0');
    for (int k = places - 1; k >= 0; --k, q /= 10) text[static_cast<std::size_t>(k)] = static_cast<char>('0' + int(q % 10));
    while (text.back() == '0') text.pop_back();
    return "0." + text;
}

// The binary32 value nearest to p / d (0 < p < d < 2^31), ties to even.
float NearestBinary32(std::int64_t p, std::int64_t d) {
    int shift = 0;  // p / d x 2^shift in [2^23, 2^24)
    while ((Wide(p) << shift) < (Wide(d) << 23)) ++shift;
    const Wide scaled = Wide(p) << shift;
    Wide m = scaled / Wide(d);
    const Wide twice = 2 * (scaled % Wide(d));
    if (twice > Wide(d) || (twice == Wide(d) && (m & 1) != 0)) ++m;
    return std::ldexp(static_cast<float>(static_cast<std::uint32_t>(m)), -shift);
}

TEST(FrameRatio, EveryFrameUpTo400IsTheDecimalOfItsFractionAndReadsAsItsNearestBinary32) {
    int checked = 0;
    for (long n = 1; n <= 400; ++n) {
        for (long k = 0; k < n; ++k, ++checked) {
            const std::string text = quorvantile::FrameRatioText(k, n);
            const float ratio = varnelith::ParseRatio(text.c_str());
            if (n == 1 || k == 0) {
                EXPECT_EQ(text, "1") << k << " of " << n;
                continue;
            }
            const std::int64_t p = n - 1 - k, d = n - 1;
            ASSERT_EQ(text, Decimal(p, d, quorvantile::kFrameRatioDigits)) << k << " of " << n;
            if (p == 0) {
                EXPECT_EQ(ratio, 0.0f);
                continue;
            }
            ASSERT_EQ(ratio, NearestBinary32(p, d)) << k << " of " << n << ": " << text;
        }
    }
    EXPECT_EQ(checked, 400 * 401 / 2);
}

TEST(FrameRatio, TextsAreExactWhereTheDecimalEndsAndRoundedHalfUpWhereItDoesNot) {
    const struct {
        long k, n;
        const char* text;
    } cases[] = {
        {0, 11, "1"},    {1, 11, "0.9"},   {10, 11, "0"},  {1, 9, "0.875"},  {5, 9, "0.375"},
        {0, 1, "1"},     {1, 4, "0.66666666666666667"},     {2, 4, "0.33333333333333333"},
        {5, 12, "0.54545454545454545"},    {397, 399, "0.0025125628140703518"},
        {1, 3, "0.5"},   {99998, 100000, "0.00001000010000100001"},
        {1, 100000, "0.999989999899999"},
    };
    for (const auto& c : cases) EXPECT_EQ(quorvantile::FrameRatioText(c.k, c.n), c.text) << c.k << " of " << c.n;
}

}  // namespace
