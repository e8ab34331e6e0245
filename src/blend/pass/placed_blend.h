// A placed blend: the second image at its own size at a place on the first (a logo on a
// photograph, a watermark on video frames), weighted by the second image's alpha where it has
// one. Outside the placed image's rectangle the first image is copied unchanged; the placed
// image is clipped to the first.
//
// Inside the rectangle, for a first byte f, a placed byte s and the placed pixel's alpha a
// (255 where the placed image has none), all in binary32, each operation rounded on its own:
//
//     t  = a / 255
//     ws = (1 - ratio) x t                  the placed image's weight
//     wf = ratio + (1 - ratio) x (1 - t)    the first image's weight
//     out = trunc(f x wf + s x ws)
//
// An opaque pixel (t = 1) has wf = ratio and ws = 1 - ratio exactly, so it gets the very byte
// the blend pass gives for the same two bytes; a transparent one (t = 0) has ws = 0 and
// wf = 1 exactly (ratio + (1 - ratio) rounds to 1 for every ratio from 0 to 1), so it keeps
// the first image's byte. Where the output keeps the first image's alpha af, it becomes
// af + trunc((255 - af) x ws) inside the rectangle: the placed image covers what the first
// leaves uncovered as much as it weighs, and an opaque first stays opaque.
#ifndef VARNELITH_PLACED_BLEND_H
#define VARNELITH_PLACED_BLEND_H

#include <cstdint>

namespace varnelith {

// Where the placed image goes, as ImageMagick's -gravity places one: a corner, an edge's
// middle, or the centre of the first image.
enum class Gravity { kNorthWest, kNorth, kNorthEast, kWest, kCenter, kEast, kSouthWest, kSouth, kSouthEast };

// How the caller asked for the place: a gravity with an offset (x, y) inward from its edges
// (from the left for the west gravities, the right for the east ones, none across for the
// centre column; from the top, the bottom, or none likewise); or, without a gravity, (x, y)
// from the top-left corner, a negative value counting from the right or bottom edge instead
// (x = -10 puts the placed image's right side 10 columns in from the first's). fromRight and
// fromBottom count a zero from those edges too, for a caller that wrote it with a minus sign
// ("-0": the placed image's right side on the first's).
struct PlaceRequest {
    bool hasGravity;
    Gravity gravity;
    std::int64_t x, y;
    bool fromRight = false, fromBottom = false;
};

// The placed image's rectangle on the first, in columns from the left and rows from the top:
// left .. left + w - 1, top .. top + h - 1, which may reach beyond the first on any side.
struct Placement {
    std::int64_t left, top;
};

// Where a w x h image goes on a W x H one. The centre is (W - w) / 2 rounded down (towards
// minus infinity where the placed image is the larger).
Placement PlaceImage(std::int64_t W, std::int64_t H, std::int64_t w, std::int64_t h, const PlaceRequest& request);

// Whether any of the placed image falls on the first.
inline bool PlacementCovers(const Placement& at, std::int64_t W, std::int64_t H, std::int64_t w, std::int64_t h) {
    return at.left < W && at.left + w > 0 && at.top < H && at.top + h > 0;
}

// One row's run of count pixels inside the rectangle: first and placed are blue, green, red
// (3 bytes a pixel), placedAlpha a byte a pixel or nullptr for an opaque placed image; out
// receives the colours. firstAlpha and outAlpha are used only where both are given. out may
// be first, and outAlpha firstAlpha.
void PlacedBlendRun(const std::uint8_t* first, const std::uint8_t* firstAlpha, const std::uint8_t* placed,
                    const std::uint8_t* placedAlpha, std::int64_t count, float ratio, std::uint8_t* out,
                    std::uint8_t* outAlpha);

}  // namespace varnelith

#endif
