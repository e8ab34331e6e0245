/*
 * Blends second over first at an offset, starting from a copy of first and changing only the
 * pixels that second covers. Each covered pixel gets its weights from ratio and second's alpha,
 * shared by its three channels, and then, where alpha is kept, its new alpha.
 */
#include "placed_reference.h"

namespace fixture {

AlphaPicture ModelPlaced(const AlphaPicture& first, const AlphaPicture& second, float ratio, std::int64_t left,
                         std::int64_t top, bool keepAlpha) {
    AlphaPicture out{first.colour, {}};
    const bool withAlpha = keepAlpha && !first.alpha.empty();
    if (withAlpha) out.alpha = first.alpha;
    const std::int64_t w = second.colour.width, h = second.colour.rows;
    for (std::int64_t y = 0; y < first.colour.rows; ++y) {
        for (std::int64_t x = 0; x < first.colour.width; ++x) {
            // u and v are second's own coordinates: with left = -10, column 0 of first meets
            // column 10 of second.
            const std::int64_t u = x - left, v = y - top;
            if (u < 0 || v < 0 || u >= w || v >= h) continue;
            const std::uint32_t a = second.alpha.empty() ? 255 : second.alpha[static_cast<std::size_t>(v * w + u)];
            const float t = static_cast<float>(a) / 255.0f;
            const float g = 1.0f - ratio;
            const float ws = g * t;
            const float wf = ratio + g * (1.0f - t);
            for (int c = 0; c < 3; ++c) {
                const float f = first.colour.At(x, y, c), s = second.colour.At(u, v, c);
                const float fw = f * wf, sw = s * ws;
                out.colour.At(x, y, c) = static_cast<std::uint8_t>(static_cast<std::uint32_t>(fw + sw));
            }
            if (withAlpha) {
                const std::size_t at = static_cast<std::size_t>(y * first.colour.width + x);
                const std::uint32_t af = first.alpha[at];
                // With af = 55 and ws = 0.5, cover is 100 and the new alpha 155.
                const float cover = static_cast<float>(255 - af) * ws;
                out.alpha[at] = static_cast<std::uint8_t>(af + static_cast<std::uint32_t>(cover));
            }
        }
    }
    return out;
}

}  // namespace fixture
