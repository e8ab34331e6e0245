// Blends of grey and RGBA pixels. The colour pass works on three bytes a pixel and mixes each
// channel on its own, so every other layout goes through it: a grey input as its value in all
// three colour channels, and alpha as a plane of its own laid out in the blue channel of a
// three-byte picture, so that it is resampled and mixed by exactly the colour channels' rule.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "image_report.h"

namespace varnelith {
namespace {

// Packed three-byte pictures the blend makes for a while, released with the object.
struct Scratch {
    VarnelithImage image{};
    Scratch() = default;
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() { std::free(image.pixels); }

    bool Make(std::int32_t width, std::int32_t height) {
        image.width = width;
        image.height = height;
        image.stride = 3 * static_cast<std::size_t>(width);
        image.pixels = static_cast<std::uint8_t*>(std::malloc(image.stride * static_cast<std::size_t>(height)));
        return image.pixels != nullptr;
    }
};

std::size_t PixelSpan(const VarnelithPixels& p) {
    return p.stride * static_cast<std::size_t>(p.height - 1) +
           static_cast<std::size_t>(p.bytes_per_pixel) * static_cast<std::size_t>(p.width);
}

bool Shares(const VarnelithPixels& a, std::size_t aBytes, const VarnelithPixels& b) {
    const auto start = reinterpret_cast<std::uintptr_t>(a.pixels);
    const auto other = reinterpret_cast<std::uintptr_t>(b.pixels);
    return start < other + PixelSpan(b) && other < start + aBytes;
}

bool KnownLayout(int bytesPerPixel) { return bytesPerPixel == 1 || bytesPerPixel == 3 || bytesPerPixel == 4; }

VarnelithImageStatus CheckInput(const VarnelithPixels* p, VarnelithImageError* error) {
    if (p == nullptr || p->pixels == nullptr) return Report(error, VARNELITH_IMAGE_ERR_NULL);
    if (!KnownLayout(p->bytes_per_pixel))
        return Report(error, VARNELITH_IMAGE_ERR_FORMAT, "bytes_per_pixel is 1, 3 or 4");
    if (p->width <= 0 || p->height <= 0)
        return Report(error, VARNELITH_IMAGE_ERR_SIZE, "width and height must be at least 1");
    if (p->stride < static_cast<std::uint64_t>(p->bytes_per_pixel) * static_cast<std::uint64_t>(p->width))
        return Report(error, VARNELITH_IMAGE_ERR_STRIDE, "the stride is smaller than bytes_per_pixel x width");
    if (p->stride > SIZE_MAX / static_cast<std::size_t>(p->height))
        return Report(error, VARNELITH_IMAGE_ERR_TOO_LARGE, "stride x height overflows");
    // The limits of a BMP file, as for three bytes a pixel: the blend's output is one.
    const VarnelithImage packed{p->width, p->height, 3 * static_cast<std::size_t>(p->width), p->pixels, 0};
    return CheckImage(&packed, error);
}

// The colour picture of an input: its own memory when it has three bytes a pixel, else a
// packed copy (grey in every channel; blue, green, red of four bytes).
bool ColourOf(const VarnelithPixels& p, Scratch* scratch, VarnelithImage* colour) {
    if (p.bytes_per_pixel == 3) {
        *colour = VarnelithImage{p.width, p.height, p.stride, p.pixels, 0};
        return true;
    }
    if (!scratch->Make(p.width, p.height)) return false;
    for (std::int32_t y = 0; y < p.height; ++y) {
        const std::uint8_t* in = p.pixels + static_cast<std::size_t>(y) * p.stride;
        std::uint8_t* at = scratch->image.pixels + static_cast<std::size_t>(y) * scratch->image.stride;
        for (std::int32_t x = 0; x < p.width; ++x, at += 3, in += p.bytes_per_pixel) {
            at[0] = in[0];
            at[1] = p.bytes_per_pixel == 1 ? in[0] : in[1];
            at[2] = p.bytes_per_pixel == 1 ? in[0] : in[2];
        }
    }
    *colour = scratch->image;
    return true;
}

// The alpha plane of an input in the blue channel of a packed picture: 255 where it has none.
bool AlphaOf(const VarnelithPixels& p, Scratch* scratch) {
    if (!scratch->Make(p.width, p.height)) return false;
    for (std::int32_t y = 0; y < p.height; ++y) {
        const std::uint8_t* in = p.pixels + static_cast<std::size_t>(y) * p.stride;
        std::uint8_t* at = scratch->image.pixels + static_cast<std::size_t>(y) * scratch->image.stride;
        for (std::int32_t x = 0; x < p.width; ++x, at += 3) {
            at[0] = p.bytes_per_pixel == 4 ? in[4 * static_cast<std::size_t>(x) + 3] : 255;
            at[1] = at[2] = 0;
        }
    }
    return true;
}

}  // namespace
}  // namespace varnelith

