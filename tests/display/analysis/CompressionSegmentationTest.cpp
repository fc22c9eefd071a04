// Region classification: the 64 x 64 rule, the choice of classifier
// version, the rules of versions 1 and 2, rectangles reaching outside the
// image, a session that is gone, the LZ4 and JPEG sizes against the bare
// library calls, and the overlay.

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include <QImage>
#include <lz4.h>
#include <turbojpeg.h>

#include "display/FerrowJpeg.h"
#include "display/analysis/CapturedMessages.h"
#include "display/analysis/CellPictures.h"
#include "display/analysis/ClassificationFakes.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kBlack = 0xFF000000u;

uint32_t grey(int v)
{
    return 0xFF000000u | uint32_t(v) << 16 | uint32_t(v) << 8 | uint32_t(v);
}

QImage filled(int width, int height, uint32_t colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Vertical strokes of ink, one pixel wide, in columns 4, 12, 20 and 28 of a
// 32 x 32 tile: an eighth of the pixels, eight colour changes a row, four
// rises a row.
QImage strokes(uint32_t background, uint32_t ink)
{
    QImage image = filled(32, 32, background);
    for (int y = 0; y < 32; ++y)
        for (int x = 4; x < 32; x += 8)
            image.setPixel(x, y, ink);
    return image;
}

// 32 x 14: black left half, white right half; one rise a row.
QImage halves()
{
    QImage image = filled(32, 14, kWhite);
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 16; ++x)
            image.setPixel(x, y, kBlack);
    return image;
}

QImage checkerboard(uint32_t a, uint32_t b)
{
    QImage image(32, 32, QImage::Format_RGB32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            image.setPixel(x, y, (x + y) % 2 ? b : a);
    return image;
}

struct Classifier {
    std::shared_ptr<FakeClassificationSession> session = std::make_shared<FakeClassificationSession>();
    RecordingCanvas canvas;
    CompressionSegmentation segmentation{session, &canvas};
};

std::vector<char> packedRows(const QImage& image, const QRect& rect)
{
    std::vector<char> bytes;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const char* row = reinterpret_cast<const char*>(image.constScanLine(y)) + rect.left() * 4;
        bytes.insert(bytes.end(), row, row + size_t(rect.width()) * 4);
    }
    return bytes;
}

int bareLz4(const std::vector<char>& bytes)
{
    std::vector<char> out(size_t(LZ4_compressBound(int(bytes.size()))));
    return LZ4_compress_default(bytes.data(), out.data(), int(bytes.size()), int(out.size()));
}

// The JPEG size of the rectangle straight from TurboJPEG: BGRX pixels, 4:2:2.
long bareJpeg(const QImage& image, const QRect& rect, int quality)
{
    tjhandle handle = tjInitCompress();
    unsigned long size = tjBufSize(rect.width(), rect.height(), TJSAMP_422);
    std::vector<unsigned char> out(size);
    unsigned char* destination = out.data();
    const unsigned char* start = image.constScanLine(rect.top()) + rect.left() * 4;
    const int rc = tjCompress2(handle, start, rect.width(), image.bytesPerLine(), rect.height(), TJPF_BGRX,
                               &destination, &size, TJSAMP_422, quality, TJFLAG_NOREALLOC);
    tjDestroy(handle);
    return rc == 0 ? long(size) : -1;
}

} // namespace

// ---------------------------------------------------------------- 64 x 64

