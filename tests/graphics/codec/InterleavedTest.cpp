// Interleaved RLE: the published samples, one hand-built stream per order
// code at every depth, the decoder's state rules, bounds, and round trips of
// screen pictures through the test encoder.

#include "graphics/codec/Interleaved.h"

#include "CodecTestSupport.h"
#include "RleEncoder.h"
#include "display/ScreenContent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using codec_test::kGarbage;

// One decoder for every bitmap of the tests: nothing may carry from one
// bitmap to the next.
BITMAP_INTERLEAVED_CONTEXT& decoder() {
    // Built on the first call and then shared by the tests of this process in whatever order they
    // run. A foreground colour left over from one bitmap would show up as a wrong colour in a
    // later one.
    static BITMAP_INTERLEAVED_CONTEXT context;
    return context;
}

// The test's own reading of the four formats: the values the decoder holds
// for three colours, how they are written into a stream, and the final pixel.
struct Format {
    // The name goes into failure traces. The bytes field is the width of one pixel in the stream,
    // which putPixel and the test encoder go by. It cannot tell 15bpp from 16bpp, as both are 2.
    const char* name;
    RlePixelFormat format;
    int bytes;
    // At 24bpp a held value has blue in bits 16-23 and red in the low byte, the reverse of the
    // final pixel: held 0xFF102030 ends up as 0xFF302010.
    uint32_t a, b, c; // held values of colours A, B, C
};
// The order of the rows matters, because tests pick formats by index: 0 for 8bpp, 2 for 16bpp, 3
// for 24bpp. The 15bpp colours keep bit 15 clear, while two of the 16bpp ones set the top bit.
const Format kFormats[] = {
    {"8bpp", RlePixelFormat::Palette8, 1, 0x11, 0x22, 0x3C},
    {"15bpp", RlePixelFormat::Rgb555, 2, 0x1234, 0x5A5A, 0x0F0F},
    {"16bpp", RlePixelFormat::Rgb565, 2, 0x1234, 0xA5A5, 0xF00F},
    {"24bpp", RlePixelFormat::Bgr24, 3, 0xFF102030u, 0xFFC08040u, 0xFF0A0B0Cu},
};

// Red equals the index, so no two entries are alike and a wrong index shows as a wrong colour.
// Entry 0x11 is 0xFF11EE77. Entry 0, which a black run yields at 8bpp, is 0xFF00FF00 and so cannot
// be mistaken for a literal black.
std::vector<uint32_t> testPalette() {
    std::vector<uint32_t> palette(256);
    for (uint32_t i = 0; i < 256; ++i)
        palette[i] = 0xFF000000u | i << 16 | (255 - i) << 8 | ((i * 7) & 0xFF);
    return palette;
}

// Copies the top three bits into the freed low ones so that the full range is reached: 31 becomes
// 248 | 7 = 255, 16 becomes 128 | 4 = 132, and 0 stays 0.
uint32_t widen5(uint32_t v) { return (v << 3) | (v >> 2); }

// Masks the bits its format uses, so callers may pass K, W or an XOR of two held values without
// trimming them first. The palette is read for Palette8 alone, which is why tests of other depths
// can hand in an empty one.
uint32_t finalPixel(const Format& f, uint32_t held, const std::vector<uint32_t>& palette) {
    switch (f.format) {
    case RlePixelFormat::Palette8:
        return palette[held & 0xFF];
    case RlePixelFormat::Rgb555:
        return 0xFF000000u | widen5(held >> 10 & 0x1F) << 16 | widen5(held >> 5 & 0x1F) << 8 | widen5(held & 0x1F);
    case RlePixelFormat::Rgb565: {
        // Green has six bits here, so it is widened by its top two bits rather than three: 63
        // becomes 252 | 3 = 255.
        const uint32_t g = held >> 5 & 0x3F;
        return 0xFF000000u | widen5(held >> 11 & 0x1F) << 16 | ((g << 2) | (g >> 4)) << 8 | widen5(held & 0x1F);
    }
    case RlePixelFormat::Bgr24:
        // Swaps the outer bytes and sets the alpha again. The alpha has to be put back because
        // XORing two held values cancels their 0xFF top bytes.
        return 0xFF000000u | (held & 0xFF) << 16 | (held & 0xFF00) | (held >> 16 & 0xFF);
    }
    return 0;
}

