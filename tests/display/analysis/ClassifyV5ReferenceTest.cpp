// ClassifyV5 against a plain implementation of its rules: grey values by
// the documented fixed-point rule, a full 256-bin histogram scanned from
// both ends, the coarse bins and the two largest of them, then the grey
// edge count. The kernel takes shortcuts (one-colour runs, bins cleared and
// scanned only between the darkest and brightest grey, early blank); every
// class must still be the same, on random and on screen-like tiles of every
// size up to 64 x 64, placed anywhere in a larger image.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "display/analysis/ClassifierKernels.h"

namespace {

// Grey value of a pixel with the weights 0.299 (red), 0.587 (green) and
// 0.114 (blue) in units of 2^-16, rounded half up.
unsigned char referenceGrey(uint32_t pixel)
{
    const int64_t red = (pixel >> 16) & 0xFF, green = (pixel >> 8) & 0xFF, blue = pixel & 0xFF;
    const int64_t wr = std::llround(double(0.299f) * 65536.0), wg = std::llround(double(0.587f) * 65536.0),
                  wb = std::llround(double(0.114f) * 65536.0);
    const int64_t rounded = (wr * red + wg * green + wb * blue + 32768) >> 16;
    return (unsigned char)(rounded < 0 ? 0 : rounded > 255 ? 255 : rounded);
}

InternalRegionClassification referenceV5(const uint32_t* first, int stepWords, int width, int height)
{
    if (width <= 0 || height <= 0)
        return InternalBlank;
    const int count = width * height;
    std::vector<unsigned char> grey(static_cast<size_t>(count));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            grey[size_t(y * width + x)] = referenceGrey(first[y * stepWords + x]);
    int histogram[256] = {};
    for (unsigned char g : grey)
        ++histogram[g];
    int maxCount = 0;
    for (int bin : histogram)
        maxCount = std::max(maxCount, bin);
    int lowest = 0, highest = 255;
    while (histogram[lowest] == 0)
        ++lowest;
    while (histogram[highest] == 0)
        --highest;
    if (highest == lowest)
        return InternalBlank;
    if (count - maxCount <= 9)
        return InternalNearUniform;
    if (highest - lowest < 50)
        return InternalImage;
    int coarse[51] = {};
    for (int i = 0; i < 256; ++i)
        coarse[int(i * 0.19607843137254902 + 0.5)] += histogram[i];
    int index = 0;
    for (int i = 1; i < 51; ++i)
        if (coarse[i] > coarse[index])
            index = i;
    const int largest = coarse[index];
    coarse[index] = 0;
    int second = 0;
    for (int bin : coarse)
        second = std::max(second, bin);
    if (double(largest + second) / double(count) <= 0.35)
        return InternalImage;
    const int stopCount = double(maxCount) / double(count) > 0.8 ? 3 : 12;
    return CountEdgesThreshold(grey.data(), width, width, height, 50, 4, stopCount) >= stopCount ? InternalText
                                                                                                 : InternalImage;
}

enum class Content { Noise, Palette2, Palette4, Greys, Smooth, Text, Flat, FewStrays };

// An image of 100 x 80 words filled with the content; seeds make every
// tile different.
std::vector<uint32_t> picture(Content content, std::mt19937& random, int width, int height)
{
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    const uint32_t palette[4] = {0xFFFFFFFFu, 0xFF202020u, 0xFF0000EEu, 0xFF808080u};
    const double phase = std::uniform_real_distribution<double>(0, 100)(random);
    const uint32_t background = random() | 0xFF000000u;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t& p = pixels[size_t(y * width + x)];
            switch (content) {
            case Content::Noise:
                p = random();
                break;
            case Content::Palette2:
                p = palette[random() % 2];
                break;
            case Content::Palette4:
                p = palette[random() % 4];
                break;
            case Content::Greys: {
                const uint32_t g = 90 + random() % 60;
                p = 0xFF000000u | g << 16 | g << 8 | g;
                break;
            }
            case Content::Smooth:
                p = 0xFF000000u | uint32_t(127 + 120 * std::sin((x + phase) / 23.0)) << 16 |
                    uint32_t(127 + 120 * std::cos((y + phase) / 17.0)) << 8 |
                    uint32_t(127 + 100 * std::sin((x + y + phase) / 31.0));
                break;
            case Content::Text: {
                const int cx = x % 8, cy = y % 16, cell = (x / 8 + int(phase)) % 11;
                const bool stroke = cy > 2 && cy < 13 && cx < 6 && ((cx + cell) % 5 == 0 || (cy + cell) % 7 == 0);
                p = stroke ? 0xFF202020u : 0xFFFFFFFFu;
                break;
            }
            case Content::Flat:
                p = background;
                break;
            case Content::FewStrays:
                p = random() % 150 == 0 ? random() : background;
                break;
            }
        }
    return pixels;
}

