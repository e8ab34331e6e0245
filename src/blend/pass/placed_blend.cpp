#include "blend/pass/placed_blend.h"

namespace varnelith {
namespace {

// a / b rounded towards minus infinity, for b > 0.
std::int64_t FloorDivide(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// Along one axis: the placed side's start on a side of `whole`, for the gravity's end of it
// (0 the near end, 1 the middle, 2 the far end) and an offset inward from that end.
std::int64_t AlongAxis(std::int64_t whole, std::int64_t part, int end, std::int64_t offset) {
    switch (end) {
    case 0: return offset;
    case 1: return FloorDivide(whole - part, 2) + offset;
    default: return whole - part - offset;
    }
}

}  // namespace

Placement PlaceImage(std::int64_t W, std::int64_t H, std::int64_t w, std::int64_t h, const PlaceRequest& request) {
    if (!request.hasGravity)
        return {request.x < 0 || request.fromRight ? W - w + request.x : request.x,
                request.y < 0 || request.fromBottom ? H - h + request.y : request.y};
    const int g = static_cast<int>(request.gravity);
    return {AlongAxis(W, w, g % 3, request.x), AlongAxis(H, h, g / 3, request.y)};
}

void PlacedBlendRun(const std::uint8_t* first, const std::uint8_t* firstAlpha, const std::uint8_t* placed,
                    const std::uint8_t* placedAlpha, std::int64_t count, float ratio, std::uint8_t* out,
                    std::uint8_t* outAlpha) {
    const float g = 1.0f - ratio;
    for (std::int64_t i = 0; i < count; ++i) {
        const float t = placedAlpha != nullptr ? static_cast<float>(placedAlpha[i]) / 255.0f : 1.0f;
        const float ws = g * t;
        const float wf = ratio + g * (1.0f - t);
        for (int c = 0; c < 3; ++c) {
            const float f = static_cast<float>(first[3 * i + c]), s = static_cast<float>(placed[3 * i + c]);
            float sum = f * wf;
            sum = sum + s * ws;
            out[3 * i + c] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(sum));
        }
        if (outAlpha != nullptr && firstAlpha != nullptr) {
            const std::uint8_t af = firstAlpha[i];
            const float cover = static_cast<float>(255 - af) * ws;
            outAlpha[i] = static_cast<std::uint8_t>(af + static_cast<std::uint32_t>(cover));
        }
    }
}

}  // namespace varnelith
