#pragma once

// The segmentation of a larger screen rectangle into text and image regions
// of 32-pixel cells: every cell is classified into the cell map of the
// session's desktop, stripes of like cells are peeled from the edges of
// what remains, the rest is split into quarters, and neighbouring regions
// of one kind are merged. It holds the cell map, the state of the stripe
// search and the regions found; the cells are classified by the
// CompressionSegmentation that owns it.

#include "display/analysis/IClassificationCanvas.h"
#include "display/analysis/IClassificationSession.h"
#include "display/analysis/RegionClassification.h"

#include <QImage>
#include <QList>
#include <QRect>
#include <QVector>

#include <memory>

class CompressionSegmentation;

// One region found by Segment.
struct CompressedRegion {
    bool text = false;  // true: to be treated as text; false: as image
    // In 32-pixel cells (inclusive edges), relative to the top-left cell of
    // the segmented rectangle.
    QRect cells;
    // The region's cells of each class when it was found (a merged region
    // keeps the counts of the region it grew from).
    int textCells = 0;
    int blankCells = 0;
    int imageCells = 0;
};

class CellSegmentation {
public:
    // The cells; a remainder of at most kCellRemainderLimit pixels joins
    // the cell before it.
    static constexpr int kCellSize = 32;
    static constexpr int kCellRemainderLimit = 16;
    // A stripe of like cells needs more than this share (per cent) of one
    // kind, blank cells counting for either.
    static constexpr int threshold = 90;
    // Cell rectangles of at most this many cells are not searched for
    // stripes.
    static constexpr int minAreaForSplitting = 5;

    // canvas may be null: then no overlay is drawn.
    CellSegmentation(std::weak_ptr<IClassificationSession> session, IClassificationCanvas* canvas,
                     CompressionSegmentation& classifier);
    CellSegmentation(const CellSegmentation&) = delete;
    CellSegmentation& operator=(const CellSegmentation&) = delete;

    // See CompressionSegmentation::Segment.
    void Segment(const QImage& image, const QRect& rect, int parameter1, int parameter2, bool parameter3);
    // Outlines a region given in cells of the pixel rectangle area.
    void drawCompressionRegion(const QRect& area, const QRect& cells, QColor colour, int value);

    const QList<CompressedRegion>& regions() const { return m_regions; }
    const QVector<RegionClassification>& compressionMap() const { return m_compressionMap; }
    int mapWidth() const { return m_mapWidth; }
    int mapHeight() const { return m_mapHeight; }

private:
    // False when the session is gone; trace is its classification trace flag.
    bool initCompressionMap(bool& trace);
    static int adjustWidth(const QRect& rect, int left, int width);
    static int adjustHeight(const QRect& rect, int top, int height);
    void traceCellPairs(const QImage& image, const QRect& area);
    void processCell(int x, int y);
    void startSearch();
    void startSlice(int position);
    bool endSlice();
    int endSearch() const { return m_stripeEnd; }
    QRect findStripe(const QRect& cells, bool rows, bool fromEnd);
    QRect findTopStripe(const QRect& cells) { return findStripe(cells, true, false); }
    QRect findBottomStripe(const QRect& cells) { return findStripe(cells, true, true); }
    QRect findLeftStripe(const QRect& cells) { return findStripe(cells, false, false); }
    QRect findRightStripe(const QRect& cells) { return findStripe(cells, false, true); }
    void countLevels(const QRect& cells);
    void AddCompressionRegion(const QRect& cells, bool text);
    bool doneCompressionSearch(const QRect& cells);
    void findCompressionRegions(const QRect& area, const QRect& cells);
    void applyRollback(const QRect& cells, int count);
    void mergeRegions();

    std::weak_ptr<IClassificationSession> m_session;
    IClassificationCanvas* m_canvas;
    CompressionSegmentation& m_classifier;
    QVector<RegionClassification> m_compressionMap;
    int m_mapWidth = -1;
    int m_mapHeight = -1;
    int m_mapScreenWidth = -1;
    int m_mapScreenHeight = -1;
    struct SegmentParameters {
        int first = 0;
        int second = 0;
        bool third = false;
    } m_segmentParameters;
    int m_stripeEnd = -1;
    int m_stripePercentage = -1;
    bool m_stripeKind = false;  // true: text stripe
    int m_textCount = 0;
    int m_blankCount = 0;
    int m_imageCount = 0;
    int m_slicePosition = 0;
    int m_sliceText = 0;
    int m_sliceImage = 0;
    int m_sliceBlank = 0;
    QList<CompressedRegion> m_regions;
};
