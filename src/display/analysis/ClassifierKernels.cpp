#include "display/analysis/ClassifierKernels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include <lz4.h>

#include "display/analysis/ClassifierKernelTable.h"
#include "display/analysis/ClassifierKernelsInternal.h"
#include "display/analysis/ImagePrimitives.h"
#include "display/analysis/KernelAssert.h"

namespace {

template <class Model>
int countEdges(const unsigned int* pixels, int rowStep, int width, int height, unsigned threshold, int maxWidth,
               int stopCount)
{
    return countEdgesOfRows(pixels, rowStep / 4, width, height, [](unsigned int p) { return Model::value(p); },
                            threshold, maxWidth, stopCount);
}

void copyRow(char* __restrict to, const unsigned int* __restrict from, int width)
{
    for (int x = 0; x < width; ++x) {
        const unsigned int word = from[x];
        std::memcpy(to + 4 * size_t(x), &word, 4);
    }
}

// Second largest count: the largest after the first largest bin is taken
// out. Works on the caller's copy.
int secondLargest(int* bins, int count, int maxIndex)
{
    bins[maxIndex] = 0;
    int index = 0, largest = 0, spread = 0, used = 0;
    HistogramMaxOccurances(bins, count, &index, &largest, &spread, &used);
    return largest;
}

constexpr int kRgbSumBins = 768;
constexpr int kCoarseRgbSumBins = 97;
constexpr int kGreyBins = 256;
constexpr int kV5MaxSide = 64;

} // namespace

// ---------------------------------------------------------------- histograms

void HistogramRgbSum(const unsigned int* pixels, int rowStep, int width, int height, int* bins, int binCount)
{
    KERNEL_ASSERT(binCount > 765, QStringLiteral("output size too small"));
    ModelHistogram<RgbSumPixelModel>(pixels, rowStep, width, height, bins, binCount);
}

void HistogramLuminance(const unsigned int* pixels, int rowStep, int width, int height, int* bins, int binCount)
{
    KERNEL_ASSERT(binCount > 255, QStringLiteral("output size too small"));
    ModelHistogram<LuminancePixelModel>(pixels, rowStep, width, height, bins, binCount);
}

void HistogramMaxOccurances(const int* bins, int count, int* maxIndex, int* maxCount, int* spread, int* used)
{
    if (count <= 0)
        throw std::runtime_error("bad histogram size");
    int bestIndex = 0, best = bins[0], nonZero = 0;
    for (int i = 0; i < count; ++i) {
        const int value = bins[i];
        if (value > best) {
            best = value;
            bestIndex = i;
        }
        nonZero += value != 0;
    }
    int first = 0, last = count - 1;
    while (first < count && bins[first] == 0)
        ++first;
    while (last > first && bins[last] == 0)
        --last;
    *maxIndex = bestIndex;
    *maxCount = best;
    *spread = nonZero >= 2 ? last - first : 0;
    *used = nonZero;
}

// ---------------------------------------------------------------- edges

int CountEdgesThresholdRgbSum(const unsigned int* pixels, int rowStep, int width, int height,
                              unsigned threshold, int maxWidth, int stopCount)
{
    return countEdges<RgbSumPixelModel>(pixels, rowStep, width, height, threshold, maxWidth, stopCount);
}

int CountEdgesThresholdLuminance(const unsigned int* pixels, int rowStep, int width, int height,
                                 unsigned threshold, int maxWidth)
{
    return countEdges<LuminancePixelModel>(pixels, rowStep, width, height, threshold, maxWidth, 9999999);
}

int CountEdgesThreshold(const unsigned char* grey, int rowStep, int width, int height, unsigned threshold,
                        int maxWidth, int stopCount)
{
    if (maxWidth > kWidestSearchedRise)
        return countEdgesOfRows(grey, rowStep, width, height, [](unsigned char v) { return int(v); }, threshold,
                                maxWidth, stopCount);
    // Smooth rows (most rows of a picture) rise too little for an edge: a
    // quick search passes them over.
    return classifier_kernels_get()->grey_edges(grey, rowStep, width, height, threshold, maxWidth, stopCount);
}

// ---------------------------------------------------------------- peaks

