// Known pictures through the installed OpenH264: encoded by its own encoder,
// wrapped in AVC420 metablocks and decoded by the context into a session
// image. Every region must equal the bare decoder's picture through the
// conversion formula, pixel for pixel, and the result must stay close to
// the source.
#include "graphics/codec/H264.h"

#include "H264TestStreams.h"
#include "H264TestSurface.h"
#include "display/ScreenContent.h"

#include <gtest/gtest.h>

#include <QImage>

#include <functional>
#include <memory>
#include <vector>

using namespace h264_test;

namespace {

std::vector<uint32_t> flat(int w, int h)
{
    return std::vector<uint32_t>(size_t(w) * h, 0xFF3A6EA5u);
}

std::vector<uint32_t> gradient(int w, int h)
{
    std::vector<uint32_t> p(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t r = uint32_t(x * 255 / (w - 1)), g = uint32_t(y * 255 / (h - 1)), b = uint32_t(255 - (x + y) * 255 / (w + h - 2));
            p[size_t(y) * w + x] = 0xFF000000u | (r << 16) | (g << 8) | b;
        }
    return p;
}

std::vector<uint32_t> screen(screen_content::Kind kind, int w, int h)
{
    return screen_content::make(kind, w, h, w);
}

// The second picture: a window-like block of another colour with a border.
std::vector<uint32_t> withChange(std::vector<uint32_t> p, int w)
{
    for (int y = 16; y < 40; ++y)
        for (int x = 24; x < 56; ++x)
            p[size_t(y) * w + x] = (y == 16 || y == 39 || x == 24 || x == 55) ? 0xFF000000u : 0xFFE0C040u;
    return p;
}

struct Case {
    const char* what;
    std::function<std::vector<uint32_t>(int, int)> make;
    int width, height;
    int imageWidth, imageHeight;
    QPoint origin;
    // dB, about 3 under what the installed encoder reaches at its fixed
    // quantiser: the first picture, then the second with its bordered block,
    // whose one-pixel border shares 2 x 2 chroma blocks with the inside.
    double minPsnr;
    double minPsnrChanged;
};

// Every pixel of the picture that lands in the image: inside one of the
// regions from `now`, elsewhere from `earlier` (or the fill when null).
::testing::AssertionResult regionsMatch(const QImage& image, QPoint origin, const YuvPicture& now,
                                        const YuvPicture* earlier, const std::vector<RDPGFX_RECT16>& regions,
                                        uint32_t fill)
{
    for (int y = 0; y < now.height; ++y)
        for (int x = 0; x < now.width; ++x) {
            const int dx = origin.x() + x, dy = origin.y() + y;
            if (dx >= image.width() || dy >= image.height())
                continue;
            bool inRegion = false;
            for (const RDPGFX_RECT16& r : regions)
                inRegion = inRegion || (x >= r.left && x < r.right && y >= r.top && y < r.bottom);
            const YuvPicture* source = inRegion ? &now : earlier;
            const uint32_t want = source ? yuvToPixel(source->y(x, y), source->u(x, y), source->v(x, y)) : fill;
            if (image.pixel(dx, dy) != want)
                return ::testing::AssertionFailure()
                       << "picture (" << x << ", " << y << ") " << std::hex << image.pixel(dx, dy) << " instead of "
                       << want << (inRegion ? " in a region" : " outside the regions");
        }
    return ::testing::AssertionSuccess();
}

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.what;
}

class RoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(RoundTrip, RegionsEqualTheBareDecoderThroughTheFormula)
{
    const Case& c = GetParam();
    ASSERT_TRUE(is_h264_supported());
    Encoder encoder(c.width, c.height, 12);
    ASSERT_TRUE(encoder.ok());
    BareDecoder bare;
    ASSERT_TRUE(bare.ok());

    const std::vector<uint32_t> first = c.make(c.width, c.height);
    const std::vector<uint32_t> second = withChange(first, c.width);
    const std::vector<uint8_t> au1 = encoder.encode(rgbToI420(first.data(), c.width, c.height, c.width));
    const std::vector<uint8_t> au2 = encoder.encode(rgbToI420(second.data(), c.width, c.height, c.width));
    ASSERT_FALSE(au1.empty());
    ASSERT_FALSE(au2.empty());
    YuvPicture picture1, picture2;
    ASSERT_TRUE(bare.decode(au1, &picture1));
    ASSERT_TRUE(bare.decode(au2, &picture2));
    ASSERT_EQ(picture1.width, c.width);
    ASSERT_EQ(picture1.height, c.height);

