#include "display/analysis/ClassifierKernels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include <lz4.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "display/analysis/ImagePrimitives.h"
#include "display/analysis/KernelAssert.h"

namespace {

inline const unsigned int* rowAt(const unsigned int* pixels, int rowStep, int y)
{
    return pixels + long(y) * (rowStep / 4);
}

// The edge scan of one row over any value source (see the header), each
// value read once; same(x) tells that positions x and x + 1 hold the same
// pixel, which skips the value. Returns true when the running count
// reached stopCount.
template <class Value, class Same>
bool countRowEdges(int width, Value value, Same same, unsigned threshold, int maxWidth, int stopCount, int& count)
{
    if (width < 2)
        return false;
    int x = 0;
    int current = value(0);
    for (;;) {
        int next = current;
        while (x + 1 < width) {
            if (!same(x)) {
                next = value(x + 1);
                if (next > current)
                    break;
                current = next;
            }
            ++x;
        }
        if (x + 1 >= width)
            return false;
        const int start = x;
        const int startValue = current;
        ++x;
        current = next;
        int end = x;
        while (x + 1 < width) {
            if (!same(x)) {
                next = value(x + 1);
                if (next < current)
                    break;
                if (next > current)
                    end = x + 1;
                current = next;
            }
            ++x;
        }
        if (unsigned(current - startValue) > threshold && end - start <= maxWidth) {
            if (++count == stopCount)
                return true;
        }
    }
}

// Every row may hold an edge: no row is passed over unscanned.
struct AnyRow {
    template <class Element>
    bool operator()(const Element*) const
    {
        return true;
    }
};

// Edges of all rows. A row that repeats the row above has its edges: they
// are added at once, and the stop count is applied as if they had been
// counted one by one. A row for which mayHaveEdge answers false holds no
// edge and is not scanned.
template <class Element, class Value, class MayHaveEdge = AnyRow>
int countEdgesOfRows(const Element* first, long step, int width, int height, Value valueOf, unsigned threshold,
                     int maxWidth, int stopCount, MayHaveEdge mayHaveEdge = MayHaveEdge())
{
    int count = 0;
    int previousEdges = 0;
    for (int y = 0; y < height; ++y) {
        const Element* row = first + long(y) * step;
        // The first values are compared on their own: in a picture they
        // mostly differ, and the call is saved.
        if (y > 0 && width > 0 && row[0] == row[-step]
            && std::memcmp(row, row - step, size_t(width) * sizeof(Element)) == 0) {
            if (stopCount >= 1 && count < stopCount && count + previousEdges >= stopCount)
                return stopCount;
            count += previousEdges;
            continue;
        }
        if (!mayHaveEdge(row)) {
            previousEdges = 0;
            continue;
        }
        const int before = count;
        if (countRowEdges(
                width, [row, &valueOf](int x) { return valueOf(row[x]); },
                [row](int x) { return row[x] == row[x + 1]; }, threshold, maxWidth, stopCount, count))
            return count;
        previousEdges = count - before;
    }
    return count;
}

template <class Model>
int countEdges(const unsigned int* pixels, int rowStep, int width, int height, unsigned threshold, int maxWidth,
               int stopCount)
{
    return countEdgesOfRows(pixels, rowStep / 4, width, height, [](unsigned int p) { return Model::value(p); },
                            threshold, maxWidth, stopCount);
}

// Widest rise the grey rows are searched for before their scan; an edge
// of a wider one is left to the scan.
constexpr int kWidestSearchedRise = 16;

// Whether a row of grey values rises by more than threshold within
// maxWidth positions: some x and x + k (1 <= k <= maxWidth) with
// row[x + k] - row[x] > threshold. An edge is such a rise (from its start
// to its end), so a row without one holds no edge.
bool greyRowRises(const unsigned char* row, int width, unsigned threshold, int maxWidth)
{
    if (threshold >= 255 || maxWidth < 1)
        return false;  // no grey rise exceeds 255, and an edge spans one position at least
#if defined(__SSE2__)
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
#else
    for (int k = 1; k <= maxWidth && k < width; ++k)
        for (int x = 0; x + k < width; ++x)
            if (unsigned(row[x + k]) > unsigned(row[x]) + threshold)
                return true;
    return false;
#endif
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

// Grey value i goes to the coarse bin i * 10 / 51, rounded to nearest.
constexpr std::array<unsigned char, 256> makeCoarseGreyBins()
{
    std::array<unsigned char, 256> bins{};
    for (int i = 0; i < 256; ++i)
        bins[size_t(i)] = (unsigned char)(int(i * 0.19607843137254902 + 0.5));
    return bins;
}
constexpr std::array<unsigned char, 256> kCoarseGreyBin = makeCoarseGreyBins();
static_assert(kCoarseGreyBin[255] == 50 && kCoarseGreyBin[3] == 1 && kCoarseGreyBin[2] == 0, "51 coarse bins");

constexpr int kCoarseGreyBins = 51;

// The coarse bin of a grey value g is also floor((20 g + 51) / 102), which
// vectors compute as ((20 g + 51) * 41121) >> 22 in 16-bit steps.
constexpr bool coarseBinFormulaHolds()
{
    for (int g = 0; g < 256; ++g)
        if (((((20 * g + 51) * 41121) >> 16) >> 6) != kCoarseGreyBin[size_t(g)])
            return false;
    return true;
}
static_assert(coarseBinFormulaHolds(), "the vector form of the coarse bins");

// The last grey value of each coarse bin (the bins are ascending runs).
constexpr std::array<unsigned char, kCoarseGreyBins> makeCoarseGreyLast()
{
    std::array<unsigned char, kCoarseGreyBins> last{};
    for (int i = 0; i < 256; ++i)
        last[kCoarseGreyBin[size_t(i)]] = (unsigned char)i;
    return last;
}
constexpr std::array<unsigned char, kCoarseGreyBins> kCoarseGreyLast = makeCoarseGreyLast();
static_assert(kCoarseGreyLast[0] == 2 && kCoarseGreyLast[50] == 255, "coarse bins end where the next begins");

// The smallest and largest of count grey values (count >= 1).
void greyRange(const unsigned char* grey, int count, int& lowest, int& highest)
{
    int i = 0;
    unsigned char low = 255, high = 0;
#if defined(__SSE2__)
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
#endif
    for (; i < count; ++i) {
        low = std::min(low, grey[i]);
        high = std::max(high, grey[i]);
    }
    lowest = low;
    highest = high;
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
    return countEdgesOfRows(
        grey, rowStep, width, height, [](unsigned char v) { return int(v); }, threshold, maxWidth, stopCount,
        [width, threshold, maxWidth](const unsigned char* row) {
            return greyRowRises(row, width, threshold, maxWidth);
        });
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

namespace {

// The n-th bin the coarse counts visit: the start bin first, then the
// others from first on in order.
inline int countedBin(int n, int first, int start)
{
    return n == 0 ? start : (first + n - 1 < start ? first + n - 1 : first + n);
}

// The classifier's weights, blue first as the pixels lie in memory.
const float kClassifierWeights[3] = {0.299f, 0.587f, 0.114f};

#if defined(__x86_64__)
// The weights in units of 2^-16 as the grey conversion takes them (to the
// nearest unit), arranged for 16-bit multiply-adds: blue and red beside
// each other, green split in two halves that each fit a signed 16-bit
// factor. usable is false when a weight does not fit that form.
struct GreyFactors {
    int16_t blue, red, greenHigh, greenLow;
    bool usable;
};

GreyFactors makeGreyFactors()
{
    GreyFactors f{};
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

const GreyFactors& greyFactors()
{
    static const GreyFactors kFactors = makeGreyFactors();
    return kFactors;
}

// Eight pixels to eight 32-bit sums w_b * b + w_g * g + w_r * r + 2^15
// (at most 2^16 * 255 + 2^15, so no lane overflows or turns negative).
__attribute__((target("avx2"))) inline __m256i greySums(__m256i pixels, __m256i blueRed, __m256i greens,
                                                         __m256i pickBlueRed, __m256i pickGreens)
{
    const __m256i half = _mm256_set1_epi32(32768);
    const __m256i br = _mm256_madd_epi16(_mm256_shuffle_epi8(pixels, pickBlueRed), blueRed);
    const __m256i gg = _mm256_madd_epi16(_mm256_shuffle_epi8(pixels, pickGreens), greens);
    return _mm256_add_epi32(_mm256_add_epi32(br, gg), half);
}

// One pass over the rows: 32 pixels at a time, their grey values stored as
// one vector and folded into the smallest and largest value at once; the
// rest of a row one pixel at a time with the same integers. A row equal to
// the one above repeats its grey values (and changes neither extreme).
__attribute__((target("avx2"))) void greyAndRangeAvx2(const GreyFactors& f, const unsigned int* pixels,
                                                       int rowStep, int width, int height, unsigned char* grey,
                                                       unsigned char* coarse, int& lowest, int& highest)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i twenty = _mm256_set1_epi16(20), fiftyOne = _mm256_set1_epi16(51);
    const __m256i divisor = _mm256_set1_epi16(short(41121));
    const auto binsOf = [&](__m256i values) __attribute__((target("avx2"))) {
        return _mm256_srli_epi16(
            _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(values, twenty), fiftyOne), divisor), 6);
    };
    // Per 32-bit pixel b g r x: the words (b, r) and (g, g).
    const __m256i pickBlueRed = _mm256_setr_epi8(0, -1, 2, -1, 4, -1, 6, -1, 8, -1, 10, -1, 12, -1, 14, -1, 0, -1,
                                                 2, -1, 4, -1, 6, -1, 8, -1, 10, -1, 12, -1, 14, -1);
    const __m256i pickGreens = _mm256_setr_epi8(1, -1, 1, -1, 5, -1, 5, -1, 9, -1, 9, -1, 13, -1, 13, -1, 1, -1,
                                                1, -1, 5, -1, 5, -1, 9, -1, 9, -1, 13, -1, 13, -1);
    const __m256i blueRed = _mm256_set1_epi32(int(uint16_t(f.blue)) | (int(uint16_t(f.red)) << 16));
    const __m256i greens = _mm256_set1_epi32(int(uint16_t(f.greenHigh)) | (int(uint16_t(f.greenLow)) << 16));
    // The packs below interleave the two 128-bit halves: this puts the
    // groups of four values back in pixel order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const int32_t wBlue = f.blue, wGreen = int32_t(f.greenHigh) + f.greenLow, wRed = f.red;

    __m256i vlow = _mm256_set1_epi8(char(0xFF)), vhigh = _mm256_setzero_si256();
    unsigned char low = 255, high = 0;
    const size_t rowBytes = size_t(width) * 4;
    for (int y = 0; y < height; ++y) {
        const unsigned int* in = rowAt(pixels, rowStep, y);
        unsigned char* out = grey + size_t(y) * size_t(width);
        unsigned char* bins = coarse + size_t(y) * size_t(width);
        if (y > 0) {
            const unsigned int* above = rowAt(pixels, rowStep, y - 1);
            if (in[0] == above[0] && std::memcmp(in, above, rowBytes) == 0) {
                std::memcpy(out, out - width, size_t(width));
                std::memcpy(bins, bins - width, size_t(width));
                continue;
            }
        }
        int x = 0;
        for (; x + 32 <= width; x += 32) {
            const __m256i* at = reinterpret_cast<const __m256i*>(in + x);
            const __m256i s0 = _mm256_srli_epi32(
                greySums(_mm256_loadu_si256(at), blueRed, greens, pickBlueRed, pickGreens), 16);
            const __m256i s1 = _mm256_srli_epi32(
                greySums(_mm256_loadu_si256(at + 1), blueRed, greens, pickBlueRed, pickGreens), 16);
            const __m256i s2 = _mm256_srli_epi32(
                greySums(_mm256_loadu_si256(at + 2), blueRed, greens, pickBlueRed, pickGreens), 16);
            const __m256i s3 = _mm256_srli_epi32(
                greySums(_mm256_loadu_si256(at + 3), blueRed, greens, pickBlueRed, pickGreens), 16);
            const __m256i bytes = _mm256_permutevar8x32_epi32(
                _mm256_packus_epi16(_mm256_packus_epi32(s0, s1), _mm256_packus_epi32(s2, s3)), order);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), bytes);
            // Unpacked within each half and packed back the same way: the
            // bins stay in pixel order.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(bins + x),
                                _mm256_packus_epi16(binsOf(_mm256_unpacklo_epi8(bytes, zero)),
                                                    binsOf(_mm256_unpackhi_epi8(bytes, zero))));
            vlow = _mm256_min_epu8(vlow, bytes);
            vhigh = _mm256_max_epu8(vhigh, bytes);
        }
        for (; x < width; ++x) {
            const unsigned int pixel = in[x];
            const int32_t sum = wBlue * int32_t(pixel & 0xFF) + wGreen * int32_t((pixel >> 8) & 0xFF) +
                                wRed * int32_t((pixel >> 16) & 0xFF);
            const unsigned char value = (unsigned char)((sum + 32768) >> 16);
            out[x] = value;
            bins[x] = kCoarseGreyBin[value];
            low = std::min(low, value);
            high = std::max(high, value);
        }
    }
    alignas(32) unsigned char lows[32], highs[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lows), vlow);
    _mm256_store_si256(reinterpret_cast<__m256i*>(highs), vhigh);
    for (int k = 0; k < 32; ++k) {
        low = std::min(low, lows[k]);
        high = std::max(high, highs[k]);
    }
    lowest = low;
    highest = high;
}

