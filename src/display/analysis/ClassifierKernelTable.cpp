// The classifier kernels' table and the plain versions of its slots.
#include "display/analysis/ClassifierKernelTable.h"

#include "display/analysis/ClassifierKernels.h"
#include "display/analysis/ClassifierKernelsInternal.h"

#include <algorithm>
#include <cmath>

namespace {

// Whether a row of grey values rises by more than threshold within
// maxWidth positions: some x and x + k (1 <= k <= maxWidth) with
// row[x + k] - row[x] > threshold. An edge is such a rise (from its start
// to its end), so a row without one holds no edge.
bool greyRowRises(const unsigned char* row, int width, unsigned threshold, int maxWidth)
{
    if (threshold >= 255 || maxWidth < 1)
        return false;  // no grey rise exceeds 255, and an edge spans one position at least
    for (int k = 1; k <= maxWidth && k < width; ++k)
        for (int x = 0; x + k < width; ++x)
            if (unsigned(row[x + k]) > unsigned(row[x]) + threshold)
                return true;
    return false;
}

// The smallest and largest of count grey values (count >= 1).
void greyRange(const unsigned char* grey, int count, int& lowest, int& highest)
{
    unsigned char low = 255, high = 0;
    for (int i = 0; i < count; ++i) {
        low = std::min(low, grey[i]);
        high = std::max(high, grey[i]);
    }
    lowest = low;
    highest = high;
}

classifier_detail::GreyFactors makeGreyFactors()
{
    classifier_detail::GreyFactors f{};
    const long blue = std::lround(double(kClassifierWeights[2]) * 65536.0);
    const long green = std::lround(double(kClassifierWeights[1]) * 65536.0);
    const long red = std::lround(double(kClassifierWeights[0]) * 65536.0);
    f.usable = blue >= 0 && green >= 0 && red >= 0 && blue + green + red <= 65536 && blue <= 32767 &&
               red <= 32767 && green <= 2 * 32767;
    if (f.usable) {
        f.blue = int16_t(blue);
        f.red = int16_t(red);
        f.greenHigh = int16_t(green - green / 2);
        f.greenLow = int16_t(green / 2);
    }
    return f;
}

} // namespace

namespace classifier_detail {

const GreyFactors& greyFactors()
{
    static const GreyFactors kFactors = makeGreyFactors();
    return kFactors;
}

bool general_grey_and_range(const unsigned int* pixels, int rowStep, int width, int height, unsigned char* grey,
                            unsigned char* coarse, int& lowest, int& highest)
{
    ConvertToGrayScale(pixels, rowStep, width, height, grey, width, kClassifierWeights);
    greyRange(grey, width * height, lowest, highest);
    coarseBinsOf(grey, coarse, width * height);
    return false;
}

bool general_coarse_counts(const unsigned char* bins, int count, int first, int last, int start, int limit,
                           double share, int* counts, bool& settled)
{
    settled = false;
    CoarseTally tally(count, limit, share);
    for (int n = 0; n <= last - first; ++n) {
        const int c = countedBin(n, first, start);
        int total = 0;
        for (int i = 0; i < count; ++i)
            total += bins[i] == c;
        counts[c] = total;
        if (total > limit)
            return false;
        tally.add(total);
        if (n < last - first && tally.settles()) {
            settled = true;
            return true;
        }
    }
    return true;
}

int general_grey_edges(const unsigned char* grey, int rowStep, int width, int height, unsigned threshold,
                       int maxWidth, int stopCount)
{
    return countGreyEdgesSearched(grey, rowStep, width, height, threshold, maxWidth, stopCount,
                                  [](const unsigned char* row, int rowWidth, unsigned rise, int within) {
                                      return greyRowRises(row, rowWidth, rise, within);
                                  });
}

void general_grey_unit_weights(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize size,
                               const int32_t w[3])
{
    convertUnitRegion(src, srcStep, dst, dstStep, size, w);
}

} // namespace classifier_detail

using namespace classifier_detail;

void classifier_kernels_fill(classifier_kernels_t* table, PrimitivesCpu cpu)
{
    cpu = primitives_cpu_limit(cpu);
    table->grey_and_range = general_grey_and_range;
    table->coarse_counts = general_coarse_counts;
    table->grey_edges = general_grey_edges;
    table->grey_unit_weights = general_grey_unit_weights;
    if (kHaveX86Vectors && cpu.sse2) {
        table->grey_and_range = sse2_grey_and_range;
        table->grey_edges = sse2_grey_edges;
    }
    if (kHaveX86Vectors && cpu.avx2) {
        table->grey_unit_weights = avx2_grey_unit_weights;
        // The one pass needs weights that fit its 16-bit factors.
        if (greyFactors().usable) {
            table->grey_and_range = avx2_grey_and_range;
            table->coarse_counts = avx2_coarse_counts;
        }
    }
}

const classifier_kernels_t* classifier_kernels_get()
{
    static const classifier_kernels_t table = [] {
        classifier_kernels_t t{};
        classifier_kernels_fill(&t, primitives_cpu_detect());
        return t;
    }();
    return &table;
}
