// The AVX-512 instructions under their own names, done by SIMDe's portable AVX-512 on any x86
// processor, so that the AVX-512 kernels' source builds and runs where the processor lacks
// AVX-512. For the tests only.
#ifndef VARNELITH_TESTS_AVX512_OVER_SIMDE_H
#define VARNELITH_TESTS_AVX512_OVER_SIMDE_H

// The compiler's header first: the kernels' own #include of it is then a no-op, and the names
// SIMDe defines below take the place of the compiler's AVX-512 functions, which run only on
// AVX-512 processors.
#include <immintrin.h>

#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>

// Four conversions SIMDe 0.7.4 does not have, from its 256- and 128-bit pieces.
namespace varnelith_simde {

inline simde__m512i WidenBytesToInt32(simde__m128i bytes) {
    const simde__m256i low = simde_mm256_cvtepu8_epi32(bytes);
    const simde__m256i high = simde_mm256_cvtepu8_epi32(simde_mm_srli_si128(bytes, 8));
    return simde_mm512_inserti64x4(simde_mm512_castsi256_si512(low), high, 1);
}

inline simde__m512 Int32ToFloat(simde__m512i v) {
    const simde__m256 low = simde_mm256_cvtepi32_ps(simde_mm512_castsi512_si256(v));
    const simde__m256 high = simde_mm256_cvtepi32_ps(simde_mm512_extracti64x4_epi64(v, 1));
    return simde_mm512_insertf32x8(simde_mm512_castps256_ps512(low), high, 1);
}

inline simde__m512i FloatToInt32Truncated(simde__m512 v) {
    const simde__m256i low = simde_mm256_cvttps_epi32(simde_mm512_castps512_ps256(v));
    const simde__m256i high =
        simde_mm256_cvttps_epi32(simde_mm256_castpd_ps(simde_mm512_extractf64x4_pd(simde_mm512_castps_pd(v), 1)));
    return simde_mm512_inserti64x4(simde_mm512_castsi256_si512(low), high, 1);
}

// The low byte of each 32-bit lane, as the instruction keeps it: masked to a byte first, the
// two packs cannot saturate.
inline simde__m128i Int32ToBytesTruncated(simde__m512i v) {
    const simde__m128i byte = simde_mm_set1_epi32(0xff);
    const simde__m128i q0 = simde_mm_and_si128(simde_mm512_extracti32x4_epi32(v, 0), byte);
    const simde__m128i q1 = simde_mm_and_si128(simde_mm512_extracti32x4_epi32(v, 1), byte);
    const simde__m128i q2 = simde_mm_and_si128(simde_mm512_extracti32x4_epi32(v, 2), byte);
    const simde__m128i q3 = simde_mm_and_si128(simde_mm512_extracti32x4_epi32(v, 3), byte);
    const simde__m128i low = simde_mm_packus_epi32(q0, q1);
    const simde__m128i high = simde_mm_packus_epi32(q2, q3);
    return simde_mm_packus_epi16(low, high);
}

}  // namespace varnelith_simde

// SIMDe 0.7.4's rounding shifts its immediate unbracketed: TO_ZERO | NO_EXC, as the kernels
// write it, would be read as a scale of 2^-3 and round to eighths.
#undef _mm512_roundscale_ps
#define _mm512_roundscale_ps(a, imm8) simde_mm512_roundscale_ps((a), (imm8))
#define _mm512_cvtepu8_epi32(a) varnelith_simde::WidenBytesToInt32(a)
#define _mm512_cvtepi32_ps(a) varnelith_simde::Int32ToFloat(a)
#define _mm512_cvttps_epi32(a) varnelith_simde::FloatToInt32Truncated(a)
#define _mm512_cvtepi32_epi8(a) varnelith_simde::Int32ToBytesTruncated(a)

#endif
