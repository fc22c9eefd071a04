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

#include "display/analysis/CellSegmentation.h"
#include "display/analysis/IClassificationCanvas.h"
#include "display/analysis/IClassificationSession.h"
#include "display/analysis/ClassifierKernels.h"
#include "display/analysis/RegionClassification.h"

class CompressionSegmentation {
public:
    // A kernel classifier: first pixel, row step in bytes, width, height.
    using KernelClassifier = InternalRegionClassification (*)(const unsigned int*, int, int, int);

    // The size of the tiles the frame detectors classify; a tile of exactly
    // this size is classified by its quadrants.
    static constexpr int kTileSize = 64;

    // detector may be null: then no overlay is drawn.
    CompressionSegmentation(std::weak_ptr<IClassificationSession> session, IClassificationCanvas* detector);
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
    void Segment(const QImage& image, const QRect& rect, int parameter1, int parameter2, bool parameter3)
    {
        m_cells.Segment(image, rect, parameter1, parameter2, parameter3);
    }
    // Outlines a region given in cells of the pixel rectangle area.
    void drawCompressionRegion(const QRect& area, const QRect& cells, QColor colour, int value)
    {
        m_cells.drawCompressionRegion(area, cells, colour, value);
    }

    // The result of the last Segment.
    const QList<CompressedRegion>& regions() const { return m_cells.regions(); }
    // The cell map, row by row, mapWidth() cells a row (-1 before the
    // first Segment).
    const QVector<RegionClassification>& compressionMap() const { return m_cells.compressionMap(); }
    int mapWidth() const { return m_cells.mapWidth(); }
    int mapHeight() const { return m_cells.mapHeight(); }
    // Version 1's figures of the last rectangle it classified.
    int lastChangePercentage() const { return m_lastChangePercentage; }
    int lastWhitePercentage() const { return m_lastWhitePercentage; }

private:
    friend class CellSegmentation;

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

    int m_lastChangePercentage = 0;
    int m_lastWhitePercentage = 0;
    std::weak_ptr<IClassificationSession> m_session;
    IClassificationCanvas* m_detector;
    // getCompressedSize's output, grown to the compressor's worst case and
    // kept between calls.
    QByteArray m_jpegBuffer;
    // Version 1: at or below it a rectangle is blank; above it a rectangle
    // may be an image; at or below it a busy rectangle is an image.
    int m_minimumChangePercentage = 5;
    int m_imageChangePercentage = 55;
    int m_whiteLimitPercentage = 50;
    // The cell segmentation; it classifies its cells through this object.
    CellSegmentation m_cells;
};
