// The ratio of each frame of --frames N, as the decimal text a separate run would be given.
#ifndef QUORVANTILE_FRAME_RATIO_H
#define QUORVANTILE_FRAME_RATIO_H

#include <string>

namespace quorvantile {

// Significant digits of a frame's ratio text where its decimal does not end sooner. A ratio
// p / d with d below 2^17 (N is at most 100000) lies at least 2^-42 of its size from any
// midpoint between two binary32 values, and 17 digits stray from it by less than 10^-16 of
// its size: read as any ratio text is (to double, then binary32), the text gives the binary32
// value nearest to the fraction itself.
constexpr int kFrameRatioDigits = 17;

// The ratio text of frame k of n (k from 0): the decimal of (n - 1 - k) / (n - 1), computed
// digit by digit in integers, exact where it ends within kFrameRatioDigits significant digits
// and otherwise rounded half up to them, trailing zeros dropped: "1", "0.9", "0.125",
// "0.66666666666666667", "0"; "1" for the one frame of n = 1.
std::string FrameRatioText(long k, long n);

}  // namespace quorvantile

#endif