using namespace varnelith;

extern "C" VarnelithImageStatus varnelith_image_blend_pixels(const VarnelithPixels* first,
                                                             const VarnelithPixels* second, float ratio,
                                                             VarnelithPixels* out, std::size_t size,
                                                             VarnelithImageError* error) {
    for (const VarnelithPixels* input : {first, second})
        if (const VarnelithImageStatus status = CheckInput(input, error); status != VARNELITH_IMAGE_OK) return status;
    if (out == nullptr || out->pixels == nullptr) return Report(error, VARNELITH_IMAGE_ERR_NULL);
    const int bytes = out->bytes_per_pixel;
    if (!KnownLayout(bytes)) return Report(error, VARNELITH_IMAGE_ERR_FORMAT, "bytes_per_pixel is 1, 3 or 4");
    if (bytes == 1 && (first->bytes_per_pixel != 1 || second->bytes_per_pixel != 1))
        return Report(error, VARNELITH_IMAGE_ERR_FORMAT, "a grey output needs grey inputs");
    if (!(ratio >= 0.0f && ratio <= 1.0f)) return Report(error, VARNELITH_IMAGE_ERR_RATIO);
    // The wider is the base, the second on equal widths, as for every blend.
    const VarnelithPixels& base = first->width > second->width ? *first : *second;
    const std::int32_t width = base.width, height = base.height;
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(bytes) * static_cast<std::uint64_t>(width);
    if (out->stride < rowBytes) return Report(error, VARNELITH_IMAGE_ERR_STRIDE, "the stride is smaller than bytes_per_pixel x width");
    if (out->stride > (SIZE_MAX - rowBytes) / static_cast<std::size_t>(height) ||
        size < out->stride * static_cast<std::size_t>(height - 1) + rowBytes)
        return Report(error, VARNELITH_IMAGE_ERR_BUFFER_TOO_SMALL);
    if (Shares(*out, size, *first) || Shares(*out, size, *second)) return Report(error, VARNELITH_IMAGE_ERR_OVERLAP);

    Scratch firstColour, secondColour, blended;
    VarnelithImage a{}, b{};
    if (!ColourOf(*first, &firstColour, &a) || !ColourOf(*second, &secondColour, &b))
        return Report(error, VARNELITH_IMAGE_ERR_NO_MEMORY);
    if (bytes == 3) {
        VarnelithImage target{0, 0, out->stride, out->pixels, 0};
        const VarnelithImageStatus status = varnelith_image_blend_into(&a, &b, ratio, &target, size, error);
        if (status == VARNELITH_IMAGE_OK) {
            out->width = width;
            out->height = height;
        }
        return status;
    }
    if (!blended.Make(width, height)) return Report(error, VARNELITH_IMAGE_ERR_NO_MEMORY);
    if (const VarnelithImageStatus status = varnelith_image_blend_into(&a, &b, ratio, &blended.image,
                                                                       blended.image.stride * height, error);
        status != VARNELITH_IMAGE_OK)
        return status;
    Scratch firstAlpha, secondAlpha, alpha;
    if (bytes == 4) {
        if (!AlphaOf(*first, &firstAlpha) || !AlphaOf(*second, &secondAlpha) || !alpha.Make(width, height))
            return Report(error, VARNELITH_IMAGE_ERR_NO_MEMORY);
        if (const VarnelithImageStatus status = varnelith_image_blend_into(
                &firstAlpha.image, &secondAlpha.image, ratio, &alpha.image, alpha.image.stride * height, error);
            status != VARNELITH_IMAGE_OK)
            return status;
    }
    // Only now is the caller's memory written, so a failure above leaves it as it was.
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* colour = blended.image.pixels + static_cast<std::size_t>(y) * blended.image.stride;
        const std::uint8_t* alphaRow = bytes == 4 ? alpha.image.pixels + static_cast<std::size_t>(y) * alpha.image.stride : nullptr;
        std::uint8_t* at = out->pixels + static_cast<std::size_t>(y) * out->stride;
        for (std::int32_t x = 0; x < width; ++x, colour += 3, at += bytes) {
            if (bytes == 1) {
                at[0] = colour[0];
            } else {
                std::memcpy(at, colour, 3);
                at[3] = alphaRow[3 * static_cast<std::size_t>(x)];
            }
        }
    }
    out->width = width;
    out->height = height;
    return Report(error, VARNELITH_IMAGE_OK);
}