// Writes a held value the way it lies in a stream, low byte first for two-byte pixels: 0x1234
// becomes 34 12.
void putPixel(std::vector<uint8_t>& out, const Format& f, uint32_t held) {
    if (f.bytes == 1) {
        out.push_back(uint8_t(held));
    } else if (f.bytes == 2) {
        out.push_back(uint8_t(held));
        out.push_back(uint8_t(held >> 8));
    } else {
        // The three-byte form starts with bits 16-23, the blue of a held value, so 0xFF102030
        // becomes 10 20 30. Its top byte is not part of the stream.
        out.push_back(uint8_t(held >> 16));
        out.push_back(uint8_t(held >> 8));
        out.push_back(uint8_t(held));
    }
}

// Stream bytes, with A, B and C standing for a pixel of the depth.
enum Token : int { A = -1, B = -2, C = -3 };
// An expected pixel: one colour, or two XORed. K is black, W white.
enum Sym { K, W, SA, SB, SC, NONE };
// With y left at NONE the pixel is x alone. Otherwise it is x XOR y, as in {SA, W} for colour A
// under a white foreground.
struct E {
    Sym x;
    Sym y = NONE;
};

// Black and white are given with all their bits at every depth and finalPixel cuts them down: at
// 8bpp K becomes index 0 and W index 255.
uint32_t heldOf(const Format& f, Sym s) {
    switch (s) {
    case K: return 0xFF000000u;
    case W: return 0xFFFFFFFFu;
    case SA: return f.a;
    case SB: return f.b;
    case SC: return f.c;
    case NONE: return 0;
    }
    return 0;
}

// Lets one token list serve the four depths. The colour tokens are negative, so they cannot
// collide with a stream byte of 0 to 255. At 16bpp {0x64, A} becomes 64 34 12, at 8bpp 64 11.
std::vector<uint8_t> streamOf(const Format& f, const std::vector<int>& tokens) {
    std::vector<uint8_t> out;
    for (int t : tokens) {
        if (t == A)
            putPixel(out, f, f.a);
        else if (t == B)
            putPixel(out, f, f.b);
        else if (t == C)
            putPixel(out, f, f.c);
        else
            out.push_back(uint8_t(t));
    }
    return out;
}

// Decodes and answers the pixels in stream order (bottom row first).
std::vector<uint32_t> decodeStreamOrder(const std::vector<uint8_t>& data, int width, int height, RlePixelFormat format,
                                        const std::vector<uint32_t>& palette, bool* ok) {
    // Filled with garbage beforehand, so a pixel the decoder skips stands out instead of passing
    // for black or cleared.
    std::vector<uint32_t> dst(size_t(width) * height, kGarbage);
    *ok = decoder().rle_decompress(data.data(), data.size(), dst.data(), width, height, format,
                                                     palette.data());
    std::vector<uint32_t> out;
    // The decoder's buffer is top-down, so walking its rows from last to first gives back the
    // order of the stream. For a 4 x 2 bitmap dst[4..7] come out before dst[0..3].
    for (int r = height - 1; r >= 0; --r)
        out.insert(out.end(), dst.begin() + size_t(r) * width, dst.begin() + size_t(r + 1) * width);
    return out;
}

// One bitmap for the decoder, with stream and expected result both free of any depth. The expected
// list must hold width x height entries, since it is compared whole.
struct OrderCase {
    const char* name;
    int width, height;
    std::vector<int> stream;
    std::vector<E> expected; // stream order
};

