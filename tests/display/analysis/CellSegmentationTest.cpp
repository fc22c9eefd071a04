// The segmentation of a rectangle into text and image regions of 32-pixel
// cells: the cell sizes at the rectangle's edges, the region rules worked
// by hand on pictures of known cells, merging, and rectangles beyond the
// image or the desktop's cell map.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

#include <QImage>

#include "display/FerrowJpeg.h"
#include "display/analysis/CapturedMessages.h"
#include "display/analysis/CellPictures.h"
#include "display/analysis/ClassificationFakes.h"

namespace {

struct Segmenter {
    std::shared_ptr<FakeClassificationSession> session = std::make_shared<FakeClassificationSession>();
    RecordingCanvas canvas;
    CompressionSegmentation segmentation{session, &canvas};

    RegionClassification cell(int column, int row) const
    {
        return segmentation.compressionMap()[row * segmentation.mapWidth() + column];
    }
};

struct Region {
    bool text;
    QRect cells;
};

bool operator==(const Region& a, const CompressedRegion& b)
{
    return a.text == b.text && a.cells == b.cells;
}

} // namespace

// Found by the assertions' printer through the region's own namespace.
static std::ostream& operator<<(std::ostream& out, const CompressedRegion& r)
{
    return out << (r.text ? "text" : "image") << " (" << r.cells.left() << "," << r.cells.top() << ")-("
               << r.cells.right() << "," << r.cells.bottom() << ")";
}

TEST(CellSegmentation, RemaindersOfSixteenPixelsOrLessJoinTheCellBefore)
{
    // A photo patch in the last 16 columns (rows) of a flat picture: the
    // cell holding it is image, the others blank, and the number of cells
    // classified shows how the rectangle was cut.
    struct Case {
        QSize size;
        bool patchBelow;  // else at the right
        std::vector<RegionClassification> cells;  // along the cut
    } cases[] = {
        {QSize(80, 32), false, {RegionBlank, RegionImage}},               // 32 + 48
        {QSize(50, 32), false, {RegionBlank, RegionImage}},               // 32 + 18
        {QSize(96, 32), false, {RegionBlank, RegionBlank, RegionImage}},  // 32 + 32 + 32
        {QSize(40, 32), false, {RegionImage}},                            // 40
        {QSize(32, 80), true, {RegionBlank, RegionImage}},                // 32 + 48 rows
    };
    for (const Case& c : cases) {
        QImage image(c.size, QImage::Format_RGB32);
        image.fill(kFlatCell);
        paintCells(image, c.patchBelow ? QPoint(0, c.size.height() - 16) : QPoint(c.size.width() - 16, 0), "i", 1);
        Segmenter s;
        s.segmentation.Segment(image, image.rect(), 0, 0, false);
        // One read for the trace switch, one per cell.
        EXPECT_EQ(1 + int(c.cells.size()), s.session->settingsReads) << c.size.width() << "x" << c.size.height();
        for (size_t i = 0; i < c.cells.size(); ++i)
            EXPECT_EQ(c.cells[i], c.patchBelow ? s.cell(0, int(i)) : s.cell(int(i), 0))
                << c.size.width() << "x" << c.size.height() << " cell " << i;
    }
}

