// An independent model of the blend: the arithmetic as the format's reference describes it,
// step by step in binary32, on pictures in stored order. Tests compare the library's files
// against it.
#ifndef VARNELITH_TESTS_MODEL_BLEND_H
#define VARNELITH_TESTS_MODEL_BLEND_H

#include "bmp_fixture.h"

namespace fixture {

// ratio x first + (1 - ratio) x second, the narrower picture (the first on equal widths)
// sampled bilinearly on the other's grid. Both pictures are in the same row order. Offsets
// are computed in binary32 as the reference does, which is exact below 2^24 bytes; larger
// pictures use exact integer offsets.
Picture ModelBlend(const Picture& first, const Picture& second, float ratio);

// The model's bilinear sample of channel c at (x, y).
std::uint32_t ModelSample(const Picture& picture, float x, float y, int c);

}  // namespace fixture

#endif
