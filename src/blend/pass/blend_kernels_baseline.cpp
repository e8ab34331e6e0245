// The kernels for the instruction set every build target has: SSE2 on x86, NEON on aarch64
// (each block of lanes picked from its window of column values by one tbl), whatever the
// compiler makes of the vectors elsewhere.
#include <cstdint>
#include <cstring>

#include "blend/pass/blend_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace varnelith::baseline {
#include "blend/pass/blend_kernels_sse2.h"
}  // namespace varnelith::baseline
#define VARNELITH_LOAD_BYTES(p) LoadFourBytes(p)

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

// The block's four values from the four floats at window, by the byte numbers the plan keeps.
float32x4_t GatherFromWindow(const float* window, const std::int32_t* bytes) {
    const uint8x16_t values = vld1q_u8(reinterpret_cast<const std::uint8_t*>(window));
    return vreinterpretq_f32_u8(vqtbl1q_u8(values, vld1q_u8(reinterpret_cast<const std::uint8_t*>(bytes))));
}

}  // namespace
}  // namespace varnelith::baseline
#define VARNELITH_LOAD_BYTES(p) LoadFourBytes(p)
#define VARNELITH_STORE_BYTES(p, v) StoreFourBytes(p, reinterpret_cast<float32x4_t>(v))
#define VARNELITH_PLANNED_OFFSET(o) FloatBytesOf(o)
#define VARNELITH_GATHER_BLOCK(column, windows, offset) \
    reinterpret_cast<VF>(GatherFromWindow(column + (windows)[0], offset))
#endif

namespace varnelith::baseline {
// With no VARNELITH_TRUNCATE or VARNELITH_GATHER_BLOCK defined here, truncation goes through
// integers and gathering runs lane by lane.
#define VARNELITH_LANES 4
#define VARNELITH_KERNEL_NAME "baseline"
#include "blend/pass/blend_kernels_impl.h"
}  // namespace varnelith::baseline
