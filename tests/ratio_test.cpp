// The ratio text, read as atof reads it in the C locale.
#include <gtest/gtest.h>

#include <cmath>

#include "blend/call/ratio.h"

namespace {

struct RatioCase {
    const char* text;
    float expected;  // NaN for "not a number"
};

TEST(ParseRatio, ReadsTheLongestDecimalPrefix) {
    const float inf = INFINITY;
    const RatioCase cases[] = {
        {"0.5", 0.5f},
        {"1", 1.0f},
        {"0", 0.0f},
        {"0.1", static_cast<float>(0.1)},  // the double, rounded to binary32
        {"  \t\n0.25", 0.25f},
        {"+0.75", 0.75f},
        {"-0.5", -0.5f},
        {".5", 0.5f},
        {"5.", 5.0f},
        {"2.5e-1", 0.25f},
        {"25E-2", 0.25f},
        {"1e", 1.0f},
        {"1e+", 1.0f},
        {"0.5xyz", 0.5f},
        {"0.5 0.7", 0.5f},
        {"0,5", 0.0f},
        {"abc", 0.0f},
        {"", 0.0f},
        {"-", 0.0f},
        {"+-1", 0.0f},
        {"--1", 0.0f},
        {"0x1p-1", 0.0f},  // decimal only: the 0 before the x
        {"1.00000001", 1.0f},  // rounds to 1 in binary32
        {"1.0001", 1.0001f},
        {"1e999", inf},
        {"-1e999", -inf},
        {"1e-999", 0.0f},
        {"0.000000000000000000000000000000000000000000000000001e-300", 0.0f},
        {"1e-310", 0.0f},  // a subnormal double is 0 in binary32
        {"123456789012345678901234567890e300", inf},
        {"inf", inf},
        {"-infinity", -inf},
        {"nan", NAN},
    };
    for (const RatioCase& c : cases) {
        const float got = varnelith::ParseRatio(c.text);
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(got)) << c.text;
        else
            EXPECT_EQ(got, c.expected) << '"' << c.text << '"';
    }
}

}  // namespace
