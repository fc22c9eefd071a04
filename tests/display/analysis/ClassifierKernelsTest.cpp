// The classifier kernels: the classifiers' rules on small hand-made tiles,
// the histogram, edge, peak and colour-change statistics worked by hand,
// the assertions, and the LZ4 estimate against liblz4 itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <QImage>
#include <lz4.h>

#include "display/analysis/CapturedMessages.h"
#include "display/analysis/ClassifierKernelTable.h"
#include "display/analysis/ClassifierKernels.h"
#include "display/analysis/KernelTestSupport.h"
#include "display/analysis/Lz4Size.h"

namespace {

using Classifier = InternalRegionClassification (*)(const unsigned int*, int, int, int);

// A classifier's result and the log it wrote, or the runtime error it
// raised.
std::string errorOf(const std::function<void()>& call, QString* logged = nullptr)
{
    CapturedMessages log;
    try {
        call();
    } catch (const std::runtime_error& error) {
        if (logged)
            *logged = CapturedMessages::messages().join(QLatin1Char('\n'));
        return error.what();
    }
    return {};
}

// The pixels of a rectangle packed row after row.
std::vector<char> packed(const Tile& tile, int left, int top, int width, int height)
{
    std::vector<char> bytes;
    for (int y = top; y < top + height; ++y) {
        const char* row = reinterpret_cast<const char*>(tile.data() + size_t(y) * tile.pitch + left);
        bytes.insert(bytes.end(), row, row + size_t(width) * 4);
    }
    return bytes;
}

int bareLz4(const std::vector<char>& bytes)
{
    std::vector<char> out(size_t(LZ4_compressBound(int(bytes.size()))));
    return LZ4_compress_default(bytes.data(), out.data(), int(bytes.size()), int(out.size()));
}

} // namespace

// ---------------------------------------------------------------- classifiers

TEST(Classifiers, RulesOnHandMadeTiles)
{
    struct Case {
        const char* name;
        std::function<Tile()> make;
        InternalRegionClassification v3, v4, v5;
    };
    const Case cases[] = {
        {"one colour", [] { return Tile(32, 32, 0xFF4F6F8Fu); }, InternalBlank, InternalBlank, InternalBlank},
        {"one pixel of another colour",
         [] {
             Tile t(32, 32, greyPixel(64));
             t.set(5, 5, kWhite);
             return t;
         },
         InternalNearUniform, InternalNearUniform, InternalNearUniform},
        {"nine pixels of another colour",
         [] {
             Tile t(32, 32, greyPixel(64));
             for (int i = 0; i < 9; ++i)
                 t.set(3 * i + 1, i, kWhite);
             return t;
         },
         InternalNearUniform, InternalNearUniform, InternalNearUniform},
        // Ten stray bright pixels are ten sharp rises on a page above 80 %.
        {"ten pixels of another colour",
         [] {
             Tile t(32, 32, greyPixel(64));
             for (int i = 0; i < 10; ++i)
                 t.set(3 * i + 1, i, kWhite);
             return t;
         },
         InternalText, InternalText, InternalText},
        // White above 80 %: stop count 3. A black bar gives one rise a row.
        {"white page, bar of two rows",
         [] {
             Tile t(32, 32, kWhite);
             for (int y = 10; y < 12; ++y)
                 for (int x = 5; x < 15; ++x)
                     t.set(x, y, kBlack);
             return t;
         },
         InternalImage, InternalImage, InternalImage},
        {"white page, bar of three rows",
         [] {
             Tile t(32, 32, kWhite);
             for (int y = 10; y < 13; ++y)
                 for (int x = 5; x < 15; ++x)
                     t.set(x, y, kBlack);
             return t;
         },
         InternalText, InternalText, InternalText},
        // Half black, half white: stop count 16 in version 3, 12 in 4 and 5;
        // 14 rows give 14 rises.
        {"black and white halves, 14 rows",
         [] {
             Tile t(32, 14, kWhite);
             for (int y = 0; y < 14; ++y)
                 for (int x = 0; x < 16; ++x)
                     t.set(x, y, kBlack);
             return t;
         },
         InternalImage, InternalText, InternalText},
        // No rise within 4 pixels exceeds the thresholds.
        {"smooth gradient",
         [] {
             Tile t(64, 64, kWhite);
             for (int y = 0; y < 64; ++y)
                 for (int x = 0; x < 64; ++x)
                     t.set(x, y, greyPixel(4 * x));
             return t;
         },
         InternalImage, InternalImage, InternalImage},
        // Grey range 40 (< 50) and RGB-sum spread 120 (<= 199).
        {"two close greys",
         [] {
             Tile t(32, 32, greyPixel(100));
             for (int y = 0; y < 32; ++y)
                 for (int x = 0; x < 16; ++x)
                     t.set(x, y, greyPixel(140));
             return t;
         },
         InternalImage, InternalImage, InternalImage},
        // Eight grey stripes of 12.5 % each: the two largest shares are 25 %.
        {"eight colours with sharp edges",
         [] {
             Tile t(32, 32, kWhite);
             for (int y = 0; y < 32; ++y)
                 for (int x = 0; x < 32; ++x)
                     t.set(x, y, greyPixel(36 * (x / 4)));
             return t;
         },
         InternalImage, InternalImage, InternalImage},
        {"empty rectangle", [] { return Tile(0, 0, kWhite); }, InternalBlank, InternalBlank, InternalBlank},
    };
    for (const Case& c : cases) {
        const Tile t = c.make();
        EXPECT_EQ(c.v3, ClassifyV3(t.data(), t.rowStep(), t.width, t.height)) << c.name;
        EXPECT_EQ(c.v4, ClassifyV4(t.data(), t.rowStep(), t.width, t.height)) << c.name;
        EXPECT_EQ(c.v5, ClassifyV5(t.data(), t.rowStep(), t.width, t.height)) << c.name;
    }
}

