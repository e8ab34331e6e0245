// The fast blend pass. It gives exactly the bytes of the byte-by-byte definition through the
// sampler (the tests' BlendPassReference): every position and weight is worked out with the
// sampler's own binary32 steps, only once for what is constant
// along a row (the two source rows and their weights) or down a column (the two source
// columns and their weights), and the kernels do the multiplications, sums and truncations
// of many bytes at a time.
//
// With equal widths every sample sits on a whole column, so the resampled byte is the
// vertical interpolation of two rows (with equal heights, the byte itself). Otherwise the
// output is done in strips of kPassColumnBlock columns: for each row the column values of the
// source rows under the strip are interpolated vertically once, then each output byte
// interpolates two of them horizontally.
//
// The pass sees rows only through PassRows, so the same code blends two whole images in
// memory and the bands of a streamed blend.
#include "blend/pass/blend_pass.h"

#include <cstring>

#include "platform/pixel_memory.h"
#include "platform/processor_features.h"

namespace varnelith {
namespace {

// Source columns under one strip. Below 2^24 columns they are about the strip's width at most
// (the source is no wider, and the rounding of positions skips a column only where one crosses
// a power of two) plus a neighbour on each side. Past 2^24, column numbers are rounded to
// binary32 steps of up to 128 (widths stay below 2^31), so a strip's numbers span at most
// kPassColumnBlock - 1 + 128, and its source columns that plus the neighbours.
constexpr std::int64_t kColumnLanes = 3 * (2 * kPassColumnBlock + 3);
// From this width on, binary32 column numbers are no longer whole: output column j samples
// at the rounded number, neighbouring lanes may read source columns far apart, and equal
// widths no longer map column onto column.
constexpr std::int64_t kExactColumns = std::int64_t{1} << 24;
// The widest vector any kernel set uses, in lanes: column values are made in whole vectors of
// it, which the column buffers' slack holds.
constexpr std::size_t kWholeVectorLanes = 16;
static_assert(kWholeVectorLanes <= kColumnSlack, "the column buffers hold the rounded lanes");

// Rows are done in groups of this many, each group strip by strip, so that the rows a strip
// reads and writes stay in the cache and the TLB for the next strip; the strip's positions
// and weights are worked out once per group.
constexpr std::int64_t kGroupRows = 32;
// From this many groups in one call on, every strip is planned once for all of them.
constexpr std::int64_t kPlannedGroupsLeast = 4;

// SampleAxis, where v = scaleX x column lies in 0 .. 2^24: there a binary32 value's floor is
// its truncation and floor + 1 is exact, so no double arithmetic (a library call on plain
// SSE2) is needed. Past 2^24 SampleAxis itself.
inline AxisSample ColumnSample(float v, std::int64_t size, bool exactColumns) {
    if (!exactColumns) return SampleAxis(v, size);
    const auto whole = static_cast<std::int64_t>(v);
    const float v0 = static_cast<float>(whole);
    const float f = v - v0;
    const std::int64_t i0 = whole < size ? whole : size - 1;
    const std::int64_t ceiling = f == 0.0f ? whole : whole + 1;
    const std::int64_t i1 = ceiling < size ? ceiling : i0;
    return {i0, i1, f, 1.0f - f};
}

}  // namespace

PassShape ShapeOf(const BITMAPINFOHEADER& base, const BITMAPINFOHEADER& resampled, bool firstIsBase,
                  float ratio) {
    return {base.biWidth, RowCount(base), resampled.biWidth, RowCount(resampled), firstIsBase, ratio};
}

namespace {

// The strip of output columns from s0.
void PlanStrip(const BlendKernels& kernels, const PassShape& shape, std::int64_t s0, StripGeometry* strip) {
    const std::int32_t w = shape.w;
    const bool exactColumns = shape.W < kExactColumns;
    const float scaleX = static_cast<float>(w) / static_cast<float>(shape.W);
    const std::int64_t stripColumns = shape.W - s0 < kPassColumnBlock ? shape.W - s0 : kPassColumnBlock;
    // The source columns under the strip start at the first one's floor.
    strip->first = ColumnSample(scaleX * static_cast<float>(s0), w, exactColumns).i0;
    strip->last = strip->first;
    for (std::int64_t j = 0; j < stripColumns; ++j) {
        const AxisSample ax = ColumnSample(scaleX * static_cast<float>(s0 + j), w, exactColumns);
        strip->last = ax.i1 > strip->last ? ax.i1 : strip->last;
        const auto left = static_cast<std::int32_t>(3 * (ax.i0 - strip->first));
        for (int c = 0; c < 3; ++c) {
            strip->plan.at[3 * j + c] = left + c;
            strip->plan.fx[3 * j + c] = ax.f;
        }
    }
    strip->lanes = static_cast<std::size_t>(3 * stripColumns);
    if (exactColumns)
        kernels.layOutStrip(strip->lanes, &strip->plan);
    else
        strip->plan.windowed = false;
}

// Equal widths that binary32 counts exactly: no column is resampled, and each output row mixes
// the base's row with the two source rows under it.
void MixRows(const BlendKernels& kernels, const PassShape& shape, const PassRows& rows, const MixWeights& mix,
             std::int64_t y0, std::int64_t y1, std::int64_t j0, std::int64_t j1) {
    const auto lanes = static_cast<std::size_t>(3 * (j1 - j0));
    for (std::int64_t y = y0; y < y1; ++y) {
        const AxisSample ay = ResampledRowsOf(shape, y);
        const std::uint8_t* r0 = rows.resampled(rows.context, ay.i0) + 3 * j0;
        const std::uint8_t* r1 = rows.resampled(rows.context, ay.i1) + 3 * j0;
        kernels.mixRow(rows.base(rows.context, y) + 3 * j0, r0, r1, ay.g, ay.f, lanes, mix,
                       rows.out(rows.context, y) + 3 * j0);
    }
}

// A group's rows g0 .. g0 + count - 1, found once for all its strips: the base's, the output's,
// and the two source rows under each with their weights.
struct GroupRows {
    std::int64_t count;
    const std::uint8_t *base[kGroupRows], *upper[kGroupRows], *lower[kGroupRows];
    std::uint8_t* out[kGroupRows];
    float upperWeights[kGroupRows], lowerWeights[kGroupRows];
};

void FindGroupRows(const PassShape& shape, const PassRows& rows, std::int64_t g0, std::int64_t g1, GroupRows* group) {
    group->count = g1 - g0;
    for (std::int64_t y = g0; y < g1; ++y) {
        const AxisSample ay = ResampledRowsOf(shape, y);
        group->base[y - g0] = rows.base(rows.context, y);
        group->out[y - g0] = rows.out(rows.context, y);
        group->upper[y - g0] = rows.resampled(rows.context, ay.i0);
        group->lower[y - g0] = rows.resampled(rows.context, ay.i1);
        group->upperWeights[y - g0] = ay.g;
        group->lowerWeights[y - g0] = ay.f;
    }
}

// The column values under one row, for every row of a group in turn.
using ColumnRows = float[2][kColumnLanes + kColumnSlack];

// Blends the group's rows over the strip of output columns from s0: each row's source rows
// mixed vertically into column values, then horizontally with the base's pixels.
void BlendGroupStrip(const BlendKernels& kernels, const PassShape& shape, const MixWeights& mix, const GroupRows& group,
                     const StripGeometry& strip, std::int64_t s0, ColumnRows& columns) {
    const std::int64_t first = strip.first, last = strip.last;
    const std::int32_t w = shape.w;
    const StripPlan& plan = strip.plan;
    const std::size_t lanes = strip.lanes;
    const auto sourceLanes = static_cast<std::size_t>(3 * (last - first + 1));
    // The column values of row y + 1 are made before row y is mixed: a load that spans
    // two vector stores still on their way to the cache waits for both, and mixing right
    // after the stores it reads made that wait the pass's largest cost.
    // Whole vectors of them where the row goes on, so that no lane is left to a slow tail.
    const auto rowLanes = static_cast<std::size_t>(3 * (w - first));
    const std::size_t roundedLanes = (sourceLanes + kWholeVectorLanes - 1) / kWholeVectorLanes * kWholeVectorLanes;
    const std::size_t verticalLanes = roundedLanes < rowLanes ? roundedLanes : rowLanes;
    const auto vertical = [&](std::int64_t k, float* into) {
        kernels.verticalRow(group.upper[k] + 3 * first, group.lower[k] + 3 * first, group.upperWeights[k],
                            group.lowerWeights[k], verticalLanes, into);
        // The sampler pairs the last column with itself: its copy is its right neighbour.
        if (last == w - 1) std::memcpy(into + sourceLanes, into + sourceLanes - 3, 3 * sizeof(float));
    };
    vertical(0, columns[0]);
    for (std::int64_t k = 0; k < group.count; ++k) {
        if (k + 1 < group.count) vertical(k + 1, columns[(k + 1) % 2]);
        if (plan.windowed)
            kernels.horizontalMix(columns[k % 2], plan, group.base[k] + 3 * s0, lanes, mix, group.out[k] + 3 * s0);
        else
            kernels.horizontalMixSpread(columns[k % 2], plan.at, plan.fx, group.base[k] + 3 * s0, lanes, mix,
                                        group.out[k] + 3 * s0);
    }
}

}  // namespace

void PlanStrips(const BlendKernels& kernels, const PassShape& shape, StripGeometry* strips) {
    for (std::int64_t n = 0; n < StripCount(shape); ++n) PlanStrip(kernels, shape, n * kPassColumnBlock, &strips[n]);
}

void BlendRowsWith(const BlendKernels& kernels, const PassShape& shape, const PassRows& rows,
                   std::int64_t y0, std::int64_t y1, std::int64_t j0, std::int64_t j1, const StripGeometry* planned) {
    const MixWeights mix{shape.ratio, 1.0f - shape.ratio, shape.firstIsBase};
    if (shape.w == shape.W && shape.W < kExactColumns) {
        MixRows(kernels, shape, rows, mix, y0, y1, j0, j1);
        return;
    }

    // Planned once for every group where the call has many, in memory of its own; strip by
    // strip for each group where it has few or that memory is not there.
    const std::int64_t stripCount = (j1 - j0 + kPassColumnBlock - 1) / kPassColumnBlock;
    const OwnedArray<StripGeometry> ownPlans = planned == nullptr && (y1 - y0) / kGroupRows >= kPlannedGroupsLeast
                                                   ? AllocateArray<StripGeometry>(static_cast<std::size_t>(stripCount), false)
                                                   : OwnedArray<StripGeometry>();
    if (ownPlans != nullptr)
        for (std::int64_t n = 0; n < stripCount; ++n) PlanStrip(kernels, shape, j0 + n * kPassColumnBlock, &ownPlans.get()[n]);
    // The call's strips, from the first: those of the whole width given, or its own.
    const StripGeometry* plans = planned != nullptr ? planned + j0 / kPassColumnBlock : ownPlans.get();
    // Not over-aligned: clang 14's code for Windows on ARM64 wrote wrong bytes with this
    // frame once the strip was aligned to 64 bytes (the kernels load it unaligned anyway).
    StripGeometry unplanned;
    // Aligned for the kernels' loads (which also work unaligned, where a system cannot align).
    alignas(64) ColumnRows columns = {};
    GroupRows group;
    for (std::int64_t g0 = y0; g0 < y1; g0 += kGroupRows) {
        FindGroupRows(shape, rows, g0, y1 - g0 < kGroupRows ? y1 : g0 + kGroupRows, &group);
        for (std::int64_t n = 0; n < stripCount; ++n) {
            const std::int64_t s0 = j0 + n * kPassColumnBlock;
            if (plans == nullptr) PlanStrip(kernels, shape, s0, &unplanned);
            BlendGroupStrip(kernels, shape, mix, group, plans != nullptr ? plans[n] : unplanned, s0, columns);
        }
    }
}

const BlendKernels& FastestKernels() {
    int count = 0;
    return *AvailableKernels(&count)[0];
}

const BlendKernels* const* CompiledKernels(int* count) {
#if defined(__x86_64__) || defined(__i386__)
    static const BlendKernels* const kAll[] = {&avx512::kKernels, &avx2::kKernels, &sse41::kKernels,
                                               &baseline::kKernels};
    *count = 4;
#else
    static const BlendKernels* const kAll[] = {&baseline::kKernels};
    *count = 1;
#endif
    return kAll;
}

bool KernelsRunHere(const BlendKernels& kernels) {
#if defined(__x86_64__) || defined(__i386__)
    if (&kernels == &avx512::kKernels) return ProcessorRunsAvx512();
    if (&kernels == &avx2::kKernels) return ProcessorRunsAvx2();
    if (&kernels == &sse41::kKernels) return ProcessorRunsSse41();
#endif
    return &kernels == &baseline::kKernels;
}

const BlendKernels* const* AvailableKernels(int* count) {
    // The compiled sets are fastest first, and each processor that runs one runs every set
    // after it: the available ones are a tail of the list.
    int compiled = 0;
    const BlendKernels* const* all = CompiledKernels(&compiled);
    int skip = 0;
    while (skip < compiled - 1 && !KernelsRunHere(*all[skip])) ++skip;
    *count = compiled - skip;
    return all + skip;
}

}  // namespace varnelith