int CountPeaksThresholdRgbSum(const unsigned int* pixels, int rowStep, int width, int height,
                              unsigned threshold, int maxWidth, PeakStatistics* stats, unsigned int* marks)
{
    const long t = long(threshold);
    const long w = long(maxWidth);
    int total = 0, rowsWithPeaks = 0, rowsWithSeveral = 0;
    long spacingSum = 0, spacingCount = 0;
    int left = width, right = -1, top = height, bottom = -1;

    for (int y = 0; y < height; ++y) {
        const unsigned int* row = rowAt(pixels, rowStep, y);
        auto value = [row](long x) { return long(RgbSumPixelModel::value(row[x])); };
        int rowPeaks = 0;
        long firstPeak = -1, lastPeak = -1;
        long x = 0;
        while (x < long(width) - 2) {
            // Runs of one colour hold no peak.
            while (x < long(width) - 1 && row[x] == row[x + 1])
                ++x;
            if (x >= long(width) - 1)
                break;

            // The first pixel that lies a threshold away from what the run
            // since x has seen starts a window.
            long largest = value(x), smallest = largest, trigger = -1;
            for (long p = x + 1; p < width; ++p) {
                const long c = value(p);
                if (largest - c >= t || c - smallest >= t) {
                    trigger = p;
                    break;
                }
                largest = std::max(largest, c);
                smallest = std::min(smallest, c);
            }
            if (trigger < 0)
                break;

            const long q = std::max(x, trigger - w + 2);
            const long end = std::min(q + w, long(width));
            // With fewer than three pixels from q on there is no window; a
            // window at the row's last pixel would read past the row.
            if (q >= long(width) - 2)
                break;
            const long a = value(q);
            long high = value(q + 1), highAt = q + 1;
            long low = high, lowAt = q + 1;
            long peakAt = -1, k = q + 2;
            for (; k < end; ++k) {
                const long c = value(k);
                if (high - std::max(a, c) >= t) {
                    peakAt = highAt;
                    break;
                }
                if (std::min(a, c) - low >= t) {
                    peakAt = lowAt;
                    break;
                }
                if (c > high) {
                    high = c;
                    highAt = k;
                } else if (c < low) {
                    low = c;
                    lowAt = k;
                }
            }
            if (peakAt < 0) {
                x = q + 1;
                continue;
            }
            ++total;
            ++rowPeaks;
            if (marks)
                marks[long(y) * (rowStep / 4) + peakAt] = 0xFFFF0000u;
            left = std::min(left, int(q));
            right = std::max(right, int(k));
            top = std::min(top, y);
            bottom = std::max(bottom, y);
            if (firstPeak < 0)
                firstPeak = peakAt;
            lastPeak = peakAt;
            x = k;
        }
        if (rowPeaks > 0)
            ++rowsWithPeaks;
        if (rowPeaks > 1) {
            ++rowsWithSeveral;
            spacingSum += lastPeak - firstPeak;
            spacingCount += rowPeaks - 1;
        }
    }

    if (stats) {
        if (total == 0) {
            *stats = PeakStatistics{};
        } else {
            stats->left = left;
            stats->top = top;
            stats->width = right - left + 1;
            stats->height = bottom - top + 1;
            stats->totalPeaks = total;
            stats->rowsWithPeaks = rowsWithPeaks;
            stats->rowsWithSeveralPeaks = rowsWithSeveral;
            if (spacingCount > 0)
                stats->meanSpacing = int32_t(spacingSum / spacingCount);
        }
    }
    return total;
}

// ---------------------------------------------------------------- other statistics

int MaxContrastRgbSum(const unsigned int* pixels, int rowStep, int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0;
    int smallest = 765, largest = 0;
    for (int y = 0; y < height; ++y) {
        const unsigned int* row = rowAt(pixels, rowStep, y);
        for (int x = 0; x < width; ++x) {
            const int sum = RgbSumPixelModel::value(row[x]);
            smallest = std::min(smallest, sum);
            largest = std::max(largest, sum);
        }
    }
    return largest - smallest;
}

int CountIfEqualRdpSum(const unsigned int* pixels, int rowStep, int width, int height, int value)
{
    int count = 0;
    for (int y = 0; y < height; ++y) {
        const unsigned int* row = rowAt(pixels, rowStep, y);
        for (int x = 0; x < width; ++x)
            count += RgbSumPixelModel::value(row[x]) == value;
    }
    return count;
}

