// The processor level every kernel table is filled from.
#include "graphics/primitives/CpuLevel.h"

#include "runtime/Shims.h"

// Reads each vector feature from the running system, and AVX2 from the compiler's runtime check;
// builds for other processors leave avx2 false. Limiting ANDs a request with that result, so flags
// can be cleared but not added.
PrimitivesCpu primitives_cpu_detect()
{
    PrimitivesCpu cpu;
    cpu.sse2 = IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE) != FALSE;
    cpu.sse3 = IsProcessorFeaturePresent(PF_SSE3_INSTRUCTIONS_AVAILABLE) != FALSE;
    cpu.ssse3 = IsProcessorFeaturePresentEx(PF_EX_SSSE3) != FALSE;
#if defined(__x86_64__) || defined(__i386__)
    // Fills the data the check below reads.
    __builtin_cpu_init();
    cpu.avx2 = __builtin_cpu_supports("avx2") != 0;
#endif
    return cpu;
}

PrimitivesCpu primitives_cpu_limit(PrimitivesCpu requested)
{
    const PrimitivesCpu have = primitives_cpu_detect();
    requested.sse2 = requested.sse2 && have.sse2;
    requested.sse3 = requested.sse3 && have.sse3;
    requested.ssse3 = requested.ssse3 && have.ssse3;
    requested.avx2 = requested.avx2 && have.avx2;
    return requested;
}