TEST(ClassifyRegion, TileIsItsFirstTextQuadrantElseImageElseBlank)
{
    // Quadrants top-left, top-right, bottom-left, bottom-right; the count is
    // of quadrants classified.
    struct Case {
        const char* quadrants;
        RegionClassification expected;
        int classified;
    } cases[] = {
        {"tbbb", RegionText, 1}, {"tiii", RegionText, 1}, {"btbb", RegionText, 2}, {"bbtb", RegionText, 3},
        {"ibbt", RegionText, 4}, {"bibb", RegionImage, 4}, {"iiii", RegionImage, 4}, {"bbbb", RegionBlank, 4},
    };
    for (const Case& c : cases) {
        // The tile lies at (5, 3) of a larger screen, so every quadrant is
        // addressed away from the image's origin.
        QImage screen = filled(100, 90, kWhite);
        paintCells(screen, QPoint(5, 3), c.quadrants, 2);
        Classifier k;
        EXPECT_EQ(c.expected, k.segmentation.classifyRegion(screen, QRect(5, 3, 64, 64), false)) << c.quadrants;
        EXPECT_EQ(c.classified, k.session->settingsReads) << c.quadrants;
    }
}

TEST(ClassifyRegion, AnyOtherSizeIsOnePiece)
{
    QImage screen = filled(100, 90, kWhite);
    paintCells(screen, QPoint(0, 0), "tbbi", 2);
    const QImage shortScreen = screen.copy(0, 0, 100, 50);
    struct Case {
        const QImage* image;
        QRect rect;
        QRect piece;  // what the kernel sees
    } cases[] = {
        {&screen, QRect(0, 0, 64, 63), QRect(0, 0, 64, 63)},
        {&screen, QRect(0, 0, 63, 64), QRect(0, 0, 63, 64)},
        {&screen, QRect(0, 0, 48, 48), QRect(0, 0, 48, 48)},
        // 64 x 64 asked for, 64 x 50 or 63 x 64 inside the image.
        {&shortScreen, QRect(0, 0, 64, 64), QRect(0, 0, 64, 50)},
        {&screen, QRect(-1, 0, 64, 64), QRect(0, 0, 63, 64)},
    };
    for (const Case& c : cases) {
        Classifier k;
        const RegionClassification whole = k.segmentation.RunClassifier(*c.image, c.piece, &ClassifyV5);
        EXPECT_EQ(whole, k.segmentation.classifyRegion(*c.image, c.rect, false));
        EXPECT_EQ(1, k.session->settingsReads);
    }
}

// ---------------------------------------------------------------- versions

TEST(ClassifyRegion, VersionChoosesTheClassifierAndOthersRunVersionFive)
{
    // Three tiles on which every version answers differently (worked from
    // the rules):
    // - halves: V1 3 % changes: blank; V2 14 rises over 224 other pixels
    //   (0.0625): image; V3 stop count 16 > 14 rises: image; V4, V5 stop
    //   count 12: text.
    // - blue strokes on black (sum 238, grey 27): V1 25 % changes, range
    //   238: text; V2 black holds 0.875: text; V3, V4 rises of 238 > 200:
    //   text; V5 grey range 27 < 50: image.
    // - grey 100 strokes on grey 40 (sum spread 180, grey rise 60): V1
    //   range 180 > 99: text; V2 spread above 149, share 0.875: text; V3,
    //   V4 spread 180 <= 199: image; V5 rises of 60 > 50: text.
    const QImage tiles[] = {halves(), strokes(kBlack, 0xFF0000EEu), strokes(grey(40), grey(100))};
    struct Row {
        int version;
        RegionClassification expected[3];
    };
    const RegionClassification versionFive[3] = {RegionText, RegionImage, RegionText};
    std::vector<Row> rows = {
        {1, {RegionBlank, RegionText, RegionText}},
        {2, {RegionImage, RegionText, RegionText}},
        {3, {RegionImage, RegionText, RegionImage}},
        {4, {RegionText, RegionText, RegionImage}},
    };
    for (int version : {5, 0, 6, 7, -1, 100, INT_MIN, INT_MAX})
        rows.push_back({version, {versionFive[0], versionFive[1], versionFive[2]}});

    Classifier k;
    for (const Row& row : rows) {
        k.session->settings.classifierVersion = row.version;
        for (int t = 0; t < 3; ++t)
            EXPECT_EQ(row.expected[t], k.segmentation.classifyRegion(tiles[t], tiles[t].rect(), false))
                << "version " << row.version << " tile " << t;
    }
}

