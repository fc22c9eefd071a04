/*
 * Sorts rectangles of an image into blank, text or image and measures how small they compress.
 * Public calls that read pixels first cut the rectangle to the image and obtain 32-bit words;
 * classifyPiece, versionOne and versionTwo rely on both. classifyPiece splits a full tile into
 * quadrants, and otherwise runs the classifier version named in the session's settings. The
 * session is locked afresh wherever it is needed, since it may end between calls. Version 1 leaves
 * its percentages in members and the JPEG path reuses one buffer, so calls on one object must not
 * overlap.
 */
#include "display/analysis/CompressionSegmentation.h"

#include <climits>
#include <string>

#include <QtGlobal>

#include "gateway/session/IImageCompressor.h"
#include "display/analysis/Lz4Size.h"
#include "shell/Trace.h"

namespace {

// The line comes from the caller's __LINE__, so the message tells which lock failed; taken in here
// it would be the same number for each caller.
void logLockFailure(int line, const char* operation)
{
    qDebug("lock not acquired: %s %d %s", "qpaintCompressionSegmentation", line, operation);
}

} // namespace

// m_cells is built from m_session, not from session, which has been moved from by then. It is also
// the last member declared, so the object it receives as *this has its other members constructed.
CompressionSegmentation::CompressionSegmentation(std::weak_ptr<IClassificationSession> session,
                                                 IClassificationCanvas* detector)
    : m_session(std::move(session)), m_detector(detector), m_cells(m_session, detector, *this)
{
}

// The result may point at holder, so the caller must keep holder alive for as long as it reads the
// pixels.
const QImage* CompressionSegmentation::wordImage(const QImage& image, QImage& holder)
{
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return &image;
    default:
        holder = image.convertToFormat(QImage::Format_RGB32);
        return holder.isNull() ? nullptr : &holder;
    }
}

QRect CompressionSegmentation::cutToImage(const QRect& rect, const QImage& image)
{
    return rect.isEmpty() ? QRect() : rect.intersected(image.rect());
}

RegionClassification CompressionSegmentation::mapped(InternalRegionClassification internal)
{
    switch (internal) {
    case InternalBlank:
    case InternalNearUniform:
        return RegionBlank;
    case InternalText:
        return RegionText;
    case InternalImage:
        return RegionImage;
    }
    // Reached by a value outside the four cases above; with no default label, the compiler can
    // warn when a new enumerator is not handled.
    return RegionNoClass;
}

// Cutting comes before the conversion, so a rectangle outside the image costs no copy. The copy is
// of the whole image, not just of the rectangle.
RegionClassification CompressionSegmentation::classifyRegion(const QImage& image, const QRect& rect, bool quick)
{
    const QRect inside = cutToImage(rect, image);
    if (inside.isEmpty())
        return RegionBlank;
    QImage holder;
    const QImage* pixels = wordImage(image, holder);
    if (!pixels)
        return RegionBlank;
    return classifyPiece(*pixels, inside, quick);
}

