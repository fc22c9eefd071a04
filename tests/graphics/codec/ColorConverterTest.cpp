// The colour converter and the decompression entry: raw conversion at each
// depth with padded rows, the session depth rules, and the choice of
// decoder by codec id and compression flag.

#include "graphics/codec/BitmapDecompress.h"
#include "graphics/codec/ColorConverter.h"
#include "graphics/codec/NSCodec.h"

#include "CodecTestSupport.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using codec_test::kGarbage;

// The stored word (QImage::pixel would report alpha 0xFF for RGB32).
uint32_t rawPixel(const QImage& image) {
    return *reinterpret_cast<const uint32_t*>(image.constScanLine(0));
}

std::vector<uint32_t> convert(const CLRCONV& clrconv, const std::vector<uint8_t>& data, int width, int height,
                              int bpp, bool* ok) {
    std::vector<uint32_t> dst(size_t(width) * height, kGarbage);
    *ok = clrconv.bitmap_convert(data.data(), data.size(), dst.data(), width, height, bpp);
    return dst;
}

TEST(RawConversion, EachDepth) {
    int32_t depth = 32;
    CLRCONV clrconv(&depth);
    bool ok = false;
    // Before any palette every entry is 0.
    EXPECT_EQ(convert(clrconv, {1, 255, 0, 0}, 2, 1, 8, &ok), (std::vector<uint32_t>{0, 0}));
    clrconv.palette[1] = 0xFF112233u;
    clrconv.palette[255] = 0xFFAABBCCu;
    struct Case {
        int bpp;
        std::vector<uint8_t> data; // one row of two pixels
        std::vector<uint32_t> pixels;
    } cases[] = {
        {8, {1, 255, 0, 0}, {0xFF112233u, 0xFFAABBCCu}},
        {15, {0xFF, 0x7F, 0x21, 0x04}, {0xFFFFFFFFu, 0xFF080808u}},
        {15, {0x00, 0x7C, 0x1F, 0x00}, {0xFFFF0000u, 0xFF0000FFu}},
        {16, {0xFF, 0xFF, 0x41, 0x08}, {0xFFFFFFFFu, 0xFF080808u}},
        {16, {0x00, 0xF8, 0xE0, 0x07}, {0xFFFF0000u, 0xFF00FF00u}},
        {24, {0x01, 0x02, 0x03, 0xFD, 0xFE, 0xFF, 0, 0}, {0xFF030201u, 0xFFFFFEFDu}},
        // The fourth byte of a 32-bit pixel is not alpha: still opaque.
        {32, {0x01, 0x02, 0x03, 0x00, 0xFD, 0xFE, 0xFF, 0x80}, {0xFF030201u, 0xFFFFFEFDu}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bpp);
        EXPECT_EQ(convert(clrconv, c.data, 2, 1, c.bpp, &ok), c.pixels);
        EXPECT_TRUE(ok);
    }
    // A depth no connection uses is not read as any other: every pixel is
    // cleared and the answer is false, raw and compressed alike.
    for (int bpp : {0, 1, 7, 12, 31, 33}) {
        SCOPED_TRACE(bpp);
        const std::vector<uint8_t> data(64, 0x7F);
        EXPECT_EQ(convert(clrconv, data, 2, 1, bpp, &ok), (std::vector<uint32_t>{0, 0}));
        EXPECT_FALSE(ok);
        std::vector<uint32_t> dst(2, 0xDEADBEEFu);
        EXPECT_FALSE(clrconv.bitmap_decompress(data.data(), data.size(), dst.data(), 2, 1, bpp));
        EXPECT_EQ(dst, (std::vector<uint32_t>{0, 0}));
    }
}

TEST(RawConversion, WideRowsMatchThePixelByPixelWidening) {
    // Rows wide enough for the eight-at-a-time path, with a tail, against
    // the widening of single pixels checked above.
    int32_t depth = 32;
    CLRCONV clrconv(&depth);
    const int width = 29, height = 3;
    std::vector<uint8_t> data;
    uint32_t seed = 7;
    for (int i = 0; i < width * height; ++i) {
        seed = seed * 1103515245u + 12345u;
        data.push_back(uint8_t(seed >> 16));
        data.push_back(uint8_t(seed >> 24));
    }
    for (int bpp : {15, 16}) {
        bool ok = false;
        std::vector<uint8_t> padded;
        for (int r = 0; r < height; ++r) {
            padded.insert(padded.end(), data.begin() + r * width * 2, data.begin() + (r + 1) * width * 2);
            padded.insert(padded.end(), {0, 0});
        }
        const std::vector<uint32_t> got = convert(clrconv, padded, width, height, bpp, &ok);
        EXPECT_TRUE(ok);
        for (int r = 0; r < height; ++r)
            for (int x = 0; x < width; ++x) {
                const size_t at = size_t(r * width + x) * 2;
                const uint32_t v = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8;
                const std::vector<uint32_t> one = convert(clrconv, {data[at], data[at + 1], 0, 0}, 1, 1, bpp, &ok);
                EXPECT_EQ(got[size_t(height - 1 - r) * width + x], one[0]) << bpp << " " << std::hex << v;
            }
    }
}