// Version 5 where the share of the most frequent grey decides: one grey
// held by all but 9 pixels is near uniform, by all but 10 it is not; one
// held by more than 0.8 of the pixels stops the edge count at 3, by 0.8 or
// less at 12. Dark pixels in a mid-grey tile, each dark run followed by the
// grey in its row making one edge.
TEST(Classifiers, VersionFiveAtTheShareLimitsOfTheMostFrequentGrey)
{
    constexpr uint32_t kMid = 0x00808080u, kDark = 0x00000000u;
    // Dots: one dark pixel in each of the first rows of a 32 x 32 tile.
    const struct {
        int dots;
        InternalRegionClassification v5;
    } dots[] = {{9, InternalNearUniform}, {10, InternalText}};
    for (const auto& c : dots) {
        Tile t(32, 32, kMid);
        for (int y = 0; y < c.dots; ++y)
            t.set(5, y, kDark);
        EXPECT_EQ(c.v5, ClassifyV5(t.data(), t.rowStep(), 32, 32)) << c.dots << " dots";
    }
    // 64 x 64: twelve dark rows (no edge in them) and five rows starting
    // with a dark run (five edges): 3 <= 5 < 12.
    const struct {
        int dark;  // of 4096 pixels
        InternalRegionClassification v5;
    } shares[] = {{819, InternalText}, {820, InternalImage}, {900, InternalImage}, {780, InternalText}};
    for (const auto& c : shares) {
        Tile t(64, 64, kMid);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 64; ++x)
                t.set(x, 20 + y, kDark);
        const int rest = c.dark - 12 * 64;
        for (int r = 0; r < 5; ++r) {
            const int run = rest / 5 + (r < rest % 5 ? 1 : 0);
            for (int x = 0; x < run; ++x)
                t.set(x, 40 + 2 * r, kDark);
        }
        EXPECT_EQ(c.v5, ClassifyV5(t.data(), t.rowStep(), 64, 64)) << c.dark << " dark pixels";
    }
}

TEST(Classifiers, VersionFiveTakesAtMost64By64)
{
    Tile big(65, 65, kWhite);
    QString logged;
    EXPECT_EQ("assertion failure",
              errorOf([&] { ClassifyV5(big.data(), big.rowStep(), 65, 10); }, &logged));
    EXPECT_TRUE(logged.startsWith(QStringLiteral("critical: "))) << logged.toStdString();
    EXPECT_TRUE(logged.endsWith(QStringLiteral("max image dimension is 64x64.  have 65x10")))
        << logged.toStdString();
    EXPECT_EQ("assertion failure", errorOf([&] { ClassifyV5(big.data(), big.rowStep(), 10, 65); }));
    EXPECT_EQ("", errorOf([&] { ClassifyV5(big.data(), big.rowStep(), 64, 64); }));
    // Versions 3 and 4 have no size limit.
    EXPECT_EQ(InternalBlank, ClassifyV3(big.data(), big.rowStep(), 65, 65));
    EXPECT_EQ(InternalBlank, ClassifyV4(big.data(), big.rowStep(), 65, 65));
}

// ---------------------------------------------------------------- histograms

TEST(Histograms, MaxOccurancesReportsFirstLargestSpreadAndUse)
{
    struct Case {
        std::vector<int> bins;
        int maxIndex, maxCount, spread, used;
    } cases[] = {
        {{0, 4, 2, 4, 0}, 1, 4, 2, 3},  // tie: the lower index
        {{0, 0, 0}, 0, 0, 0, 0},
        {{0, 0, 7, 0}, 2, 7, 0, 1},     // one bin: no spread
        {{1, 0, 0, 0, 0, 1}, 0, 1, 5, 2},
        {{3}, 0, 3, 0, 1},
    };
    for (const Case& c : cases) {
        int maxIndex = -1, maxCount = -1, spread = -1, used = -1;
        HistogramMaxOccurances(c.bins.data(), int(c.bins.size()), &maxIndex, &maxCount, &spread, &used);
        EXPECT_EQ(c.maxIndex, maxIndex);
        EXPECT_EQ(c.maxCount, maxCount);
        EXPECT_EQ(c.spread, spread);
        EXPECT_EQ(c.used, used);
    }
    int a = 0, b = 0, s = 0, u = 0, bin = 1;
    QString logged;
    EXPECT_EQ("bad histogram size", errorOf([&] { HistogramMaxOccurances(&bin, 0, &a, &b, &s, &u); }, &logged));
    EXPECT_TRUE(logged.isEmpty()) << "no log line for a bad histogram size";
}

TEST(Histograms, BinsOfSumsAndLuminanceAndTheirLimits)
{
    Tile t(3, 2, kWhite);
    t.set(0, 0, 0xFFFF0000u);  // red: sum 255, luminance 2126 * 255 / 10000 = 54
    t.set(1, 0, 0x0000FF00u);  // green, no alpha: sum 255, luminance 182
    t.set(2, 0, kBlack);

    std::vector<int> sums(766, -1);
    HistogramRgbSum(t.data(), t.rowStep(), 3, 2, sums.data(), 766);
    EXPECT_EQ(2, sums[255]);
    EXPECT_EQ(1, sums[0]);
    EXPECT_EQ(3, sums[765]);

    std::vector<int> lum(256, -1);
    HistogramLuminance(t.data(), t.rowStep(), 3, 2, lum.data(), 256);
    EXPECT_EQ(1, lum[54]);
    EXPECT_EQ(1, lum[182]);
    EXPECT_EQ(1, lum[0]);
    EXPECT_EQ(3, lum[255]);

    QString logged;
    EXPECT_EQ("assertion failure",
              errorOf([&] { HistogramRgbSum(t.data(), t.rowStep(), 3, 2, sums.data(), 765); }, &logged));
    EXPECT_TRUE(logged.endsWith(QStringLiteral("output size too small"))) << logged.toStdString();
    EXPECT_EQ("assertion failure",
              errorOf([&] { HistogramLuminance(t.data(), t.rowStep(), 3, 2, lum.data(), 255); }));
}