void oldRegionClassification(const unsigned int* pixels, int rowStep, int width, int height, int* white,
                             int* smallest, int* largest, int* changes)
{
    int whiteCount = 0, low = 999999, high = 0, changeCount = 0;
    for (int y = 0; y < height && width > 0; ++y) {
        const unsigned int* row = rowAt(pixels, rowStep, y);
        // Each row starts from the colour that started the row above.
        uint32_t reference = (y == 0 ? row[0] : rowAt(pixels, rowStep, y - 1)[0]) & 0xFFFFFFu;
        for (int x = 0; x < width; ++x) {
            const uint32_t colour = row[x] & 0xFFFFFFu;
            const int sum = RgbSumPixelModel::value(colour);
            whiteCount += colour == 0xFFFFFFu;
            low = std::min(low, sum);
            high = std::max(high, sum);
            changeCount += colour != reference;
            reference = colour;
        }
    }
    *white = whiteCount;
    *smallest = low;
    *largest = high;
    *changes = changeCount;
}

// ---------------------------------------------------------------- LZ4 size

int lz4CompressedSizeBuf(const unsigned int* pixels, int rowStep, int width, int height, char* packing,
                         int packingSize, char* output, int outputSize)
{
    if (width < 0 || height < 0)
        return -1;
    const int64_t bytes = int64_t(width) * height * 4;
    if (bytes > packingSize || bytes > LZ4_MAX_INPUT_SIZE)
        return -1;
    if (int64_t(outputSize) < int64_t(LZ4_COMPRESSBOUND(bytes)))
        return -1;
    // Rows of a tile are short: an inline copy costs less than a library
    // call per row.
    for (int y = 0; y < height && width > 0; ++y)
        copyRow(packing + size_t(y) * size_t(width) * 4, rowAt(pixels, rowStep, y), width);
    return LZ4_compress_default(packing, output, int(bytes), outputSize);
}

int lz4CompressedSize(const unsigned int* pixels, int rowStep, int width, int height)
{
    if (width < 0 || height < 0)
        return -1;
    const int64_t bytes = int64_t(width) * height * 4;
    if (bytes > LZ4_MAX_INPUT_SIZE)
        return -1;
    const int bound = LZ4_compressBound(int(bytes));
    std::unique_ptr<char[]> packing(new (std::nothrow) char[size_t(bytes)]);
    std::unique_ptr<char[]> output(new (std::nothrow) char[size_t(bound)]);
    if (!packing || !output)
        return -1;
    return lz4CompressedSizeBuf(pixels, rowStep, width, height, packing.get(), int(bytes), output.get(), bound);
}

// ---------------------------------------------------------------- grey values

void ConvertToGrayScale(const unsigned int* pixels, int rowStep, int width, int height, unsigned char* grey,
                        int greyStep, const float weights[3])
{
    // Like every kernel, an empty rectangle looks at no pointer.
    if (width <= 0 || height <= 0)
        return;
    // The pixels lie in memory as blue, green, red, unused.
    const Ipp32f memoryOrder[3] = {weights[2], weights[1], weights[0]};
    CkStatus(ippiColorToGray_8u_AC4C1R(reinterpret_cast<const Ipp8u*>(pixels), rowStep, grey, greyStep,
                                       IppiSize{width, height}, memoryOrder));
}

bool CountCoarseGreyBins(const unsigned char* bins, int count, int first, int last, int start, int limit,
                         double share, int* counts, bool& settled)
{
    return classifier_kernels_get()->coarse_counts(bins, count, first, last, start, limit, share, counts, settled);
}

bool ClassifierGreyAndRange(const unsigned int* pixels, int rowStep, int width, int height, unsigned char* grey,
                            unsigned char* coarse, int& lowest, int& highest)
{
    return classifier_kernels_get()->grey_and_range(pixels, rowStep, width, height, grey, coarse, lowest, highest);
}

// ---------------------------------------------------------------- classifiers