TEST(ClassifyRegion, VersionOneRules)
{
    // 31 isolated black pixels on white are 62 colour changes (6 % of
    // 1024); 30 of them and one at a row's end are 61 (5 %). A row's first
    // pixel is compared with the first pixel of the row above.
    QImage sixPercent = filled(32, 32, kWhite);
    for (int y = 0; y < 31; ++y)
        sixPercent.setPixel(5, y, kBlack);
    QImage fivePercent = filled(32, 32, kWhite);
    for (int y = 0; y < 30; ++y)
        fivePercent.setPixel(5, y, kBlack);
    fivePercent.setPixel(31, 30, kBlack);
    // A black and white checkerboard: 99 % changes, 50 % white; with 11
    // more white pixels 51 %.
    QImage whiterBoard = checkerboard(kWhite, kBlack);
    for (int i = 0; i < 11; ++i)
        whiterBoard.setPixel(2 * i + 1, 0, kWhite);

    struct Case {
        const char* name;
        QImage tile;
        RegionClassification full, quick;
        int changePercentage, whitePercentage;
    } cases[] = {
        {"one colour", filled(32, 32, grey(90)), RegionBlank, RegionImage, 0, 0},
        {"white page, black strokes", strokes(kWhite, kBlack), RegionText, RegionText, 25, 87},
        {"6 % changes", sixPercent, RegionText, RegionText, 6, 96},
        {"5 % changes", fivePercent, RegionBlank, RegionText, 5, 96},
        {"photo", cellPicture("i", 1), RegionImage, RegionImage, 99, 0},
        // Busy with a sum range below 25.
        {"close greys, busy", checkerboard(grey(100), grey(105)), RegionBlank, RegionImage, 99, 0},
        // 25 % changes with a sum range of 30 (not above 99).
        {"close greys, strokes", strokes(grey(100), grey(110)), RegionBlank, RegionImage, 25, 0},
        {"busy, white 50 %", checkerboard(kWhite, kBlack), RegionImage, RegionImage, 99, 50},
        {"busy, white 51 %", whiterBoard, RegionText, RegionImage, 97, 51},
    };
    Classifier k;
    for (const Case& c : cases) {
        EXPECT_EQ(c.full, k.segmentation.classifyRegionV1(c.tile, c.tile.rect(), false)) << c.name;
        EXPECT_EQ(c.changePercentage, k.segmentation.lastChangePercentage()) << c.name;
        EXPECT_EQ(c.whitePercentage, k.segmentation.lastWhitePercentage()) << c.name;
        EXPECT_EQ(c.quick, k.segmentation.classifyRegionV1(c.tile, c.tile.rect(), true)) << c.name;
    }
}

TEST(ClassifyRegion, VersionTwoRules)
{
    QImage nineStray = filled(32, 32, grey(64));
    QImage tenStray = filled(32, 32, grey(64));
    for (int i = 0; i < 10; ++i) {
        if (i < 9)
            nineStray.setPixel(3 * i + 1, i, kWhite);
        tenStray.setPixel(3 * i + 1, i, kWhite);
    }
    // 30 % of the pixels 40 levels lighter: a sum spread of 120.
    QImage closeGreys = filled(32, 32, grey(100));
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 10; ++x)
            closeGreys.setPixel(x, y, grey(140));
    // Black and white columns two pixels wide: share 0.5, eight rises a row
    // over 512 other pixels (0.5).
    QImage columns = filled(32, 32, kWhite);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            if ((x / 2) % 2 == 0)
                columns.setPixel(x, y, kBlack);

    struct Case {
        const char* name;
        QImage tile;
        RegionClassification expected;
    } cases[] = {
        {"one colour", filled(32, 32, grey(90)), RegionBlank},
        {"photo: largest share at most 0.4", cellPicture("i", 1), RegionImage},
        {"nine others", nineStray, RegionBlank},
        {"ten others, share above 0.8", tenStray, RegionText},
        {"spread at most 149", closeGreys, RegionImage},
        {"share above 0.8, spread 180", strokes(grey(40), grey(100)), RegionText},
        {"edges 0.0625 of the others", halves(), RegionImage},
        {"edges 0.5 of the others", columns, RegionText},
    };
    Classifier k;
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, k.segmentation.classifyRegionV2(c.tile, c.tile.rect(), false)) << c.name;
}