// ---------------------------------------------------------------- edges

TEST(Edges, RisesCountedByThresholdAndWidthOnEveryValueModel)
{
    struct Case {
        const char* name;
        std::vector<std::vector<int>> rows;  // grey values
        unsigned threshold;
        int stopCount;
        int edges;
    } cases[] = {
        {"one step", {{0, 255}}, 50, 99, 1},
        {"plateau after a step counts once", {{0, 255, 255, 255, 255}}, 50, 99, 1},
        {"rise over three pixels", {{0, 100, 200, 255}}, 200, 99, 1},
        {"rise over five pixels", {{0, 50, 100, 150, 200, 255}}, 50, 99, 0},
        {"flat stretch inside a rise widens it", {{0, 60, 60, 60, 60, 255}}, 50, 99, 0},
        {"two steps", {{0, 255, 255, 0, 255}}, 50, 99, 2},
        {"threshold is exclusive", {{0, 50}}, 50, 99, 0},
        {"just above the threshold", {{0, 51}}, 50, 99, 1},
        {"falling only", {{255, 128, 0}}, 50, 99, 0},
        {"rise starts at the low point", {{100, 0, 255}}, 200, 99, 1},
        {"stop count ends the scan", {{0, 255, 0, 255, 0, 255}}, 50, 2, 2},
        {"rows are scanned apart", {{0, 0, 0}, {255, 255, 255}}, 50, 99, 0},
        {"one step a row", {{0, 255}, {0, 255}, {0, 255}}, 50, 99, 3},
        {"one pixel rows", {{0}, {255}}, 50, 99, 0},
    };
    for (const Case& c : cases) {
        const int height = int(c.rows.size());
        const int width = int(c.rows[0].size());
        std::vector<unsigned char> grey(size_t(width + 3) * height, 0);
        Tile t(width, height, kWhite);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                grey[size_t(y) * (width + 3) + x] = (unsigned char)c.rows[size_t(y)][size_t(x)];
                t.set(x, y, greyPixel(c.rows[size_t(y)][size_t(x)]));
            }
        EXPECT_EQ(c.edges, CountEdgesThreshold(grey.data(), width + 3, width, height, c.threshold, 4, c.stopCount))
            << c.name;
        // Grey pixels have RGB sum 3 v and luminance v.
        EXPECT_EQ(c.edges, CountEdgesThresholdRgbSum(t.data(), t.rowStep(), width, height, 3 * c.threshold, 4,
                                                     c.stopCount))
            << c.name;
        if (c.stopCount == 99)
            EXPECT_EQ(c.edges, CountEdgesThresholdLuminance(t.data(), t.rowStep(), width, height, c.threshold, 4))
                << c.name;
    }
}

TEST(Edges, PlateauOfDifferentColoursWithOneSum)
{
    // Sum 0, then six colours of sum 600: the top is first reached at 1,
    // so the rise is one pixel wide however the plateau's colours differ.
    // Repeated rows count again.
    const uint32_t row[] = {kBlack, 0xFFC8C8C8u, 0xFFFFC891u, 0xFF91C8FFu, 0xFFC8FF91u, 0xFFFF91C8u, 0xFF91FFC8u};
    Tile t(7, 3, kWhite);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x)
            t.set(x, y, row[x]);
    EXPECT_EQ(3, CountEdgesThresholdRgbSum(t.data(), t.rowStep(), 7, 3, 200, 4, 99));
    EXPECT_EQ(2, CountEdgesThresholdRgbSum(t.data(), t.rowStep(), 7, 3, 200, 4, 2));
    // The same sums in one long rise: 0, 300 in four colours, 600.
    const uint32_t rise[] = {kBlack, 0xFF646464u, 0xFF966432u, 0xFF329664u, 0xFF643296u, 0xFFC8C8C8u};
    Tile r(6, 1, kWhite);
    for (int x = 0; x < 6; ++x)
        r.set(x, 0, rise[x]);
    EXPECT_EQ(0, CountEdgesThresholdRgbSum(r.data(), r.rowStep(), 6, 1, 200, 4, 99)) << "top reached at 5";
}

// ---------------------------------------------------------------- peaks

