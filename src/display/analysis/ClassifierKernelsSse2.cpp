// SSE2 twins of the classifier kernels: the search for rising grey rows
// and the range of grey values. Compiled with -msse2.
#include "display/analysis/ClassifierKernels.h"
#include "display/analysis/ClassifierKernelsInternal.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <algorithm>

namespace {

// Whether a row of grey values rises by more than threshold within
// maxWidth positions: some x and x + k (1 <= k <= maxWidth) with
// row[x + k] - row[x] > threshold. An edge is such a rise (from its start
// to its end), so a row without one holds no edge.
bool greyRowRisesSse2(const unsigned char* row, int width, unsigned threshold, int maxWidth)
{
    if (threshold >= 255 || maxWidth < 1)
        return false;  // no grey rise exceeds 255, and an edge spans one position at least
    const __m128i limit = _mm_set1_epi8(char(threshold));
    for (int k = 1; k <= maxWidth && k < width; ++k) {
        int x = 0;
        __m128i above = _mm_setzero_si128();
        // Both loads stay inside the row: x + k + 16 <= width.
        const auto rises = [row, k, limit](int at) {
            const __m128i from = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at));
            const __m128i to = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at + k));
            // Saturating: rises only, less the threshold.
            return _mm_subs_epu8(_mm_subs_epu8(to, from), limit);
        };
        for (; x + k + 16 <= width; x += 16)
            above = _mm_or_si128(above, rises(x));
        // The rest as one more sixteen ending at the row's end, overlapping
        // what was read, when the row is long enough for it.
        if (x + k < width && width - k - 16 >= 0) {
            above = _mm_or_si128(above, rises(width - k - 16));
            x = width - k;
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(above, _mm_setzero_si128())) != 0xFFFF)
            return true;
        for (; x + k < width; ++x)
            if (unsigned(row[x + k]) > unsigned(row[x]) + threshold)
                return true;
    }
    return false;
}

// The smallest and largest of count grey values (count >= 1).
void greyRangeSse2(const unsigned char* grey, int count, int& lowest, int& highest)
{
    int i = 0;
    unsigned char low = 255, high = 0;
    if (count >= 16) {
        __m128i vlow = _mm_set1_epi8(char(0xFF)), vhigh = _mm_setzero_si128();
        for (; i + 16 <= count; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(grey + i));
            vlow = _mm_min_epu8(vlow, v);
            vhigh = _mm_max_epu8(vhigh, v);
        }
        alignas(16) unsigned char lows[16], highs[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(lows), vlow);
        _mm_store_si128(reinterpret_cast<__m128i*>(highs), vhigh);
        for (int k = 0; k < 16; ++k) {
            low = std::min(low, lows[k]);
            high = std::max(high, highs[k]);
        }
    }
    for (; i < count; ++i) {
        low = std::min(low, grey[i]);
        high = std::max(high, grey[i]);
    }
    lowest = low;
    highest = high;
}

} // namespace

namespace classifier_detail {

bool sse2_grey_and_range(const unsigned int* pixels, int rowStep, int width, int height, unsigned char* grey,
                         unsigned char* coarse, int& lowest, int& highest)
{
    ConvertToGrayScale(pixels, rowStep, width, height, grey, width, kClassifierWeights);
    greyRangeSse2(grey, width * height, lowest, highest);
    coarseBinsOf(grey, coarse, width * height);
    return false;
}

int sse2_grey_edges(const unsigned char* grey, int rowStep, int width, int height, unsigned threshold,
                    int maxWidth, int stopCount)
{
    return countGreyEdgesSearched(grey, rowStep, width, height, threshold, maxWidth, stopCount,
                                  [](const unsigned char* row, int rowWidth, unsigned rise, int within) {
                                      return greyRowRisesSse2(row, rowWidth, rise, within);
                                  });
}

} // namespace classifier_detail

#endif
