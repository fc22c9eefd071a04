// The grey conversion and array primitives against a direct reference:
// weights (to 1/65536) applied to bytes 0, 1, 2 of each pixel in memory
// order, the fourth byte ignored, the sum rounded to nearest (halves up)
// and saturated.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "display/analysis/ImagePrimitives.h"
#include "display/analysis/CapturedMessages.h"

namespace {

// The weighted sum with each weight taken to the nearest 1/65536, then
// floor(sum + 1/2) and saturation.
int referenceWeightedGrey(const Ipp32f weights[3], const uint8_t* pixel)
{
    // The sum is kept in units of 1/65536 and in 64 bits, so negative weights and sums far above
    // 255 stay exact until the final clamp. Each weight is rounded by itself before the
    // multiplication: 0.114, 0.587 and 0.299 become 7471, 38470 and 19595, which add up to exactly
    // 65536, so equal bytes come back unchanged.
    int64_t sum = 0;
    for (int i = 0; i < 3; ++i)
        sum += int64_t(std::llround(double(weights[i]) * 65536.0)) * pixel[i];
    // Adding 32768, half a unit, before the shift turns the floor into rounding with halves up:
    // weight 0.5 on byte 1 gives 32768 + 32768 = 65536, which shifts to 1.
    const int64_t rounded = (sum + 32768) >> 16;  // arithmetic: floor for negative sums too
    return int(rounded < 0 ? 0 : rounded > 255 ? 255 : rounded);
}

struct Weights {
    const char* name;
    Ipp32f w[3];
};

const Weights kWeightSets[] = {
    {"grey, blue first", {0.114f, 0.587f, 0.299f}},
    {"halves", {0.5f, 0.25f, 0.125f}},
    {"above 255", {1.5f, 1.0f, 0.75f}},
    {"below 0", {-0.5f, 0.25f, 1.0f}},
    {"byte 2 only", {0.0f, 0.0f, 1.0f}},
};

// A linear congruential step whose unsigned overflow is the intended modulus. The low eight bits
// are dropped because they repeat after short periods, and the caller keeps just the low byte of
// what is returned.
uint32_t nextRandom(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

} // namespace

// Compares each output byte with referenceWeightedGrey for widths 1 to 64, so that block-wise
// loops and their leftover pixels are both reached at many lengths.
TEST(ColorToGray, MatchesReferenceForEveryWidthAndOddSteps)
{
    // The seed is fixed and the state runs on through all combinations, so a failure repeats with
    // the same bytes as long as the loops and the weight table keep their order.
    uint32_t state = 7;
    for (const Weights& weights : kWeightSets) {
        for (int width = 1; width <= 64; ++width) {
            // With an odd padding the source rows start at different offsets from a word boundary,
            // so alignment changes from row to row within one call.
            for (int padding : {0, 1, 3, 7}) {
                const int height = 3;
                const int srcStep = width * 4 + padding;
                // The extra 1 leaves at least one guard byte after each grey row, even when the
                // padding is 0.
                const int dstStep = width + padding + 1;
                // One byte in front, so that most rows start off a word boundary.
                std::vector<uint8_t> src(1 + size_t(srcStep) * height);
                // The fourth byte of each pixel is random as well, so a kernel that let it into
                // the sum would differ from the reference.
                for (uint8_t& b : src)
                    b = uint8_t(nextRandom(state));
                std::vector<uint8_t> dst(size_t(dstStep) * height, 0xCD);
                ASSERT_EQ(kIppOk, ippiColorToGray_8u_AC4C1R(src.data() + 1, srcStep, dst.data(), dstStep,
                                                            IppiSize{width, height}, weights.w));
                for (int y = 0; y < height; ++y) {
                    for (int x = 0; x < dstStep; ++x) {
                        const uint8_t got = dst[size_t(y) * dstStep + x];
                        // Bytes from width up to the step belong to no pixel and must still hold
                        // the fill value.
                        if (x >= width) {
                            ASSERT_EQ(0xCD, got) << "wrote past the row";
                            continue;
                        }
                        // The leading 1 must match the offset passed to the kernel, or the
                        // reference would read other pixels than the kernel did.
                        const uint8_t* pixel = src.data() + 1 + size_t(y) * srcStep + size_t(x) * 4;
                        ASSERT_EQ(referenceWeightedGrey(weights.w, pixel), got)
                            << weights.name << " width " << width << " padding " << padding << " at " << x
                            << "," << y;
                    }
                }
            }
        }
    }
}

// Hand-worked single pixels that pin the rounding and clamping rules without going through
// referenceWeightedGrey, so a mistake shared by kernel and reference would still show.
TEST(ColorToGray, RoundingSaturationAndIgnoredFourthByte)
{
    struct Case {
        Ipp32f w[3];
        uint8_t pixel[4];
        int grey;
    } cases[] = {
        {{0.5f, 0.0f, 0.0f}, {1, 0, 0, 0}, 1},          // 0.5 rounds up
        {{0.5f, 0.0f, 0.0f}, {3, 0, 0, 0}, 2},          // 1.5 rounds up, not to even
        {{0.25f, 0.0f, 0.0f}, {1, 0, 0, 0}, 0},         // 0.25 rounds down
        {{0.0f, 0.75f, 0.0f}, {0, 1, 0, 0}, 1},         // 0.75 rounds up
        {{1.0f, 1.0f, 1.0f}, {255, 255, 255, 0}, 255},  // 765 saturates
        {{1.0f, 0.0f, -1.0f}, {10, 0, 200, 0}, 0},      // -190 saturates
        {{0.0f, 0.0f, 1.0f}, {9, 8, 7, 255}, 7},        // weight 2 takes byte 2, alpha ignored
        {{1.0f, 0.0f, 0.0f}, {9, 8, 7, 255}, 9},
        {{0.114f, 0.587f, 0.299f}, {255, 255, 255, 0}, 255},
        {{0.114f, 0.587f, 0.299f}, {0, 0, 255, 0}, 76},  // red 255 x 0.299 = 76.2
        {{0.114f, 0.587f, 0.299f}, {0, 255, 0, 0}, 150},  // green 255 x 0.587 = 149.7
        {{0.114f, 0.587f, 0.299f}, {255, 0, 0, 0}, 29},   // blue 255 x 0.114 = 29.07
        {{0.114f, 0.587f, 0.299f}, {77, 77, 77, 0}, 77},  // the three weights make exactly 1
        {{1.0f / 3, 1.0f / 3, 1.0f / 3}, {1, 2, 3, 0}, 2},
        {{0.00001f, 0.0f, 0.0f}, {255, 0, 0, 0}, 0},      // below 1/65536: no weight
    };
    for (const Case& c : cases) {
        // No row expects 0xCD (205), so a call that reports success without writing fails the
        // comparison.
        uint8_t grey = 0xCD;
        ASSERT_EQ(kIppOk, ippiColorToGray_8u_AC4C1R(c.pixel, 4, &grey, 1, IppiSize{1, 1}, c.w));
        EXPECT_EQ(c.grey, grey) << c.w[0] << " " << c.w[1] << " " << c.w[2];
    }
}

// Each refused row spoils one argument of an otherwise valid 4 x 4 call, so the status can be
// traced to that argument. The steps 15 and 3 are one byte short of the 16 and 4 that a row needs.
// The last row is accepted: with width 0 a row needs no bytes, so steps of 0 are valid.
TEST(ColorToGray, RefusedArgumentsWriteNothing)
{
    const Ipp32f w[3] = {0.114f, 0.587f, 0.299f};
    uint8_t src[16 * 4] = {};
    uint8_t dst[16];
    struct Case {
        const char* name;
        const uint8_t* src;
        int srcStep;
        uint8_t* dst;
        int dstStep;
        IppiSize size;
        const Ipp32f* w;
        IppStatus status;
    } cases[] = {
        {"no source", nullptr, 16, dst, 4, {4, 4}, w, kIppNullPointer},
        {"no destination", src, 16, nullptr, 4, {4, 4}, w, kIppNullPointer},
        {"no weights", src, 16, dst, 4, {4, 4}, nullptr, kIppNullPointer},
        {"negative width", src, 16, dst, 4, {-1, 4}, w, kIppBadSize},
        {"negative height", src, 16, dst, 4, {4, -1}, w, kIppBadSize},
        {"source step below a row", src, 15, dst, 4, {4, 4}, w, kIppBadStep},
        {"grey step below a row", src, 16, dst, 3, {4, 4}, w, kIppBadStep},
        {"empty region", src, 0, dst, 0, {0, 4}, w, kIppOk},
    };
    for (const Case& c : cases) {
        // Refilled for each case, so that a stray write is reported under the case that made it.
        std::fill(std::begin(dst), std::end(dst), 0xCD);
        // A wrong status does not end the case, so the check for stray writes below still runs.
        EXPECT_EQ(c.status, ippiColorToGray_8u_AC4C1R(c.src, c.srcStep, c.dst, c.dstStep, c.size, c.w)) << c.name;
        for (uint8_t b : dst)
            ASSERT_EQ(0xCD, b) << c.name;
    }
}

// Ties go to the earliest index, and the all-negative row fails if the search starts from 0
// instead of from the first element.
TEST(ArrayMax, LargestValueAndItsFirstIndex)
{
    struct Case {
        std::vector<Ipp32s> values;
        Ipp32s max;
        int index;
    } cases[] = {
        {{5}, 5, 0},
        {{3, 7, 7, 1}, 7, 1},
        {{0, 0, 0}, 0, 0},
        {{-5, -2, -9, -2}, -2, 1},
        {{1, 2, 3, 4, 9}, 9, 4},
        {{INT32_MIN, INT32_MAX, INT32_MAX}, INT32_MAX, 1},
    };
    for (const Case& c : cases) {
        Ipp32s max = 0;
        int index = -1;
        ASSERT_EQ(kIppOk, ippsMaxIndx_32s(c.values.data(), int(c.values.size()), &max, &index));
        EXPECT_EQ(c.max, max);
        EXPECT_EQ(c.index, index);
        // Cleared so that the value found by ippsMaxIndx_32s cannot pass for the result of
        // ippsMax_32s.
        max = 0;
        ASSERT_EQ(kIppOk, ippsMax_32s(c.values.data(), int(c.values.size()), &max));
        EXPECT_EQ(c.max, max);
    }
    // Valid pointers go with the bad lengths and a valid length with the null pointers, so each
    // call has one reason to be refused.
    Ipp32s value = 1, max = 0;
    int index = 0;
    EXPECT_EQ(kIppBadSize, ippsMax_32s(&value, 0, &max));
    EXPECT_EQ(kIppBadSize, ippsMaxIndx_32s(&value, -1, &max, &index));
    EXPECT_EQ(kIppNullPointer, ippsMax_32s(nullptr, 1, &max));
    EXPECT_EQ(kIppNullPointer, ippsMaxIndx_32s(&value, 1, &max, nullptr));
}

TEST(CkStatus, AnyStatusButZeroIsAnAssertion)
{
    CapturedMessages log;
    EXPECT_NO_THROW(CkStatus(kIppOk));
    EXPECT_TRUE(CapturedMessages::messages().isEmpty());
    // Caught by hand because the text of the exception is checked too; FAIL leaves the test at
    // once if nothing was thrown.
    try {
        CkStatus(kIppBadStep);
        FAIL() << "no error raised";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ("assertion failure", error.what());
    }
    // This has to stop the test on failure, since first() may not be called on an empty list.
    ASSERT_EQ(1, CapturedMessages::messages().size());
    const QString line = CapturedMessages::messages().first();
    EXPECT_TRUE(line.startsWith(QStringLiteral("critical: "))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("CkStatus"))) << line.toStdString();
    EXPECT_TRUE(line.endsWith(QStringLiteral("Ippstatus error -3"))) << line.toStdString();
}