// The grey edge count passes over rows that cannot rise enough within the
// width; the count must equal a plain scan of every row by the rule of the
// header, on rows of any width (the vector search reads 16 values at a
// time, so widths around and between multiples of 16 matter), with a
// rise just above or at the threshold placed anywhere, repeated rows, and
// any stop count.
TEST(Edges, GreyCountEqualsAPlainScanOfEveryRow)
{
    const auto plain = [](const std::vector<unsigned char>& grey, int step, int width, int height,
                          unsigned threshold, int maxWidth, int stopCount) {
        int count = 0;
        for (int y = 0; y < height; ++y) {
            const unsigned char* row = grey.data() + size_t(y) * size_t(step);
            int x = 0;
            while (x + 1 < width) {
                while (x + 1 < width && row[x + 1] <= row[x])
                    ++x;
                if (x + 1 >= width)
                    break;
                const int start = x;
                int end = ++x;
                while (x + 1 < width && row[x + 1] >= row[x]) {
                    ++x;
                    if (row[x] > row[x - 1])
                        end = x;
                }
                if (unsigned(row[x] - row[start]) > threshold && end - start <= maxWidth && ++count == stopCount)
                    return count;
            }
        }
        return count;
    };
    std::mt19937 random(20261216);
    const unsigned thresholds[] = {0, 1, 50, 200, 254, 255, 400};
    const int maxWidths[] = {0, 1, 4, 5, 16, 17};
    const int stopCounts[] = {0, 1, 3, 12};
    int checked = 0, withEdges = 0;
    for (int width = 1; width <= 70; ++width) {
        for (int round = 0; round < 12; ++round) {
            const int height = 1 + int(random() % 5);
            const int step = width + int(random() % 3);
            const unsigned threshold = thresholds[random() % 7];
            const int maxWidth = maxWidths[random() % 6];
            const int stopCount = stopCounts[random() % 4];
            std::vector<unsigned char> grey(size_t(step) * size_t(height), 0);
            for (int y = 0; y < height; ++y) {
                unsigned char* row = grey.data() + size_t(y) * size_t(step);
                if (y > 0 && random() % 3 == 0) {
                    std::memcpy(row, row - step, size_t(width));  // a repeated row
                    continue;
                }
                // A gentle walk, then a rise of the threshold or one more
                // over one to six positions somewhere, on some rows.
                int value = int(random() % 256);
                for (int x = 0; x < width; ++x) {
                    value = std::min(255, std::max(0, value + int(random() % 7) - 3));
                    row[x] = (unsigned char)value;
                }
                if (random() % 4 != 0 && threshold < 255 && width > 1) {
                    const int span = 1 + int(random() % 6);
                    const int from = int(random() % unsigned(width));
                    const int to = std::min(width - 1, from + span);
                    const int low = int(random() % (255 - threshold));
                    const int high = std::min(255, low + int(threshold) + int(random() % 2));
                    for (int x = from; x <= to; ++x)
                        row[x] = (unsigned char)(low + (high - low) * (x - from) / std::max(1, to - from));
                }
            }
            const int expected = plain(grey, step, width, height, threshold, maxWidth, stopCount);
            ASSERT_EQ(expected, CountEdgesThreshold(grey.data(), step, width, height, threshold, maxWidth, stopCount))
                << "width " << width << " height " << height << " threshold " << threshold << " maxWidth "
                << maxWidth << " stopCount " << stopCount;
            ++checked;
            withEdges += expected > 0;
        }
    }
    // Both kinds of row sets were met.
    EXPECT_GT(withEdges, checked / 10);
    EXPECT_LT(withEdges, checked - checked / 10);
}

// The classifier's one-pass grey values and range against the plain
// conversion and a plain scan. The pass works 32 pixels at a time with the
// rest of a row one by one, and repeats the grey values of a row equal to
// the one above: widths around 32 and 64, row steps longer than a row,
// unaligned rows, rows equal to the one above or all but their last pixel,
// and extremes only in the vector part or only in the rest. Buffers are cut
// to what may be touched, so a read or write past them is caught.
TEST(Grey, OnePassEqualsTheConversionAndAPlainRange)
{
    const float weights[3] = {0.299f, 0.587f, 0.114f};
    std::mt19937 random(30);
    int checked = 0;
    const auto check = [&](const std::vector<unsigned int>& words, size_t first, int step, int width, int height) {
        std::vector<unsigned char> expected(size_t(width) * size_t(height));
        ConvertToGrayScale(words.data() + first, step, width, height, expected.data(), width, weights);
        std::vector<unsigned char> grey(expected.size(), 0xA5), coarse(expected.size(), 0xA5);
        int lowest = -1, highest = -1;
        ClassifierGreyAndRange(words.data() + first, step, width, height, grey.data(), coarse.data(), lowest,
                               highest);
        ASSERT_EQ(expected, grey) << width << "x" << height << " step " << step << " at " << first;
        std::vector<unsigned char> bins(expected.size());
        for (size_t k = 0; k < bins.size(); ++k)
            bins[k] = (unsigned char)(int(expected[k] * 0.19607843137254902 + 0.5));
        ASSERT_EQ(bins, coarse) << width << "x" << height << " step " << step << " at " << first;
        ASSERT_EQ(*std::min_element(expected.begin(), expected.end()), lowest) << width << "x" << height;
        ASSERT_EQ(*std::max_element(expected.begin(), expected.end()), highest) << width << "x" << height;
        ++checked;
    };

    // Every colour once, whatever the unused byte holds, in 64 x 64 regions.
    {
        std::vector<unsigned int> words(64 * 64);
        for (unsigned int colour = 0; colour < (1u << 24); colour += unsigned(words.size())) {
            for (size_t k = 0; k < words.size(); ++k)
                words[k] = (colour + unsigned(k)) | (unsigned(random()) << 24);
            check(words, 0, 64 * 4, 64, 64);
        }
    }

    const int widths[] = {1, 2, 7, 8, 9, 31, 32, 33, 40, 47, 63, 64};
    const int heights[] = {1, 2, 3, 5, 32, 64};
    for (const int width : widths) {
        for (const int height : heights) {
            for (const int pad : {0, 1, 13}) {
                for (const size_t first : {size_t(0), size_t(1), size_t(3)}) {
                    for (int kind = 0; kind < 4; ++kind) {
                        const int stepWords = width + pad;
                        // Up to the last pixel of the last row, no further.
                        std::vector<unsigned int> words(first + size_t(stepWords) * size_t(height - 1) +
                                                        size_t(width));
                        for (unsigned int& word : words)
                            word = unsigned(random());
                        const auto at = [&](int x, int y) -> unsigned int& {
                            return words[first + size_t(y) * size_t(stepWords) + size_t(x)];
                        };
                        for (int y = 1; y < height; ++y) {
                            if (kind == 1 || (kind == 2 && y % 2 == 1)) {
                                // The row above again (in kind 2 every other
                                // row, every fourth with its last pixel
                                // changed).
                                for (int x = 0; x < width; ++x)
                                    at(x, y) = at(x, y - 1);
                                if (kind == 2 && y % 4 == 3)
                                    at(width - 1, y) ^= 0x00FFFFFFu;
                            }
                        }
                        if (kind == 3) {
                            // Mid greys, with the darkest pixel in the rest
                            // of a row and the brightest in the vector part
                            // (or the other way round when there is none).
                            for (int y = 0; y < height; ++y)
                                for (int x = 0; x < width; ++x)
                                    at(x, y) = 0x00808080u + (unsigned(random()) & 0x00070707u);
                            at(width - 1, height - 1) = 0x00000000u;
                            at(0, 0) = 0x00FFFFFFu;
                        }
                        check(words, first, stepWords * 4, width, height);
                    }
                }
            }
        }
    }
    EXPECT_GT(checked, 4096);
}

