// The AVX-512 blend kernels built over SIMDe (blend_kernels_avx512_simde.cpp), for the tests.
#ifndef VARNELITH_TESTS_BLEND_KERNELS_AVX512_SIMDE_H
#define VARNELITH_TESTS_BLEND_KERNELS_AVX512_SIMDE_H

#include "blend/pass/blend_kernels.h"

namespace varnelith {

// The AVX-512 kernels' own source over SIMDe's portable AVX-512: they run on any x86
// processor, and their name, "avx512_simde", tells them from the native set in reports.
extern const BlendKernels kAvx512KernelsOverSimde;

}  // namespace varnelith

#endif
