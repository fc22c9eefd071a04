#pragma once

// Pixel statistics and classifiers over raw rectangles of 32-bit pixels
// (0xAARRGGBB words; alpha is ignored everywhere). Every kernel takes the
// address of the rectangle's top-left pixel, the row step in bytes (the
// source image's bytes per line; the kernels step rowStep / 4 words), the
// width and the height in pixels, and reads nothing outside that
// rectangle. None of them allocates; the classifiers keep their histograms
// and grey copy on the stack.
//
// Arguments outside a kernel's limits (too few bins, a rectangle above
// 64 x 64 for ClassifyV5, a primitive's error) are refused with an
// assertion (KernelAssert.h): a critical log line and a runtime error
// "assertion failure".

#include <cstdint>
#include <cstring>

// The class a kernel classifier gives a rectangle.
enum InternalRegionClassification : int {
    InternalBlank = 0,        // one colour
    InternalText = 1,         // few colours with sharp rises
    InternalImage = 2,        // many colours or soft transitions
    InternalNearUniform = 3,  // all pixels but at most nine share one value
};

// ---------------------------------------------------------------- pixel models

// R + G + B, 0 ... 765.
struct RgbSumPixelModel {
    static constexpr int kBins = 766;
    static int value(uint32_t pixel)
    {
        return int((pixel >> 16) & 0xFF) + int((pixel >> 8) & 0xFF) + int(pixel & 0xFF);
    }
};

// Rec. 709 luminance (2126 R + 7152 G + 722 B) / 10000, 0 ... 255.
struct LuminancePixelModel {
    static constexpr int kBins = 256;
    static int value(uint32_t pixel)
    {
        return (2126 * int((pixel >> 16) & 0xFF) + 7152 * int((pixel >> 8) & 0xFF) + 722 * int(pixel & 0xFF)) /
               10000;
    }
};

// Clears binCount bins, then counts every pixel of the rectangle into
// bins[Model::value(pixel)]. The caller has checked binCount >= Model::kBins.
// Screen content is mostly runs of one colour and rows repeating the row
// above: a row is counted once for all its repeats, and four pixels of the
// colour before them are counted as part of a run (which also keeps
// successive increments of one bin from waiting on each other).
template <class Model>
void ModelHistogram(const unsigned int* pixels, int rowStep, int width, int height, int* bins, int binCount)
{
    for (int i = 0; i < binCount; ++i)
        bins[i] = 0;
    if (width <= 0)
        return;
    const long step = rowStep / 4;
    const size_t rowBytes = size_t(width) * 4;
    int other[Model::kBins];
    bool mixed = false;
    for (int y = 0; y < height;) {
        const unsigned int* row = pixels + long(y) * step;
        int repeats = 1;
        while (y + repeats < height && std::memcmp(row + repeats * step, row, rowBytes) == 0)
            ++repeats;
        unsigned int colour = row[0];
        int run = 0;
        int x = 0;
        for (; x + 4 <= width; x += 4) {
            if ((row[x] == colour) & (row[x + 1] == colour) & (row[x + 2] == colour) & (row[x + 3] == colour)) {
                run += 4;
                continue;
            }
            // Neighbours often fall into one bin: two tables let their
            // increments overlap.
            if (!mixed) {
                std::memset(other, 0, sizeof other);
                mixed = true;
            }
            bins[Model::value(colour)] += run * repeats;
            bins[Model::value(row[x])] += repeats;
            other[Model::value(row[x + 1])] += repeats;
            bins[Model::value(row[x + 2])] += repeats;
            other[Model::value(row[x + 3])] += repeats;
            colour = row[x + 3];
            run = 0;
        }
        for (; x < width; ++x) {
            if (row[x] != colour) {
                bins[Model::value(colour)] += run * repeats;
                colour = row[x];
                run = 0;
            }
            ++run;
        }
        bins[Model::value(colour)] += run * repeats;
        y += repeats;
    }
    if (mixed)
        for (int i = 0; i < Model::kBins; ++i)
            bins[i] += other[i];
}

// ---------------------------------------------------------------- histograms

// RGB-sum histogram; asserts binCount > 765 ("output size too small").
void HistogramRgbSum(const unsigned int* pixels, int rowStep, int width, int height, int* bins, int binCount);
// Luminance histogram; asserts binCount > 255 ("output size too small").
void HistogramLuminance(const unsigned int* pixels, int rowStep, int width, int height, int* bins, int binCount);

// Over count bins: maxIndex is the first bin with the largest count and
// maxCount that count (0 for an all-zero histogram); spread is the index of
// the last non-zero bin minus that of the first (0 with fewer than two);
// used is the number of non-zero bins. count < 1 raises the runtime error
// "bad histogram size" (no log line).
void HistogramMaxOccurances(const int* bins, int count, int* maxIndex, int* maxCount, int* spread, int* used);

// ---------------------------------------------------------------- edges and peaks

// Edges of each row, scanned on its own from the left: a rise from the
// last value before a higher one (start s, value v) up to its top (value
// t; end e = where t was first reached) is an edge when t - v > threshold
// and e - s <= maxWidth. Scanning goes on from the top. A sharp step counts
// once however long the plateau after it. The counters return as soon as
// the count reaches stopCount (a stopCount below 1 never stops them).
int CountEdgesThresholdRgbSum(const unsigned int* pixels, int rowStep, int width, int height,
                              unsigned threshold, int maxWidth, int stopCount);