// Pixels per coarse bin by comparing all bin values with one bin at a time,
// 128 values per step in four byte counters (at most 4096 / 128 = 32 counts
// per counter lane, far from overflow).
__attribute__((target("avx2"))) bool coarseCountsAvx2(const unsigned char* bins, int count, int first, int last,
                                                       int start, int limit, int* counts)
{
    const __m256i zero = _mm256_setzero_si256();
    const int blocks = (count + 127) / 128;
    for (int n = 0; n <= last - first; ++n) {
        const int c = countedBin(n, first, start);
        const __m256i want = _mm256_set1_epi8(char(c));
        __m256i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
        for (int b = 0; b < blocks; ++b) {
            const __m256i* at = reinterpret_cast<const __m256i*>(bins + 128 * size_t(b));
            a0 = _mm256_sub_epi8(a0, _mm256_cmpeq_epi8(_mm256_loadu_si256(at), want));
            a1 = _mm256_sub_epi8(a1, _mm256_cmpeq_epi8(_mm256_loadu_si256(at + 1), want));
            a2 = _mm256_sub_epi8(a2, _mm256_cmpeq_epi8(_mm256_loadu_si256(at + 2), want));
            a3 = _mm256_sub_epi8(a3, _mm256_cmpeq_epi8(_mm256_loadu_si256(at + 3), want));
        }
        const __m256i sums = _mm256_add_epi64(_mm256_add_epi64(_mm256_sad_epu8(a0, zero), _mm256_sad_epu8(a1, zero)),
                                              _mm256_add_epi64(_mm256_sad_epu8(a2, zero), _mm256_sad_epu8(a3, zero)));
        const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        const int total = int(_mm_cvtsi128_si64(half) + _mm_extract_epi64(half, 1));
        counts[c] = total;
        if (total > limit)
            return false;
    }
    return true;
}
#endif

