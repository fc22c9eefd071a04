// RDP 6.0 planar bitmaps: the published plane samples, control bytes and
// delta coding, whole streams with and without alpha, raw and run-length
// planes, AYCoCg with colour loss and chroma subsampling, and bounds.

#include "graphics/codec/Planar.h"

#include "CodecTestSupport.h"
#include "PlanarEncoder.h"
#include "display/ScreenContent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using codec_test::kGarbage;

struct Decoded {
    bool ok;
    std::vector<uint32_t> pixels;
};

Decoded decode(BITMAP_PLANAR_CONTEXT& planar, const std::vector<uint8_t>& data, int width, int height) {
    Decoded d{false, std::vector<uint32_t>(size_t(width) * height, kGarbage)};
    d.ok = planar.planar_decompress(data.data(), data.size(), d.pixels.data(), width, height);
    return d;
}

std::vector<uint8_t> decodePlane(const std::vector<uint8_t>& segments, uint32_t width, uint32_t height,
                                 int64_t* used) {
    std::vector<uint8_t> plane(size_t(width) * height, 0xEE);
    *used = decode_planar_rle_plane(segments.data(), segments.size(), width, height, plane.data());
    return plane;
}

TEST(PlanarPlane, PublishedSegmentsDecodeToTheirPlanes) {
    // MS-RDPEGDI 3.1.9.2.3: a 6 x 3 plane with raw values, a run and two
    // delta-coded scanlines.
    int64_t used = 0;
    const std::vector<uint8_t> segments = codec_test::vector("rle-plane-6x3.hex");
    EXPECT_EQ(decodePlane(segments, 6, 3, &used), codec_test::vector("rle-plane-6x3.expected.hex"));
    EXPECT_EQ(used, 19);
    // MS-RDPEGDI 3.1.9.2.2: runs of 47 and 37 without raw values repeat the
    // scanline's last raw value.
    EXPECT_EQ(decodePlane(codec_test::vector("rle-long-run.hex"), 100, 1, &used),
              codec_test::vector("rle-long-run.expected.hex"));
    EXPECT_EQ(used, 4);
}

