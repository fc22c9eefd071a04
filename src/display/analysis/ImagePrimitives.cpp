#include "display/analysis/ImagePrimitives.h"

#include <cstddef>

#include "display/analysis/KernelAssert.h"

namespace {

inline Ipp8u roundAndSaturate(double value)
{
    // "Not above 0" also catches a NaN from unusual weights.
    if (!(value > 0.0))
        return 0;
    if (value >= 255.0)
        return 255;
    return Ipp8u(value + 0.5);
}

} // namespace

IppStatus ippiColorToGray_8u_AC4C1R(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep,
                                    IppiSize roiSize, const Ipp32f coeffs[3])
{
    if (!src || !dst || !coeffs)
        return kIppNullPointer;
    if (roiSize.width < 0 || roiSize.height < 0)
        return kIppBadSize;
    if (roiSize.width == 0 || roiSize.height == 0)
        return kIppOk;
    if (int64_t(srcStep) < int64_t(roiSize.width) * 4 || dstStep < roiSize.width)
        return kIppBadStep;
    const double c0 = coeffs[0], c1 = coeffs[1], c2 = coeffs[2];
    for (int y = 0; y < roiSize.height; ++y) {
        const Ipp8u* in = src + ptrdiff_t(y) * srcStep;
        Ipp8u* out = dst + ptrdiff_t(y) * dstStep;
        for (int x = 0; x < roiSize.width; ++x, in += 4)
            out[x] = roundAndSaturate(c0 * in[0] + c1 * in[1] + c2 * in[2]);
    }
    return kIppOk;
}

IppStatus ippsMax_32s(const Ipp32s* src, int len, Ipp32s* max)
{
    int index = 0;
    return ippsMaxIndx_32s(src, len, max, &index);
}

IppStatus ippsMaxIndx_32s(const Ipp32s* src, int len, Ipp32s* max, int* index)
{
    if (!src || !max || !index)
        return kIppNullPointer;
    if (len < 1)
        return kIppBadSize;
    Ipp32s best = src[0];
    int at = 0;
    for (int i = 1; i < len; ++i) {
        if (src[i] > best) {
            best = src[i];
            at = i;
        }
    }
    *max = best;
    *index = at;
    return kIppOk;
}

void CkStatus(IppStatus status)
{
    KERNEL_ASSERT(status == kIppOk, QStringLiteral("Ippstatus error ") + QString::number(status));
}