RegionClassification CompressionSegmentation::classifyPiece(const QImage& image, const QRect& inside, bool quick)
{
    // The quadrants are 32 x 32 and fail this test, so the recursion is one level deep. They are
    // classified with quick false, so quick has no effect on a full tile.
    if (inside.width() == kTileSize && inside.height() == kTileSize) {
        // Text anywhere in a tile decides its quality, so the first text
        // quadrant ends the work.
        constexpr int half = kTileSize / 2;
        bool anyImage = false;
        // Tiles are classified left to right: while this one is, the rows
        // of the next are fetched, a quarter per quadrant. Screen rows lie
        // a page or more apart, which the processor does not fetch ahead
        // on its own.
        const bool nextInside = qint64(inside.right()) + kTileSize < image.width();
        const uchar* next = reinterpret_cast<const uchar*>(imageStart(image, inside)) + kTileSize * 4;
        const qsizetype stride = image.bytesPerLine();
        for (int q = 0; q < 4; ++q) {
            // q % 2 picks the column and q / 2 the row: q = 2 gives left + 0, top + 32.
            const QRect quadrant(inside.left() + (q % 2) * half, inside.top() + (q / 2) * half, half, half);
            if (nextInside) {
                // Sixteen rows per quadrant: q = 1 fetches rows 16 to 31, each 256 bytes in four
                // steps of 64. A text quadrant ends the fetching along with the classifying.
                for (int row = q * kTileSize / 4; row < (q + 1) * kTileSize / 4; ++row) {
                    const uchar* line = next + qsizetype(row) * stride;
                    for (int byte = 0; byte < kTileSize * 4; byte += 64)
                        __builtin_prefetch(line + byte);
                }
            }
            const RegionClassification piece = classifyPiece(image, quadrant, false);
            if (piece == RegionText)
                return RegionText;
            anyImage = anyImage || piece == RegionImage;
        }
        // A quadrant without a class counts as neither text nor image, so a tile whose session is
        // gone comes out blank, while a smaller rectangle gives RegionNoClass.
        return anyImage ? RegionImage : RegionBlank;
    }

    const std::shared_ptr<IClassificationSession> session = m_session.lock();
    if (!session) {
        logLockFailure(__LINE__, "classifyRegion");
        return RegionNoClass;
    }
    // Read anew for each piece, so a changed version applies from the next quadrant on. Only
    // version 1 uses quick and the trace switch.
    const ClassificationSettings settings = session->classificationSettings();
    const unsigned int* start = imageStart(image, inside);
    const int step = image.bytesPerLine();
    switch (settings.classifierVersion) {
    case 1:
        return versionOne(image, inside, quick, settings.traceClassification);
    case 2:
        return versionTwo(image, inside);
    case 3:
        return mapped(ClassifyV3(start, step, inside.width(), inside.height()));
    case 4:
        return mapped(ClassifyV4(start, step, inside.width(), inside.height()));
    default:
        return mapped(ClassifyV5(start, step, inside.width(), inside.height()));
    }
}

// The session supplies only the trace switch here, so the rectangle is still classified when the
// session is gone.
RegionClassification CompressionSegmentation::classifyRegionV1(const QImage& image, const QRect& rect, bool quick)
{
    const QRect inside = cutToImage(rect, image);
    if (inside.isEmpty())
        return RegionBlank;
    QImage holder;
    const QImage* pixels = wordImage(image, holder);
    if (!pixels)
        return RegionBlank;
    bool trace = false;
    if (const std::shared_ptr<IClassificationSession> session = m_session.lock())
        trace = session->classificationSettings().traceClassification;
    else
        logLockFailure(__LINE__, "classifyRegionV1");
    return versionOne(*pixels, inside, quick, trace);
}

RegionClassification CompressionSegmentation::versionOne(const QImage& image, const QRect& inside, bool quick,
                                                         bool trace)
{
    const int width = inside.width();
    const int height = inside.height();
    const qint64 area = qint64(width) * height;
    // The percentages divide by the area.
    if (area <= 0)
        return RegionBlank;
    int white = 0, smallest = 0, largest = 0, changes = 0;
    oldRegionClassification(imageStart(image, inside), image.bytesPerLine(), width, height, &white, &smallest,
                            &largest, &changes);
    // Multiplied in 64 bits, then truncated. In a 32 x 32 cell, 61 changes give 6100 / 1024 = 5,
    // which the limit of 5 makes blank; 62 give 6 and go on to the later tests.
    m_lastChangePercentage = int(qint64(changes) * 100 / area);
    m_lastWhitePercentage = int(qint64(white) * 100 / area);
    const int sumRange = largest - smallest;

    RegionClassification result;
    // Quick mode ignores sumRange and never answers blank: it is text only with at most 40 percent
    // changes and more than 50 percent white.
    if (quick) {
        if (m_lastChangePercentage > 40)
            result = RegionImage;
        else
            result = m_lastWhitePercentage > m_whiteLimitPercentage ? RegionText : RegionImage;
    } else if (changes == 0 || m_lastChangePercentage <= m_minimumChangePercentage) {
        result = RegionBlank;
    } else if (m_lastChangePercentage > m_imageChangePercentage &&
               m_lastWhitePercentage <= m_whiteLimitPercentage) {
        result = sumRange >= 25 ? RegionImage : RegionBlank;
    } else {
        // Takes changes of 6 to 55 percent, and busier rectangles that are mostly white. It never
        // answers image: a range of 99 is blank, 100 is text.
        result = sumRange > 99 ? RegionText : RegionBlank;
    }

    // Only the size of a tile's quadrant is traced. The three compressions are for the log line
    // alone and leave the result as it is.
    if (trace && width == 32 && height == 32) {
        const int size90 = getCompressedSize(90, image, inside);
        const int size60 = getCompressedSize(60, image, inside);
        const int size40 = getCompressedSize(40, image, inside);
        const QString text =
            QStringLiteral("cellSize 1x1\t%1\t%2\t%3\t%4").arg(int(result)).arg(size90).arg(size60).arg(size40);
        traceStream() << StartOfDebugMessage("classifyRegionV1") << text.toUtf8().constData()
                      << EndOfDebugMessage();
    }
    return result;
}

