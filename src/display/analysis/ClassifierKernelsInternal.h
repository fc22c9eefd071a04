#pragma once

// What the classifier kernels and their vector twins share: the edge scan
// over rows, the coarse grey bins, the grey weights, the grey conversion
// of one region with weights of at most 1 in all. The helpers live in an
// unnamed namespace: every twin file gets its own copy, compiled for its
// own instruction set, and no copy can stand in for another's at link time.

#include "display/analysis/ClassifierKernelTable.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

inline const unsigned int* rowAt(const unsigned int* pixels, int rowStep, int y)
{
    return pixels + long(y) * (rowStep / 4);
}

// The edge scan of one row over any value source (see ClassifierKernels.h),
// each value read once; same(x) tells that positions x and x + 1 hold the
// same pixel, which skips the value. Returns true when the running count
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

// Widest rise the grey rows are searched for before their scan; an edge
// of a wider one is left to the scan.
constexpr int kWidestSearchedRise = 16;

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

// The n-th bin the coarse counts visit: the start bin first, then the
// others from first on in order.
inline int countedBin(int n, int first, int start)
{
    return n == 0 ? start : (first + n - 1 < start ? first + n - 1 : first + n);
}
// The counted bins of CountCoarseGreyBins: how many values they hold, and
// the two largest. settles() tells when the bins still to count can change
// neither outcome the classifier reads: they hold no more than limit values
// between them (so none of them is over the limit), and even if all of them
// joined the two largest, those would hold at most share of count, which
// the tally keeps as the largest such number of values (-1 for a share
// below 0: never settled).
class CoarseTally {
public:
    CoarseTally(int count, int limit, double share) : m_rest(count), m_limit(limit), m_most(-1)
    {
        if (share < 0 || count < 1)
            return;
        // The largest m with m / count <= share, as the classifier divides.
        int most = int(share * double(count)) + 1;
        while (most >= 0 && double(most) / double(count) > share)
            --most;
        m_most = most;
    }
    void add(int total)
    {
        m_rest -= total;
        if (total > m_largest) {
            m_second = m_largest;
            m_largest = total;
        } else if (total > m_second) {
            m_second = total;
        }
    }
    bool settles() const
    {
        return m_rest <= m_limit && m_largest + (m_rest > m_second ? m_rest : m_second) <= m_most;
    }

private:
    int m_rest, m_limit, m_most;
    int m_largest = 0, m_second = 0;
};

// The classifier's weights, blue first as the pixels lie in memory.
const float kClassifierWeights[3] = {0.299f, 0.587f, 0.114f};

// One row; the weights in registers and the rows apart let the compiler
// vectorise it.
inline __attribute__((always_inline)) void convertUnitRow(const Ipp8u* __restrict in, Ipp8u* __restrict out,
                                                          int width, int32_t w0, int32_t w1, int32_t w2)
{
    for (int x = 0; x < width; ++x) {
        uint32_t pixel;
        std::memcpy(&pixel, in + 4 * size_t(x), 4);  // rows may start at any byte
        // Byte k of the pixel in memory is bits 8k ... 8k + 7 of the
        // little-endian word.
        const int32_t sum = w0 * int32_t(pixel & 0xFF) + w1 * int32_t((pixel >> 8) & 0xFF) +
                            w2 * int32_t((pixel >> 16) & 0xFF);
        out[x] = Ipp8u((sum + 32768) >> 16);
    }
}

// The whole region in one call, so a row of a 32-pixel tile pays no call.
inline __attribute__((always_inline)) void convertUnitRegion(const Ipp8u* src, int srcStep, Ipp8u* dst,
                                                             int dstStep, IppiSize size, const int32_t w[3])
{
    const int32_t w0 = w[0], w1 = w[1], w2 = w[2];
    const size_t rowBytes = size_t(size.width) * 4;
    for (int y = 0; y < size.height; ++y) {
        const Ipp8u* in = src + ptrdiff_t(y) * srcStep;
        Ipp8u* out = dst + ptrdiff_t(y) * dstStep;
        // Screen rows often repeat the row above: so do their grey values.
        // The first pixel is compared on its own: in a picture it mostly
        // differs, and the call is saved.
        if (y > 0 && std::memcmp(in, in - srcStep, 4) == 0 && std::memcmp(in, in - srcStep, rowBytes) == 0) {
            std::memcpy(out, out - dstStep, size_t(size.width));
            continue;
        }
        convertUnitRow(in, out, size.width, w0, w1, w2);
    }
}

// The edge count of grey rows (see CountEdgesThreshold) with rows passed
// over that rowRises answers false for (a lambda, so the search is inlined).
template <class RowRises>
int countGreyEdgesSearched(const unsigned char* grey, int rowStep, int width, int height, unsigned threshold,
                           int maxWidth, int stopCount, RowRises rowRises)
{
    return countEdgesOfRows(
        grey, rowStep, width, height, [](unsigned char v) { return int(v); }, threshold, maxWidth, stopCount,
        [width, threshold, maxWidth, rowRises](const unsigned char* row) {
            return rowRises(row, width, threshold, maxWidth);
        });
}

// Coarse bin of every grey value.
inline void coarseBinsOf(const unsigned char* grey, unsigned char* coarse, int count)
{
    for (int i = 0; i < count; ++i)
        coarse[i] = kCoarseGreyBin[grey[i]];
}

} // namespace

namespace classifier_detail {

// The weights in units of 2^-16 as the grey conversion takes them (to the
// nearest unit), arranged for 16-bit multiply-adds: blue and red beside
// each other, green split in two halves that each fit a signed 16-bit
// factor. usable is false when a weight does not fit that form.
struct GreyFactors {
    int16_t blue, red, greenHigh, greenLow;
    bool usable;
};

// The classifier's weights in that form (made once).
const GreyFactors& greyFactors();

} // namespace classifier_detail