bool avx2Usable()
{
#if defined(__x86_64__)
    static const bool kAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2")) && greyFactors().usable;
    return kAvx2;
#else
    return false;
#endif
}

} // namespace

bool CountCoarseGreyBins(const unsigned char* bins, int count, int first, int last, int start, int limit,
                         int* counts)
{
#if defined(__x86_64__)
    if (avx2Usable())
        return coarseCountsAvx2(bins, count, first, last, start, limit, counts);
#endif
    for (int n = 0; n <= last - first; ++n) {
        const int c = countedBin(n, first, start);
        int total = 0;
        for (int i = 0; i < count; ++i)
            total += bins[i] == c;
        counts[c] = total;
        if (total > limit)
            return false;
    }
    return true;
}

bool ClassifierGreyAndRange(const unsigned int* pixels, int rowStep, int width, int height, unsigned char* grey,
                            unsigned char* coarse, int& lowest, int& highest)
{
#if defined(__x86_64__)
    if (avx2Usable()) {
        greyAndRangeAvx2(greyFactors(), pixels, rowStep, width, height, grey, coarse, lowest, highest);
        return true;
    }
#endif
    ConvertToGrayScale(pixels, rowStep, width, height, grey, width, kClassifierWeights);
    greyRange(grey, width * height, lowest, highest);
    for (int i = 0; i < width * height; ++i)
        coarse[i] = kCoarseGreyBin[grey[i]];
    return false;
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
        if (CountCoarseGreyBins(coarseBins, count, first, last, kCoarseGreyBin[grey[0]], limit, counts)) {
            if (highest - lowest < 50)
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