// Pixels per coarse bin against a plain count: counts around the blocks
// of 128 values, every start bin and a limit reached by the start bin, by
// a later one or by none (then the counts of the bins not reached are left
// alone). The bins are padded as the classifier pads them.
TEST(Grey, CoarseBinCountsEqualAPlainCount)
{
    std::mt19937 random(51);
    for (const int count : {1, 31, 127, 128, 129, 255, 1000, 1024, 4095, 4096}) {
        for (int round = 0; round < 6; ++round) {
            const int first = int(random() % 51), last = std::min(50, first + int(random() % 12));
            const int padded = (count + 127) / 128 * 128;
            std::vector<unsigned char> bins(size_t(padded), 0xFF);
            for (int i = 0; i < count; ++i)
                bins[size_t(i)] = (unsigned char)(first + int(random() % unsigned(last - first + 1)));
            // One bin much fuller than the others in half the rounds.
            if (round % 2 == 1)
                std::fill(bins.begin(), bins.begin() + count / 2, (unsigned char)last);
            std::vector<int> plain(51, 0);
            for (int i = 0; i < count; ++i)
                ++plain[bins[size_t(i)]];
            for (int start = first; start <= last; ++start) {
                const int largest = *std::max_element(plain.begin() + first, plain.begin() + last + 1);
                for (const int limit : {largest, largest - 1, plain[size_t(start)] - 1}) {
                    std::vector<int> counts(51, -7);
                    bool settled = true;
                    const bool whole = CountCoarseGreyBins(bins.data(), count, first, last, start, limit, -1.0,
                                                           counts.data(), settled);
                    ASSERT_FALSE(settled);
                    ASSERT_EQ(largest <= limit, whole) << count << " " << first << "..." << last << " from " << start;
                    // Counted in the order start, then the others rising:
                    // up to the first bin over the limit.
                    std::vector<int> order{start};
                    for (int c = first; c <= last; ++c)
                        if (c != start)
                            order.push_back(c);
                    bool over = false;
                    for (const int c : order) {
                        ASSERT_EQ(over ? -7 : plain[size_t(c)], counts[size_t(c)])
                            << count << " bin " << c << " from " << start << " limit " << limit;
                        over = over || plain[size_t(c)] > limit;
                    }
                    for (int c = 0; c < 51; ++c)
                        if (c < first || c > last)
                            ASSERT_EQ(-7, counts[size_t(c)]);
                }
            }
        }
    }
}

// A counting that ends early settles only what the full count would give:
// no bin over the limit, and the two largest bins at most the share of the
// values. Bins spread over a wide range (a picture) settle after a part of
// them; one bin holding most values, or bins that are all needed, do not.
TEST(Grey, CoarseBinCountsEndEarlyOnlyWhenTheRestCannotChangeTheOutcome)
{
    std::mt19937 random(52);
    int early = 0, whole = 0;
    for (const int count : {64, 100, 1024, 4096}) {
        for (int round = 0; round < 40; ++round) {
            const int first = int(random() % 20), last = std::min(50, first + 1 + int(random() % 30));
            std::vector<unsigned char> bins(size_t((count + 127) / 128 * 128), 0xFF);
            for (int i = 0; i < count; ++i)
                bins[size_t(i)] = (unsigned char)(first + int(random() % unsigned(last - first + 1)));
            if (round % 4 == 1)
                std::fill(bins.begin(), bins.begin() + count * 3 / 4, (unsigned char)first);
            std::vector<int> plain(51, 0);
            for (int i = 0; i < count; ++i)
                ++plain[bins[size_t(i)]];
            std::vector<int> sorted(plain.begin() + first, plain.begin() + last + 1);
            std::sort(sorted.rbegin(), sorted.rend());
            const double topTwo = double(sorted[0] + sorted[1]) / double(count);
            const int start = first + int(random() % unsigned(last - first + 1));
            const int limit = std::min(count - 10, int(0.8 * count));
            for (const double share : {0.35, 1.0}) {
                std::vector<int> counts(51, -7);
                bool settled = false;
                const bool ok = CountCoarseGreyBins(bins.data(), count, first, last, start, limit, share,
                                                    counts.data(), settled);
                ASSERT_EQ(sorted[0] <= limit, ok) << count << " round " << round;
                if (!settled) {
                    if (ok)
                        for (int c = first; c <= last; ++c)
                            ASSERT_EQ(plain[size_t(c)], counts[size_t(c)]);
                    ++whole;
                    continue;
                }
                ++early;
                ASSERT_TRUE(ok);
                ASSERT_LE(topTwo, share) << count << " round " << round;
                // Settled before the last bin: some count is left unset.
                ASSERT_NE(counts.end(), std::find(counts.begin() + first, counts.begin() + last + 1, -7));
            }
        }
    }
    // Both ways were taken.
    EXPECT_GT(early, 0);
    EXPECT_GT(whole, 0);
}