// How to read the streams: in the regular forms the low five bits of the header are the length, in
// the lite forms (0xC0 and up) the low four. So 0x84 is an image of 4 pixels, 0xC4 a run of 4, and
// 0xE2 two pairs. An FGBG length counts groups of eight, so 0x41 covers 8 pixels. Mask bits are
// taken from the lowest up: 0xA5 gives W K W K K W K W.
const std::vector<OrderCase>& orderCases() {
    // A background run that directly follows another one starts with one foreground pixel. In
    // {0x02, 0x02} the first run gives K K and the second W K. A run that follows an image, as
    // 0x04 does after 0x84, has no such pixel.
    static const std::vector<OrderCase> cases = {
        {"REGULAR_BG_RUN on the first line is black", 4, 1, {0x04}, {{K}, {K}, {K}, {K}}},
        {"REGULAR_BG_RUN after a finished first line copies the row below", 4, 2, {0x84, A, B, C, A, 0x04},
         {{SA}, {SB}, {SC}, {SA}, {SA}, {SB}, {SC}, {SA}}},
        {"a third background run in a row starts with the pixel below XOR foreground", 4, 3,
         {0x84, A, B, C, A, 0x04, 0x04},
         {{SA}, {SB}, {SC}, {SA}, {SA}, {SB}, {SC}, {SA}, {SA, W}, {SB}, {SC}, {SA}}},
        {"a second background run on the first line starts with the foreground", 4, 1, {0x02, 0x02},
         {{K}, {K}, {W}, {K}}},
        {"REGULAR_FG_RUN: white on the first line, below XOR white after it", 4, 2, {0x24, 0x24},
         {{W}, {W}, {W}, {W}, {W, W}, {W, W}, {W, W}, {W, W}}},
        {"REGULAR_FGBG_IMAGE on the first line", 8, 1, {0x41, 0xA5},
         {{W}, {K}, {W}, {K}, {K}, {W}, {K}, {W}}},
        {"REGULAR_FGBG_IMAGE over a decoded row", 8, 2, {0x88, A, B, C, A, B, C, A, B, 0x41, 0xA5},
         {{SA}, {SB}, {SC}, {SA}, {SB}, {SC}, {SA}, {SB}, {SA, W}, {SB}, {SC, W}, {SA}, {SB}, {SC, W}, {SA}, {SB, W}}},
        {"REGULAR_COLOR_RUN", 4, 1, {0x64, A}, {{SA}, {SA}, {SA}, {SA}}},
        {"REGULAR_COLOR_IMAGE", 3, 1, {0x83, A, B, C}, {{SA}, {SB}, {SC}}},
        {"LITE_SET_FG_FG_RUN sets the foreground for later orders", 4, 2, {0xC4, C, 0x24},
         {{SC}, {SC}, {SC}, {SC}, {SC, SC}, {SC, SC}, {SC, SC}, {SC, SC}}},
        {"LITE_SET_FG_FGBG_IMAGE", 8, 1, {0xD1, C, 0x0F}, {{SC}, {SC}, {SC}, {SC}, {K}, {K}, {K}, {K}}},
        {"LITE_DITHERED_RUN writes two pixels per unit", 4, 1, {0xE2, A, B}, {{SA}, {SB}, {SA}, {SB}}},
        {"MEGA_MEGA_BG_RUN", 4, 1, {0xF0, 4, 0}, {{K}, {K}, {K}, {K}}},
        {"MEGA_MEGA_FG_RUN", 4, 1, {0xF1, 4, 0}, {{W}, {W}, {W}, {W}}},
        {"MEGA_MEGA_FGBG_IMAGE", 8, 1, {0xF2, 8, 0, 0x81}, {{W}, {K}, {K}, {K}, {K}, {K}, {K}, {W}}},
        {"MEGA_MEGA_COLOR_RUN", 4, 1, {0xF3, 4, 0, B}, {{SB}, {SB}, {SB}, {SB}}},
        {"MEGA_MEGA_COLOR_IMAGE", 3, 1, {0xF4, 3, 0, A, B, C}, {{SA}, {SB}, {SC}}},
        {"MEGA_MEGA_SET_FG_RUN", 4, 1, {0xF6, 4, 0, C}, {{SC}, {SC}, {SC}, {SC}}},
        {"MEGA_MEGA_SET_FGBG_IMAGE", 8, 1, {0xF7, 8, 0, C, 0xF0}, {{K}, {K}, {K}, {K}, {SC}, {SC}, {SC}, {SC}}},
        {"MEGA_MEGA_DITHERED_RUN", 4, 1, {0xF8, 2, 0, A, B}, {{SA}, {SB}, {SA}, {SB}}},
        {"SPECIAL_FGBG_1 on the first line", 8, 1, {0xF9}, {{W}, {W}, {K}, {K}, {K}, {K}, {K}, {K}}},
        {"SPECIAL_FGBG_2 on the first line", 8, 1, {0xFA}, {{W}, {K}, {W}, {K}, {K}, {K}, {K}, {K}}},
        {"WHITE and BLACK", 2, 1, {0xFD, 0xFE}, {{W}, {K}}},
        {"zero low bits take the next byte: background run + 32", 32, 1, {0x00, 0},
         std::vector<E>(32, E{K})},
        {"zero low bits take the next byte: colour run + 32", 33, 1, {0x60, 1, A}, std::vector<E>(33, E{SA})},
        {"zero low bits take the next byte: lite run + 16", 17, 1, {0xC0, 1, B}, std::vector<E>(17, E{SB})},
        {"zero low bits take the next byte: FGBG image + 1", 3, 1, {0x40, 2, 0x05}, {{W}, {K}, {W}}},
        {"zero low bits take the next byte: lite FGBG image + 1", 2, 1, {0xD0, 1, C, 0x02}, {{K}, {SC}}},
        {"zero low bits take the next byte: dithered run + 16 pairs", 32, 1, {0xE0, 0, A, B},
         [] {
             // The length byte 0 plus 16 counts pairs, so the loop appends two pixels a turn and
             // ends with the 32 that fill the row.
             std::vector<E> v;
             for (int i = 0; i < 16; ++i)
                 v.push_back({SA}), v.push_back({SB});
             return v;
         }()},
        {"0xF5 is passed over", 4, 1, {0xF5, 0x64, A}, {{SA}, {SA}, {SA}, {SA}}},
        {"header bytes 0xA0-0xBF, 0xFB, 0xFC, 0xFF are passed over", 2, 1, {0xA3, 0xBF, 0xFB, 0xFC, 0xFF, 0x62, B},
         {{SB}, {SB}}},
        {"a byte that names no order leaves the inserted foreground pending", 4, 1, {0x02, 0xF5, 0x02},
         {{K}, {K}, {W}, {K}}},
        {"MEGA_MEGA_FGBG_IMAGE of length 0 writes nothing and reads no mask", 4, 1, {0xF2, 0, 0, 0x64, A},
         {{SA}, {SA}, {SA}, {SA}}},
    };
    return cases;
}