TEST(RawConversion, RowsArePaddedToFourBytesAndBottomUp) {
    // MS-RDPBCGR 2.2.9.1.1.3.1.2.2: each row of uncompressed data holds a
    // multiple of four bytes; the padding never reaches the picture, and
    // the last row may come without it.
    int32_t depth = 32;
    CLRCONV clrconv(&depth);
    bool ok = false;
    // 3 x 2 at 8 bpp: rows of 3 bytes + 1 pad.
    for (uint32_t i = 0; i < 256; ++i)
        clrconv.palette[i] = 0xFF000000u | i;
    EXPECT_EQ(convert(clrconv, {1, 2, 3, 0xEE, 4, 5, 6, 0xEE}, 3, 2, 8, &ok),
              (std::vector<uint32_t>{0xFF000004u, 0xFF000005u, 0xFF000006u, 0xFF000001u, 0xFF000002u, 0xFF000003u}));
    EXPECT_TRUE(ok);
    // 1 x 3 at 16 bpp: rows of 2 bytes + 2 pad, the last without.
    EXPECT_EQ(convert(clrconv, {0x1F, 0, 0xEE, 0xEE, 0xE0, 0x07, 0xEE, 0xEE, 0x00, 0xF8}, 1, 3, 16, &ok),
              (std::vector<uint32_t>{0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu}));
    EXPECT_TRUE(ok);
    // 5 x 2 at 24 bpp: 15 bytes + 1 pad.
    std::vector<uint8_t> data;
    for (int row = 0; row < 2; ++row) {
        for (int x = 0; x < 5; ++x)
            data.insert(data.end(), {uint8_t(x), uint8_t(row), 0x80});
        data.push_back(0xEE);
    }
    const std::vector<uint32_t> got = convert(clrconv, data, 5, 2, 24, &ok);
    EXPECT_TRUE(ok);
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(got[size_t(x)], 0xFF800100u | uint32_t(x)); // top row: the data's second
        EXPECT_EQ(got[size_t(5 + x)], 0xFF800000u | uint32_t(x));
    }
}

TEST(RawConversion, ShortDataConvertsWholeRowsAndClearsTheRest) {
    int32_t depth = 32;
    CLRCONV clrconv(&depth);
    bool ok = true;
    // 2 x 3 at 24 bpp needs 8 + 8 + 6 bytes; 8 + 5 give one row.
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11};
    EXPECT_EQ(convert(clrconv, data, 2, 3, 24, &ok),
              (std::vector<uint32_t>{0, 0, 0, 0, 0xFF030201u, 0xFF060504u}));
    EXPECT_FALSE(ok);
    EXPECT_EQ(convert(clrconv, {}, 2, 1, 32, &ok), (std::vector<uint32_t>{0, 0}));
    EXPECT_FALSE(ok);
    uint32_t pixel = kGarbage;
    EXPECT_FALSE(clrconv.bitmap_convert(data.data(), data.size(), &pixel, 8193, 1, 24));
    EXPECT_EQ(pixel, kGarbage);
}

TEST(SessionDepth, FixColorDepth) {
    struct Case {
        unsigned bpp;
        int32_t session;
        int result;
    } cases[] = {
        {0, 32, 32}, {0, 16, 16}, {0, 8, 8}, {16, 15, 15}, {16, 16, 16},
        {16, 32, 16}, {15, 16, 15}, {24, 15, 24}, {32, 15, 32}, {8, 15, 8},
    };
    for (const Case& c : cases) {
        int32_t depth = c.session;
        EXPECT_EQ(CLRCONV(&depth).fix_color_depth(c.bpp), c.result) << c.bpp << " in " << c.session;
    }
    // The depth is read at each use.
    int32_t depth = 24;
    CLRCONV clrconv(&depth);
    EXPECT_EQ(clrconv.fix_color_depth(0), 24);
    depth = 16;
    EXPECT_EQ(clrconv.fix_color_depth(0), 16);
    EXPECT_EQ(CLRCONV(nullptr).fix_color_depth(0), 32);
}

