// A scalar reference of the placed blend, pixel by pixel over the whole first picture, for the
// tests to hold the library's against. Pictures here are top-down (row 0 the top one), with a
// plane of alpha beside them (empty: opaque).
#ifndef VARNELITH_TESTS_PLACED_REFERENCE_H
#define VARNELITH_TESTS_PLACED_REFERENCE_H

#include <cstdint>
#include <vector>

#include "bmp_fixture.h"

namespace fixture {

struct AlphaPicture {
    Picture colour;
    std::vector<std::uint8_t> alpha;  // width x rows, or empty
};

// second placed with its top-left corner at (left, top) on first: inside, every colour byte
// trunc(f x wf + s x ws) with t = a / 255, ws = (1 - ratio) x t, wf = ratio + (1 - ratio) x
// (1 - t); outside, first's. The output's alpha, where keepAlpha and first has alpha, is af +
// trunc((255 - af) x ws) inside and af outside; otherwise it has none.
AlphaPicture ModelPlaced(const AlphaPicture& first, const AlphaPicture& second, float ratio, std::int64_t left,
                         std::int64_t top, bool keepAlpha);

}  // namespace fixture

#endif
