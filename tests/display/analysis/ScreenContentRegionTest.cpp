// Screen content through classifyRegion with every classifier version: the
// 64 x 64 PNG pictures of fixtures/ (make_fixtures.py), each a whole tile,
// so the tile is classified by its quadrants. Each row gives the class and
// how many quadrants were classified. Worked from the rules, quadrant by
// quadrant (top-left first):
//
// xterm_text (black glyphs on white): the top-left quadrant holds the
//   prompt line. V1: white 92 %, changes 8 % (above 5, not above 55), sum
//   range 765 > 99: text. V2: the white bin holds 0.92 of the pixels
//   (> 0.4, > 0.8) with 81 others and a spread of 765: text. V3, V4: two
//   sums 0 and 765 hold everything, white above 80 % makes the stop count
//   3, each glyph stroke's right side is a rise of 765: text. V5 the same
//   on grey 0 and 255: text. Text in the first quadrant: 1 classified.
// flat_root: one colour: no changes (V1), spread 0 (V2-V4), grey range 0
//   (V5): blank in all four quadrants.
// photo (smooth slopes plus noise): V1: 99 % changes, no white, range at
//   least 176 >= 25: image. V2: the largest bin holds 2 % (<= 0.4): image.
//   V3, V4: spread at most 188 <= 199: image. V5: image (the kernels'
//   table). All four quadrants image.
// xterm_dark_ls (a dark terminal's directory listing: xterm blue 0, 0, 238
//   on black): V1: no white, changes 21 %, range 238 > 99: text. V2: black
//   holds 0.83 (> 0.8) and the spread is 238 > 149: text. V3, V4: spread
//   238 > 199, two sums hold everything, stop count 3, the blue strokes
//   rise 238 > 200: text. V5: blue is grey 27 (0.114 x 238), a range of
//   27 < 50: image, in every quadrant. Versions 1-4 and version 5 differ.
// title_bar: the bar (192 grey) with black title over the white body. V2
//   takes the top quadrants for image: the grey bin holds 0.51, so the
//   edges are counted, and 37 rises above 150 over 500 other pixels are
//   0.074 <= 0.08. The others see the glyph edges: text.
// gradient_band: a ramp band over white. V1 is fooled by the page: white
//   62 %, changes 36 %, and the range between the ramp's black end and the
//   white page is 765 > 99: text. The others find no sharp rise: image.
// root_pointer: five pointer pixels on the root: near-uniform, blank.
// gradient: image everywhere.

#include <gtest/gtest.h>

#include <memory>

#include <QImage>
#include <QString>

#include "display/analysis/ClassificationFakes.h"

namespace {

QImage fixture(const char* name)
{
    QImage image(QStringLiteral(PORTAVO_ANALYSIS_FIXTURES "/") + QLatin1String(name));
    return image.convertToFormat(QImage::Format_RGB32);
}

} // namespace

TEST(ScreenContentRegions, EachVersionClassifiesTheTilesAsWorkedByHand)
{
    struct Expected {
        RegionClassification classification;
        int quadrants;
    };
    struct Case {
        const char* file;
        Expected byVersion[5];  // versions 1 to 5
    } cases[] = {
        {"xterm_text.png", {{RegionText, 1}, {RegionText, 1}, {RegionText, 1}, {RegionText, 1}, {RegionText, 1}}},
        {"flat_root.png",
         {{RegionBlank, 4}, {RegionBlank, 4}, {RegionBlank, 4}, {RegionBlank, 4}, {RegionBlank, 4}}},
        {"photo.png", {{RegionImage, 4}, {RegionImage, 4}, {RegionImage, 4}, {RegionImage, 4}, {RegionImage, 4}}},
        {"xterm_dark_ls.png",
         {{RegionText, 1}, {RegionText, 1}, {RegionText, 1}, {RegionText, 1}, {RegionImage, 4}}},
        {"title_bar.png", {{RegionText, 1}, {RegionImage, 4}, {RegionText, 1}, {RegionText, 1}, {RegionText, 1}}},
        {"gradient_band.png",
         {{RegionText, 1}, {RegionImage, 4}, {RegionImage, 4}, {RegionImage, 4}, {RegionImage, 4}}},
        {"root_pointer.png",
         {{RegionBlank, 4}, {RegionBlank, 4}, {RegionBlank, 4}, {RegionBlank, 4}, {RegionBlank, 4}}},
        {"gradient.png",
         {{RegionImage, 4}, {RegionImage, 4}, {RegionImage, 4}, {RegionImage, 4}, {RegionImage, 4}}},
    };
    const auto session = std::make_shared<FakeClassificationSession>();
    CompressionSegmentation segmentation(session, nullptr);
    for (const Case& c : cases) {
        const QImage image = fixture(c.file);
        ASSERT_EQ(QSize(64, 64), image.size()) << c.file;
        for (int version = 1; version <= 5; ++version) {
            session->settings.classifierVersion = version;
            session->settingsReads = 0;
            EXPECT_EQ(c.byVersion[version - 1].classification, segmentation.classifyRegion(image, image.rect(), false))
                << c.file << " V" << version;
            EXPECT_EQ(c.byVersion[version - 1].quadrants, session->settingsReads) << c.file << " V" << version;
        }
    }
}

TEST(ScreenContentRegions, TileOfAScreenAddressedAtItsPlace)
{
    // The dark listing pasted at (70, 35) of a white screen: the tile there
    // is version 5's image, while the first quadrant of the tile 33 pixels
    // to the right ends in the white column beside the listing, a rise of
    // 255 grey levels from black in each of its rows: text.
    QImage screen(200, 120, QImage::Format_RGB32);
    screen.fill(0xFFFFFFFFu);
    const QImage listing = fixture("xterm_dark_ls.png");
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            screen.setPixel(70 + x, 35 + y, listing.pixel(x, y));
    const auto session = std::make_shared<FakeClassificationSession>();
    CompressionSegmentation segmentation(session, nullptr);
    EXPECT_EQ(RegionImage, segmentation.classifyRegion(screen, QRect(70, 35, 64, 64), false));
    EXPECT_EQ(RegionText, segmentation.classifyRegion(screen, QRect(103, 35, 64, 64), false));
}
