// SSE2 widening and narrowing of colour bytes for the kernels of the SSE sets (baseline and
// SSE4.1), with the macros blend_kernels_impl.h takes. Included inside the set's namespace.
// The including file provides <emmintrin.h>, <cstdint> and <cstring>.
#ifndef VARNELITH_BLEND_KERNELS_SSE2_H
#define VARNELITH_BLEND_KERNELS_SSE2_H

namespace {

// The baseline's widening (SSE4.1 has its own).
[[maybe_unused]] __m128 LoadFourBytes(const std::uint8_t* p) {
    std::int32_t v;
    std::memcpy(&v, p, sizeof v);
    const __m128i zero = _mm_setzero_si128();
    const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero);
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero));
}

void StoreFourBytes(std::uint8_t* p, __m128 v) {
    const __m128i ints = _mm_cvttps_epi32(v);
    const __m128i words = _mm_packs_epi32(ints, ints);
    const std::int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    std::memcpy(p, &bytes, sizeof bytes);
}

// 16 lanes narrowed together, in order.
void StoreSixteenBytes(std::uint8_t* p, __m128 a, __m128 b, __m128 c, __m128 d) {
    const __m128i ab = _mm_packs_epi32(_mm_cvttps_epi32(a), _mm_cvttps_epi32(b));
    const __m128i cd = _mm_packs_epi32(_mm_cvttps_epi32(c), _mm_cvttps_epi32(d));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(ab, cd));
}

}  // namespace

#define VARNELITH_STORE_BYTES(p, v) StoreFourBytes(p, reinterpret_cast<__m128>(v))
#define VARNELITH_STORE_FOUR_BYTES(p, a, b, c, d)                                                   \
    StoreSixteenBytes(p, reinterpret_cast<__m128>(a), reinterpret_cast<__m128>(b), reinterpret_cast<__m128>(c), \
                      reinterpret_cast<__m128>(d))

#endif
