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

// A label paired with the processor features handed to codec_kernels_fill; the name goes into
// SCOPED_TRACE, so a failed comparison says which table produced it.
struct Level {
    const char* name;
    PrimitivesCpu cpu;
};

// Yields two tables to try: one from the SSE2 flag alone, and one from whatever the running
// processor reports. The second may pick routines that the first does not, or the very same ones.
std::vector<Level> levels()
{
    PrimitivesCpu sse2;
    sse2.sse2 = true;
    return {{"sse2", sse2}, {"this processor", primitives_cpu_detect()}};
}

// The generator is taken by reference, so successive calls continue one sequence and the y, co and
// cg planes get different bytes. Each draw is cut to its low 8 bits.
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
    // The braces zero the table first, so a checked slot that the fill leaves alone would be null
    // and fail its comparison.
    codec_kernels_t plain{};
    codec_kernels_fill(&plain, PrimitivesCpu{});
    EXPECT_EQ(plain.rfx_dequantise, rfx_quantization_decode);
    EXPECT_EQ(plain.rfx_inverse_dwt, rfx_dwt_2d_decode);
    EXPECT_EQ(plain.nsc_rows, codec_detail::general_nsc_rows);
    EXPECT_EQ(plain.rgb565_rows, codec_detail::general_rgb565_rows);
    EXPECT_EQ(plain.rgb555_held, codec_detail::general_rgb555_held);
    EXPECT_EQ(plain.rgb565_held, codec_detail::general_rgb565_held);
    const PrimitivesCpu cpu = primitives_cpu_detect();
    // The checks of the plain table have already run here; the skip leaves the test before the
    // SSE2 pointers are compared.
    if (!cpu.sse2)
        GTEST_SKIP() << "no SSE2";
    codec_kernels_t vector{};
    codec_kernels_fill(&vector, cpu);
    EXPECT_EQ(vector.rfx_dequantise, dequantise_tile_sse2);
    EXPECT_EQ(vector.rfx_inverse_dwt, inverse_wavelet_decode_sse2);
    EXPECT_EQ(vector.nsc_rows, codec_detail::sse2_nsc_rows);
    EXPECT_EQ(vector.nsc_rows_subsampled, codec_detail::sse2_nsc_rows_subsampled);
    EXPECT_EQ(vector.rgb555_rows, codec_detail::sse2_rgb555_rows);
    EXPECT_EQ(vector.rgb565_rows, codec_detail::sse2_rgb565_rows);
    EXPECT_EQ(vector.rgb555_held, codec_detail::sse2_rgb555_held);
    EXPECT_EQ(vector.rgb565_held, codec_detail::sse2_rgb565_held);
    // The shared table must agree with one filled from the detected features, which ties the table
    // callers get to the one checked above.
    EXPECT_EQ(codec_kernels_get()->nsc_rows, vector.nsc_rows);
}