TEST(ClassifyRegion, KernelClassesMapped)
{
    // Near-uniform (five pointer pixels) is blank; the others keep their
    // meaning.
    QImage pointer = filled(32, 32, grey(64));
    for (int i = 0; i < 5; ++i)
        pointer.setPixel(10 + i, 10, kWhite);
    Classifier k;
    for (auto classifier : {&ClassifyV3, &ClassifyV4, &ClassifyV5}) {
        EXPECT_EQ(RegionBlank, k.segmentation.RunClassifier(pointer, pointer.rect(), classifier));
        EXPECT_EQ(RegionBlank, k.segmentation.RunClassifier(filled(8, 8, kWhite), QRect(0, 0, 8, 8), classifier));
        EXPECT_EQ(RegionText, k.segmentation.RunClassifier(cellPicture("t", 1), QRect(0, 0, 32, 32), classifier));
        EXPECT_EQ(RegionImage, k.segmentation.RunClassifier(cellPicture("i", 1), QRect(0, 0, 32, 32), classifier));
    }
}

// ---------------------------------------------------------------- outside the image

TEST(ClassifyRegion, RectanglesAreCutToTheImage)
{
    QImage screen(100, 80, QImage::Format_RGB32);
    screen.fill(kWhite);
    paintCells(screen, QPoint(0, 0), "tiiiibtiiibt", 4);
    FerrowJpeg jpeg({});
    Classifier k;
    k.session->jpeg = &jpeg;

    // Nothing inside: blank without asking the session, no LZ4 estimate, no
    // JPEG, no outline.
    for (const QRect& outside : {QRect(100, 0, 64, 64), QRect(-64, -64, 64, 64), QRect(0, 80, 10, 10),
                                 QRect(-5, 10, 5, 5), QRect(), QRect(10, 10, 0, 5), QRect(10, 10, 5, -3)}) {
        EXPECT_EQ(RegionBlank, k.segmentation.classifyRegion(screen, outside, false));
        EXPECT_EQ(RegionBlank, k.segmentation.classifyRegionV1(screen, outside, false));
        EXPECT_EQ(RegionBlank, k.segmentation.classifyRegionV2(screen, outside, false));
        EXPECT_EQ(RegionBlank, k.segmentation.RunClassifier(screen, outside, &ClassifyV5));
        EXPECT_EQ(-1, k.segmentation.lz4Size(screen, outside));
        EXPECT_EQ(0, k.segmentation.getCompressedSize(90, screen, outside));
        k.segmentation.showCompressionClassifications(screen, outside);
    }
    EXPECT_EQ(0, k.session->settingsReads);
    EXPECT_TRUE(k.canvas.outlines.empty());
    EXPECT_TRUE(k.session->connectionLog.isEmpty());
    EXPECT_EQ(RegionBlank, k.segmentation.classifyRegion(QImage(), QRect(0, 0, 64, 64), false));

    // Partly inside: the same as the part inside.
    struct Case {
        QRect asked, inside;
    } cases[] = {
        {QRect(-10, -5, 40, 30), QRect(0, 0, 30, 25)},
        {QRect(90, 70, 64, 64), QRect(90, 70, 10, 10)},
        {QRect(50, -20, 64, 64), QRect(50, 0, 50, 44)},
        {QRect(-1000000, 10, 2000000, 20), QRect(0, 10, 100, 20)},
    };
    for (const Case& c : cases) {
        if (c.inside.width() <= 64) {
            EXPECT_EQ(k.segmentation.classifyRegion(screen, c.inside, false),
                      k.segmentation.classifyRegion(screen, c.asked, false));
        }
        EXPECT_EQ(k.segmentation.classifyRegionV2(screen, c.inside, false),
                  k.segmentation.classifyRegionV2(screen, c.asked, false));
        const int lz4 = c.inside.width() * c.inside.height() <= 4096 ? bareLz4(packedRows(screen, c.inside)) : -1;
        EXPECT_EQ(lz4, k.segmentation.lz4Size(screen, c.asked));
        EXPECT_EQ(bareJpeg(screen, c.inside, 90), k.segmentation.getCompressedSize(90, screen, c.asked));
    }
    k.canvas.outlines.clear();
    k.segmentation.showCompressionClassifications(screen, QRect(70, 60, 64, 64));
    ASSERT_EQ(1u, k.canvas.outlines.size());
    EXPECT_EQ(QRect(70, 60, 30, 20), k.canvas.outlines[0].rect);
}

