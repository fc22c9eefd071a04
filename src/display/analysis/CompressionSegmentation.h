#pragma once

// What kind of picture a rectangle of the screen holds, for the frame
// detectors' choice of encoding: blank (uniform, nearly free), text (needs a
// high JPEG quality or a lossless encoding) or image (takes a lower
// quality); the LZ4 and JPEG sizes of a rectangle; debug overlays of the
// classes; and a segmentation of a larger rectangle into text and image
// regions of 32-pixel cells.
//
// Every rectangle is first cut to the image it lies in: nothing outside
// the image is read, and a rectangle with nothing inside is blank, has no
// LZ4 estimate (-1) and no JPEG size (0). Pixels are read as the screen
// image's 32-bit 0xAARRGGBB words; an image of another format is read
// through a 32-bit copy (never the case for the screen image).

#include <memory>

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVector>

#include "display/analysis/ClassifierKernels.h"

class FerrowJpeg;

// The class of a screen rectangle.
enum RegionClassification : int {
    RegionBlank = 0,    // uniform or near-uniform
    RegionText = 1,     // few colours with sharp edges
    RegionImage = 2,    // many colours or soft transitions
    RegionNoClass = 3,  // the session was gone
};

// The session's switches the classification reads, as they stand at the
// time of the call.
struct ClassificationSettings {
    // Classifier version 1 to 5 (the "compressionAlgorithm" debug command
    // cycles it); any other value runs version 5.
    int classifierVersion = 5;
    // Text tiles are outlined in the overlay (blue) while this is on.
    bool textOverlay = true;
    // Size traces of version 1 and of the segmentation.
    bool traceClassification = false;
};

// What the classification needs of its RDP session. The session layer
// implements it; the classification holds it weakly and locks it per call.
class ClassificationSession {
public:
    virtual ~ClassificationSession() = default;
    virtual ClassificationSettings classificationSettings() const = 0;
    // The session's JPEG compressor; null when it has none.
    virtual FerrowJpeg* jpegCompressor() = 0;
    // One line in the log of the session's browser connection.
    virtual void writeConnectionLog(const QString& text) = 0;
    // The desktop size in pixels of the session's current connection.
    virtual QSize desktopSize() const = 0;
};

// Where the overlays go: the owning frame detector's drawRect, which
// outlines the rectangle in the browser only (the screen image is not
// touched) and, with completeFrame, ends the frame.
class ClassificationCanvas {
public:
    virtual ~ClassificationCanvas() = default;
    virtual void drawRect(const QRect& rect, QColor colour, int thickness, bool completeFrame) = 0;
};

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

class CompressionSegmentation {
public:
    // A kernel classifier: first pixel, row step in bytes, width, height.
    using KernelClassifier = InternalRegionClassification (*)(const unsigned int*, int, int, int);

    // The size of the tiles the frame detectors classify; a tile of exactly
    // this size is classified by its quadrants.
    static constexpr int kTileSize = 64;
    // The cells of the segmentation; a remainder of at most
    // kCellRemainderLimit pixels joins the cell before it.
    static constexpr int kCellSize = 32;
    static constexpr int kCellRemainderLimit = 16;
    // A stripe of like cells needs more than this share (per cent) of one
    // kind, blank cells counting for either.
    static constexpr int threshold = 90;
    // Cell rectangles of at most this many cells are not searched for
    // stripes.
    static constexpr int minAreaForSplitting = 5;

    // detector may be null: then no overlay is drawn.
    CompressionSegmentation(std::weak_ptr<ClassificationSession> session, ClassificationCanvas* detector);
    CompressionSegmentation(const CompressionSegmentation&) = delete;
    CompressionSegmentation& operator=(const CompressionSegmentation&) = delete;

