// The AVX-512 kernels' source, compiled once more without AVX-512 code generation, its
// instructions done by SIMDe (avx512_over_simde.h): the kernel tests run it against the
// reference pass on every x86 processor, where the native set runs only on AVX-512 ones.
#include "avx512_over_simde.h"
#include "blend_kernels_avx512_simde.h"

#include <cstdint>
#include <cstring>

// In a namespace of its own: the library's native kernels keep their name beside these, and
// this copy's record (declared in no header under this name) stays inside this file.
#define avx512 avx512_simde
#include "blend/pass/blend_kernels_avx512.cpp"
#undef avx512

namespace varnelith {

const BlendKernels kAvx512KernelsOverSimde = [] {
    BlendKernels kernels = avx512_simde::kKernels;
    kernels.name = "avx512_simde";
    return kernels;
}();

}  // namespace varnelith
