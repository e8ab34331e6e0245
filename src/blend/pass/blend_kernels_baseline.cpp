// The kernels for the instruction set every build target has: SSE2 on x86-64, NEON on
// aarch64, whatever the compiler makes of the vectors elsewhere.
#include <cstdint>
#include <cstring>

#include "blend/pass/blend_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace varnelith::baseline {
namespace {

// Reads exactly four bytes, so the last whole vector of a row never touches memory beyond it.
// Interleaving with zero twice widens each byte to 32 bits, and 0 to 255 converts to binary32
// exactly.
__m128 LoadFourBytes(const std::uint8_t* p) {
    std::int32_t v;
    std::memcpy(&v, p, sizeof v);
    const __m128i zero = _mm_setzero_si128();
    const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero);
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero));
}

void StoreFourBytes(std::uint8_t* p, __m128 v) {
    // The mix arrives here not yet truncated, so the conversion must cut toward zero: 254.7 has to
    // give 254, where a rounding conversion would give 255.
    const __m128i ints = _mm_cvttps_epi32(v);
    const __m128i words = _mm_packs_epi32(ints, ints);
    const std::int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    std::memcpy(p, &bytes, sizeof bytes);
}

// 16 lanes narrowed together, in order.
void StoreSixteenBytes(std::uint8_t* p, __m128 a, __m128 b, __m128 c, __m128 d) {
    // The first operand fills the low half of each pack, so a lands at p[0] to p[3] and d at p[12]
    // to p[15].
    const __m128i ab = _mm_packs_epi32(_mm_cvttps_epi32(a), _mm_cvttps_epi32(b));
    const __m128i cd = _mm_packs_epi32(_mm_cvttps_epi32(c), _mm_cvttps_epi32(d));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(ab, cd));
}

}  // namespace
}  // namespace varnelith::baseline
#define VARNELITH_LOAD_BYTES(p) LoadFourBytes(p)
#define VARNELITH_STORE_BYTES(p, v) StoreFourBytes(p, reinterpret_cast<__m128>(v))
#define VARNELITH_STORE_FOUR_BYTES(p, a, b, c, d)                                                   \
    StoreSixteenBytes(p, reinterpret_cast<__m128>(a), reinterpret_cast<__m128>(b), reinterpret_cast<__m128>(c), \
                      reinterpret_cast<__m128>(d))

#elif defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>

namespace varnelith::baseline {
namespace {

float32x4_t LoadFourBytes(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    // The upper four bytes of the 64-bit value are zero, and only the low four widened words are
    // used.
    const uint16x8_t words = vmovl_u8(vcreate_u8(v));
    return vcvtq_f32_u32(vmovl_u16(vget_low_u16(words)));
}

void StoreFourBytes(std::uint8_t* p, float32x4_t v) {
    // Truncates toward zero like the SSE2 store, then narrows with saturation.
    const uint16x4_t words = vqmovun_s32(vcvtq_s32_f32(v));
    const uint8x8_t bytes = vqmovn_u16(vcombine_u16(words, words));
    const std::uint32_t four = vget_lane_u32(vreinterpret_u32_u8(bytes), 0);
    std::memcpy(p, &four, sizeof four);
}

}  // namespace
}  // namespace varnelith::baseline
#define VARNELITH_LOAD_BYTES(p) LoadFourBytes(p)
#define VARNELITH_STORE_BYTES(p, v) StoreFourBytes(p, reinterpret_cast<float32x4_t>(v))
#endif

namespace varnelith::baseline {
// With no VARNELITH_TRUNCATE or VARNELITH_GATHER_BLOCK defined here, truncation goes through
// integers and gathering runs lane by lane.
#define VARNELITH_LANES 4
#define VARNELITH_KERNEL_NAME "baseline"
#include "blend/pass/blend_kernels_impl.h"
}  // namespace varnelith::baseline