TEST(PlanarPlane, ControlBytesAndDeltas) {
    struct Case {
        const char* name;
        uint32_t width, height;
        std::vector<uint8_t> segments;
        std::vector<uint8_t> plane;
    } cases[] = {
        {"0x31 is a run of 19 without raw values", 19, 1, {0x31}, std::vector<uint8_t>(19, 0)},
        {"0x32 is a run of 35 without raw values", 35, 1, {0x32}, std::vector<uint8_t>(35, 0)},
        {"0x23 is two raw values, then a run of 3 of the second", 5, 1, {0x23, 7, 9}, {7, 9, 9, 9, 9}},
        {"the run value starts at 0 on the first scanline", 3, 1, {0x03}, {0, 0, 0}},
        {"and at delta 0 on the next one", 4, 2, {0x13, 5, 0x04}, {5, 5, 5, 5, 5, 5, 5, 5}},
        {"delta 1 over a pixel below of 0 gives 255", 1, 2, {0x10, 0, 0x10, 1}, {0, 255}},
        {"deltas 2 and 3 are +1 and -2", 2, 2, {0x20, 10, 10, 0x20, 2, 3}, {10, 10, 11, 8}},
        {"a delta run adds its value to each pixel below", 4, 2, {0x40, 1, 2, 3, 4, 0x13, 4}, {1, 2, 3, 4, 3, 4, 5, 6}},
        {"height 0 uses nothing", 4, 0, {0x04}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t used = -1;
        EXPECT_EQ(decodePlane(c.segments, c.width, c.height, &used), c.plane);
        EXPECT_EQ(used, c.height ? int64_t(c.segments.size()) : 0);
    }
}

// Random segments over scanlines wide enough for the decoder's sixteen
// bytes at a time, with their ends (of the scanline and of the input)
// where it has to go byte by byte: every value as the format defines it.
TEST(PlanarPlane, RandomSegmentsOnWideScanlinesDecodeByTheirDefinition) {
    std::mt19937 random(58);
    const auto delta = [](uint8_t d) { return uint8_t(d & 1 ? ~(d >> 1) : d >> 1); };
    for (const uint32_t width : {16u, 17u, 31u, 64u, 300u}) {
        for (int round = 0; round < 30; ++round) {
            SCOPED_TRACE("width " + std::to_string(width) + " round " + std::to_string(round));
            const uint32_t height = 4;
            std::vector<uint8_t> segments, expected(size_t(width) * height);
            for (uint32_t row = 0; row < height; ++row) {
                uint8_t* out = expected.data() + size_t(row) * width;
                const uint8_t* below = row ? out - width : nullptr;
                uint8_t runValue = 0;
                uint32_t x = 0;
                while (x < width) {
                    const uint32_t left = width - x;
                    uint32_t raw = std::min<uint32_t>(random() % 16, left);
                    uint32_t run = std::min<uint32_t>(random() % 16, left - raw);
                    if (run == 1 || run == 2)
                        run = 0;
                    // Now and then a long run (16 to 47) without raw values.
                    if (left >= 16 && random() % 6 == 0) {
                        raw = 0;
                        run = 16 + random() % std::min<uint32_t>(32, left - 15);
                    }
                    if (raw == 0 && run == 0)
                        raw = 1;
                    if (run >= 16) {
                        segments.push_back(uint8_t((run % 16) << 4 | run / 16));
                    } else {
                        segments.push_back(uint8_t(raw << 4 | run));
                    }
                    for (uint32_t i = 0; i < raw; ++i, ++x) {
                        const uint8_t b = uint8_t(random());
                        segments.push_back(b);
                        runValue = below ? delta(b) : b;
                        out[x] = below ? uint8_t(below[x] + runValue) : runValue;
                    }
                    for (uint32_t i = 0; i < run; ++i, ++x)
                        out[x] = below ? uint8_t(below[x] + runValue) : runValue;
                }
            }
            int64_t used = 0;
            EXPECT_EQ(decodePlane(segments, width, height, &used), expected);
            EXPECT_EQ(used, int64_t(segments.size()));
        }
    }
}

TEST(PlanarPlane, SegmentsOutsideTheScanlineOrTheInputAreRefused) {
    const std::vector<std::vector<uint8_t>> bad = {
        {0x05},             // a run of 5 in a scanline of 4
        {0x50, 1, 2, 3, 4, 5}, // five raw values in a scanline of 4
        {0x33},             // three raw values of which two are missing
        {0x02},             // a run of 32
        {},                 // no control byte at all
        {0x04},             // the second scanline is missing
    };
    for (const auto& segments : bad) {
        SCOPED_TRACE(testing::PrintToString(segments));
        int64_t used = 0;
        decodePlane(segments, 4, 2, &used);
        EXPECT_EQ(used, -1);
    }
}

TEST(PlanarBitmap, WholeStreamsAndTheirLengths) {
    BITMAP_PLANAR_CONTEXT planar;
    const std::vector<uint32_t> black32(32, 0xFF000000u);
    // RLE, no alpha plane, each colour plane one run of 32.
    Decoded d = decode(planar, {0x30, 0x02, 0x02, 0x02}, 32, 1);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.pixels, black32);
    // The same with an alpha plane of 0 in front: every pixel stays opaque.
    d = decode(planar, {0x10, 0x02, 0x02, 0x02, 0x02}, 32, 1);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.pixels, black32);
    // Raw planes, red, green, blue, bottom row first, then a pad byte.
    d = decode(planar, {0x20, 1, 2, 3, 4, 5, 6, 0}, 1, 2);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.pixels, (std::vector<uint32_t>{0xFF020406u, 0xFF010305u}));
    // Raw with an alpha plane that the decoder passes over.
    d = decode(planar, {0x00, 9, 9, 1, 2, 3, 4, 5, 6, 0}, 1, 2);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.pixels, (std::vector<uint32_t>{0xFF020406u, 0xFF010305u}));
    // Bytes left over after complete planes: the picture, but false.
    d = decode(planar, {0x30, 0x02, 0x02, 0x02, 0x00}, 32, 1);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.pixels, black32);
    d = decode(planar, {0x20, 1, 2, 3, 4, 5, 6, 0, 0}, 1, 2);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.pixels, (std::vector<uint32_t>{0xFF020406u, 0xFF010305u}));
}