namespace {

// Steps 1 to 4 shared by versions 3 and 4. Returns true with the class
// when they decide.
bool classifyFineSums(const unsigned int* pixels, int rowStep, int width, int height, int* bins, int64_t area,
                      int& maxIndex, int& maxCount, InternalRegionClassification& result)
{
    HistogramRgbSum(pixels, rowStep, width, height, bins, kRgbSumBins);
    int spread = 0, used = 0;
    HistogramMaxOccurances(bins, kRgbSumBins, &maxIndex, &maxCount, &spread, &used);
    if (spread == 0)
        result = InternalBlank;
    else if (area - maxCount <= 9)
        result = InternalNearUniform;
    else if (spread <= 199)
        result = InternalImage;
    else
        return false;
    return true;
}

InternalRegionClassification textByEdges(const unsigned int* pixels, int rowStep, int width, int height,
                                         int stopCount)
{
    return CountEdgesThresholdRgbSum(pixels, rowStep, width, height, 200, 4, stopCount) >= stopCount
               ? InternalText
               : InternalImage;
}

} // namespace

InternalRegionClassification ClassifyV3(const unsigned int* pixels, int rowStep, int width, int height)
{
    const int64_t area = int64_t(width) * height;
    int bins[kRgbSumBins];
    int maxIndex = 0, maxCount = 0;
    InternalRegionClassification result = InternalBlank;
    if (classifyFineSums(pixels, rowStep, width, height, bins, area, maxIndex, maxCount, result))
        return result;
    const int second = secondLargest(bins, kRgbSumBins, maxIndex);
    if (double(maxCount + second) / double(area) <= 0.3)
        return InternalImage;
    return textByEdges(pixels, rowStep, width, height, double(maxCount) / double(area) > 0.8 ? 3 : 16);
}

InternalRegionClassification ClassifyV4(const unsigned int* pixels, int rowStep, int width, int height)
{
    const int64_t area = int64_t(width) * height;
    int bins[kRgbSumBins];
    int maxIndex = 0, maxCount = 0;
    InternalRegionClassification result = InternalBlank;
    if (classifyFineSums(pixels, rowStep, width, height, bins, area, maxIndex, maxCount, result))
        return result;
    int coarse[kCoarseRgbSumBins] = {};
    for (int i = 0; i < kRgbSumBins; ++i)
        coarse[i / 8] += bins[i];
    int coarseIndex = 0, largest = 0, spread = 0, used = 0;
    HistogramMaxOccurances(coarse, kCoarseRgbSumBins, &coarseIndex, &largest, &spread, &used);
    const int second = secondLargest(coarse, kCoarseRgbSumBins, coarseIndex);
    if (double(largest + second) / double(area) <= 0.3)
        return InternalImage;
    return textByEdges(pixels, rowStep, width, height, double(maxCount) / double(area) > 0.8 ? 3 : 12);
}

namespace {
// The largest of the counts added, and the largest of the others (equal to
// it when two share the largest count), in one pass.
struct TwoLargest {
    Ipp32s largest = 0, second = 0;
    void add(Ipp32s bin)
    {
        if (bin > largest) {
            second = largest;
            largest = bin;
        } else if (bin > second) {
            second = bin;
        }
    }
    // Their sum's share of `count` values.
    double shareOf(int count) const { return double(largest + second) / double(count); }
};
} // namespace

