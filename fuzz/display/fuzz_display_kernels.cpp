// The classifier kernels, the grey conversion and the LZ4 estimate on
// fuzzer-chosen pixels: rectangles of 0 to 64 pixels a side at a position
// inside a small image with its own row step. The pixel buffer ends right
// after the rectangle's last pixel, so the sanitizer sees any read past it.
// Only the kernels' own assertions may raise, and only where their limits
// say; every result is checked against what it must be.
//
// Input: 8 header bytes (width, height, left, row padding, top, pixel mode
// and peak window, threshold, bin count and stop count), then pixel data
// used cyclically (palette indices or raw words, by the mode).

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <QImage>
#include <QRect>
#include <lz4.h>

#include "display/analysis/ClassifierKernels.h"
#include "display/analysis/ImagePrimitives.h"
#include "display/analysis/Lz4Size.h"

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// Runs call and reports whether it raised the kernels' assertion; any
// other exception is a fault.
template <class Call>
bool asserts(Call call)
{
    try {
        call();
    } catch (const std::runtime_error& error) {
        check(std::strcmp(error.what(), "assertion failure") == 0);
        return true;
    }
    return false;
}

int bareLz4(const std::vector<char>& bytes)
{
    std::vector<char> out(size_t(LZ4_compressBound(int(bytes.size()))) + 1);
    return LZ4_compress_default(bytes.data(), out.data(), int(bytes.size()), int(out.size()));
}

// floor(sum + 1/2) of the sum with the weights taken to 1/65536,
// saturated.
int referenceGrey(const float weights[3], const uint8_t* pixel)
{
    int64_t sum = 0;
    for (int i = 0; i < 3; ++i)
        sum += int64_t(std::llround(double(weights[i]) * 65536.0)) * pixel[i];
    const int64_t rounded = (sum + 32768) >> 16;
    return int(rounded < 0 ? 0 : rounded > 255 ? 255 : rounded);
}

