// H.264 through the whole channel: pictures encoded by the installed
// OpenH264's own encoder, in AVC420 metablocks of wire-to-surface PDUs
// inside one raw ZGFX segment, decoded onto the session image at the
// surface's origin. Each region must equal the bare decoder's picture
// through the conversion formula, and the result stay close to the source.
#include "GfxTestSupport.h"

#include "H264TestStreams.h"
#include "display/ScreenContent.h"
#include "graphics/codec/H264.h"

#include <gtest/gtest.h>

#include <functional>

using namespace gfx_test;
using namespace h264_test;

namespace {

constexpr uint32_t kH264Fill = 0xFF102030u;

std::vector<uint32_t> flat(int w, int h)
{
    return std::vector<uint32_t>(size_t(w) * h, 0xFF5A8E35u);
}

std::vector<uint32_t> gradient(int w, int h)
{
    std::vector<uint32_t> p(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p[size_t(y) * w + x] = 0xFF000000u | uint32_t(x * 255 / (w - 1)) << 16 | uint32_t(y * 255 / (h - 1)) << 8 |
                                   uint32_t(128);
    return p;
}

// A block of another colour, as a window opening.
std::vector<uint32_t> withBlock(std::vector<uint32_t> p, int w)
{
    for (int y = 8; y < 24; ++y)
        for (int x = 16; x < 48; ++x)
            p[size_t(y) * w + x] = 0xFFE0C040u;
    return p;
}

struct Case {
    const char* what;
    std::function<std::vector<uint32_t>(int, int)> make;
    int width, height;
    QPoint origin;
    double minPsnr;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.what;
}

// The session image: inside each region the decoded picture through the
// formula at the origin, elsewhere what `earlier` says.
::testing::AssertionResult regionsMatch(const QImage& image, QPoint origin, const YuvPicture& picture,
                                        const std::vector<RDPGFX_RECT16>& regions,
                                        const std::function<uint32_t(int, int)>& earlier)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int px = x - origin.x(), py = y - origin.y();
            bool inRegion = false;
            for (const RDPGFX_RECT16& r : regions)
                inRegion = inRegion || (px >= r.left && px < r.right && py >= r.top && py < r.bottom &&
                                        px < picture.width && py < picture.height);
            const uint32_t want = inRegion ? yuvToPixel(picture.y(px, py), picture.u(px, py), picture.v(px, py))
                                           : earlier(x, y);
            if (image.pixel(x, y) != want)
                return ::testing::AssertionFailure() << "(" << x << ", " << y << ") " << std::hex << image.pixel(x, y)
                                                     << " instead of " << want;
        }
    return ::testing::AssertionSuccess();
}

Bytes avcCommand(uint16_t surface, int w, int h, const std::vector<RDPGFX_RECT16>& regions,
                 const std::vector<uint8_t>& au)
{
    return wireToSurface1(surface, RDPGFX_CODECID_H264, {0, 0, w, h}, avc420Bitmap(regions, au));
}

class ThroughTheChannel : public ::testing::TestWithParam<Case> {};

TEST_P(ThroughTheChannel, RegionsEqualTheBareDecoderAtTheSurfacesOrigin)
{
    const Case& c = GetParam();
    ASSERT_TRUE(is_h264_supported());
    Encoder encoder(c.width, c.height, 12);
    ASSERT_TRUE(encoder.ok());
    BareDecoder bare;
    ASSERT_TRUE(bare.ok());
    const std::vector<uint32_t> first = c.make(c.width, c.height);
    const std::vector<uint32_t> second = withBlock(first, c.width);
    const std::vector<uint8_t> au1 = encoder.encode(rgbToI420(first.data(), c.width, c.height, c.width));
    const std::vector<uint8_t> au2 = encoder.encode(rgbToI420(second.data(), c.width, c.height, c.width));
    const std::vector<uint8_t> au3 = encoder.encode(rgbToI420(first.data(), c.width, c.height, c.width));
    YuvPicture picture1, picture2, picture3;
    ASSERT_TRUE(bare.decode(au1, &picture1));
    ASSERT_TRUE(bare.decode(au2, &picture2));
    ASSERT_TRUE(bare.decode(au3, &picture3));

    const int imageWidth = c.origin.x() + c.width + 6, imageHeight = c.origin.y() + c.height + 4;
    Pipeline p(imageWidth, imageHeight, Flags{true, true, true}, kH264Fill);
    ASSERT_EQ(get32(p.channel.written.at(0), 30), 0x13u) << "AVC420 offered";
    const uint16_t w = uint16_t(c.width), h = uint16_t(c.height);

    // The whole first picture.
    const std::vector<RDPGFX_RECT16> whole = {{0, 0, w, h}};
    ASSERT_EQ(p.send(createSurface(1, w, h) + mapSurface(1, uint32_t(c.origin.x()), uint32_t(c.origin.y())) +
                     startFrame(1) + avcCommand(1, w, h, whole, au1) + endFrame(1)),
              1);
    EXPECT_TRUE(regionsMatch(p.gdi->image, c.origin, picture1, whole, [](int, int) { return kH264Fill; }));
    const QImage shown = p.gdi->image.copy(QRect(c.origin, QSize(c.width, c.height)));
    EXPECT_GE(psnr(shown, first.data(), c.width, c.height, c.width), c.minPsnr);
    EXPECT_EQ(p.gdi->rects("before_paint_codec").back(), QRect(c.origin, QSize(c.width, c.height)));

    // The second picture only in region (16, 8, 48, 24); the rest keeps the
    // first one.
    const QImage before = p.gdi->image.copy();
    const std::vector<RDPGFX_RECT16> block = {{16, 8, 48, 24}};
    ASSERT_EQ(p.send(avcCommand(1, w, h, block, au2) + endFrame(2)), 1);
    EXPECT_TRUE(regionsMatch(p.gdi->image, c.origin, picture2, block,
                             [&](int x, int y) { return before.pixel(x, y); }));

    // No regions: the picture is still decoded (the next ones refer to it),
    // and nothing is written.
    const QImage unchanged = p.gdi->image.copy();
    ASSERT_EQ(p.send(avcCommand(1, w, h, {}, au3) + endFrame(3)), 1);
    EXPECT_EQ(p.gdi->image, unchanged);
    EXPECT_EQ(get32(p.channel.written.back(), 16), 3u) << "every frame acknowledged";
    EXPECT_EQ(p.gdi->openCodecPaints, 0);
}

