// The kernels for the instruction set every build target has: SSE2 on x86-64, NEON on
// aarch64, whatever the compiler makes of the vectors elsewhere.
#include <cstdint>
#include <cstring>

#include "blend_kernels.h"

namespace varnelith::baseline {
#define VARNELITH_LANES 4
#define VARNELITH_KERNEL_NAME "baseline"
#include "blend_kernels_impl.h"
}  // namespace varnelith::baseline