// ---------------------------------------------------------------- session gone

TEST(ClassifyRegion, SessionGone)
{
    const QImage screen = cellPicture("tbbi", 2);
    auto session = std::make_shared<FakeClassificationSession>();
    RecordingCanvas canvas;
    CompressionSegmentation segmentation(session, &canvas);
    session.reset();

    CapturedMessages log;
    EXPECT_EQ(RegionNoClass, segmentation.classifyRegion(screen, QRect(0, 0, 32, 32), false));
    ASSERT_EQ(1, CapturedMessages::messages().size());
    EXPECT_TRUE(CapturedMessages::messages()[0].startsWith(
        QStringLiteral("debug: lock not acquired: qpaintCompressionSegmentation ")));
    EXPECT_TRUE(CapturedMessages::messages()[0].endsWith(QStringLiteral(" classifyRegion")));

    // A tile's quadrants without a class count as blank.
    EXPECT_EQ(RegionBlank, segmentation.classifyRegion(screen, screen.rect(), false));
    EXPECT_EQ(0, segmentation.getCompressedSize(90, screen, QRect(0, 0, 32, 32)));
    EXPECT_EQ(QColor(Qt::transparent), segmentation.regionColor(RegionText));
    EXPECT_EQ(QColor(Qt::red), segmentation.regionColor(RegionImage));

    // Pieces without a class are outlined in black.
    segmentation.showCompressionClassifications(screen, QRect(0, 0, 40, 40));
    ASSERT_EQ(1u, canvas.outlines.size());
    EXPECT_EQ(QColor(Qt::black), canvas.outlines[0].colour);
}

// ---------------------------------------------------------------- size estimates

TEST(SizeEstimates, JpegSizeIsTurboJpegsAtTheSameQuality)
{
    QImage screen(100, 80, QImage::Format_RGB32);
    const std::vector<uint32_t> photo = screen_content::make(screen_content::Kind::Photo, 100, 80, 100);
    std::memcpy(screen.bits(), photo.data(), photo.size() * 4);
    paintCells(screen, QPoint(40, 30), "t", 1);
    FerrowJpeg jpeg({});
    Classifier k;
    k.session->jpeg = &jpeg;
    struct Case {
        QRect rect;
        int quality;
    } cases[] = {
        {QRect(0, 0, 64, 64), 90}, {QRect(7, 5, 32, 32), 60},  {QRect(13, 3, 17, 9), 40},
        {QRect(36, 16, 64, 64), 88}, {QRect(99, 79, 1, 1), 100}, {QRect(0, 0, 100, 80), 75},
        {QRect(40, 30, 32, 32), 1},
    };
    // Large, small, large again: the work buffer kept from one call serves
    // the next.
    for (int pass = 0; pass < 2; ++pass)
        for (const Case& c : cases) {
            const long expected = bareJpeg(screen, c.rect, c.quality);
            ASSERT_GT(expected, 0);
            EXPECT_EQ(expected, k.segmentation.getCompressedSize(c.quality, screen, c.rect))
                << c.rect.x() << "," << c.rect.y() << " " << c.rect.width() << "x" << c.rect.height();
        }
    EXPECT_TRUE(k.session->connectionLog.isEmpty());
}

