#pragma once

// Other code in the process can return with the upper halves of the AVX
// registers dirty (Qt's AVX2 image fill does: a QImage::fill before a
// RemoteFX decode made every SSE2 routine about three times slower). Each
// SSE instruction then pays for merging that state. vzeroupper clears it;
// it exists only on processors with AVX, so it is issued only there. The
// vector routines call this on entry; it costs a load and a branch.

namespace prims_detail {

inline void clearUpperVectorState()
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }();
    if (avx)
        asm volatile("vzeroupper");
#endif
}

} // namespace prims_detail
