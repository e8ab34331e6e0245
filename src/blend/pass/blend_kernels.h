// The inner loops of the fast blend pass, compiled once per instruction set.
//
// Each loop works on one row, or one strip of a row, of colour bytes ("lanes"); the caller
// works out every position and weight with the same binary32 steps as the bilinear sampler,
// so that the kernels only multiply, add and truncate. Every kernel gives the bytes of the
// straightforward pass exactly.
#ifndef VARNELITH_BLEND_KERNELS_H
#define VARNELITH_BLEND_KERNELS_H

#include <cstddef>
#include <cstdint>

namespace varnelith {

// The mix of one row: out = first x ratio + second x g, with the first image's byte taken
// from base or from the resampled value as firstIsBase says.
struct MixWeights {
    float ratio;
    float g;  // 1 - ratio
    bool firstIsBase;
};

// Floats past the column values of a strip that a kernel may read (and not use).
constexpr std::size_t kColumnSlack = 40;

// The pass works on blocks of this many output columns: a resampled image in strips of them,
// each planned once; the work of a blend is shared out in whole blocks.
constexpr std::int64_t kPassColumnBlock = 128;

// The most lanes a strip of the pass holds: a block of output columns.
constexpr std::size_t kMostStripLanes = 3 * static_cast<std::size_t>(kPassColumnBlock);

// A strip's horizontal positions and weights laid out for one kernel set: for each window of
// lanes the kernel fetches together (a block of lanes, or a part of one), where the column
// values it reads start, and for each lane its place in them; the weights of both columns.
struct StripPlan {
    std::int32_t window[kMostStripLanes];  // by window
    std::int32_t offset[kMostStripLanes];  // by lane, from its window's start, as the set keeps it
    std::int32_t at[kMostStripLanes];      // by lane, from the strip's first source lane
    float fx[kMostStripLanes];
    float gx[kMostStripLanes];
    // Whether every window holds all its lanes' values, as horizontalMix needs; where one does
    // not, and for every strip past 2^24 columns, the strip is mixed by horizontalMixSpread.
    bool windowed;
};

struct BlendKernels {
    const char* name;
    // Equal widths: the resampled value of lane k is the vertical interpolation of rows r0
    // and r1 at that lane, trunc(r0[k] x gy + r1[k] x fy); then mixed with base[k].
    void (*mixRow)(const std::uint8_t* base, const std::uint8_t* r0, const std::uint8_t* r1,
                   float gy, float fy, std::size_t lanes, MixWeights mix, std::uint8_t* out);
    // column[k] = trunc(r0[k] x gy + r1[k] x fy): the column values of a row pair.
    void (*verticalRow)(const std::uint8_t* r0, const std::uint8_t* r1, float gy, float fy,
                        std::size_t lanes, float* column);
    // Lays out the plan of a strip whose at and fx the caller filled (as horizontalMixSpread
    // takes them), once for all the rows of a group: below 2^24 columns, where a block of
    // lanes reads a few neighbouring source columns, in this kernel set's blocks of lanes, and
    // says whether horizontalMix can mix it.
    void (*layOutStrip)(std::size_t lanes, StripPlan* plan);
    // The resampled value of lane k is trunc(column[at[k] + 3] x fx[k] + column[at[k]] x gx)
    // with gx = 1 - fx[k], at and fx as planned: source column at[k] / 3 and the one right of
    // it; then mixed with base[k]. The caller keeps a copy of the image's last column to the
    // right of it, and a weight fx of 0 gives column[at[k]] whatever finite value its
    // neighbour holds, so that this is the sampler's pair of columns everywhere. Lanes are
    // whole columns of the output from a column whose source column is at[0] / 3; column has
    // kColumnSlack readable floats past its values.
    void (*horizontalMix)(const float* column, const StripPlan& plan, const std::uint8_t* base,
                          std::size_t lanes, MixWeights mix, std::uint8_t* out);
    // The same from at and fx themselves for output columns past 2^24, whose binary32 numbers
    // are no longer whole: the source columns of neighbouring lanes may lie far apart, and
    // each lane is fetched alone.
    void (*horizontalMixSpread)(const float* column, const std::int32_t* at, const float* fx,
                                const std::uint8_t* base, std::size_t lanes, MixWeights mix,
                                std::uint8_t* out);
};

namespace baseline {
extern const BlendKernels kKernels;
}
#if defined(__x86_64__) || defined(__i386__)
namespace avx2 {
extern const BlendKernels kKernels;
}
namespace avx512 {
extern const BlendKernels kKernels;
}
namespace sse41 {
extern const BlendKernels kKernels;
}
#endif

// Every set of kernels this build holds, fastest first, whether or not this processor can run
// it; count receives how many.
const BlendKernels* const* CompiledKernels(int* count);

// Whether this processor has the instructions that kernels use.
bool KernelsRunHere(const BlendKernels& kernels);

// The kernels this processor can run, fastest first; count receives how many.
const BlendKernels* const* AvailableKernels(int* count);

}  // namespace varnelith

#endif
