// Screen content through the three kernel classifiers: 64 x 64 PNG
// pictures of what a remote desktop shows (fixtures/make_fixtures.py makes
// them), each with the class every version must give. Why each class is
// right, from the classifiers' rules:
//
// xterm_text: black 5 x 7 glyphs on white, white about 94 %. Sums 0 and 765
//   (grey 0 and 255): the two colours hold all pixels (> 0.3, > 0.35), white
//   above 80 % makes the stop count 3, and every stroke's right side is a
//   rise of 765 (255) within one pixel: text.
// title_bar: a light grey bar (192, sum 576) with black title text over a
//   white body, white about 72 %: stop counts 16 / 12 / 12; the two lines of
//   glyph rows hold far more black-to-grey rises than that: text.
// flat_root: one colour: spread 0 (grey range 0): blank.
// root_pointer: five white pixels on the root: all but at most nine pixels
//   share one value: near-uniform.
// gradient: grey 4 x per column; 64 sums (grey values) of one column each,
//   so the two largest shares are 2 / 64 (at most 4 / 64 on the 51 coarse
//   grey bins): image before any edge is counted.
// gradient_band: the ramp in 12 rows over a white page (81 %): the shares
//   pass, stop count 3, but a rise of 4 levels a pixel never exceeds 200
//   (50) within 4 pixels, and the ramp rows have no white: image.
// photo: colour slopes of at most 2.4 levels a pixel plus noise of 16
//   levels: no rise within 4 pixels comes near 200 in sums or 50 in grey,
//   and the largest shares are small: image.

#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include "display/analysis/ClassifierKernels.h"
#include "display/analysis/Lz4Size.h"

namespace {

QImage fixture(const char* name)
{
    const QString path = QStringLiteral(PORTAVO_ANALYSIS_FIXTURES "/") + QLatin1String(name);
    QImage image(path);
    return image.convertToFormat(QImage::Format_RGB32);
}

} // namespace

TEST(ScreenContent, EachVersionClassifiesTheFixturesAsWorkedByHand)
{
    struct Case {
        const char* file;
        InternalRegionClassification v3, v4, v5;
    } cases[] = {
        {"xterm_text.png", InternalText, InternalText, InternalText},
        {"title_bar.png", InternalText, InternalText, InternalText},
        {"flat_root.png", InternalBlank, InternalBlank, InternalBlank},
        {"root_pointer.png", InternalNearUniform, InternalNearUniform, InternalNearUniform},
        {"gradient.png", InternalImage, InternalImage, InternalImage},
        {"gradient_band.png", InternalImage, InternalImage, InternalImage},
        {"photo.png", InternalImage, InternalImage, InternalImage},
    };
    for (const Case& c : cases) {
        const QImage image = fixture(c.file);
        ASSERT_EQ(QSize(64, 64), image.size()) << c.file;
        const unsigned int* start = imageStart(image, image.rect());
        const int step = image.bytesPerLine();
        EXPECT_EQ(c.v3, ClassifyV3(start, step, 64, 64)) << c.file;
        EXPECT_EQ(c.v4, ClassifyV4(start, step, 64, 64)) << c.file;
        EXPECT_EQ(c.v5, ClassifyV5(start, step, 64, 64)) << c.file;
    }
}

TEST(ScreenContent, TextQuadrantInsideALargerImage)
{
    // The same rules on a 32 x 32 piece addressed inside the image: the
    // prompt line of the terminal is text, the white below it blank.
    const QImage image = fixture("xterm_text.png");
    const int step = image.bytesPerLine();
    EXPECT_EQ(InternalText, ClassifyV5(imageStart(image, QRect(0, 0, 32, 32)), step, 32, 32));
    EXPECT_EQ(InternalText, ClassifyV3(imageStart(image, QRect(32, 0, 32, 32)), step, 32, 32));
    EXPECT_EQ(InternalBlank, ClassifyV4(imageStart(image, QRect(32, 40, 32, 24)), step, 32, 24));
}
