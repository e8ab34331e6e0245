// The kernels for SSE4.1 (compiled with -msse4.1, run only where the processor has it): the
// baseline's four lanes, with bytes widened by pmovzxbd, truncation by roundps, and each block
// of lanes picked from its window of four column values by one pshufb instead of lane by lane.
#include <smmintrin.h>

#include <cstdint>
#include <cstring>

#include "blend/pass/blend_kernels.h"

namespace varnelith::sse41 {
#include "blend/pass/blend_kernels_sse2.h"
namespace {

__m128 LoadFourBytesWide(const std::uint8_t* p) {
    std::int32_t v;
    std::memcpy(&v, p, sizeof v);
    return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(v)));
}

// The block's four values from the four floats at window, by the byte numbers the plan keeps.
__m128 GatherFromWindow(const float* window, const std::int32_t* bytes) {
    const __m128i values = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window));
    return _mm_castsi128_ps(_mm_shuffle_epi8(values, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes))));
}

}  // namespace

#define VARNELITH_LANES 4
#define VARNELITH_KERNEL_NAME "sse41"
#define VARNELITH_LOAD_BYTES(p) LoadFourBytesWide(p)
#define VARNELITH_TRUNCATE(v) _mm_round_ps(reinterpret_cast<__m128>(v), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC)
#define VARNELITH_PLANNED_OFFSET(o) FloatBytesOf(o)
#define VARNELITH_GATHER_BLOCK(column, windows, offset) \
    reinterpret_cast<VF>(GatherFromWindow(column + (windows)[0], offset))
#include "blend/pass/blend_kernels_impl.h"
}  // namespace varnelith::sse41