// Crosses the four formats with the whole case table. The streams fill their bitmaps exactly,
// which is why success is expected along with the pixels.
TEST(InterleavedRle, EachOrderCodeAtEveryDepth) {
    const std::vector<uint32_t> palette = testPalette();
    for (const Format& f : kFormats) {
        for (const OrderCase& c : orderCases()) {
            SCOPED_TRACE(std::string(f.name) + ": " + c.name);
            std::vector<uint32_t> expected;
            // The XOR is done on held values, before the change to a final pixel. At 8bpp {SA, W}
            // is index 0x11 ^ 0xFF = 0xEE and so palette[0xEE]. XORing the two palette colours
            // would give something else.
            for (const E& e : c.expected)
                expected.push_back(
                    finalPixel(f, e.y == NONE ? heldOf(f, e.x) : heldOf(f, e.x) ^ heldOf(f, e.y), palette));
            bool ok = false;
            const std::vector<uint32_t> got =
                decodeStreamOrder(streamOf(f, c.stream), c.width, c.height, f.format, palette, &ok);
            EXPECT_TRUE(ok);
            EXPECT_EQ(got, expected);
        }
    }
}

TEST(InterleavedRle, PublishedSamplesDecodeToTheirResults) {
    // MS-RDPEGDI 4.2.2: 16 bpp, 32 x 32; the result is 5-6-5 values in the
    // order the decoder writes them (bottom row first).
    const std::vector<uint8_t> rle16 = codec_test::vector("rle16-32x32.hex");
    // The expected data is two bytes a pixel: 32 x 32 x 2 = 2048. The size checks are fatal,
    // because the loop below reads raw16 in pairs and a wrong vector would make the comparison
    // meaningless.
    const std::vector<uint8_t> raw16 = codec_test::vector("rle16-32x32.expected.hex");
    ASSERT_EQ(rle16.size(), 220u);
    ASSERT_EQ(raw16.size(), 2048u);
    const Format& f16 = kFormats[2];
    std::vector<uint32_t> expected;
    // Joins each pair low byte first and widens it with the test's own conversion, so the sample
    // also checks how the decoder turns 5-6-5 into 32 bits.
    for (size_t i = 0; i < raw16.size(); i += 2)
        expected.push_back(finalPixel(f16, uint32_t(raw16[i]) | uint32_t(raw16[i + 1]) << 8, {}));
    bool ok = false;
    EXPECT_EQ(decodeStreamOrder(rle16, 32, 32, RlePixelFormat::Rgb565, {}, &ok), expected);
    EXPECT_TRUE(ok);

    // MS-RDPEGDI 4.2.1: 8 bpp, 16 x 1, one background run: palette entry 0.
    const std::vector<uint32_t> palette = testPalette();
    const std::vector<uint8_t> rle8 = codec_test::vector("rle8-16x1.hex");
    // The published result is sixteen zero bytes. These are palette indexes, not colours, so with
    // the test palette the pixels must be palette[0], 0xFF00FF00.
    ASSERT_EQ(codec_test::vector("rle8-16x1.expected.hex"), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(decodeStreamOrder(rle8, 16, 1, RlePixelFormat::Palette8, palette, &ok),
              std::vector<uint32_t>(16, palette[0]));
    EXPECT_TRUE(ok);
}

TEST(InterleavedRle, ForegroundStartsWhiteInEveryBitmap) {
    // At 24bpp a leaked foreground would be plain to see: C would come out as 0xFF0C0B0A where the
    // second bitmap expects 0xFFFFFFFF. The check relies on both calls going to the shared
    // decoder.
    const Format& f = kFormats[3];
    const std::vector<uint32_t> palette = testPalette();
    bool ok = false;
    // The set foreground C applies to the later foreground run of the same
    // bitmap ...
    EXPECT_EQ(decodeStreamOrder(streamOf(f, {0xC1, C, 0x21}), 2, 1, f.format, palette, &ok),
              (std::vector<uint32_t>{finalPixel(f, f.c, palette), finalPixel(f, f.c, palette)}));
    // ... but not to the next bitmap.
    EXPECT_EQ(decodeStreamOrder(streamOf(f, {0x22}), 2, 1, f.format, palette, &ok),
              std::vector<uint32_t>(2, 0xFFFFFFFFu));
}

TEST(InterleavedRle, TruncatedStreamKeepsWhatItGaveAndClearsTheRest) {
    // Every cut of a real stream: the pixels decoded are a prefix of the
    // whole decode in stream order, every other pixel is 0 however the
    // buffer was filled before, and only the whole stream answers true.
    const std::vector<uint8_t> full = codec_test::vector("rle16-32x32.hex");
    bool ok = false;
    // The full decode is the reference for the cuts, so the test goes no further unless it
    // succeeds.
    const std::vector<uint32_t> whole = decodeStreamOrder(full, 32, 32, RlePixelFormat::Rgb565, {}, &ok);
    ASSERT_TRUE(ok);
    // Starts with the empty stream, cut 0, and stops one byte short of the whole, so false is
    // expected on each turn.
    for (size_t cut = 0; cut < full.size(); ++cut) {
        SCOPED_TRACE(cut);
        const std::vector<uint8_t> cutStream(full.begin(), full.begin() + cut);
        const std::vector<uint32_t> got = decodeStreamOrder(cutStream, 32, 32, RlePixelFormat::Rgb565, {}, &ok);
        EXPECT_FALSE(ok);
        // Counts the leading pixels that agree with the full decode. Its pixels are opaque, so a
        // cleared pixel of 0 cannot match and the count stops at the first one.
        size_t prefix = 0;
        while (prefix < got.size() && got[prefix] == whole[prefix])
            ++prefix;
        // From there on the pixels must be exactly 0. Both kGarbage and a pixel decoded out of
        // place fail here.
        for (size_t i = prefix; i < got.size(); ++i)
            ASSERT_EQ(got[i], 0u) << "pixel " << i << " of " << prefix << " decoded";
    }
}

// Overlong orders differ from truncated ones: the pixels that fit are kept and nothing is cleared,
// yet the answer is still false. The same answer comes when the bitmap is full but an order is
// left, as with 0xFD after 0x64 has written all four pixels.
TEST(InterleavedRle, RunsStopAtTheLastPixel) {
    const std::vector<uint32_t> palette = testPalette();
    // At 8bpp a pixel is one byte, which keeps the streams easy to count. 0x66 asks for 6 pixels
    // and 4 fit; 0xE3 asks for 3 pairs and 2 fit; 0x62 writes 2 pixels, so 2 of the 5 that 0x05
    // asks for fit.
    const Format& f = kFormats[0];
    const uint32_t a = finalPixel(f, f.a, palette);
    struct Case {
        const char* name;
        std::vector<int> stream;
        std::vector<uint32_t> expected; // 4 x 1
    } cases[] = {
        {"colour run past the end is written up to it", {0x66, A}, {a, a, a, a}},
        {"colour image past the end", {0x81, A, 0x85, A, A, A, A, A}, {a, a, a, a}},
        {"dithered run past the end", {0xE3, A, A}, {a, a, a, a}},
        {"background run past the end", {0x62, A, 0x05}, {a, a, palette[0], palette[0]}},
        {"orders after the last pixel", {0x64, A, 0xFD}, {a, a, a, a}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = true;
        EXPECT_EQ(decodeStreamOrder(streamOf(f, c.stream), 4, 1, f.format, palette, &ok), c.expected);
        EXPECT_FALSE(ok);
    }
}

TEST(InterleavedRle, OrdersWithoutTheirBytesEndDecoding) {
    const std::vector<uint32_t> palette = testPalette();
    // Three bytes a pixel make it possible to cut a stream in the middle of a pixel.
    const Format& f = kFormats[3];
    // Each stream lacks the last byte of its only order: nothing is
    // written, the buffer is cleared.
    const std::vector<std::vector<int>> streams = {
        {0x00},             // length byte
        {0xF0, 4},          // 16-bit length
        {0x63},             // colour
        {0x84, A, B, C},    // last pixel of an image
        {0xC4},             // new foreground
        {0x49},             // mask byte (9 x 8 pixels need 9)
        {0xD1, C},          // mask after the foreground
        {0xE2, A},          // second dither pixel
        {0xF7, 8, 0, C},    // mask of a MEGA_MEGA_SET_FGBG_IMAGE
    };
    // The bitmap is 8 x 9 = 72 pixels, just what the mask order 0x49 covers (9 x 8). None of the
    // orders is too long for it, so running out of bytes is what makes them fail.
    for (const auto& s : streams) {
        std::vector<uint8_t> bytes = streamOf(f, s);
        // A negative last token stands for a pixel, of which two bytes remain after the cut.
        // Streams that end in a number are already short and stay as they are.
        if (s.back() < 0)
            bytes.pop_back(); // cut the last pixel by one byte
        SCOPED_TRACE(testing::PrintToString(bytes));
        bool ok = true;
        EXPECT_EQ(decodeStreamOrder(bytes, 8, 9, f.format, palette, &ok), std::vector<uint32_t>(72, 0u));
        EXPECT_FALSE(ok);
    }
}

TEST(InterleavedRle, SizesOutsideTheLimitWriteNothing) {
    // A single pixel stands in for the whole target. The sizes have to be refused before anything
    // is written, since an 8193-pixel row would run far past it.
    uint32_t pixel = kGarbage;
    // A background run of one pixel, complete in itself, so no byte is lacking when a size is
    // refused.
    const uint8_t run[] = {0x01};
    for (auto size : {std::pair<int, int>{0, 1}, {1, 0}, {-1, 1}, {8193, 1}, {1, 8193}}) {
        EXPECT_FALSE(decoder().rle_decompress(run, 1, &pixel, size.first, size.second,
                                                                RlePixelFormat::Rgb565, nullptr));
        EXPECT_EQ(pixel, kGarbage);
    }
    // No data at all: a cleared bitmap.
    std::vector<uint32_t> dst(4, kGarbage);
    // With a valid size the failure is of another kind: the answer is false as well, but the
    // target is cleared instead of left alone.
    EXPECT_FALSE(decoder().rle_decompress(nullptr, 0, dst.data(), 2, 2, RlePixelFormat::Bgr24, nullptr));
    EXPECT_EQ(dst, std::vector<uint32_t>(4, 0u));
}

// A screen picture at one depth: the values a stream carries (stream order)
// and the pixels a decoder must produce (top-down).
struct DepthPicture {
    // The two lists run in opposite row order: held is bottom row first for the encoder, expected
    // is top row first like the decoder's buffer.
    std::vector<uint32_t> held;
    std::vector<uint32_t> expected;
};

// Reduces a picture to one depth and derives the expected pixels from the reduced values, so the
// loss of colour bits is on both sides of the comparison. For 0xFF804020 at 16bpp, held is 0x8204
// and the expected pixel 0xFF844121.
DepthPicture atDepth(const std::vector<uint32_t>& argb, int width, int height, const Format& f,
                     const std::vector<uint32_t>& palette) {
    DepthPicture p;
    p.held.resize(argb.size());
    p.expected.resize(argb.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t v = argb[size_t(y) * width + x];
            const uint32_t r = v >> 16 & 0xFF, g = v >> 8 & 0xFF, b = v & 0xFF;
            uint32_t held = 0;
            switch (f.format) {
            // Packs the top 3, 3 and 2 bits of red, green and blue into an index: 0xFF804020 gives
            // 0x88. The test palette is not laid out that way, so the decoded picture looks
            // nothing like the source. What counts is that the index survives.
            case RlePixelFormat::Palette8: held = (r >> 5) << 5 | (g >> 5) << 2 | b >> 6; break;
            case RlePixelFormat::Rgb555: held = (r >> 3) << 10 | (g >> 3) << 5 | b >> 3; break;
            case RlePixelFormat::Rgb565: held = (r >> 3) << 11 | (g >> 2) << 5 | b >> 3; break;
            case RlePixelFormat::Bgr24: held = 0xFF000000u | b << 16 | g << 8 | r; break;
            }
            // Row y is stored at height - 1 - y for the stream. The expected pixel on the next
            // line keeps its own row.
            p.held[size_t(height - 1 - y) * width + x] = held;
            p.expected[size_t(y) * width + x] = finalPixel(f, held, palette);
        }
    return p;
}

TEST(InterleavedRle, ScreenPicturesRoundTripThroughTheTestEncoder) {
    using screen_content::Kind;
    const std::vector<uint32_t> palette = testPalette();
    const rle_test::Options optionSets[] = {
        {},
        {true, true, true, true, false},   // MEGA_MEGA forms
        {false, false, false, false, false}, // runs and images only
        {false, true, true, true, true},   // with bytes that name no order
    };
    // With four formats, four kinds, these five sizes and four option sets the loops make 320
    // round trips. A row of 300 pixels is longer than the 255 + 32 = 287 that a background run
    // with a one-byte length can hold.
    const std::pair<int, int> sizes[] = {{64, 64}, {61, 37}, {1, 1}, {300, 2}, {7, 130}};
    for (const Format& f : kFormats)
        for (Kind kind : {Kind::Text, Kind::Photo, Kind::FlatUi, Kind::ColourBars})
            for (const auto& size : sizes)
                for (size_t o = 0; o < std::size(optionSets); ++o) {
                    SCOPED_TRACE(std::string(f.name) + " kind " + std::to_string(int(kind)) + " " +
                                 std::to_string(size.first) + "x" + std::to_string(size.second) + " options " +
                                 std::to_string(o));
                    const auto argb = screen_content::make(kind, size.first, size.second, size.first);
                    const DepthPicture p = atDepth(argb, size.first, size.second, f, palette);
                    // The encoder is told the pixel size but not the format, so it works on held
                    // values and leaves their meaning to the decoder.
                    const std::vector<uint8_t> stream =
                        rle_test::encode(p.held, size.first, size.second, f.bytes, optionSets[o]);
                    std::vector<uint32_t> dst(argb.size(), kGarbage);
                    EXPECT_TRUE(decoder().rle_decompress(
                        stream.data(), stream.size(), dst.data(), size.first, size.second, f.format, palette.data()));
                    // Compares through a short text that reads "equal" on a match, so a failure
                    // names a place rather than printing two pictures. ASSERT ends the test there.
                    ASSERT_EQ(codec_test::firstDifference(dst, p.expected), "equal");
                }
}

} // namespace
