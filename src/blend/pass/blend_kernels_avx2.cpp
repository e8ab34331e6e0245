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

// A block of 8 lanes spans at most 4 output columns and so at most 6 source pixels: its
// values lie in the 24 floats from first on. Three permutations and two blends instead of a
// gather, which is slow on many processors.
__m256 GatherFromWindow(const float* table, const std::int32_t* at, std::int32_t first) {
    const __m256i offsets = _mm256_sub_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), _mm256_set1_epi32(first));
    __m256 v = _mm256_permutevar8x32_ps(_mm256_loadu_ps(table + first), offsets);
    const __m256 middle = _mm256_permutevar8x32_ps(_mm256_loadu_ps(table + first + 8), offsets);
    const __m256 last = _mm256_permutevar8x32_ps(_mm256_loadu_ps(table + first + 16), offsets);
    v = _mm256_blendv_ps(v, middle, _mm256_castsi256_ps(_mm256_cmpgt_epi32(offsets, _mm256_set1_epi32(7))));
    return _mm256_blendv_ps(v, last, _mm256_castsi256_ps(_mm256_cmpgt_epi32(offsets, _mm256_set1_epi32(15))));
}

}  // namespace

#define VARNELITH_LANES 8
#define VARNELITH_KERNEL_NAME "avx2"
#define VARNELITH_LOAD_BYTES(p) LoadEightBytes(p)
#define VARNELITH_STORE_BYTES(p, v) StoreEightBytes(p, reinterpret_cast<__m256>(v))
#define VARNELITH_GATHER_BLOCK(table, at, first) \
    reinterpret_cast<VF>(GatherFromWindow(table, at, first))
#include "blend/pass/blend_kernels_impl.h"
}  // namespace varnelith::avx2