RegionClassification CompressionSegmentation::classifyRegionV2(const QImage& image, const QRect& rect, bool)
{
    const QRect inside = cutToImage(rect, image);
    if (inside.isEmpty())
        return RegionBlank;
    QImage holder;
    const QImage* pixels = wordImage(image, holder);
    if (!pixels)
        return RegionBlank;
    return versionTwo(*pixels, inside);
}

// Keeps no state and needs no session. The tests run from cheap to costly, and edges are counted
// only when the histogram has not decided.
RegionClassification CompressionSegmentation::versionTwo(const QImage& image, const QRect& inside)
{
    const unsigned int* start = imageStart(image, inside);
    const int step = image.bytesPerLine();
    const int width = inside.width();
    const int height = inside.height();
    const qint64 area = qint64(width) * height;
    if (area <= 0)
        return RegionBlank;

    // Three bytes add up to at most 765, so 768 bins have room for every sum.
    int bins[768];
    HistogramRgbSum(start, step, width, height, bins, 768);
    int maxIndex = 0, maxCount = 0, spread = 0, used = 0;
    HistogramMaxOccurances(bins, 768, &maxIndex, &maxCount, &spread, &used);
    if (spread == 0)
        return RegionBlank;
    // The share of the most frequent sum. Of 1024 pixels, 409 give 0.399 and end as image; 410
    // give 0.4004 and go on.
    const double share = double(maxCount) / double(area);
    if (share <= 0.4)
        return RegionImage;
    const qint64 others = area - maxCount;
    // Also keeps the division at the end away from zero, since at least ten other pixels remain
    // after it.
    if (others <= 9)
        return RegionBlank;
    if (spread <= 149)
        return RegionImage;
    if (share > 0.8)
        return RegionText;
    const int edges = CountEdgesThresholdRgbSum(start, step, width, height, 150, 4, 99999999);
    // With 1024 pixels and a top count of 724, 300 others remain: 25 edges give 0.083 and text, 20
    // give 0.067 and image.
    return double(edges) / double(others) > 0.08 ? RegionText : RegionImage;
}

// Hands the whole rectangle to the kernel with no split into quadrants and no session. The
// classifier pointer is called unchecked, so it must not be null.
RegionClassification CompressionSegmentation::RunClassifier(const QImage& image, const QRect& rect,
                                                            KernelClassifier classifier)
{
    const QRect inside = cutToImage(rect, image);
    if (inside.isEmpty())
        return RegionBlank;
    QImage holder;
    const QImage* pixels = wordImage(image, holder);
    if (!pixels)
        return RegionBlank;
    return mapped(classifier(imageStart(*pixels, inside), pixels->bytesPerLine(), inside.width(), inside.height()));
}