TEST(PlanarBitmap, UndecodablePlanesClearTheBitmap) {
    BITMAP_PLANAR_CONTEXT planar;
    const std::vector<std::vector<uint8_t>> bad = {
        {},                             // no format header
        {0x30, 0x02, 0x02},             // the blue plane is missing
        {0x10, 0x02, 0x02, 0x02},       // with alpha, one plane short
        {0x30, 0x03, 0x02, 0x02},       // a plane ends short of its scanline
        {0x20, 1, 2, 3, 4, 5},          // raw planes one byte short
        {0x00, 9, 9, 1, 2, 3, 4, 5},    // raw with alpha, one byte short
        {0x3B, 0x04, 0x04, 0x04, 0x02}, // subsampled: the chroma planes are 1 x 1, not 2 x 1
    };
    for (const auto& data : bad) {
        SCOPED_TRACE(testing::PrintToString(data));
        const bool twoRows = data.size() > 1 && !(data[0] & PLANAR_FORMAT_HEADER_RLE);
        const Decoded d = decode(planar, data, twoRows ? 1 : 32, twoRows ? 2 : 1);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.pixels, std::vector<uint32_t>(d.pixels.size(), 0u));
    }
    // Sizes outside the limit are not touched.
    uint32_t pixel = kGarbage;
    const uint8_t data[] = {0x30, 0x01, 0x01, 0x01};
    EXPECT_FALSE(planar.planar_decompress(data, sizeof data, &pixel, 0, 1));
    EXPECT_FALSE(planar.planar_decompress(data, sizeof data, &pixel, 8193, 1));
    EXPECT_EQ(pixel, kGarbage);
}

// What a decoder must make of AYCoCg planes (MS-RDPEGDI 3.1.9.1): the
// chroma of a subsampled plane covers 2 x 2 pixels of the stream's
// scanlines, the first of which is the bottom row.
std::vector<uint32_t> expectedFromPlanes(const planar_test::Planes& p, uint32_t width, uint32_t height, int colorLoss,
                                         bool subsample) {
    auto clamp = [](int v) { return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v); };
    std::vector<uint32_t> out(size_t(width) * height);
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t x = 0; x < width; ++x) {
            const int y = p.plane[1][size_t(r) * width + x];
            const size_t c = subsample ? size_t(r / 2) * p.width[2] + x / 2 : size_t(r) * width + x;
            const int co = int8_t(uint8_t(p.plane[2][c] << (colorLoss - 1)));
            const int cg = int8_t(uint8_t(p.plane[3][c] << (colorLoss - 1)));
            out[size_t(height - 1 - r) * width + x] =
                0xFF000000u | clamp(y + co - cg) << 16 | clamp(y + cg) << 8 | clamp(y - co - cg);
        }
    return out;
}

TEST(PlanarBitmap, ColourLossAndSubsamplingDecodeAsAYCoCg) {
    using screen_content::Kind;
    BITMAP_PLANAR_CONTEXT planar;
    const std::pair<uint32_t, uint32_t> sizes[] = {{64, 64}, {33, 17}, {1, 1}, {2, 3}};
    for (Kind kind : {Kind::Photo, Kind::ColourBars, Kind::Text})
        for (const auto& size : sizes)
            for (int colorLoss : {1, 2, 3, 7})
                for (bool subsample : {false, true})
                    for (bool rle : {true, false}) {
                        SCOPED_TRACE("kind " + std::to_string(int(kind)) + " " + std::to_string(size.first) + "x" +
                                     std::to_string(size.second) + " cll " + std::to_string(colorLoss) +
                                     (subsample ? " subsampled" : "") + (rle ? " rle" : " raw"));
                        const auto argb = screen_content::make(kind, int(size.first), int(size.second), int(size.first));
                        planar_test::Planes planes;
                        const planar_test::Options options{rle, true, colorLoss, subsample};
                        const auto stream = planar_test::encode(argb.data(), size.first, size.second, options, &planes);
                        const Decoded d = decode(planar, stream, int(size.first), int(size.second));
                        EXPECT_TRUE(d.ok);
                        ASSERT_EQ(codec_test::firstDifference(
                                      d.pixels, expectedFromPlanes(planes, size.first, size.second, colorLoss, subsample)),
                                  "equal");
                        // Close to the source at low colour loss: planes read
                        // as RGB would not be (sharp colour edges lose more
                        // to subsampling, so only the smooth picture counts).
                        if (kind == Kind::Photo && colorLoss <= 2 && size.first >= 32)
                            EXPECT_GT(codec_test::psnr(d.pixels, argb), subsample ? 26.0 : 38.0);
                    }
}