// Every processor level of the kernel table against the plain level, slot
// by slot, on random input: regions whose rows repeat or not at unaligned
// addresses and odd steps, grey rows smooth or with sharp rises, coarse
// bins with one bin full or not, and weights of at most 1 in all. The
// tests above check the process-wide table against plain references; this
// one reaches the levels this processor does not use for itself.
TEST(KernelTable, EveryLevelEqualsThePlainLevel)
{
    classifier_kernels_t plain{};
    classifier_kernels_fill(&plain, PrimitivesCpu{});
    PrimitivesCpu sse2;
    sse2.sse2 = true;
    const struct {
        const char* name;
        PrimitivesCpu cpu;
    } levels[] = {{"sse2", sse2}, {"this processor", primitives_cpu_detect()}};
    std::mt19937 random(49);
    for (const auto& level : levels) {
        SCOPED_TRACE(level.name);
        classifier_kernels_t table{};
        classifier_kernels_fill(&table, level.cpu);
        for (int round = 0; round < 300; ++round) {
            const int width = 1 + int(random() % 80), height = 1 + int(random() % 6);
            const int step = width + int(random() % 3), offset = int(random() % 4);
            SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " step " + std::to_string(step) +
                         " round " + std::to_string(round));
            // Pixels, a few colours or any, rows copied from the row above
            // now and then; steps in bytes from an unaligned start.
            std::vector<unsigned int> words(size_t(step) * size_t(height) + 1);
            const bool fewColours = round % 2 == 0;
            for (unsigned int& w : words)
                w = fewColours ? 0x404040u * (random() % 4) : unsigned(random());
            for (int y = 1; y < height; ++y)
                if (random() % 3 == 0)
                    std::copy_n(words.begin() + (y - 1) * step, width, words.begin() + y * step);
            const unsigned int* pixels = words.data() + (offset ? 1 : 0);
            {
                std::vector<unsigned char> greyA(size_t(width * height)), greyB(greyA.size()), coarseA(greyA.size()),
                    coarseB(greyA.size());
                int lowA = -1, highA = -1, lowB = -2, highB = -2;
                plain.grey_and_range(pixels, step * 4, width, height, greyA.data(), coarseA.data(), lowA, highA);
                table.grey_and_range(pixels, step * 4, width, height, greyB.data(), coarseB.data(), lowB, highB);
                ASSERT_EQ(greyA, greyB);
                ASSERT_EQ(coarseA, coarseB);
                ASSERT_EQ(lowA, lowB);
                ASSERT_EQ(highA, highB);
            }
            {
                // Any byte step and address, weights not negative summing
                // to at most 1.
                const int byteStep = width * 4 + int(random() % 5);
                std::vector<unsigned char> bytes(size_t(byteStep) * size_t(height) + 4);
                for (unsigned char& b : bytes)
                    b = (unsigned char)random();
                const int32_t w0 = int32_t(random() % 65537), w1 = int32_t(random() % unsigned(65537 - w0)),
                              w2 = int32_t(random() % unsigned(65537 - w0 - w1));
                const int32_t weights[3] = {w0, w1, w2};
                std::vector<unsigned char> a(size_t(width + 1) * size_t(height), 0xA5), b = a;
                plain.grey_unit_weights(bytes.data() + offset, byteStep, a.data(), width + 1, IppiSize{width, height},
                                        weights);
                table.grey_unit_weights(bytes.data() + offset, byteStep, b.data(), width + 1, IppiSize{width, height},
                                        weights);
                ASSERT_EQ(a, b);
            }
            {
                // Grey rows: smooth ramps with a sharp rise in some.
                std::vector<unsigned char> grey(size_t(step) * size_t(height) + 4);
                int v = int(random() % 256);
                for (unsigned char& g : grey) {
                    v = std::max(0, std::min(255, v + int(random() % 7) - 3 + (random() % 40 == 0 ? 120 : 0)));
                    g = (unsigned char)v;
                }
                for (int y = 1; y < height; ++y)
                    if (random() % 3 == 0)
                        std::copy_n(grey.begin() + (y - 1) * step, width, grey.begin() + y * step);
                const unsigned threshold = random() % 4 == 0 ? unsigned(random() % 256) : unsigned(random() % 60);
                const int maxWidth = 1 + int(random() % 16), stopCount = 1 + int(random() % 20);
                ASSERT_EQ(plain.grey_edges(grey.data() + offset, step, width, height, threshold, maxWidth, stopCount),
                          table.grey_edges(grey.data() + offset, step, width, height, threshold, maxWidth, stopCount))
                    << "threshold " << threshold << " width " << maxWidth << " stop " << stopCount;
            }
        }
        // Coarse bins padded as the counting requires.
        for (const int count : {1, 127, 128, 129, 1000, 4096}) {
            for (int round = 0; round < 4; ++round) {
                const int first = int(random() % 51), last = std::min(50, first + int(random() % 12));
                std::vector<unsigned char> bins(size_t((count + 127) / 128 * 128), 0xFF);
                for (int i = 0; i < count; ++i)
                    bins[size_t(i)] = (unsigned char)(first + int(random() % unsigned(last - first + 1)));
                if (round % 2 == 1)
                    std::fill(bins.begin(), bins.begin() + count / 2, (unsigned char)last);
                const int start = first + int(random() % unsigned(last - first + 1));
                for (const int limit : {count, count / 3, count / 20})
                    for (const double share : {-1.0, 0.35, 1.0}) {
                        std::vector<int> a(51, -7), b(51, -7);
                        bool settledA = false, settledB = true;
                        ASSERT_EQ(plain.coarse_counts(bins.data(), count, first, last, start, limit, share, a.data(),
                                                      settledA),
                                  table.coarse_counts(bins.data(), count, first, last, start, limit, share, b.data(),
                                                      settledB))
                            << count << " limit " << limit << " share " << share;
                        ASSERT_EQ(settledA, settledB) << count << " limit " << limit << " share " << share;
                        ASSERT_EQ(a, b) << count << " limit " << limit << " share " << share;
                    }
            }
        }
    }
}