TEST(CellSegmentation, RegionsFoundByTheRules)
{
    struct Case {
        const char* name;
        const char* cells;
        int columns;
        std::vector<Region> regions;
    } cases[] = {
        {"blank and text only: one text region", "tbbt", 2, {{true, QRect(0, 0, 2, 2)}}},
        {"no text: one image region", "iibb", 2, {{false, QRect(0, 0, 2, 2)}}},
        {"one text cell among eight image cells: image", "tiiiiiiii", 3, {{false, QRect(0, 0, 3, 3)}}},
        // Five cells or fewer: finished as a whole (a stripe search would
        // have cut off the image column).
        {"four cells, three image: text", "tiii", 2, {{true, QRect(0, 0, 2, 2)}}},
        {"one row: image when more than twice the text", "tiiii", 5, {{false, QRect(0, 0, 5, 1)}}},
        // Six cells are searched: the bottom row is an image stripe, the
        // rest has one image cell: text.
        {"six cells", "ttiiii", 3, {{false, QRect(0, 1, 3, 1)}, {true, QRect(0, 0, 3, 1)}}},
        {"text stripe on top", "tttiiiiiiiii", 3, {{true, QRect(0, 0, 3, 1)}, {false, QRect(0, 1, 3, 3)}}},
        // No edge row or column above 90 % of a kind: quarters.
        {"quarters",
         "tttiii"
         "tttiii"
         "tttiii"
         "iiittt"
         "iiittt"
         "iiittt",
         6,
         {{true, QRect(0, 0, 3, 3)}, {false, QRect(3, 0, 3, 3)}, {false, QRect(0, 3, 3, 3)}, {true, QRect(3, 3, 3, 3)}}},
        // The top-left quarter peels a text stripe of three columns; its
        // last column (image) and the image quarter beside it merge side by
        // side. The text stripe beside them does not.
        {"merged side by side",
         "tttiiiii"
         "tttiiiii"
         "tttiiiii"
         "tttiiiii"
         "iiiitttt"
         "iiiitttt"
         "iiiitttt"
         "iiiitttt",
         8,
         {{true, QRect(0, 0, 3, 4)}, {false, QRect(3, 0, 5, 4)}, {false, QRect(0, 4, 4, 4)}, {true, QRect(4, 4, 4, 4)}}},
        // A text stripe of three rows on top, an image stripe at the bottom
        // and, between them, one row with more text than the rules need:
        // the two text regions merge one above the other.
        {"merged one above the other", "ttttttttt" "iit" "iii", 3,
         {{true, QRect(0, 0, 3, 4)}, {false, QRect(0, 4, 3, 1)}}},
    };
    for (const Case& c : cases) {
        const QImage picture = cellPicture(c.cells, c.columns);
        Segmenter s;
        s.segmentation.Segment(picture, picture.rect(), 0, 0, false);
        // The picture's cells are what their letters say.
        for (int i = 0; c.cells[i]; ++i) {
            const RegionClassification expected =
                c.cells[i] == 't' ? RegionText : c.cells[i] == 'i' ? RegionImage : RegionBlank;
            ASSERT_EQ(expected, s.cell(i % c.columns, i / c.columns)) << c.name << " cell " << i;
        }
        const QList<CompressedRegion>& found = s.segmentation.regions();
        ASSERT_EQ(c.regions.size(), size_t(found.size())) << c.name;
        for (size_t i = 0; i < c.regions.size(); ++i)
            EXPECT_TRUE(c.regions[i] == found[int(i)]) << c.name << ": region " << i << " is " << found[int(i)];
    }
}

TEST(CellSegmentation, RegionsCountTheirCellsWhenFound)
{
    // A merged region keeps the counts of the region it grew from.
    const QImage picture = cellPicture("tttiiiii"
                                       "tttiiiii"
                                       "tttiiiii"
                                       "tbtiiiii"
                                       "iiiitttt"
                                       "iiiitttt"
                                       "iiiitttt"
                                       "iiiitttt",
                                       8);
    Segmenter s;
    s.segmentation.Segment(picture, picture.rect(), 0, 0, false);
    const QList<CompressedRegion>& found = s.segmentation.regions();
    ASSERT_EQ(4, found.size());
    EXPECT_EQ(QRect(0, 0, 3, 4), found[0].cells);
    EXPECT_EQ(11, found[0].textCells);
    EXPECT_EQ(1, found[0].blankCells);
    EXPECT_EQ(0, found[0].imageCells);
    EXPECT_EQ(QRect(3, 0, 5, 4), found[1].cells);
    // Grown from the single column (3, 0)-(3, 3).
    EXPECT_EQ(0, found[1].textCells);
    EXPECT_EQ(0, found[1].blankCells);
    EXPECT_EQ(4, found[1].imageCells);
}

TEST(CellSegmentation, OnlyCellsInsideTheImageAndTheDesktopsMap)
{
    const QImage picture = cellPicture("tttii"
                                       "tttii"
                                       "tttii",
                                       5);
    struct Case {
        const char* name;
        QSize desktop;
        QRect rect;
        int classified;
        std::vector<Region> regions;
    } cases[] = {
        {"empty rectangle", QSize(1920, 1080), QRect(), 0, {}},
        {"outside the image", QSize(1920, 1080), QRect(160, 0, 64, 64), 0, {}},
        {"reaching past the image: cut to it", QSize(1920, 1080), QRect(-40, -40, 400, 400), 15,
         {{true, QRect(0, 0, 3, 3)}, {false, QRect(3, 0, 2, 3)}}},
        // A map of 2 x 2 cells: the others are neither classified nor
        // indexed.
        {"map smaller than the rectangle", QSize(64, 64), QRect(0, 0, 160, 96), 4, {{true, QRect(0, 0, 2, 2)}}},
        // Cells count from the rectangle's corner: the picture's third
        // column is cell 0.
        {"rectangle away from the origin", QSize(96, 64), QRect(64, 0, 96, 96), 6,
         {{true, QRect(0, 0, 1, 2)}, {false, QRect(1, 0, 2, 2)}}},
        {"desktop of no pixels", QSize(0, 0), QRect(0, 0, 160, 96), 0, {}},
        {"desktop beyond any", QSize(1 << 30, 1 << 30), QRect(0, 0, 160, 96), 0, {}},
    };
    for (const Case& c : cases) {
        Segmenter s;
        s.session->desktop = c.desktop;
        s.segmentation.Segment(picture, c.rect, 0, 0, false);
        EXPECT_EQ(1 + c.classified, s.session->settingsReads) << c.name;  // the trace switch, the cells
        const QList<CompressedRegion>& found = s.segmentation.regions();
        ASSERT_EQ(c.regions.size(), size_t(found.size())) << c.name;
        for (size_t i = 0; i < c.regions.size(); ++i)
            EXPECT_TRUE(c.regions[i] == found[int(i)]) << c.name << ": region " << i << " is " << found[int(i)];
    }
}

