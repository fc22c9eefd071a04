#include "display/analysis/ImagePrimitives.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "display/analysis/ClassifierKernelTable.h"
#include "display/analysis/KernelAssert.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "pixels are read as little-endian words");

namespace {

// A weight in units of 2^-16. Weights beyond what 32-bit sums can carry
// are held at that limit (no caller comes near it).
int64_t fixedWeight(Ipp32f weight)
{
    const double scaled = double(weight) * 65536.0;
    if (!(scaled == scaled))
        return 0;  // NaN
    const double limit = double(int64_t(1) << 40);
    return int64_t(std::llround(scaled < -limit ? -limit : scaled > limit ? limit : scaled));
}

void convertAnyWeights(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize size, const int64_t w[3])
{
    for (int y = 0; y < size.height; ++y) {
        const Ipp8u* in = src + ptrdiff_t(y) * srcStep;
        Ipp8u* out = dst + ptrdiff_t(y) * dstStep;
        for (int x = 0; x < size.width; ++x, in += 4) {
            const int64_t rounded = (w[0] * in[0] + w[1] * in[1] + w[2] * in[2] + 32768) >> 16;
            out[x] = Ipp8u(rounded < 0 ? 0 : rounded > 255 ? 255 : rounded);
        }
    }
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
    const int64_t w[3] = {fixedWeight(coeffs[0]), fixedWeight(coeffs[1]), fixedWeight(coeffs[2])};
    // Three weights of at most 1 in all that are not negative: the rounded
    // sum stays within 0 ... 255 and fits 32 bits, so neither a clamp nor
    // 64-bit arithmetic is needed (the kernel table's slot, with an AVX2
    // twin; both compute the same integers).
    if (w[0] >= 0 && w[1] >= 0 && w[2] >= 0 && w[0] + w[1] + w[2] <= 65536) {
        const int32_t unit[3] = {int32_t(w[0]), int32_t(w[1]), int32_t(w[2])};
        classifier_kernels_get()->grey_unit_weights(src, srcStep, dst, dstStep, roiSize, unit);
    } else {
        convertAnyWeights(src, srcStep, dst, dstStep, roiSize, w);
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
