// The blend pass: every output colour byte from one base byte and one resampled byte.
#ifndef VARNELITH_BLEND_PASS_H
#define VARNELITH_BLEND_PASS_H

#include <cstdint>

#include "bitmap/bitmap.h"
#include "resample/bilinear.h"
#include "blend/pass/blend_kernels.h"

namespace varnelith {

// The ratios a blend is defined for: 0 to 1, both bounds included; a NaN fails both
// comparisons.
inline bool RatioInRange(float ratio) { return ratio >= 0.0f && ratio <= 1.0f; }

// The geometry of one blend: the base is W x H, the resampled image w x h (w <= W), and the
// first image of the mix is the base when firstIsBase.
struct PassShape {
    std::int32_t W;
    std::int64_t H;
    std::int32_t w;
    std::int64_t h;
    bool firstIsBase;
    float ratio;
};

PassShape ShapeOf(const BITMAPINFOHEADER& base, const BITMAPINFOHEADER& resampled, bool firstIsBase,
                  float ratio);

// Where the pass finds its rows, all counted in one numbering: output row y mixes base row y
// with the resampled image's rows around (h / H) x y. Each function gives the colour bytes of
// a row from its column 0; the pass only reads the first two and writes the third, so one set
// may be shared by threads working on separate columns.
struct PassRows {
    const std::uint8_t* (*base)(const void* context, std::int64_t y);
    const std::uint8_t* (*resampled)(const void* context, std::int64_t row);
    std::uint8_t* (*out)(const void* context, std::int64_t y);
    const void* context;
};

// The two rows of the resampled image (and their weights) that output row y reads.
inline AxisSample ResampledRowsOf(const PassShape& shape, std::int64_t y) {
    const float scaleY = static_cast<float>(shape.h) / static_cast<float>(shape.H);
    return SampleAxis(scaleY * static_cast<float>(y), shape.h);
}

// One strip of output columns: its first and last source columns, and how its lanes sample
// them, worked out with the sampler's steps for one set of kernels.
struct StripGeometry {
    std::int64_t first, last;
    std::size_t lanes;
    StripPlan plan;
};

// The strips across the base's width, and every one of them planned into strips[0 ..
// StripCount - 1]: made once for a blend, they serve every call of BlendRowsWith over its
// rows, from any number of threads (which only read them).
inline std::int64_t StripCount(const PassShape& shape) {
    return (std::int64_t{shape.W} + kPassColumnBlock - 1) / kPassColumnBlock;
}
void PlanStrips(const BlendKernels& kernels, const PassShape& shape, StripGeometry* strips);

// Output rows y0 .. y1 - 1, columns j0 .. j1 - 1 (j0 a multiple of kPassColumnBlock, j1 one
// too or W): their colour bytes, exactly those of the byte-by-byte
// definition through the bilinear sampler (the tests' oracle). Row padding is left as
// it is. planned, when given, holds PlanStrips' strips for these kernels and shape; without
// it a call of many rows plans its strips once, in memory of its own.
void BlendRowsWith(const BlendKernels& kernels, const PassShape& shape, const PassRows& rows,
                   std::int64_t y0, std::int64_t y1, std::int64_t j0, std::int64_t j1,
                   const StripGeometry* planned = nullptr);

// The fastest kernels this processor has.
const BlendKernels& FastestKernels();

}  // namespace varnelith

#endif
