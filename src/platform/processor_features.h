// Whether this x86 processor, and the system, run the SSE4.1, AVX2 and AVX-512 (F and BW)
// instructions.
// With glibc the loader has read the processor's features already, and asking it costs no
// CPUID, which a virtual machine traps: libgcc's __builtin_cpu_init, which asks the processor
// itself, took some 40 µs of a 0.46 ms process start on our virtual machines. Elsewhere
// (MinGW, clang's builds), the compiler's own.
#ifndef VARNELITH_PROCESSOR_FEATURES_H
#define VARNELITH_PROCESSOR_FEATURES_H

#if defined(__x86_64__) || defined(__i386__)

// (Not under clang, whose C++ has no _Bool, which the header's functions return.)
#if defined(__GLIBC__) && !defined(__clang__) && __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define VARNELITH_GLIBC_FEATURES 1
#endif

namespace varnelith {

inline bool ProcessorRunsSse41() {
#if defined(VARNELITH_GLIBC_FEATURES)
    return CPU_FEATURE_ACTIVE(SSE4_1);
#else
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.1");
#endif
}

inline bool ProcessorRunsAvx2() {
#if defined(VARNELITH_GLIBC_FEATURES)
    return CPU_FEATURE_ACTIVE(AVX2);
#else
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#endif
}

inline bool ProcessorRunsAvx512() {
#if defined(VARNELITH_GLIBC_FEATURES)
    return CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW);
#else
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#endif
}

}  // namespace varnelith

#endif

#endif