namespace {

int failingCompress(void*, const unsigned char*, int, int, int, int, unsigned char**, unsigned long*, int, int, int)
{
    return -1;
}
const char* failureText(void*)
{
    return "refused";
}
void* noCompressor()
{
    return nullptr;
}

} // namespace

TEST(SizeEstimates, JpegFailuresAreBelowOneAndLogged)
{
    const QImage screen = cellPicture("ti", 2);
    TurboJpegEntryPoints failing = TurboJpegEntryPoints::linked();
    failing.compress2 = &failingCompress;
    failing.errorText = &failureText;
    TurboJpegEntryPoints noInit = TurboJpegEntryPoints::linked();
    noInit.initCompress = &noCompressor;
    noInit.errorText = &failureText;
    FerrowJpeg failingJpeg({}, failing);
    FerrowJpeg noInitJpeg({}, noInit);
    FerrowJpeg workingJpeg({});

    struct Case {
        const char* name;
        FerrowJpeg* jpeg;
        int quality;
        int expected;
        const char* logged;  // null: nothing
    } cases[] = {
        {"no compressor", nullptr, 90, 0, nullptr},
        {"compression fails", &failingJpeg, 90, -3, "CompressionSegmentation::getCompressedSize 1 turbo_jpeg_compress=-3"},
        {"compressor cannot be made", &noInitJpeg, 90, 0,
         "CompressionSegmentation::getCompressedSize 1 turbo_jpeg_compress=0"},
        {"quality 0", &workingJpeg, 0, -3, "CompressionSegmentation::getCompressedSize 1 turbo_jpeg_compress=-3"},
    };
    for (const Case& c : cases) {
        Classifier k;
        k.session->jpeg = c.jpeg;
        EXPECT_EQ(c.expected, k.segmentation.getCompressedSize(c.quality, screen, QRect(0, 0, 64, 32))) << c.name;
        if (c.logged)
            EXPECT_EQ(QStringList{QString::fromLatin1(c.logged)}, k.session->connectionLog) << c.name;
        else
            EXPECT_TRUE(k.session->connectionLog.isEmpty()) << c.name;
    }
}

TEST(SizeEstimates, Lz4SizeIsLz4sOfThePackedRows)
{
    QImage screen(100, 80, QImage::Format_RGB32);
    screen.fill(kWhite);
    paintCells(screen, QPoint(3, 2), "tiib", 2);
    Classifier k;
    for (const QRect& rect : {QRect(0, 0, 64, 64), QRect(3, 2, 64, 64), QRect(5, 7, 31, 17), QRect(99, 0, 1, 80),
                              QRect(36, 16, 64, 64)})
        EXPECT_EQ(bareLz4(packedRows(screen, rect)), k.segmentation.lz4Size(screen, rect));
    EXPECT_EQ(-1, k.segmentation.lz4Size(screen, QRect(0, 0, 65, 64)));
    EXPECT_EQ(-1, k.segmentation.lz4Size(screen, QRect(0, 0, 64, 65)));

    // Pixels of another format are taken as the 32-bit screen would hold
    // them.
    const QImage rgb888 = screen.convertToFormat(QImage::Format_RGB888);
    const QImage back = rgb888.convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(k.segmentation.lz4Size(back, QRect(3, 2, 64, 64)), k.segmentation.lz4Size(rgb888, QRect(3, 2, 64, 64)));
    EXPECT_EQ(k.segmentation.classifyRegion(back, QRect(3, 2, 64, 64), false),
              k.segmentation.classifyRegion(rgb888, QRect(3, 2, 64, 64), false));
}

// ---------------------------------------------------------------- overlay and traces

