// The kernels for AVX2 (compiled with -mavx2, run only where the processor has it).
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "blend_kernels.h"

namespace varnelith::avx2 {
#define VARNELITH_LANES 8
#define VARNELITH_KERNEL_NAME "avx2"
#define VARNELITH_GATHER(table, indices) \
    reinterpret_cast<VF>(_mm256_i32gather_ps(table, reinterpret_cast<__m256i>(indices), 4))
#include "blend_kernels_impl.h"
}  // namespace varnelith::avx2