// A 1 x 1 bitmap through the entry, as a bitmap update or cache order would
// pass it.
struct EntryCase {
    const char* name;
    int32_t session;
    int bpp;
    bool compressed;
    RDP_CODEC_ID codec;
    std::vector<uint8_t> data;
    BitmapDecodeResult result;
    uint32_t pixel;
};

TEST(BitmapDecompressEntry, DepthAndCodecMatrix) {
    // The pixel 0x7C00 reads as pure red in 5-5-5 and as 0xFF7B8200 in 5-6-5.
    const uint32_t red555 = 0xFFFF0000u, as565 = 0xFF7B8200u;
    const EntryCase cases[] = {
        {"compressed 16 bpp in a 15-bit session decodes as 5-5-5", 15, 16, true, RDP_CODEC_ID_NONE,
         {0x61, 0x00, 0x7C}, BitmapDecodeResult::Decoded, red555},
        {"compressed 16 bpp in a 16-bit session decodes as 5-6-5", 16, 16, true, RDP_CODEC_ID_NONE,
         {0x61, 0x00, 0x7C}, BitmapDecodeResult::Decoded, as565},
        {"compressed 15 bpp is always 5-5-5", 32, 15, true, RDP_CODEC_ID_NONE, {0x61, 0x00, 0x7C},
         BitmapDecodeResult::Decoded, red555},
        {"raw 16 bpp is 5-6-5 even in a 15-bit session", 15, 16, false, RDP_CODEC_ID_NONE, {0x00, 0x7C},
         BitmapDecodeResult::Decoded, as565},
        {"raw 16 bpp after fix_color_depth in a 15-bit session (cache orders 2, 3) is 5-5-5", 15, 15, false,
         RDP_CODEC_ID_NONE, {0x00, 0x7C}, BitmapDecodeResult::Decoded, red555},
        {"compressed 32 bpp goes to the planar decoder", 32, 32, true, RDP_CODEC_ID_NONE,
         {0x30, 0x10, 0xFF, 0x10, 0x80, 0x10, 0x01}, BitmapDecodeResult::Decoded, 0xFFFF8001u},
        {"codec id 4 is decoded like 0", 32, 24, true, RDP_CODEC_ID(4), {0x61, 0x01, 0x02, 0x03},
         BitmapDecodeResult::Decoded, 0xFF030201u},
        {"cache order 3 with codec 0 is converted raw", 32, 24, false, RDP_CODEC_ID_NONE, {0x01, 0x02, 0x03},
         BitmapDecodeResult::Decoded, 0xFF030201u},
        {"JPEG decodes nothing", 32, 24, true, RDP_CODEC_ID_JPEG, {0x61, 1, 2, 3}, BitmapDecodeResult::NotDecoded, 0},
        {"RemoteFX decodes nothing", 32, 32, true, RDP_CODEC_ID_REMOTEFX, {0x61, 1, 2, 3},
         BitmapDecodeResult::NotDecoded, 0},
        {"a failed decode clears what it did not write", 32, 24, true, RDP_CODEC_ID_NONE, {0x61, 0x01},
         BitmapDecodeResult::Failed, 0},
        {"8 bpp before any palette gives palette entry 0, all zero", 8, 8, false, RDP_CODEC_ID_NONE, {0x05},
         BitmapDecodeResult::Decoded, 0},
        {"raw 0 bpp is no depth", 32, 0, false, RDP_CODEC_ID_NONE, {1, 2, 3, 4}, BitmapDecodeResult::Failed, 0},
        {"compressed 7 bpp is no depth", 32, 7, true, RDP_CODEC_ID_NONE, {0x61, 1, 2, 3},
         BitmapDecodeResult::Failed, 0},
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t depth = c.session;
        CLRCONV clrconv(&depth);
        std::shared_ptr<NSC_CONTEXT> nsc;
        BitmapDecoders decoders{&clrconv, &nsc, {}};
        QImage image(1, 1, QImage::Format_RGB32);
        image.fill(kGarbage);
        EXPECT_EQ(Bitmap_Decompress(decoders, &image, c.data.data(), 1, 1, c.bpp, c.data.size(), c.compressed, c.codec),
                  c.result);
        EXPECT_EQ(rawPixel(image), c.pixel);
        EXPECT_FALSE(nsc);
    }
}