INSTANTIATE_TEST_SUITE_P(
    KnownPictures, ThroughTheChannel,
    ::testing::Values(Case{"flat", flat, 64, 48, {0, 0}, 45.0}, Case{"gradient", gradient, 64, 48, {5, 3}, 40.0},
                      Case{"screen_text",
                           [](int w, int h) { return screen_content::make(screen_content::Kind::Text, w, h, w); }, 96,
                           64, {100, 50}, 40.0},
                      // Not a multiple of the 16-pixel macroblock; measured 35.9 dB.
                      Case{"odd_size",
                           [](int w, int h) { return screen_content::make(screen_content::Kind::FlatUi, w, h, w); },
                           66, 46, {7, 3}, 33.0}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.what); });

// Every pixel a command's regions paint is announced to the drawing surface,
// also where a region lies outside the command's destination rectangle or
// past the image; the announcement is cut to the image as the paint is.
struct AnnounceCase {
    const char* what;
    Rect destination;
    std::vector<RDPGFX_RECT16> regions;
    QRect announced; // in the image, origin (5, 3), image 62 x 44
};

void PrintTo(const AnnounceCase& c, std::ostream* os)
{
    *os << c.what;
}

class Announced : public ::testing::TestWithParam<AnnounceCase> {};

TEST_P(Announced, WhatTheRegionsPaintIsAnnouncedClippedAsPainted)
{
    const AnnounceCase& c = GetParam();
    ASSERT_TRUE(is_h264_supported());
    constexpr int kWidth = 64, kHeight = 48;
    const QPoint origin(5, 3);
    Encoder encoder(kWidth, kHeight, 12);
    ASSERT_TRUE(encoder.ok());
    const std::vector<uint32_t> source = gradient(kWidth, kHeight);
    const std::vector<uint8_t> au = encoder.encode(rgbToI420(source.data(), kWidth, kHeight, kWidth));

    // The image ends inside the picture on the right and at the bottom.
    Pipeline p(62, 44, Flags{true, true, true}, kH264Fill);
    ASSERT_EQ(p.send(createSurface(1, kWidth, kHeight) + mapSurface(1, uint32_t(origin.x()), uint32_t(origin.y())) +
                     startFrame(1) +
                     wireToSurface1(1, RDPGFX_CODECID_H264, c.destination, avc420Bitmap(c.regions, au)) +
                     endFrame(1)),
              1);
    ASSERT_EQ(p.gdi->rects("after_paint_codec").size(), 1u);
    const QRect announced = p.gdi->rects("after_paint_codec").front();
    EXPECT_EQ(announced, c.announced);
    EXPECT_EQ(p.gdi->mismatchedBrackets, 0);
    EXPECT_EQ(p.gdi->openCodecPaints, 0);

    // Nothing painted outside the announcement, and the regions were painted.
    int painted = 0;
    for (int y = 0; y < p.gdi->image.height(); ++y)
        for (int x = 0; x < p.gdi->image.width(); ++x)
            if (p.gdi->image.pixel(x, y) != kH264Fill) {
                ++painted;
                EXPECT_TRUE(announced.contains(x, y)) << "(" << x << ", " << y << ") painted, not announced";
            }
    EXPECT_GT(painted, 0);
}

INSTANTIATE_TEST_SUITE_P(
    RegionsAndDestination, Announced,
    ::testing::Values(
        // Hosts normally keep the regions inside: the destination is announced.
        AnnounceCase{"inside", {0, 0, 64, 48}, {{16, 8, 48, 24}}, QRect(5, 3, 57, 41)},
        AnnounceCase{"beside", {16, 8, 32, 24}, {{0, 0, 8, 4}, {40, 30, 48, 40}}, QRect(5, 3, 48, 40)},
        // Cut by the image (62 x 44) on the right and at the bottom.
        AnnounceCase{"past_the_image", {0, 0, 8, 8}, {{50, 36, 64, 48}}, QRect(5, 3, 57, 41)},
        // An inverted region paints nothing and widens nothing.
        AnnounceCase{"inverted", {0, 0, 8, 8}, {{2, 2, 6, 6}, {40, 30, 20, 10}}, QRect(5, 3, 8, 8)}),
    [](const ::testing::TestParamInfo<AnnounceCase>& info) { return std::string(info.param.what); });

} // namespace
