// The RemoteFX decoding steps on their own: RLGR round trips through the
// test encoder, early data ends, and the SSE2 dequantiser and transform
// against their plain twins.
#include "RfxTestEncoder.h"

#include "graphics/codec/Rfx.h"

#include <gtest/gtest.h>

#include <random>

using namespace rfx_test;

namespace {

// Coefficient planes the way screen content leaves them: mostly zeros with
// runs of small values and a few large ones.
std::vector<int16_t> coefficients(uint32_t seed, int zeroPercent, int magnitude)
{
    std::mt19937 rng(seed);
    std::vector<int16_t> v(kRfxTileValues);
    for (int16_t& x : v) {
        if (int(rng() % 100) < zeroPercent)
            x = 0;
        else
            x = int16_t(int(rng() % (2 * magnitude + 1)) - magnitude);
    }
    return v;
}

} // namespace

TEST(RfxRlgr, RoundTripsThroughTheEncoderInBothModes)
{
    struct Case {
        int zeroPercent, magnitude;
    } cases[] = {{100, 0}, {0, 1}, {95, 3}, {60, 40}, {20, 2000}, {0, 32767}};
    for (RLGR_MODE mode : {RLGR1, RLGR3}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " zeros " << c.zeroPercent << " mag " << c.magnitude);
            const std::vector<int16_t> in = coefficients(uint32_t(c.zeroPercent * 7 + c.magnitude), c.zeroPercent, c.magnitude);
            const std::vector<uint8_t> bytes = rlgrEncode(mode, in.data(), in.size());
            std::vector<int16_t> out(kRfxTileValues, 0x3333);
            size_t bits = 0;
            EXPECT_EQ(rfx_rlgr_decode_bits(mode, bytes.data(), uint32_t(bytes.size()), out.data(), kRfxTileValues, &bits),
                      kRfxTileValues);
            EXPECT_EQ(out, in);
            EXPECT_LE(bits, bytes.size() * 8);
        }
    }
}

TEST(RfxRlgr, DataThatEndsEarlyLeavesTheRestOfThePlaneAsItWas)
{
    const std::vector<int16_t> in = coefficients(7, 50, 20);
    for (RLGR_MODE mode : {RLGR1, RLGR3}) {
        const std::vector<uint8_t> bytes = rlgrEncode(mode, in.data(), in.size());
        for (size_t cut : {size_t(0), size_t(1), bytes.size() / 3, bytes.size() - 1}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " cut " << cut);
            std::vector<int16_t> out(kRfxTileValues, 0x3333);
            const int n = rfx_rlgr_decode(mode, bytes.data(), uint32_t(cut), out.data(), kRfxTileValues);
            ASSERT_GE(n, 0);
            ASSERT_LT(n, kRfxTileValues);
            EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + n), std::vector<int16_t>(in.begin(), in.begin() + n));
            EXPECT_EQ(std::vector<int16_t>(out.begin() + n, out.end()), std::vector<int16_t>(kRfxTileValues - n, 0x3333));
        }
    }
}

TEST(RfxRlgr, OutputCountBoundsEveryWrite)
{
    // All ones: huge Golomb-Rice codes, and a long zero stream: full runs.
    const std::vector<uint8_t> ones(512, 0xFF), zeros(512, 0x00);
    for (const auto* data : {&ones, &zeros}) {
        for (RLGR_MODE mode : {RLGR1, RLGR3}) {
            std::vector<int16_t> out(20, 0x3333);
            const int n = rfx_rlgr_decode(mode, data->data(), uint32_t(data->size()), out.data(), 16);
            EXPECT_LE(n, 16);
            EXPECT_EQ(std::vector<int16_t>(out.begin() + 16, out.end()), std::vector<int16_t>(4, 0x3333));
        }
    }
}

TEST(RfxRlgr, Rlgr3GolombRiceCodeOfZeroWritesTwoZerosAndReturnsToRunMode)
{
    // 1 0 0 0 0: run mode, no zeros, +1 (kp 8 -> 2: Golomb-Rice mode);
    // 0: a code of 0, two zeros, kp raised by 6 to 8 (run mode again);
    // 1 0 1 1 0: no zeros, -2. Had kp not returned to run mode, the last
    // five bits would be a Golomb-Rice code of 1 giving -1 and 0.
    const uint8_t bits[] = {0x82, 0xC0};
    std::vector<int16_t> out(5, 0x3333);
    EXPECT_EQ(rfx_rlgr_decode(RLGR3, bits, 2, out.data(), 4), 4);
    EXPECT_EQ(out, (std::vector<int16_t>{1, 0, 0, -2, 0x3333}));
}

TEST(RfxSse2, DequantiserEqualsThePlainOneForQuantValuesSixToFifteen)
{
    std::mt19937 rng(3);
    for (int round = 0; round < 200; ++round) {
        uint32_t quant[10];
        for (uint32_t& q : quant)
            q = 6 + rng() % 10;
        // Coefficients as entropy decoding leaves them: within the range a
        // shift by up to 14 keeps in 16 bits, and beyond it.
        const std::vector<int16_t> in = coefficients(uint32_t(round), 30, round % 2 ? 2 : 32767);
        alignas(16) int16_t a[kRfxPlaneValues], b[kRfxPlaneValues];
        std::copy(in.begin(), in.end(), a);
        std::copy(in.begin(), in.end(), b);
        rfx_quantization_decode(a, quant);
        dequantise_tile_sse2(b, quant);
        ASSERT_TRUE(std::equal(a, a + kRfxTileValues, b)) << "round " << round;
    }
}

TEST(RfxSse2, DequantiserClearsABandWhoseValueIsBelowSix)
{
    // The decoder refuses such tiles; this is the disagreement it avoids.
    uint32_t quant[10] = {6, 6, 6, 6, 6, 6, 6, 6, 5, 6};  // HL1 at 5
    alignas(16) int16_t a[kRfxPlaneValues], b[kRfxPlaneValues];
    std::fill(a, a + kRfxPlaneValues, 1);
    std::fill(b, b + kRfxPlaneValues, 1);
    rfx_quantization_decode(a, quant);
    dequantise_tile_sse2(b, quant);
    EXPECT_EQ(a[0], 16);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(a[1024], b[1024]);
}

TEST(RfxSse2, InverseTransformEqualsThePlainOneForEveryInput)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 100; ++round) {
        alignas(16) int16_t a[kRfxPlaneValues], b[kRfxPlaneValues], sa[kRfxPlaneValues], sb[kRfxPlaneValues];
        // Full 16-bit range half of the time: sums overflow 16 bits there.
        const int span = round % 2 ? 65536 : 2048;
        for (int i = 0; i < kRfxTileValues; ++i)
            a[i] = b[i] = int16_t(int(rng() % span) - span / 2);
        rfx_dwt_2d_decode(a, sa);
        inverse_wavelet_decode_sse2(b, sb);
        ASSERT_TRUE(std::equal(a, a + kRfxTileValues, b)) << "round " << round;
    }
}
