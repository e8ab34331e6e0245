// The kernels for AVX2 (compiled with -mavx2, run only where the processor has it).
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "blend/pass/blend_kernels.h"

namespace varnelith::avx2 {
namespace {

__m256 LoadEightBytes(const std::uint8_t* p) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
}

void StoreEightBytes(std::uint8_t* p, __m256 v) {
    const __m256i ints = _mm256_cvttps_epi32(v);
    const __m128i words =
        _mm_packs_epi32(_mm256_castsi256_si128(ints), _mm256_extracti128_si256(ints, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(words, words));
}

// 32 lanes narrowed together: the packs work within 128-bit halves, and one permutation
// puts the four groups of four bytes back in order.
void StoreThirtyTwoBytes(std::uint8_t* p, __m256 a, __m256 b, __m256 c, __m256 d) {
    const __m256i ab = _mm256_packs_epi32(_mm256_cvttps_epi32(a), _mm256_cvttps_epi32(b));
    const __m256i cd = _mm256_packs_epi32(_mm256_cvttps_epi32(c), _mm256_cvttps_epi32(d));
    const __m256i bytes = _mm256_packus_epi16(ab, cd);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_permutevar8x32_epi32(bytes, order));
}

// A block of 8 lanes has its values in two windows of 4 floats (blend_kernels_impl.h says
// why), one for each half of the vector: two loads and a permutation within each half, which
// here takes a third of the time of one permutation across the whole vector, and no gather,
// which is slow on many processors.
__m256 GatherFromWindows(const float* column, const std::int32_t* windows, const std::int32_t* offset) {
    const __m256i offsets = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(offset));
    const __m256 values = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(column + windows[0])),
                                               _mm_loadu_ps(column + windows[1]), 1);
    return _mm256_permutevar_ps(values, offsets);
}

}  // namespace

#define VARNELITH_LANES 8
#define VARNELITH_KERNEL_NAME "avx2"
#define VARNELITH_LOAD_BYTES(p) LoadEightBytes(p)
#define VARNELITH_STORE_BYTES(p, v) StoreEightBytes(p, reinterpret_cast<__m256>(v))
#define VARNELITH_STORE_FOUR_BYTES(p, a, b, c, d)                                                   \
    StoreThirtyTwoBytes(p, reinterpret_cast<__m256>(a), reinterpret_cast<__m256>(b), reinterpret_cast<__m256>(c), \
                     reinterpret_cast<__m256>(d))
#define VARNELITH_TRUNCATE(v) _mm256_round_ps(reinterpret_cast<__m256>(v), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC)
#define VARNELITH_WINDOW_LANES 4
#define VARNELITH_GATHER_BLOCK(column, windows, offset) \
    reinterpret_cast<VF>(GatherFromWindows(column, windows, offset))
#include "blend/pass/blend_kernels_impl.h"
}  // namespace varnelith::avx2