// On luminance values; stops at 9999999.
int CountEdgesThresholdLuminance(const unsigned int* pixels, int rowStep, int width, int height,
                                 unsigned threshold, int maxWidth);
// On 8-bit grey values, rows rowStep bytes apart.
int CountEdgesThreshold(const unsigned char* grey, int rowStep, int width, int height, unsigned threshold,
                        int maxWidth, int stopCount);

// What CountPeaksThresholdRgbSum found: the area holding the peaks, their
// number, the rows with one or more and with more than one peak, and the
// mean distance between neighbouring peaks of a row.
struct PeakStatistics {
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
    int32_t totalPeaks;
    int32_t rowsWithPeaks;
    int32_t rowsWithSeveralPeaks;
    int32_t meanSpacing;  // left as it was when no row has two peaks
};
static_assert(sizeof(PeakStatistics) == 8 * 4, "eight 32-bit ints");

// Peaks of RGB sums: a value standing out by at least threshold from both
// ends of a window of at most maxWidth pixels. Writes 0xFFFF0000 into
// marks (same row step as the pixels) at each peak when marks is given,
// and the statistics when stats is given (all zero without peaks).
// Returns the number of peaks. maxWidth below 2 finds no peak but stays
// inside the row.
int CountPeaksThresholdRgbSum(const unsigned int* pixels, int rowStep, int width, int height,
                              unsigned threshold, int maxWidth, PeakStatistics* stats, unsigned int* marks);

// ---------------------------------------------------------------- other statistics

// Largest minus smallest RGB sum of the rectangle (0 for no pixels).
int MaxContrastRgbSum(const unsigned int* pixels, int rowStep, int width, int height);
// Pixels whose RGB sum equals value.
int CountIfEqualRdpSum(const unsigned int* pixels, int rowStep, int width, int height, int value);

// The statistics of the oldest classifier: pixels of colour 0xFFFFFF,
// smallest and largest RGB sum (999999 and 0 for no pixels), and colour
// changes along the rows, where each row's first pixel is compared with
// the first pixel of the row above.
void oldRegionClassification(const unsigned int* pixels, int rowStep, int width, int height, int* white,
                             int* smallest, int* largest, int* changes);

// ---------------------------------------------------------------- LZ4 size

// The LZ4 block size of the rectangle's pixels packed row after row
// (4 bytes a pixel), compressed with LZ4_compress_default into output.
// -1 when the pixels do not fit the packing buffer, the output buffer is
// below LZ4's worst case for them, or the size is negative or beyond
// LZ4's input limit. A result of 0 is the library's own failure. Callers
// take any result below 1 as "no estimate".
int lz4CompressedSizeBuf(const unsigned int* pixels, int rowStep, int width, int height, char* packing,
                         int packingSize, char* output, int outputSize);
// As above with buffers of its own (-1 also when they cannot be had).
int lz4CompressedSize(const unsigned int* pixels, int rowStep, int width, int height);

// ---------------------------------------------------------------- grey values

// Grey values with three weights in the order red, green, blue, through
// ippiColorToGray_8u_AC4C1R (rounded to nearest, saturated); rows of grey
// are greyStep bytes apart.
void ConvertToGrayScale(const unsigned int* pixels, int rowStep, int width, int height, unsigned char* grey,
                        int greyStep, const float weights[3]);

// The grey values version 5 classifies (weights 0.299 red, 0.587 green,
// 0.114 blue, as ConvertToGrayScale gives them) of a region of at least one
// pixel, rows of grey width bytes apart, with their smallest and largest
// value, and the coarse bin of each (round(grey * 10 / 51), 0 ... 50) in
// coarse, laid out as grey. Where the processor has AVX2 one pass makes and
// measures them and the result is true; the values are those of
// ConvertToGrayScale either way.
bool ClassifierGreyAndRange(const unsigned int* pixels, int rowStep, int width, int height, unsigned char* grey,
                            unsigned char* coarse, int& lowest, int& highest);

// The number of the count values in bins equal to each of first ... last,
// into counts[first ... last], start (one of them) counted first. Where the
// processor has AVX2, bins holds a multiple of 128 values past which count
// rounds up, none of them equal to a counted bin, and count is at most 4096.
// False as soon as a bin holds more than limit; the counts of the bins not
// yet reached are then not set. With share at or above 0 the counting also
// ends, true and with settled set, once the bins not yet reached hold no
// more than limit values between them and the two largest bins would hold
// at most share of count even if all those values joined them; their
// counts are then not set either. settled is false otherwise.
bool CountCoarseGreyBins(const unsigned char* bins, int count, int first, int last, int start, int limit,
                         double share, int* counts, bool& settled);

// ---------------------------------------------------------------- classifiers

// RGB-sum histogram rules with a second-colour share of 0.3 and an edge
// count (threshold 200, width 4, stop 3 or 16).
InternalRegionClassification ClassifyV3(const unsigned int* pixels, int rowStep, int width, int height);
// As ClassifyV3 but with the share taken on 97 coarse bins of eight sums,
// stop count 3 or 12.
InternalRegionClassification ClassifyV4(const unsigned int* pixels, int rowStep, int width, int height);
// Grey values (0.299, 0.587, 0.114): range, 51-bin share of 0.35 and an
// edge count (threshold 50, width 4, stop 3 or 12). At most 64 x 64 pixels.
InternalRegionClassification ClassifyV5(const unsigned int* pixels, int rowStep, int width, int height);