TEST(Peaks, HighAndLowPeaksWithTheirStatisticsAndMarks)
{
    // RGB sums 30 and 600; threshold 150, windows of 4 pixels.
    const int lo = 10, hi = 200;
    const std::vector<std::vector<int>> rows = {
        {lo, lo, lo, hi, lo, lo, lo, lo},  // a high peak at 3 (window 2..4)
        {lo, hi, lo, lo, hi, lo, lo, lo},  // high peaks at 1 (window 0..2) and 4 (window 3..5)
        {hi, hi, hi, lo, hi, hi, hi, hi},  // a low peak at 3 (window 2..4)
        {lo, lo, lo, lo, lo, lo, lo, lo},
    };
    Tile t(8, 4, kWhite);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            t.set(x, y, greyPixel(rows[size_t(y)][size_t(x)]));
    std::vector<unsigned int> marks(t.pixels.size(), 0);
    PeakStatistics stats;
    std::memset(&stats, 0x5A, sizeof stats);
    EXPECT_EQ(4, CountPeaksThresholdRgbSum(t.data(), t.rowStep(), 8, 4, 150, 4, &stats, marks.data()));
    EXPECT_EQ(0, stats.left);
    EXPECT_EQ(0, stats.top);
    EXPECT_EQ(6, stats.width);   // columns 0 ... 5
    EXPECT_EQ(3, stats.height);  // rows 0 ... 2
    EXPECT_EQ(4, stats.totalPeaks);
    EXPECT_EQ(3, stats.rowsWithPeaks);
    EXPECT_EQ(1, stats.rowsWithSeveralPeaks);
    EXPECT_EQ(3, stats.meanSpacing);  // (4 - 1) / (2 - 1)
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < t.pitch; ++x) {
            const bool peak = (y == 0 && x == 3) || (y == 1 && (x == 1 || x == 4)) || (y == 2 && x == 3);
            EXPECT_EQ(peak ? 0xFFFF0000u : 0u, marks[size_t(y) * t.pitch + x]) << x << "," << y;
        }
    // Without a record and marks the count is the same.
    EXPECT_EQ(4, CountPeaksThresholdRgbSum(t.data(), t.rowStep(), 8, 4, 150, 4, nullptr, nullptr));
}

TEST(Peaks, RecordWithoutPeaksOrWithoutSpacing)
{
    Tile ramp(16, 2, kWhite);
    for (int x = 0; x < 16; ++x) {
        ramp.set(x, 0, greyPixel(x * 16));
        ramp.set(x, 1, greyPixel(255 - x * 16));
    }
    PeakStatistics stats;
    std::memset(&stats, 0x5A, sizeof stats);
    EXPECT_EQ(0, CountPeaksThresholdRgbSum(ramp.data(), ramp.rowStep(), 16, 2, 150, 4, &stats, nullptr));
    const PeakStatistics zero{};
    EXPECT_EQ(0, std::memcmp(&zero, &stats, sizeof stats)) << "no peaks: the whole record is zero";

    Tile one(8, 1, greyPixel(10));
    one.set(3, 0, greyPixel(200));
    stats.meanSpacing = 77;
    EXPECT_EQ(1, CountPeaksThresholdRgbSum(one.data(), one.rowStep(), 8, 1, 150, 4, &stats, nullptr));
    EXPECT_EQ(77, stats.meanSpacing) << "no row with two peaks leaves the spacing alone";
    // Windows below 2 pixels find nothing.
    EXPECT_EQ(0, CountPeaksThresholdRgbSum(one.data(), one.rowStep(), 8, 1, 150, 1, nullptr, nullptr));
}

// ---------------------------------------------------------------- other statistics

TEST(ColourStatistics, OldClassifierComparesEachRowStartWithTheRowAbove)
{
    // Row 0: W W K; row 1: K K W. Along the rows K after W and W after K
    // change; row 1 starts against row 0's first pixel (W), so its K
    // changes too: 3 changes (2 if it were compared with row 0's last).
    Tile t(3, 2, kWhite);
    t.set(2, 0, kBlack);
    t.set(0, 1, kBlack);
    t.set(1, 1, 0x00000000u);  // black without alpha: the same colour
    t.set(1, 0, 0x00FFFFFFu);  // white without alpha
    int white = -1, smallest = -1, largest = -1, changes = -1;
    oldRegionClassification(t.data(), t.rowStep(), 3, 2, &white, &smallest, &largest, &changes);
    EXPECT_EQ(3, white);
    EXPECT_EQ(0, smallest);
    EXPECT_EQ(765, largest);
    EXPECT_EQ(3, changes);

    oldRegionClassification(t.data(), t.rowStep(), 0, 0, &white, &smallest, &largest, &changes);
    EXPECT_EQ(0, white);
    EXPECT_EQ(999999, smallest);
    EXPECT_EQ(0, largest);
    EXPECT_EQ(0, changes);
}

TEST(ColourStatistics, ContrastAndEqualSums)
{
    Tile t(4, 2, greyPixel(100));
    t.set(1, 0, 0xFF0A141Eu);  // sum 60
    t.set(3, 1, 0x80FF0000u);  // sum 255, alpha ignored
    EXPECT_EQ(300 - 60, MaxContrastRgbSum(t.data(), t.rowStep(), 4, 2));
    EXPECT_EQ(0, MaxContrastRgbSum(t.data(), t.rowStep(), 4, 0));
    EXPECT_EQ(6, CountIfEqualRdpSum(t.data(), t.rowStep(), 4, 2, 300));
    EXPECT_EQ(1, CountIfEqualRdpSum(t.data(), t.rowStep(), 4, 2, 255));
}

// ---------------------------------------------------------------- LZ4 size