TEST(PlanarBitmap, ScreenPicturesRoundTripAsRgb) {
    using screen_content::Kind;
    BITMAP_PLANAR_CONTEXT planar;
    for (Kind kind : {Kind::Text, Kind::Photo, Kind::FlatUi, Kind::ColourBars})
        for (const auto& size : {std::pair<int, int>{64, 64}, {61, 37}, {1, 1}, {300, 2}})
            for (bool rle : {true, false})
                for (bool alpha : {true, false}) {
                    SCOPED_TRACE("kind " + std::to_string(int(kind)) + " " + std::to_string(size.first) + "x" +
                                 std::to_string(size.second) + (rle ? " rle" : " raw") + (alpha ? " alpha" : ""));
                    auto argb = screen_content::make(kind, size.first, size.second, size.first);
                    std::vector<uint32_t> withAlpha = argb;
                    for (size_t i = 0; i < withAlpha.size(); ++i)
                        withAlpha[i] = (withAlpha[i] & 0xFFFFFFu) | uint32_t(i * 37 & 0xFF) << 24;
                    const auto stream = planar_test::encode(withAlpha.data(), uint32_t(size.first),
                                                            uint32_t(size.second), {rle, alpha, 0, false});
                    const Decoded d = decode(planar, stream, size.first, size.second);
                    EXPECT_TRUE(d.ok);
                    ASSERT_EQ(codec_test::firstDifference(d.pixels, argb), "equal");
                }
}

TEST(PlanarEncoderCheck, MatchesThePublishedEncoding) {
    // The test encoder is checked against MS-RDPEGDI 3.1.9.2.1 before it
    // is trusted for the round trips.
    const std::vector<uint8_t> plane = codec_test::vector("rle-plane-6x3.expected.hex");
    EXPECT_EQ(planar_test::deltaCode(plane, 6, 3), codec_test::vector("rle-plane-6x3.deltas.hex"));
    EXPECT_EQ(planar_test::rlePlane(plane, 6, 3), codec_test::vector("rle-plane-6x3.hex"));
    EXPECT_EQ(planar_test::rlePlane(std::vector<uint8_t>(100, 0x41), 100, 1), codec_test::vector("rle-long-run.hex"));
}

} // namespace

TEST(PlanarLimits, TheScratchPlanesOfALargeBitmapAreGivenBack) {
    // A desktop-sized run-length bitmap needs 3 bytes of planes per pixel;
    // after it the context holds no more than the planes of a tile-sized one.
    BITMAP_PLANAR_CONTEXT planar;
    const uint32_t width = 2048, height = 1024;
    const std::vector<uint32_t> argb(size_t(width) * height, 0xFF336699u);
    const Decoded large = decode(planar, planar_test::encode(argb.data(), width, height, {true, false, 0, false}),
                                 int(width), int(height));
    EXPECT_TRUE(large.ok);
    EXPECT_EQ(large.pixels.back(), 0xFF336699u);
    EXPECT_LE(planar.scratchBytes(), BITMAP_PLANAR_CONTEXT::kKeptPlaneBytes);
    const Decoded tile =
        decode(planar, planar_test::encode(argb.data(), 64, 64, {true, false, 0, false}), 64, 64);
    EXPECT_TRUE(tile.ok);
    EXPECT_EQ(planar.scratchBytes(), 3u * 64 * 64);
}