// Regions of three rows, written downwards and upwards, with luma and
// chroma rows a few bytes longer than the pixels they hold.
TEST(CodecKernels, RowsOfEveryLevelEqualThePlainRows)
{
    codec_kernels_t plain{};
    codec_kernels_fill(&plain, PrimitivesCpu{});
    constexpr uint32_t kRows = 3;
    // A fixed seed makes mt19937 repeat its sequence, so a failing width and shift can be
    // reproduced.
    std::mt19937 random(49);
    for (const Level& level : levels()) {
        SCOPED_TRACE(level.name);
        codec_kernels_t table{};
        codec_kernels_fill(&table, level.cpu);
        // Width 0 is included, where both tables must still leave equal buffers. 70 is four
        // 16-byte registers of samples plus 6 over, so whole vectors and leftover pixels both
        // occur.
        for (uint32_t width = 0; width <= 70; ++width) {
            for (const size_t offset : {size_t(0), size_t(1), size_t(3)}) {
                SCOPED_TRACE("width " + std::to_string(width) + " offset " + std::to_string(offset));
                // NSCodec: luma and chroma planes, every shift a colour loss
                // level gives (levels 1 to 7), output in either direction.
                const size_t planeStep = width + 5;
                // The extra offset bytes keep the last row inside the buffer once the start has
                // moved by offset.
                const std::vector<uint8_t> y = randomBytes(random, planeStep * kRows + offset);
                const std::vector<uint8_t> co = randomBytes(random, planeStep * kRows + offset);
                const std::vector<uint8_t> cg = randomBytes(random, planeStep * kRows + offset);
                // Eight spare bytes follow the pixels of each output row.
                const size_t outStep = 4 * width + 8;
                for (int shift = 0; shift <= 6; ++shift) {
                    for (const bool subsampled : {false, true}) {
                        for (const bool upwards : {false, true}) {
                            const nsc_rows_t want = subsampled ? plain.nsc_rows_subsampled : plain.nsc_rows;
                            const nsc_rows_t got = subsampled ? table.nsc_rows_subsampled : table.nsc_rows;
                            // Both buffers start with the same filler and are compared whole, so a
                            // write into the padding or before the offset by just one routine
                            // shows up as a difference.
                            std::vector<uint8_t> a(outStep * kRows + offset, 0xA5), b = a;
                            // Going upwards, the first row written is the last in memory. With
                            // width 2 and offset 1, outStep is 16 and first is 33, so the rows
                            // start at bytes 33, 17 and 1 of a 49-byte buffer.
                            const size_t first = offset + (upwards ? outStep * (kRows - 1) : 0);
                            // The cast comes before the minus because size_t is unsigned and
                            // negating it would wrap.
                            const ptrdiff_t step = upwards ? -ptrdiff_t(outStep) : ptrdiff_t(outStep);
                            // Subsampled chroma rows are half as far apart and use only the front
                            // of the same planes: at width 7 the luma step is 12 and the chroma
                            // step 6, enough for 4 samples.
                            const size_t chromaStep = subsampled ? planeStep / 2 : planeStep;
                            want(y.data() + offset, co.data() + offset, cg.data() + offset, planeStep, chromaStep,
                                 a.data() + first, step, width, kRows, shift);
                            got(y.data() + offset, co.data() + offset, cg.data() + offset, planeStep, chromaStep,
                                b.data() + first, step, width, kRows, shift);
                            ASSERT_EQ(a, b) << "shift " << shift << (subsampled ? " subsampled" : "")
                                            << (upwards ? " upwards" : "");
                        }
                    }
                }
                // 15- and 16-bit colours, rows padded, written upwards as
                // bitmaps are.
                const size_t inStep = 2 * width + 2;
                // An odd offset puts the 16-bit source pixels on odd addresses relative to the
                // buffer's start.
                const std::vector<uint8_t> in = randomBytes(random, inStep * kRows + offset);
                for (const bool green6 : {false, true}) {
                    // One filler word ends each row. The step here counts 32-bit pixels, not bytes
                    // as for the NSCodec rows: at width 4 the rows start at words 10, 5 and 0 of
                    // 15.
                    std::vector<uint32_t> a((width + 1) * kRows, 0xA5A5A5A5u), b = a;
                    const size_t last = (width + 1) * (kRows - 1);
                    (green6 ? plain.rgb565_rows : plain.rgb555_rows)(in.data() + offset, inStep, a.data() + last,
                                                                     -ptrdiff_t(width + 1), width, kRows);
                    (green6 ? table.rgb565_rows : table.rgb555_rows)(in.data() + offset, inStep, b.data() + last,
                                                                     -ptrdiff_t(width + 1), width, kRows);
                    ASSERT_EQ(a, b) << (green6 ? "565" : "555");
                }
            }
        }
    }
}

// Interleaved RLE holds black and white as 0xFF000000 and 0xFFFFFFFF and
// XORs them with 16-bit colours, so the held words carry bits above 16
// that every level must ignore alike; counts around the vectors' size.
TEST(CodecKernels, HeldColoursOfEveryLevelEqualThePlainOnes)
{
    codec_kernels_t plain{};
    codec_kernels_fill(&plain, PrimitivesCpu{});
    std::mt19937 random(58);
    // The furthest read is offset 5 plus count 40, or 45 words, well inside the 80.
    std::vector<uint32_t> held(80);
    for (uint32_t& v : held) {
        const uint32_t high[] = {0, 0xFF000000u, 0xFFFF0000u, 0x80000000u, 0x00010000u};
        v = high[random() % 5] | (random() & 0xFFFF);
    }
    // White and black are planted so that they occur whatever the generator gives. From offset 0
    // they enter the run at counts 4 and 11; from offset 5 only the black one is reached, at count
    // 6.
    held[3] = 0xFFFFFFFFu;
    held[10] = 0xFF000000u;
    for (const Level& level : levels()) {
        SCOPED_TRACE(level.name);
        codec_kernels_t table{};
        codec_kernels_fill(&table, level.cpu);
        for (size_t count = 0; count <= 40; ++count)
            for (const size_t offset : {size_t(0), size_t(1), size_t(5)})
                for (const bool green6 : {false, true}) {
                    // One filler word stands on either side of the output, so a store just before
                    // or after the count pixels by one routine alone breaks the equality, even at
                    // count 0.
                    std::vector<uint32_t> a(count + 2, 0xA5A5A5A5u), b = a;
                    (green6 ? plain.rgb565_held : plain.rgb555_held)(held.data() + offset, a.data() + 1, count);
                    (green6 ? table.rgb565_held : table.rgb555_held)(held.data() + offset, b.data() + 1, count);
                    ASSERT_EQ(a, b) << "count " << count << " offset " << offset << (green6 ? " 565" : " 555");
                }
    }
}