// The edge count as the rule reads, one value at a time, with none of the
// kernels' shortcuts (runs, repeated rows).
template <class Value>
int referenceEdges(int width, int height, Value value, unsigned threshold, int maxWidth, int stopCount)
{
    int count = 0;
    for (int y = 0; y < height; ++y) {
        int x = 0;
        for (;;) {
            while (x + 1 < width && value(x + 1, y) <= value(x, y))
                ++x;
            if (x + 1 >= width)
                break;
            const int s = x, v = value(x, y);
            int e = x + 1;
            ++x;
            while (x + 1 < width && value(x + 1, y) >= value(x, y)) {
                if (value(x + 1, y) > value(x, y))
                    e = x + 1;
                ++x;
            }
            if (value(x, y) - v > int(threshold) && e - s <= maxWidth && ++count == stopCount)
                return count;
        }
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool installed = (qInstallMessageHandler(quiet), true);
    (void)installed;
    if (size < 8)
        return 0;
    const int width = data[0] % 65;
    const int height = data[1] % 65;
    const int left = data[2] % 16;
    const int padding = data[3] % 16;
    const int top = data[4] % 8;
    const int mode = data[5] & 3;
    const int peakWindow = (data[5] >> 4) % 10;
    const unsigned threshold = data[6] * 4u;
    const int binCount = 760 + data[7] % 10;
    const int stopCount = 1 + (data[7] >> 4);
    const uint8_t* source = data + 8;
    const size_t sourceSize = size - 8;

    const int pitch = left + width + padding;
    const int rowStep = pitch * 4;
    const int imageWidth = left + width;
    const int imageHeight = top + height;
    const size_t words = height > 0 ? size_t(top + height - 1) * pitch + size_t(left + width) : size_t(top) * pitch + left;
    std::vector<unsigned int> image(words);
    static const uint32_t palette[4] = {0xFFFFFFFFu, 0xFF000000u, 0xFFC0C0C0u, 0xFF2B579Au};
    for (size_t i = 0; i < words; ++i) {
        if (sourceSize == 0)
            break;
        const uint8_t b = source[i % sourceSize];
        switch (mode) {
        case 0: image[i] = palette[b & 1]; break;
        case 1: image[i] = palette[b & 3]; break;
        case 2: image[i] = 0xFF000000u | (uint32_t(b) * 0x010101u); break;
        default: {
            uint32_t word = 0;
            for (int k = 0; k < 4; ++k)
                word = word << 8 | source[(i * 4 + size_t(k)) % sourceSize];
            image[i] = word;
        }
        }
    }
    const unsigned int* start = image.data() + size_t(top) * pitch + left;
    const int64_t area = int64_t(width) * height;

    // Histograms and their limits.
    std::vector<int> bins(static_cast<size_t>(binCount));
    const bool tooFew = asserts([&] { HistogramRgbSum(start, rowStep, width, height, bins.data(), binCount); });
    check(tooFew == (binCount <= 765));
    std::vector<int> sums(766);
    HistogramRgbSum(start, rowStep, width, height, sums.data(), 766);
    int64_t total = 0;
    for (int v : sums)
        total += v;
    check(total == area);
    int maxIndex = 0, maxCount = 0, spread = 0, used = 0;
    HistogramMaxOccurances(sums.data(), 766, &maxIndex, &maxCount, &spread, &used);
    check(maxCount <= area && spread >= 0 && spread <= 765 && used <= 766 && sums[size_t(maxIndex)] == maxCount);
    std::vector<int> lum(256);
    HistogramLuminance(start, rowStep, width, height, lum.data(), 256);
    total = 0;
    for (int v : lum)
        total += v;
    check(total == area);

    // Statistics.
    const int contrast = MaxContrastRgbSum(start, rowStep, width, height);
    check(contrast >= 0 && contrast <= 765);
    check(area == 0 || contrast == spread);
    check(CountIfEqualRdpSum(start, rowStep, width, height, maxIndex) == (area ? maxCount : 0));
    int white = 0, smallest = 0, largest = 0, changes = 0;
    oldRegionClassification(start, rowStep, width, height, &white, &smallest, &largest, &changes);
    check(white >= 0 && white <= area && changes >= 0 && changes <= area);
    check(area == 0 || largest - smallest == contrast);

    const auto sumAt = [&](int x, int y) { return RgbSumPixelModel::value(start[size_t(y) * pitch + x]); };
    const auto lumAt = [&](int x, int y) { return LuminancePixelModel::value(start[size_t(y) * pitch + x]); };
    const int edges = CountEdgesThresholdRgbSum(start, rowStep, width, height, threshold, 4, stopCount);
    check(edges == referenceEdges(width, height, sumAt, threshold, 4, stopCount));
    check(CountEdgesThresholdLuminance(start, rowStep, width, height, threshold / 3, 4) ==
          referenceEdges(width, height, lumAt, threshold / 3, 4, 9999999));
    std::vector<int> direct(766, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ++direct[size_t(sumAt(x, y))];
    check(direct == sums);

    std::vector<unsigned int> marks(words, 0);
    PeakStatistics stats{};
    const int peaks = CountPeaksThresholdRgbSum(start, rowStep, width, height, threshold, peakWindow, &stats,
                                                marks.data() + (start - image.data()));
    check(peaks >= 0 && peaks <= area && stats.totalPeaks == peaks);
    for (size_t i = 0; i < words; ++i) {
        if (!marks[i])
            continue;
        const int64_t x = int64_t(i % size_t(pitch)) - left, y = int64_t(i / size_t(pitch)) - top;
        check(marks[i] == 0xFFFF0000u && x >= 0 && x < width && y >= 0 && y < height);
    }

    // Grey values: the primitive against the exact rule, then the edge
    // counter on them.
    static const float kGreyWeights[3] = {0.299f, 0.587f, 0.114f};
    std::vector<unsigned char> grey(size_t(width) * height + 1);
    ConvertToGrayScale(start, rowStep, width, height, grey.data(), width, kGreyWeights);
    const float memoryOrder[3] = {kGreyWeights[2], kGreyWeights[1], kGreyWeights[0]};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* pixel = reinterpret_cast<const uint8_t*>(start + size_t(y) * pitch + x);
            check(grey[size_t(y) * width + x] == referenceGrey(memoryOrder, pixel));
        }
    const auto greyAt = [&](int x, int y) { return int(grey[size_t(y) * width + x]); };
    check(CountEdgesThreshold(grey.data(), width, width, height, threshold / 4, 4, stopCount) ==
          referenceEdges(width, height, greyAt, threshold / 4, 4, stopCount));

    // The classifiers: classes 0 to 3, blank exactly when nothing differs.
    const InternalRegionClassification v3 = ClassifyV3(start, rowStep, width, height);
    const InternalRegionClassification v4 = ClassifyV4(start, rowStep, width, height);
    const InternalRegionClassification v5 = ClassifyV5(start, rowStep, width, height);
    check(v3 >= 0 && v3 <= 3 && v4 >= 0 && v4 <= 3 && v5 >= 0 && v5 <= 3);
    check((v3 == InternalBlank) == (spread == 0));
    check((v4 == InternalBlank) == (spread == 0));
    bool oneGrey = true;
    for (int64_t i = 1; i < area; ++i)
        oneGrey = oneGrey && grey[size_t(i)] == grey[0];
    check((v5 == InternalBlank) == oneGrey);

    // LZ4: the estimate is the library's size of the packed rows.
    std::vector<char> rows;
    for (int y = 0; y < height; ++y) {
        const char* row = reinterpret_cast<const char*>(start + size_t(y) * pitch);
        rows.insert(rows.end(), row, row + size_t(width) * 4);
    }
    const int expected = bareLz4(rows);
    char packing[kLz4PackingBufferSize], output[kLz4OutputBufferSize];
    check(lz4CompressedSizeBuf(start, rowStep, width, height, packing, kLz4PackingBufferSize, output,
                               kLz4OutputBufferSize) == expected);
    check(lz4CompressedSize(start, rowStep, width, height) == expected);

    // The screen-rectangle estimate on an image holding these pixels, for a
    // rectangle that may reach outside it.
    if (imageWidth > 0 && imageHeight > 0) {
        QImage screen(imageWidth, imageHeight, QImage::Format_RGB32);
        screen.fill(0u);
        for (int y = 0; y < imageHeight; ++y)
            for (int x = 0; x < imageWidth; ++x) {
                const size_t i = size_t(y) * pitch + x;
                if (i < words)
                    screen.setPixel(x, y, image[i]);
            }
        const QRect wanted(int(data[2]) - 24, int(data[4]) - 24, width, height);
        const QRect inside = wanted.intersected(screen.rect());
        int want = -1;
        if (!inside.isEmpty()) {
            std::vector<char> cut;
            for (int y = inside.top(); y <= inside.bottom(); ++y) {
                const char* row = reinterpret_cast<const char*>(screen.constScanLine(y)) + inside.left() * 4;
                cut.insert(cut.end(), row, row + size_t(inside.width()) * 4);
            }
            want = bareLz4(cut);
        }
        check(lz4Size(screen, wanted) == want);
    }
    return 0;
}
