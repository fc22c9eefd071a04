// The codecs' kernel table: every processor level's rows against the plain
// level's on random rows of every width around the vectors' sizes, at
// unaligned addresses and with every chroma shift. The RemoteFX twins are
// compared with their plain versions in RfxRoutinesTest.
#include "graphics/codec/CodecKernels.h"

#include "graphics/codec/Rfx.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

struct Level {
    const char* name;
    PrimitivesCpu cpu;
};

std::vector<Level> levels()
{
    PrimitivesCpu sse2;
    sse2.sse2 = true;
    return {{"sse2", sse2}, {"this processor", primitives_cpu_detect()}};
}

std::vector<uint8_t> randomBytes(std::mt19937& random, size_t count)
{
    std::vector<uint8_t> bytes(count);
    for (uint8_t& b : bytes)
        b = uint8_t(random());
    return bytes;
}

} // namespace

TEST(CodecKernels, EveryLevelFillsEverySlotAndTheVectorLevelInstallsTheTwins)
{
    codec_kernels_t plain{};
    codec_kernels_fill(&plain, PrimitivesCpu{});
    EXPECT_EQ(plain.rfx_dequantise, rfx_quantization_decode);
    EXPECT_EQ(plain.rfx_inverse_dwt, rfx_dwt_2d_decode);
    EXPECT_EQ(plain.nsc_row, codec_detail::general_nsc_row);
    EXPECT_EQ(plain.rgb565_row, codec_detail::general_rgb565_row);
    const PrimitivesCpu cpu = primitives_cpu_detect();
    if (!cpu.sse2)
        GTEST_SKIP() << "no SSE2";
    codec_kernels_t vector{};
    codec_kernels_fill(&vector, cpu);
    EXPECT_EQ(vector.rfx_dequantise, dequantise_tile_sse2);
    EXPECT_EQ(vector.rfx_inverse_dwt, inverse_wavelet_decode_sse2);
    EXPECT_EQ(vector.nsc_row, codec_detail::sse2_nsc_row);
    EXPECT_EQ(vector.nsc_row_subsampled, codec_detail::sse2_nsc_row_subsampled);
    EXPECT_EQ(vector.rgb555_row, codec_detail::sse2_rgb555_row);
    EXPECT_EQ(vector.rgb565_row, codec_detail::sse2_rgb565_row);
    EXPECT_EQ(codec_kernels_get()->nsc_row, vector.nsc_row);
}

TEST(CodecKernels, RowsOfEveryLevelEqualThePlainRows)
{
    codec_kernels_t plain{};
    codec_kernels_fill(&plain, PrimitivesCpu{});
    std::mt19937 random(49);
    for (const Level& level : levels()) {
        SCOPED_TRACE(level.name);
        codec_kernels_t table{};
        codec_kernels_fill(&table, level.cpu);
        for (uint32_t width = 0; width <= 70; ++width) {
            for (const size_t offset : {size_t(0), size_t(1), size_t(3)}) {
                SCOPED_TRACE("width " + std::to_string(width) + " offset " + std::to_string(offset));
                // NSCodec: luma and chroma rows, every shift a colour loss
                // level gives (levels 1 to 7).
                const std::vector<uint8_t> y = randomBytes(random, width + offset);
                const std::vector<uint8_t> co = randomBytes(random, width + offset);
                const std::vector<uint8_t> cg = randomBytes(random, width + offset);
                for (int shift = 0; shift <= 6; ++shift) {
                    for (const bool subsampled : {false, true}) {
                        const nsc_row_t want = subsampled ? plain.nsc_row_subsampled : plain.nsc_row;
                        const nsc_row_t got = subsampled ? table.nsc_row_subsampled : table.nsc_row;
                        std::vector<uint8_t> a(4 * width + offset + 4, 0xA5), b = a;
                        want(y.data() + offset, co.data() + offset, cg.data() + offset, a.data() + offset, width,
                             shift);
                        got(y.data() + offset, co.data() + offset, cg.data() + offset, b.data() + offset, width,
                            shift);
                        ASSERT_EQ(a, b) << "shift " << shift << (subsampled ? " subsampled" : "");
                    }
                }
                // 15- and 16-bit colours.
                const std::vector<uint8_t> in = randomBytes(random, 2 * width + offset);
                for (const bool green6 : {false, true}) {
                    std::vector<uint32_t> a(width + 1, 0xA5A5A5A5u), b = a;
                    (green6 ? plain.rgb565_row : plain.rgb555_row)(in.data() + offset, a.data(), width);
                    (green6 ? table.rgb565_row : table.rgb555_row)(in.data() + offset, b.data(), width);
                    ASSERT_EQ(a, b) << (green6 ? "565" : "555");
                }
            }
        }
    }
}