int CompressionSegmentation::lz4Size(const QImage& image, QRect rect) const
{
    rect = cutToImage(rect, image);
    if (rect.isEmpty())
        return -1;
    QImage holder;
    const QImage* pixels = wordImage(image, holder);
    if (!pixels)
        return -1;
    // The leading :: selects the free function; without it this member would call itself without
    // end.
    return ::lz4Size(*pixels, rect);
}

int CompressionSegmentation::getCompressedSize(int quality, const QImage& image, const QRect& rect)
{
    const QRect inside = cutToImage(rect, image);
    if (inside.isEmpty())
        return 0;
    QImage holder;
    const QImage* pixels = wordImage(image, holder);
    if (!pixels)
        return 0;
    const std::shared_ptr<IClassificationSession> session = m_session.lock();
    if (!session) {
        logLockFailure(__LINE__, "getCompressedSize");
        return 0;
    }
    const std::shared_ptr<IImageCompressor> jpeg = session->jpegCompressor();
    if (!jpeg)
        return 0;

    // The compressor's worst case, 0 when the size is beyond what it takes;
    // then the buffer stays as it is and the compressor refuses it.
    const unsigned long bound = jpeg->requiredOutputSize(inside.width(), inside.height());
    // The buffer only grows, and the INT_MAX test keeps the cast to int from changing the value.
    if (bound > 0 && bound <= static_cast<unsigned long>(INT_MAX) &&
        static_cast<unsigned long>(m_jpegBuffer.size()) < bound)
        m_jpegBuffer.resize(static_cast<int>(bound));

    std::string error;
    const int result = jpeg->turbo_jpeg_compress(reinterpret_cast<unsigned char*>(m_jpegBuffer.data()),
                                                 m_jpegBuffer.size(), inside.width(), inside.height(),
                                                 imageStart(*pixels, inside), 4, pixels->bytesPerLine(),
                                                 quality, error);
    // A failure is logged but still returned, so callers must test for a result below 1.
    if (result < 1)
        session->writeConnectionLog(
            QString::asprintf("CompressionSegmentation::getCompressedSize 1 turbo_jpeg_compress=%i", result));
    return result;
}

QColor CompressionSegmentation::regionColor(RegionClassification classification) const
{
    switch (classification) {
    case RegionBlank:
        return QColor(Qt::transparent);
    case RegionText:
        // The switch governs text only; image tiles are red whatever it says. Without a session
        // the text colour falls back to transparent.
        if (const std::shared_ptr<IClassificationSession> session = m_session.lock())
            return session->classificationSettings().textOverlay ? QColor(Qt::blue) : QColor(Qt::transparent);
        logLockFailure(__LINE__, "regionColor");
        return QColor(Qt::transparent);
    case RegionImage:
        return QColor(Qt::red);
    default:
        return QColor(Qt::black);
    }
}

char CompressionSegmentation::classificationLbl(RegionClassification classification)
{
    switch (classification) {
    case RegionBlank:
        return 'b';
    case RegionText:
        return 't';
    default:
        // RegionNoClass also gets 'i', so the label cannot tell it from an image.
        return 'i';
    }
}

void CompressionSegmentation::showCompressionClassifications(const QImage& image, const QRect& rect)
{
    if (!m_detector)
        return;
    const QRect area = cutToImage(rect, image);
    if (area.isEmpty())
        return;
    // Converted once, ahead of the loops, so that the tiles share one copy.
    QImage holder;
    const QImage* pixels = wordImage(image, holder);
    if (!pixels)
        return;
    // QRect's bottom() and right() are the last row and column inside, hence <= in both loops.
    for (int top = area.top(); top <= area.bottom(); top += kTileSize) {
        for (int left = area.left(); left <= area.right(); left += kTileSize) {
            // Tiles at the right and bottom edges may be smaller: an area 100 wide ends in a tile
            // of 36, which is classified whole instead of by quadrants.
            const QRect tile = QRect(left, top, kTileSize, kTileSize).intersected(area);
            const RegionClassification classification = classifyPiece(*pixels, tile, false);
            m_detector->drawRect(tile, regionColor(classification), 1, true);
        }
    }
}