    const uint32_t fill = 0xFF102030u;
    auto surface = std::make_shared<H264TestSurface>(c.imageWidth, c.imageHeight, fill);
    H264_CONTEXT context(nullptr, surface);
    ASSERT_NE(context.decoder, nullptr);
    auto run = [&](const std::vector<uint8_t>& au, const std::vector<RDPGFX_RECT16>& regions) {
        const std::vector<uint8_t> bitmap = avc420Bitmap(regions, au);
        wStreamView view(bitmap.data(), uint32_t(bitmap.size()));
        RDPGFX_SURFACE_COMMAND cmd;
        cmd.codecId = 11;
        cmd.right = cmd.width = uint32_t(c.width);
        cmd.bottom = cmd.height = uint32_t(c.height);
        cmd.endOffset = uint32_t(bitmap.size());
        cmd.stream = &view;
        // The bracket the graphics pipeline puts around a codec command.
        const QRect rect(c.origin, QSize(c.width, c.height));
        QImage* image = surface->before_paint_codec(rect);
        const int result = context.decode(cmd, image, c.origin);
        surface->after_paint_codec(rect);
        return result;
    };

    // The whole first picture.
    const std::vector<RDPGFX_RECT16> whole = {{0, 0, uint16_t(c.width), uint16_t(c.height)}};
    ASSERT_EQ(run(au1, whole), 1);
    EXPECT_TRUE(regionsMatch(surface->image, c.origin, picture1, nullptr, whole, fill));
    const int visibleWidth = std::min(c.width, c.imageWidth - c.origin.x());
    const int visibleHeight = std::min(c.height, c.imageHeight - c.origin.y());
    const QImage shown1 = surface->image.copy(QRect(c.origin, QSize(visibleWidth, visibleHeight)));
    const double quality1 = psnr(shown1, first.data(), visibleWidth, visibleHeight, c.width);
    EXPECT_GE(quality1, c.minPsnr);

    // The second picture only where it changed, plus a region starting on
    // an odd row and column; the rest keeps the first picture.
    const std::vector<RDPGFX_RECT16> changed = {{24, 16, 56, 40}, {3, 5, 11, 9}};
    ASSERT_EQ(run(au2, changed), 1);
    EXPECT_TRUE(regionsMatch(surface->image, c.origin, picture2, &picture1, changed, fill));
    const QImage shown2 = surface->image.copy(QRect(c.origin, QSize(visibleWidth, visibleHeight)));
    const double quality2 = psnr(shown2, second.data(), visibleWidth, visibleHeight, c.width);
    EXPECT_GE(quality2, c.minPsnrChanged);
    RecordProperty("psnr_first", std::to_string(quality1));
    RecordProperty("psnr_second", std::to_string(quality2));

    // Outside the surface's place the image keeps its fill.
    for (int y = 0; y < c.imageHeight; ++y)
        for (int x = 0; x < c.imageWidth; ++x)
            if (!QRect(c.origin, QSize(c.width, c.height)).contains(x, y))
                ASSERT_EQ(surface->image.pixel(x, y), fill) << x << ", " << y;
    EXPECT_EQ(surface->opened, surface->closed);
}

using screen_content::Kind;
INSTANTIATE_TEST_SUITE_P(
    KnownPictures, RoundTrip,
    ::testing::Values(
        Case{"flat", flat, 128, 96, 128, 96, {0, 0}, 46.0, 34.0},
        Case{"gradient", gradient, 128, 96, 128, 96, {0, 0}, 41.0, 33.0},
        Case{"text", [](int w, int h) { return screen(Kind::Text, w, h); }, 128, 96, 128, 96, {0, 0}, 55.0, 34.0},
        Case{"flat_ui", [](int w, int h) { return screen(Kind::FlatUi, w, h); }, 128, 96, 128, 96, {0, 0}, 55.0, 34.0},
        Case{"colour_bars", [](int w, int h) { return screen(Kind::ColourBars, w, h); }, 128, 96, 128, 96, {0, 0}, 46.0,
             33.0},
        // Not a multiple of the 16-pixel macroblock, chroma of odd width,
        // drawn at a surface origin and cut by the image. The block is a
        // larger share of the small picture, hence the lower second figure.
        Case{"odd_size_at_origin", [](int w, int h) { return screen(Kind::Text, w, h); }, 66, 46, 70, 48, {7, 3}, 55.0,
             27.0}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.what); });

} // namespace
