// The kernels for AVX-512 F and BW (compiled with those flags, run only where present).
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "blend/pass/blend_kernels.h"

namespace varnelith::avx512 {
namespace {

__m512 LoadSixteenBytes(const std::uint8_t* p) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(bytes));
}

void StoreSixteenBytes(std::uint8_t* p, __m512 v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm512_cvtepi32_epi8(_mm512_cvttps_epi32(v)));
}

// The block's values all lie in the 16 floats of its window: one load and one permutation
// instead of a gather.
__m512 GatherFromWindow(const float* window, const std::int32_t* offset) {
    return _mm512_permutexvar_ps(_mm512_loadu_si512(offset), _mm512_loadu_ps(window));
}

}  // namespace

#define VARNELITH_LANES 16
#define VARNELITH_KERNEL_NAME "avx512"
#define VARNELITH_LOAD_BYTES(p) LoadSixteenBytes(p)
#define VARNELITH_STORE_BYTES(p, v) StoreSixteenBytes(p, reinterpret_cast<__m512>(v))
#define VARNELITH_TRUNCATE(v) \
    _mm512_roundscale_ps(reinterpret_cast<__m512>(v), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC)
#define VARNELITH_GATHER_BLOCK(column, windows, offset) \
    reinterpret_cast<VF>(GatherFromWindow(column + (windows)[0], offset))
#include "blend/pass/blend_kernels_impl.h"
}  // namespace varnelith::avx512
