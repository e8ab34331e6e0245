// Many frames in one run: --frames N (N ratios over one pair) and --each (a stream of BMP
// frames on standard input, each blended with the other input).
//
// Both read each input once, into a 24-bit BMP file in memory (an unnamed memory file) that
// holds exactly the pixels and header fields the blend takes from it, and then run the
// blend once per frame over those files: a frame is the bytes a separate run gives.
#ifndef QUORVANTILE_FRAMES_H
#define QUORVANTILE_FRAMES_H

#include <cstdint>
#include <string>

#include "arguments.h"
#include "forms/forms.h"

namespace quorvantile {

// A frame name pattern as ffmpeg reads one: one %d or %0Nd (N from 1 to 9) for the number,
// %% for a percent sign, no other %.
struct FramePattern {
    std::wstring before, after;
    int width;
};
bool ReadFramePattern(const wchar_t* text, FramePattern* pattern);
std::wstring FrameName(const FramePattern& pattern, long number);

// --frames N: outputfile a pattern, or "-" for the frames one after another on standard output.
int BlendFrames(const Invocation& invocation, int threads);
// One blend of the pair held in memory, the resampled one cut to the base's shape (--fit cover).
int BlendCovered(const Invocation& invocation, float ratio, int threads);
int BlendEach(const Invocation& invocation, float ratio, int threads);

// The note for a stretch that changes the resampled input's shape (NoteStretchedAspect), from the
// sizes ({width, height}) of the two inputs, where ShapesDiffer says it does.
void NoteChangedShape(const std::int32_t sizes[2][2]);

// The warnings of the readers about the inputs: an Exif block not read, and alpha ignored
// (unless noAlpha, --no-alpha, asked for that).
void WarnOfReaders(const ToolReaders& readers, const wchar_t* const operands[2], const Invocation& invocation);

}  // namespace quorvantile

#endif
