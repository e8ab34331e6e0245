// The frames of --frames blended side by side: each frame on a thread of its own (or a share of
// the threads, for fewer frames than threads), its PNG output compressed there, so that no
// thread waits at a frame's end for its last bands. Where the held inputs are read by
// position (pread), which frames may share; elsewhere the frames go one after another.
#ifndef QUORVANTILE_FRAMES_PARALLEL_H
#define QUORVANTILE_FRAMES_PARALLEL_H

#include <cstdio>

#include "arguments.h"
#include "frames.h"
#include "output_form.h"

namespace quorvantile {

// Whether n frames on threads threads go side by side.
bool FramesSideBySide(long n, int threads);

// Frames 0 to invocation.frames - 1 of the pair held in held, named by pattern, blended side
// by side on threads threads: 0, or the exit status of the first frame (by number) that
// failed, after its message. Frames are taken in order; after a failure no other frame starts,
// while those already started are finished.
int BlendHeldFramesSideBySide(const Invocation& invocation, const FramePattern& pattern, const OutputChoice& choice,
                              std::FILE* const held[2], int threads);

}  // namespace quorvantile

#endif
