// The kernels for AVX-512 F and BW (compiled with those flags, run only where present).
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "blend_kernels.h"

namespace varnelith::avx512 {
#define VARNELITH_LANES 16
#define VARNELITH_KERNEL_NAME "avx512"
#define VARNELITH_GATHER(table, indices) \
    reinterpret_cast<VF>(_mm512_mask_i32gather_ps(_mm512_setzero_ps(), 0xFFFF, \
                                                  reinterpret_cast<__m512i>(indices), table, 4))
#include "blend_kernels_impl.h"
}  // namespace varnelith::avx512
