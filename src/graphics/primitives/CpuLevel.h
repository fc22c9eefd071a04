#pragma once

// The processor features that choose the vector twins of every kernel
// table (the image primitives, the codecs' kernels, the display's
// classifier kernels). Each table is filled the same way: the plain
// version of every slot first, then the twins the given level allows. A
// level of PrimitivesCpu{} is the forced plain level tests compare against.

#if defined(__x86_64__) || defined(__i386__)
constexpr bool kHaveX86Vectors = true;
#else
constexpr bool kHaveX86Vectors = false;
#endif

// The processor features the vector versions need.
struct PrimitivesCpu {
    bool sse2 = false;
    bool sse3 = false;
    bool ssse3 = false;
    bool avx2 = false;
};

// What this processor has, from IsProcessorFeaturePresent(Ex) (AVX2 from
// the compiler's processor check, which also asks whether the system saves
// the wide registers).
PrimitivesCpu primitives_cpu_detect();
// The requested features that this processor also has: a table filled
// for more would run instructions the processor lacks.
PrimitivesCpu primitives_cpu_limit(PrimitivesCpu requested);
