// Many frames in one run: --frames N (N ratios over one pair) and --each (a stream of BMP
// frames on standard input, each blended with the other input).
//
// Both read each input once, into a 24-bit BMP file in memory (an unnamed memory file) that
// holds exactly the pixels and header fields the blend takes from it, and then run the
// blend once per frame over those files: a frame is the bytes a separate run gives.
#ifndef QUORVANTILE_FRAMES_H
#define QUORVANTILE_FRAMES_H

#include <string>

#include "arguments.h"

namespace quorvantile {

// A frame name pattern as ffmpeg reads one: one %d or %0Nd (N from 1 to 9) for the number,
// %% for a percent sign, no other %.
struct FramePattern {
    std::wstring before, after;
    int width;
};
bool ReadFramePattern(const wchar_t* text, FramePattern* pattern);
std::wstring FrameName(const FramePattern& pattern, long number);

int BlendFrames(const Invocation& invocation, int threads);
int BlendEach(const Invocation& invocation, float ratio, int threads);

}  // namespace quorvantile

#endif