TEST(BitmapDecompressEntry, NSCodecContextIsMadeOnceAndDecodesBottomUp) {
    const std::vector<uint8_t> stream = codec_test::vector("nsc-15x10.hex");
    const std::vector<uint8_t> expected = codec_test::vector("nsc-15x10.expected.hex");
    auto surface = std::make_shared<codec_test::SurfaceDouble>(4, 4);
    CLRCONV clrconv(nullptr);
    std::shared_ptr<NSC_CONTEXT> nsc;
    BitmapDecoders decoders{&clrconv, &nsc, surface};
    for (int round = 0; round < 2; ++round) {
        QImage image(15, 10, QImage::Format_RGB32);
        image.fill(kGarbage);
        EXPECT_EQ(Bitmap_Decompress(decoders, &image, stream.data(), 15, 10, 32, stream.size(), false,
                                    RDP_CODEC_ID_NSCODEC),
                  BitmapDecodeResult::Decoded);
        // Bitmap data is bottom-up: the published first row is the bottom one.
        for (int row = 0; row < 10; ++row)
            EXPECT_EQ(0, std::memcmp(image.constScanLine(9 - row), expected.data() + row * 60, 60)) << row;
    }
    ASSERT_TRUE(nsc);
    EXPECT_EQ(surface->nscUsed, std::vector<bool>{true});
    // A broken NSCodec bitmap leaves nothing of what the image held.
    const NSC_CONTEXT* made = nsc.get();
    QImage image(15, 10, QImage::Format_RGB32);
    image.fill(kGarbage);
    EXPECT_EQ(Bitmap_Decompress(decoders, &image, stream.data(), 15, 10, 32, 19, false, RDP_CODEC_ID_NSCODEC),
              BitmapDecodeResult::Failed);
    EXPECT_EQ(codec_test::pixels(image, image.rect()), std::vector<uint32_t>(150, 0u));
    EXPECT_EQ(nsc.get(), made);
}

TEST(BitmapDecompressEntry, WithoutDecoderOrFittingImageNothingIsDecoded) {
    const uint8_t data[] = {0x61, 1, 2, 3};
    CLRCONV clrconv(nullptr);
    // No converter, no NSCodec slot: the image is cleared, nothing painted.
    BitmapDecoders none;
    QImage image(1, 1, QImage::Format_RGB32);
    image.fill(kGarbage);
    EXPECT_EQ(Bitmap_Decompress(none, &image, data, 1, 1, 24, sizeof data, true, RDP_CODEC_ID_NONE),
              BitmapDecodeResult::NotDecoded);
    EXPECT_EQ(rawPixel(image), 0u);
    image.fill(kGarbage);
    EXPECT_EQ(Bitmap_Decompress(none, &image, data, 1, 1, 24, sizeof data, true, RDP_CODEC_ID_NSCODEC),
              BitmapDecodeResult::NotDecoded);
    EXPECT_EQ(rawPixel(image), 0u);
    // An image that is not the bitmap's size or depth is left alone.
    BitmapDecoders decoders{&clrconv, nullptr, {}};
    struct Case {
        QImage image;
        int width, height;
    } cases[] = {
        {QImage(2, 1, QImage::Format_RGB32), 1, 1},
        {QImage(1, 1, QImage::Format_RGB16), 1, 1},
        {QImage(8193, 1, QImage::Format_RGB32), 8193, 1},
        {QImage(), 0, 0},
    };
    for (Case& c : cases) {
        c.image.fill(kGarbage);
        const QImage before = c.image.copy();
        EXPECT_EQ(Bitmap_Decompress(decoders, &c.image, data, c.width, c.height, 24, sizeof data, true,
                                    RDP_CODEC_ID_NONE),
                  BitmapDecodeResult::NotDecoded);
        EXPECT_EQ(c.image, before);
    }
    EXPECT_EQ(Bitmap_Decompress(decoders, nullptr, data, 1, 1, 24, sizeof data, true, RDP_CODEC_ID_NONE),
              BitmapDecodeResult::NotDecoded);
}

TEST(ColorConverterLifetime, NewAndFree) {
    int32_t depth = 16;
    CLRCONV* clrconv = rdpc_clrconv_new(&depth);
    ASSERT_NE(clrconv, nullptr);
    EXPECT_EQ(clrconv->colorDepth(), 16);
    for (uint32_t entry : clrconv->palette)
        ASSERT_EQ(entry, 0u);
    rdpc_clrconv_free(clrconv);
    EXPECT_EQ(clrconv, nullptr);
    rdpc_clrconv_free(clrconv); // null: nothing happens
}

} // namespace