    // The class of a rectangle of at most 64 x 64 pixels (the kernels of
    // version 5 refuse larger ones with their assertion). A 64 x 64 tile is
    // the first text quadrant's text (top-left, top-right, bottom-left,
    // bottom-right; later quadrants are not classified), else image when a
    // quadrant is image, else blank. Other rectangles run the session's
    // classifier version; RegionNoClass when the session is gone.
    RegionClassification classifyRegion(const QImage& image, const QRect& rect, bool quick);
    // Version 1 (colour changes, white share, sum range) and version 2
    // (RGB-sum histogram, edges); version 2 has no quick mode.
    RegionClassification classifyRegionV1(const QImage& image, const QRect& rect, bool quick);
    RegionClassification classifyRegionV2(const QImage& image, const QRect& rect, bool quick);
    // A kernel classifier with its class mapped: near-uniform is blank.
    RegionClassification RunClassifier(const QImage& image, const QRect& rect, KernelClassifier classifier);

    // The LZ4 block size of the rectangle's pixels packed row after row.
    // Any result below 1 is "no estimate", never "small": -1 when nothing
    // is inside the image or more than 4096 pixels are (65 x 64), 0 when
    // the library failed.
    int lz4Size(const QImage& image, QRect rect) const;
    // The JPEG size of the rectangle at the quality, through the session's
    // compressor; below 1 when there is none: 0 without a session, a
    // compressor or pixels, else the compressor's failure code (logged to
    // the browser connection).
    int getCompressedSize(int quality, const QImage& image, const QRect& rect);

    QColor regionColor(RegionClassification classification) const;
    static char classificationLbl(RegionClassification classification);

    // Outlines every 64 x 64 tile of the rectangle (from its top-left,
    // cut to it and to the image) in the colour of its class.
    void showCompressionClassifications(const QImage& image, const QRect& rect);

    // Cuts the rectangle (cut to the image) into cells, classifies them
    // into the session's cell map, and groups them into text and image
    // regions (regions()). The three trailing arguments are recorded only.
    // Cells beyond the map (the desktop's cells) are not classified. With
    // the session gone nothing is found.
    void Segment(const QImage& image, const QRect& rect, int parameter1, int parameter2, bool parameter3);
    // Outlines a region given in cells of the pixel rectangle area.
    void drawCompressionRegion(const QRect& area, const QRect& cells, QColor colour, int value);

    // The result of the last Segment.
    const QList<CompressedRegion>& regions() const { return m_regions; }
    // The cell map, row by row, mapWidth() cells a row (-1 before the
    // first Segment).
    const QVector<RegionClassification>& compressionMap() const { return m_compressionMap; }
    int mapWidth() const { return m_mapWidth; }
    int mapHeight() const { return m_mapHeight; }
    // Version 1's figures of the last rectangle it classified.
    int lastChangePercentage() const { return m_lastChangePercentage; }
    int lastWhitePercentage() const { return m_lastWhitePercentage; }

private:
    // The image whose pixels the kernels read: image itself when its pixels
    // are 0xAARRGGBB words, else a 32-bit copy in holder; null when none
    // can be made.
    static const QImage* wordImage(const QImage& image, QImage& holder);
    // The part of rect inside the image; empty for an empty rect (whose
    // intersection Qt would take of its normalised form).
    static QRect cutToImage(const QRect& rect, const QImage& image);
    RegionClassification classifyPiece(const QImage& image, const QRect& inside, bool quick);
    RegionClassification versionOne(const QImage& image, const QRect& inside, bool quick, bool trace);
    static RegionClassification versionTwo(const QImage& image, const QRect& inside);
    static RegionClassification mapped(InternalRegionClassification internal);

    // Segmentation helpers (CellSegmentation.cpp).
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

    int m_lastChangePercentage = 0;
    int m_lastWhitePercentage = 0;
    std::weak_ptr<ClassificationSession> m_session;
    ClassificationCanvas* m_detector;
    QVector<RegionClassification> m_compressionMap;
    int m_mapWidth = -1;
    int m_mapHeight = -1;
    int m_mapScreenWidth = -1;
    int m_mapScreenHeight = -1;
    // getCompressedSize's output, grown to the compressor's worst case and
    // kept between calls.
    QByteArray m_jpegBuffer;
    // Version 1: at or below it a rectangle is blank; above it a rectangle
    // may be an image; at or below it a busy rectangle is an image.
    int m_minimumChangePercentage = 5;
    int m_imageChangePercentage = 55;
    int m_whiteLimitPercentage = 50;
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