TEST(ClassifyV5Reference, EveryTileOfEverySizeGetsTheClassOfThePlainRules)
{
    constexpr int kImageWidth = 100, kImageHeight = 80;
    const Content contents[] = {Content::Noise,  Content::Palette2, Content::Palette4, Content::Greys,
                                Content::Smooth, Content::Text,     Content::Flat,     Content::FewStrays};
    std::mt19937 random(20261216);
    int classes[4] = {};
    for (Content content : contents) {
        for (int round = 0; round < 60; ++round) {
            const std::vector<uint32_t> image = picture(content, random, kImageWidth, kImageHeight);
            // Whole tiles and quadrants most of the time, any size else.
            const int sizes[] = {64, 32, int(1 + random() % 64)};
            const int width = sizes[random() % 3], height = round % 5 == 0 ? int(1 + random() % 64) : width;
            const int left = int(random() % (kImageWidth - width + 1)), top = int(random() % (kImageHeight - height + 1));
            const uint32_t* first = image.data() + top * kImageWidth + left;
            const InternalRegionClassification expected = referenceV5(first, kImageWidth, width, height);
            ASSERT_EQ(ClassifyV5(first, kImageWidth * 4, width, height), expected)
                << "content " << int(content) << " round " << round << " " << width << "x" << height << " at "
                << left << "," << top;
            ++classes[expected];
        }
    }
    // The tiles reach every class, so every rule was compared.
    for (int c = 0; c < 4; ++c)
        EXPECT_GT(classes[c], 0) << "class " << c;
}

// Whole 1920 x 1080 frames of a moving picture (a smooth pattern shifted
// from frame to frame) and of text, cut into the 32 x 32 quadrants the
// frame detector classifies: every quadrant gets the plain rules' class.
TEST(ClassifyV5Reference, EveryQuadrantOfWholeScreenFramesGetsTheClassOfThePlainRules)
{
    constexpr int kWidth = 1920, kHeight = 1080, kSide = 32;
    std::vector<uint32_t> frame(size_t(kWidth) * kHeight);
    int classes[4] = {};
    for (int kind = 0; kind < 2; ++kind) {
        for (int n = 1; n <= 2; ++n) {
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    uint32_t& p = frame[size_t(y) * kWidth + x];
                    if (kind == 0) {
                        p = 0xFF000000u | uint32_t(127 + 120 * std::sin((x + 3 * n) / 23.0)) << 16 |
                            uint32_t(127 + 120 * std::cos((y + 2 * n) / 17.0)) << 8 |
                            uint32_t(127 + 100 * std::sin((x + y + n) / 31.0));
                    } else {
                        const int cell = (x / 8 + (y / 16) * 7 + n) % 11, cx = x % 8, cy = y % 16;
                        const bool stroke =
                            cy > 2 && cy < 13 && cx < 6 && ((cx + cell) % 5 == 0 || (cy + cell) % 7 == 0);
                        p = stroke ? 0xFF202020u : 0xFFFFFFFFu;
                    }
                }
            for (int top = 0; top < kHeight; top += kSide)
                for (int left = 0; left < kWidth; left += kSide) {
                    const int height = std::min(kSide, kHeight - top);
                    const uint32_t* first = frame.data() + size_t(top) * kWidth + left;
                    const InternalRegionClassification expected = referenceV5(first, kWidth, kSide, height);
                    ASSERT_EQ(ClassifyV5(first, kWidth * 4, kSide, height), expected)
                        << "kind " << kind << " frame " << n << " at " << left << "," << top;
                    ++classes[expected];
                }
        }
    }
    // The picture's quadrants are images, the text's text.
    EXPECT_GT(classes[InternalImage], 0);
    EXPECT_GT(classes[InternalText], 0);
}

} // namespace
