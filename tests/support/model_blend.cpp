/*
 * Computes a blend one byte at a time. ModelBlend copies both pictures into padded arrays, takes
 * one as the grid, and for each channel fetches the grid's byte and samples the other picture at
 * scaled coordinates. Both reads end in Fetch, which gets its byte position from Offset. Fractions
 * are cut at three stages, two in Sample and one in the final mix, and a result that is to match
 * has to cut at the same ones.
 */
#include "model_blend.h"

#include <cmath>

namespace fixture {
namespace {

// A padded pixel array as the file stores it.
struct PaddedArray {
    std::int32_t width;
    std::int32_t rows;
    // Stride(width) * rows bytes with zero padding; the size also picks the arithmetic in Offset.
    std::vector<std::uint8_t> bytes;
};

PaddedArray Pad(const Picture& p) {
    const std::int64_t stride = Stride(p.width);
    PaddedArray a{p.width, p.rows, std::vector<std::uint8_t>(stride * p.rows, 0)};
    for (std::int32_t y = 0; y < p.rows; ++y)
        for (std::int32_t x = 0; x < p.width; ++x)
            for (int c = 0; c < 3; ++c) a.bytes[y * stride + 3 * x + c] = p.At(x, y, c);
    return a;
}

// The offset, in binary32 while every step is exact, else in integers.
std::int64_t Offset(float x, float y, std::int32_t W, int c, std::size_t arrayBytes) {
    const std::int32_t r = (3 * W) % 4;
    const std::int32_t pad = r == 0 ? 0 : 4 - r;
    if (arrayBytes < (1u << 24)) {
        // For width 5 the padding is 1, so x = 2, y = 1, c = 1 gives 15 + 1 + 6 + 1 = 23. No
        // partial sum exceeds the final offset, so each stays a whole number that binary32 holds
        // exactly.
        float t = (static_cast<float>(W) * y) * 3.0f;
        t = t + static_cast<float>(pad) * y;
        t = t + x * 3.0f;
        t = t + static_cast<float>(c);
        return static_cast<std::int64_t>(t);
    }
    return static_cast<std::int64_t>(y) * (3 * std::int64_t{W} + pad) +
           3 * static_cast<std::int64_t>(x) + c;
}

std::uint8_t Fetch(const PaddedArray& a, float x, float y, int c) {
    // at() throws on an offset outside the array, so a bad coordinate there ends the test instead
    // of reading stray memory.
    return a.bytes.at(static_cast<std::size_t>(Offset(x, y, a.width, c, a.bytes.size())));
}

std::uint32_t Sample(const PaddedArray& a, float x, float y, int c) {
    float x0 = static_cast<float>(std::floor(static_cast<double>(x)));
    float x1 = static_cast<float>(std::ceil(static_cast<double>(x)));
    // Past the last column the right neighbour is the left one again; fx is unchanged, so the edge
    // pixel is mixed with itself.
    if (x1 >= static_cast<float>(a.width)) x1 = x0;
    float y0 = static_cast<float>(std::floor(static_cast<double>(y)));
    float y1 = static_cast<float>(std::ceil(static_cast<double>(y)));
    if (y1 >= static_cast<float>(a.rows)) y1 = y0;
    float fx = x - x0, fy = y - y0;
    float gx = 1.0f - fx, gy = 1.0f - fy;
    float p00 = Fetch(a, x0, y0, c), p10 = Fetch(a, x1, y0, c);
    float p01 = Fetch(a, x0, y1, c), p11 = Fetch(a, x1, y1, c);
    float s1 = p10 * gy;
    s1 = s1 + p11 * fy;
    // Each column is mixed vertically and cut to a whole number before the horizontal step: 10 and
    // 13 at fy = 0.5 give 11.5, kept as 11. Cutting only at the end could change the result.
    std::uint32_t m1 = static_cast<std::uint32_t>(s1) & 0xFF;
    float s0 = p00 * gy;
    s0 = s0 + p01 * fy;
    std::uint32_t m0 = static_cast<std::uint32_t>(s0) & 0xFF;
    float v = static_cast<float>(m1) * fx;
    v = v + static_cast<float>(m0) * gx;
    return static_cast<std::uint32_t>(v);
}

}  // namespace

std::uint32_t ModelSample(const Picture& picture, float x, float y, int c) {
    return Sample(Pad(picture), x, y, c);
}

Picture ModelBlend(const Picture& first, const Picture& second, float ratio) {
    const bool firstIsBase = second.width < first.width;
    const PaddedArray base = Pad(firstIsBase ? first : second);
    const PaddedArray other = Pad(firstIsBase ? second : first);
    const std::int32_t W = base.width, H = base.rows, w = other.width, h = other.rows;
    Picture out = Filled(W, H, 0);
    for (std::int32_t i = 0; i < H; ++i) {
        for (std::int32_t j = 0; j < W; ++j) {
            const float y = static_cast<float>(i), x = static_cast<float>(j);
            const float g = 1.0f - ratio;
            const float xs = (static_cast<float>(w) / static_cast<float>(W)) * x;
            const float ys = (static_cast<float>(h) / static_cast<float>(H)) * y;
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t b = Fetch(base, x, y, c);
                const std::uint32_t r = Sample(other, xs, ys, c) & 0xFF;
                // Puts the two bytes back in argument order, so ratio weighs the first picture
                // whichever one is the grid.
                const float f = static_cast<float>(firstIsBase ? b : r);
                const float s = static_cast<float>(firstIsBase ? r : b);
                float sum = f * ratio;
                sum = sum + s * g;
                out.At(j, i, c) = static_cast<std::uint8_t>(static_cast<std::uint32_t>(sum));
            }
        }
    }
    return out;
}

}  // namespace fixture