TEST(Overlay, TilesFromTheTopLeftInTheColourOfTheirClass)
{
    // Text over flat in the first tile, a photo beside it, flat below.
    QImage screen = filled(100, 70, kFlatCell);
    paintCells(screen, QPoint(0, 0), "tb", 2);
    paintCells(screen, QPoint(64, 0), "i", 1);
    paintCells(screen, QPoint(64, 32), "i", 1);
    Classifier k;
    k.segmentation.showCompressionClassifications(screen, screen.rect());
    struct Outline {
        QRect rect;
        QColor colour;
    } expected[] = {
        {QRect(0, 0, 64, 64), Qt::blue},
        {QRect(64, 0, 36, 64), Qt::red},
        {QRect(0, 64, 64, 6), Qt::transparent},
        {QRect(64, 64, 36, 6), Qt::transparent},
    };
    ASSERT_EQ(4u, k.canvas.outlines.size());
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(expected[i].rect, k.canvas.outlines[i].rect) << i;
        EXPECT_EQ(expected[i].colour, k.canvas.outlines[i].colour) << i;
        EXPECT_EQ(1, k.canvas.outlines[i].thickness);
        EXPECT_TRUE(k.canvas.outlines[i].completeFrame);
    }

    // Text is not outlined while the session's text overlay is off.
    k.canvas.outlines.clear();
    k.session->settings.textOverlay = false;
    k.segmentation.showCompressionClassifications(screen, screen.rect());
    ASSERT_EQ(4u, k.canvas.outlines.size());
    EXPECT_EQ(QColor(Qt::transparent), k.canvas.outlines[0].colour);
    EXPECT_EQ(QColor(Qt::red), k.canvas.outlines[1].colour);

    // Tiles start at the rectangle's corner.
    k.canvas.outlines.clear();
    k.segmentation.showCompressionClassifications(screen, QRect(10, 20, 90, 50));
    ASSERT_EQ(2u, k.canvas.outlines.size());
    EXPECT_EQ(QRect(10, 20, 64, 50), k.canvas.outlines[0].rect);
    EXPECT_EQ(QRect(74, 20, 26, 50), k.canvas.outlines[1].rect);

    // Without a detector there is nowhere to draw.
    CompressionSegmentation alone(k.session, nullptr);
    alone.showCompressionClassifications(screen, screen.rect());

    EXPECT_EQ('b', CompressionSegmentation::classificationLbl(RegionBlank));
    EXPECT_EQ('t', CompressionSegmentation::classificationLbl(RegionText));
    EXPECT_EQ('i', CompressionSegmentation::classificationLbl(RegionImage));
    EXPECT_EQ('i', CompressionSegmentation::classificationLbl(RegionNoClass));
}

TEST(Traces, VersionOneTracesTheJpegSizesOfACell)
{
    const QImage screen = cellPicture("tb", 2);
    FerrowJpeg jpeg({});
    Classifier k;
    k.session->jpeg = &jpeg;
    k.session->settings.classifierVersion = 1;
    k.session->settings.traceClassification = true;

    CapturedMessages log;
    EXPECT_EQ(RegionText, k.segmentation.classifyRegion(screen, QRect(0, 0, 32, 32), false));
    k.segmentation.classifyRegion(screen, QRect(0, 0, 32, 31), false);
    ASSERT_EQ(1, CapturedMessages::messages().size());
    const QString expected = QStringLiteral("classifyRegionV1 cellSize 1x1\t1\t%1\t%2\t%3")
                                 .arg(bareJpeg(screen, QRect(0, 0, 32, 32), 90))
                                 .arg(bareJpeg(screen, QRect(0, 0, 32, 32), 60))
                                 .arg(bareJpeg(screen, QRect(0, 0, 32, 32), 40));
    EXPECT_TRUE(CapturedMessages::messages()[0].contains(expected)) << qPrintable(CapturedMessages::messages()[0]);
}