TEST(Lz4Estimate, EqualsLibraryOnPackedRowsAndRefusesWhatDoesNotFit)
{
    Tile t(70, 70, kWhite, 3);
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 70; ++x)
            t.set(x, y, ((x * 7 + y * 3) % 11 == 0) ? kBlack : 0xFF000000u | uint32_t(x * 3 + y));

    std::vector<char> packing(16384), output(17668);
    struct Case {
        int left, top, width, height;
    } cases[] = {{0, 0, 64, 64}, {5, 3, 17, 9}, {6, 6, 1, 1}, {0, 0, 64, 1}, {2, 1, 64, 64}};
    for (const Case& c : cases) {
        const unsigned int* start = t.data() + size_t(c.top) * t.pitch + c.left;
        const int expected = bareLz4(packed(t, c.left, c.top, c.width, c.height));
        ASSERT_GT(expected, 0);
        EXPECT_EQ(expected, lz4CompressedSizeBuf(start, t.rowStep(), c.width, c.height, packing.data(), 16384,
                                                 output.data(), 17668));
        EXPECT_EQ(expected, lz4CompressedSize(start, t.rowStep(), c.width, c.height));
    }

    // 64 x 65 pixels are 16640 bytes: more than the packing buffer.
    EXPECT_EQ(-1, lz4CompressedSizeBuf(t.data(), t.rowStep(), 64, 65, packing.data(), 16384, output.data(), 17668));
    // An output buffer one byte below LZ4's worst case is refused.
    const int bound = LZ4_compressBound(64 * 64 * 4);
    EXPECT_EQ(-1, lz4CompressedSizeBuf(t.data(), t.rowStep(), 64, 64, packing.data(), 16384, output.data(),
                                       bound - 1));
    EXPECT_GT(lz4CompressedSizeBuf(t.data(), t.rowStep(), 64, 64, packing.data(), 16384, output.data(), bound), 0);
    EXPECT_EQ(-1, lz4CompressedSizeBuf(t.data(), t.rowStep(), -1, 4, packing.data(), 16384, output.data(), 17668));
    // A size whose byte count overflows 32 bits is refused, not wrapped.
    EXPECT_EQ(-1, lz4CompressedSize(t.data(), t.rowStep(), 65536, 65536));
    EXPECT_EQ(-1, lz4CompressedSizeBuf(t.data(), t.rowStep(), 32768, 32768, packing.data(), 16384, output.data(),
                                       17668));
}

TEST(Lz4Estimate, ScreenRectanglesAreCutToTheImage)
{
    QImage image(100, 80, QImage::Format_RGB32);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x)
            image.setPixel(x, y, (x * 5 + y * 13) % 7 ? 0xFFFFFFFFu : 0xFF000000u | uint32_t(x * y));
    const auto exact = [&image](const QRect& r) {
        std::vector<char> bytes;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            const char* row = reinterpret_cast<const char*>(image.constScanLine(y)) + r.left() * 4;
            bytes.insert(bytes.end(), row, row + r.width() * 4);
        }
        return bareLz4(bytes);
    };
    EXPECT_EQ(exact(QRect(10, 10, 64, 64)), lz4Size(image, QRect(10, 10, 64, 64)));
    EXPECT_EQ(exact(QRect(36, 16, 64, 64)), lz4Size(image, QRect(36, 16, 64, 64)));
    EXPECT_EQ(exact(QRect(70, 50, 30, 30)), lz4Size(image, QRect(70, 50, 64, 64))) << "past the corner";
    EXPECT_EQ(exact(QRect(0, 0, 20, 30)), lz4Size(image, QRect(-44, -34, 64, 64))) << "before the corner";
    EXPECT_EQ(-1, lz4Size(image, QRect(100, 0, 10, 10))) << "outside";
    EXPECT_EQ(-1, lz4Size(image, QRect(10, 10, 0, 5))) << "empty";
    EXPECT_EQ(-1, lz4Size(image, QRect(0, 0, 65, 64))) << "more than the stack buffers";
    EXPECT_GT(lz4Size(image, QRect(0, 0, 64, 64)), 0);
    EXPECT_EQ(-1, lz4Size(QImage(), QRect(0, 0, 8, 8)));
    EXPECT_EQ(-1, lz4Size(image.convertToFormat(QImage::Format_RGB16), QRect(0, 0, 8, 8)));
}

// Found by fuzz_display_kernels: an empty rectangle of an empty buffer
// comes with a null address; no kernel may look at it (the grey conversion
// refused it as an assertion, the LZ4 packing passed it to memcpy).
TEST(EmptyRectangles, NoKernelLooksAtTheAddress)
{
    for (const QSize size : {QSize(0, 5), QSize(5, 0), QSize(0, 0)}) {
        const int w = size.width(), h = size.height();
        std::vector<int> bins(766, 7);
        HistogramRgbSum(nullptr, 0, w, h, bins.data(), 766);
        EXPECT_EQ(std::vector<int>(766, 0), bins);
        HistogramLuminance(nullptr, 0, w, h, bins.data(), 256);
        EXPECT_EQ(0, CountEdgesThresholdRgbSum(nullptr, 0, w, h, 10, 4, 3));
        EXPECT_EQ(0, CountEdgesThresholdLuminance(nullptr, 0, w, h, 10, 4));
        EXPECT_EQ(0, CountEdgesThreshold(nullptr, 0, w, h, 10, 4, 3));
        EXPECT_EQ(0, CountPeaksThresholdRgbSum(nullptr, 0, w, h, 10, 4, nullptr, nullptr));
        EXPECT_EQ(0, MaxContrastRgbSum(nullptr, 0, w, h));
        EXPECT_EQ(0, CountIfEqualRdpSum(nullptr, 0, w, h, 0));
        unsigned char grey = 0xCD;
        const float weights[3] = {0.299f, 0.587f, 0.114f};
        EXPECT_EQ("", errorOf([&] { ConvertToGrayScale(nullptr, 0, w, h, &grey, w, weights); }));
        EXPECT_EQ(0xCD, grey);
        EXPECT_EQ(InternalBlank, ClassifyV3(nullptr, 0, w, h));
        EXPECT_EQ(InternalBlank, ClassifyV4(nullptr, 0, w, h));
        EXPECT_EQ(InternalBlank, ClassifyV5(nullptr, 0, w, h));
        char packing[16], output[32];
        const int none = bareLz4({});
        EXPECT_EQ(none, lz4CompressedSizeBuf(nullptr, 0, w, h, packing, 16, output, 32));
        EXPECT_EQ(none, lz4CompressedSize(nullptr, 0, w, h));
    }
}