InternalRegionClassification ClassifyV5(const unsigned int* pixels, int rowStep, int width, int height)
{
    KERNEL_ASSERT(width <= kV5MaxSide && height <= kV5MaxSide,
                  QStringLiteral("max image dimension is 64x64.  have %1x%2").arg(width).arg(height));
    if (width <= 0 || height <= 0)
        return InternalBlank;  // no pixels: nothing differs
    const int count = width * height;

    // The darkest and brightest grey with the grey values: one value
    // throughout is blank without a histogram, and the bins outside them
    // stay empty.
    unsigned char grey[kV5MaxSide * kV5MaxSide];
    // Padded for the counting's blocks of 128 with a value no bin has.
    alignas(32) unsigned char coarseBins[kV5MaxSide * kV5MaxSide + 128];
    int lowest = 0, highest = 0;
    const bool vectors = ClassifierGreyAndRange(pixels, rowStep, width, height, grey, coarseBins, lowest, highest);
    if (highest == lowest)
        return InternalBlank;

    // Where the pixels per coarse bin can be counted with vectors, they
    // decide without the fine histogram unless one coarse bin is large.
    // The most frequent grey value lies in one coarse bin, so it is no more
    // frequent than the largest bin: when that bin has at most limit
    // pixels the region is not near uniform (more than 9 pixels differ
    // from its most frequent value) and the edge count's stop is 12, the
    // rules below give the same class with the coarse bins alone. Larger
    // bins, likely in text and flat regions, are found as the bin of the
    // first pixel is counted first, and leave it to the histogram.
    if (vectors && count >= 64) {
        int limit = std::min(count - 10, int(0.8 * count) + 1);
        while (limit >= 0 && double(limit) / double(count) > 0.8)
            --limit;
        std::memset(coarseBins + count, 0xFF, size_t(128 - count % 128) % 128);
        int counts[kCoarseGreyBins];
        const int first = kCoarseGreyBin[size_t(lowest)], last = kCoarseGreyBin[size_t(highest)];
        // A narrow range needs only that no bin is over the limit; a wide
        // one also the share of the two largest bins. The counting ends as
        // soon as the bins left cannot change what is needed.
        const bool narrow = highest - lowest < 50;
        bool settled = false;
        if (CountCoarseGreyBins(coarseBins, count, first, last, kCoarseGreyBin[grey[0]], limit, narrow ? 1.0 : 0.35,
                                counts, settled)) {
            if (narrow || settled)
                return InternalImage;
            TwoLargest bins;
            for (int c = first; c <= last; ++c)
                bins.add(counts[c]);
            if (bins.shareOf(count) <= 0.35)
                return InternalImage;
            return CountEdgesThreshold(grey, width, width, height, 50, 4, 12) >= 12 ? InternalText : InternalImage;
        }
    }

    // Neighbours often share a grey value: four tables let their increments
    // overlap. Runs of eight equal values are counted at once.
    // Only the bins from lowest to highest are ever counted into, so only
    // they are cleared.
    Ipp32s histogram[kGreyBins];
    Ipp32s other[3][kGreyBins];
    const size_t binBytes = size_t(highest - lowest + 1) * sizeof(Ipp32s);
    std::memset(histogram + lowest, 0, binBytes);
    for (Ipp32s* table : other)
        std::memset(table + lowest, 0, binBytes);
    unsigned char value = grey[0];
    int run = 0;
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t eight;
        std::memcpy(&eight, grey + i, 8);
        if (eight == value * 0x0101010101010101ull) {
            run += 8;
            continue;
        }
        histogram[value] += run;
        for (int k = i; k < i + 8; k += 4) {
            ++histogram[grey[k]];
            ++other[0][grey[k + 1]];
            ++other[1][grey[k + 2]];
            ++other[2][grey[k + 3]];
        }
        value = grey[i + 7];
        run = 0;
    }
    for (; i < count; ++i) {
        if (grey[i] != value) {
            histogram[value] += run;
            value = grey[i];
            run = 0;
        }
        ++run;
    }
    histogram[value] += run;
    Ipp32s maxCount = 0;
    for (int k = lowest; k <= highest; ++k) {
        histogram[k] += other[0][k] + other[1][k] + other[2][k];
        maxCount = std::max(maxCount, histogram[k]);
    }

    if (count - maxCount <= 9)
        return InternalNearUniform;
    if (highest - lowest < 50)
        return InternalImage;

    // The coarse bins outside those of the darkest and brightest grey are
    // empty: the two largest are found among the others. Each coarse bin
    // holds consecutive grey values, so it is summed in a register: adding
    // into a table in memory made every value wait for the store of the one
    // before it.
    TwoLargest bins;
    int k = lowest;
    for (int c = kCoarseGreyBin[size_t(lowest)]; c <= kCoarseGreyBin[size_t(highest)]; ++c) {
        const int last = std::min(highest, int(kCoarseGreyLast[size_t(c)]));
        Ipp32s bin = 0;
        for (; k <= last; ++k)
            bin += histogram[k];
        bins.add(bin);
    }
    if (bins.shareOf(count) <= 0.35)
        return InternalImage;

    const int stopCount = double(maxCount) / double(count) > 0.8 ? 3 : 12;
    return CountEdgesThreshold(grey, width, width, height, 50, 4, stopCount) >= stopCount ? InternalText
                                                                                          : InternalImage;
}