TEST(CellSegmentation, MapFollowsTheDesktopSize)
{
    const QImage picture = cellPicture("tiii", 2);
    Segmenter s;
    EXPECT_EQ(-1, s.segmentation.mapWidth());
    s.session->desktop = QSize(64, 64);
    s.segmentation.Segment(picture, picture.rect(), 0, 0, false);
    EXPECT_EQ(2, s.segmentation.mapWidth());
    EXPECT_EQ(2, s.segmentation.mapHeight());
    EXPECT_EQ(RegionImage, s.cell(1, 1));

    // The same size keeps the classes; a new one clears them.
    s.segmentation.Segment(picture, QRect(), 0, 0, false);
    EXPECT_EQ(RegionImage, s.cell(1, 1));
    s.session->desktop = QSize(100, 33);
    s.segmentation.Segment(picture, QRect(), 0, 0, false);
    EXPECT_EQ(4, s.segmentation.mapWidth());
    EXPECT_EQ(2, s.segmentation.mapHeight());
    EXPECT_EQ(QVector<RegionClassification>(8, RegionBlank), s.segmentation.compressionMap());

    // With the session gone the map stays and nothing is found.
    s.session->desktop = QSize(64, 64);
    s.segmentation.Segment(picture, picture.rect(), 0, 0, false);
    ASSERT_FALSE(s.segmentation.regions().isEmpty());
    const QVector<RegionClassification> before = s.segmentation.compressionMap();
    s.session.reset();
    CapturedMessages log;
    s.segmentation.Segment(picture, picture.rect(), 0, 0, false);
    EXPECT_TRUE(s.segmentation.regions().isEmpty());
    EXPECT_EQ(before, s.segmentation.compressionMap());
}

TEST(CellSegmentation, TraceGivesTheJpegSizesOfCellPairs)
{
    // 96 x 64: one row of cells lies more than 32 pixels above the bottom,
    // and one pair more than 64 pixels left of the right edge.
    const QImage picture = cellPicture("tbi"
                                       "bbb",
                                       3);
    FerrowJpeg jpeg({});
    Segmenter s;
    s.session->jpeg = &jpeg;
    s.session->settings.traceClassification = true;
    CapturedMessages log;
    s.segmentation.Segment(picture, picture.rect(), 0, 0, false);
    QStringList traces;
    for (const QString& message : CapturedMessages::messages())
        if (message.contains(QStringLiteral(" Segment ")))
            traces.append(message);
    ASSERT_EQ(1, traces.size());
    const QRect pair(0, 0, 64, 32);
    const QString expected = QStringLiteral("1x2\ttb\t%1\t%2\t%3")
                                 .arg(s.segmentation.getCompressedSize(90, picture, pair))
                                 .arg(s.segmentation.getCompressedSize(60, picture, pair))
                                 .arg(s.segmentation.getCompressedSize(40, picture, pair));
    EXPECT_TRUE(traces[0].contains(expected)) << qPrintable(traces[0]);
}

TEST(CellSegmentation, RegionOutlineInPixels)
{
    Segmenter s;
    const QRect area(10, 20, 80, 50);
    s.segmentation.drawCompressionRegion(area, QRect(0, 0, 1, 1), Qt::red, 2);
    // The second column reaches the area's right edge (the remainder joins
    // it), two rows of cells are cut at its bottom.
    s.segmentation.drawCompressionRegion(area, QRect(1, 0, 1, 2), Qt::blue, 3);
    ASSERT_EQ(2u, s.canvas.outlines.size());
    EXPECT_EQ(QRect(10, 20, 32, 32), s.canvas.outlines[0].rect);
    EXPECT_EQ(QColor(Qt::red), s.canvas.outlines[0].colour);
    EXPECT_EQ(2, s.canvas.outlines[0].thickness);
    EXPECT_TRUE(s.canvas.outlines[0].completeFrame);
    EXPECT_EQ(QRect(42, 20, 48, 50), s.canvas.outlines[1].rect);
    EXPECT_EQ(3, s.canvas.outlines[1].thickness);
}
