// The segmentation of a larger screen rectangle into text and image regions
// of 32-pixel cells: every cell is classified, stripes of like cells are
// peeled from the edges of what remains, the rest is split into quarters,
// and neighbouring regions of one kind are merged.

#include "display/analysis/CellSegmentation.h"

#include "display/analysis/CompressionSegmentation.h"

#include <QtGlobal>

#include "display/analysis/ScreenMap.h"
#include "shell/Trace.h"

namespace {

// The message carries a fixed source name, so the caller passes its own line and operation to mark
// the place.
void logLockFailure(int line, const char* operation)
{
    qDebug("lock not acquired: %s %d %s", "qpaintCompressionSegmentation", line, operation);
}

} // namespace

// The canvas may be null, which turns drawing off; the classifier is held by reference and must
// outlive this object.
CellSegmentation::CellSegmentation(std::weak_ptr<IClassificationSession> session, IClassificationCanvas* canvas,
                                   CompressionSegmentation& classifier)
    : m_session(std::move(session)), m_canvas(canvas), m_classifier(classifier)
{
}

// Classifies the cells of rect into the map, then turns the map into merged regions in m_regions.
// The old regions are cleared first, so a lost session, an empty area or an unusable image leaves
// an empty list instead of the previous result.
void CellSegmentation::Segment(const QImage& image, const QRect& rect, int parameter1, int parameter2,
                               bool parameter3)
{
    m_segmentParameters = {parameter1, parameter2, parameter3};
    m_regions.clear();
    bool trace = false;
    if (!initCompressionMap(trace))
        return;

    const QRect area = CompressionSegmentation::cutToImage(rect, image);
    if (area.isEmpty())
        return;
    QImage holder;
    const QImage* pixels = CompressionSegmentation::wordImage(image, holder);
    if (!pixels)
        return;

    // The map is indexed from the rectangle's top-left cell; cells past the
    // map's columns or rows have no entry and are left out.
    int lastLeft = area.left();
    int lastTop = area.top();
    for (int top = area.top(), height; (height = adjustHeight(area, top, kCellSize)) > 0; top += height) {
        lastTop = top;
        const int row = (top - area.top()) / kCellSize;
        for (int left = area.left(), width; (width = adjustWidth(area, left, kCellSize)) > 0; left += width) {
            lastLeft = left;
            const int column = (left - area.left()) / kCellSize;
            if (row >= m_mapHeight || column >= m_mapWidth)
                continue;
            // The map is not cleared between calls. Entries outside this area keep older classes,
            // but the search below reads only `cells`, whose entries have all been written here.
            m_compressionMap[row * m_mapWidth + column] =
                m_classifier.classifyPiece(*pixels, QRect(left, top, width, height), false);
        }
    }

    if (trace)
        traceCellPairs(*pixels, area);

    // QRect corners are inclusive: if the last cell starts 96 pixels from the area's left edge,
    // the last column is 96 / 32 = 3, which makes four columns. The intersection drops columns and
    // rows the map has no entry for.
    const QRect cells =
        QRect(QPoint(0, 0), QPoint((lastLeft - area.left()) / kCellSize, (lastTop - area.top()) / kCellSize))
            .intersected(QRect(0, 0, qMax(m_mapWidth, 0), qMax(m_mapHeight, 0)));
    findCompressionRegions(area, cells);
    mergeRegions();
}

bool CellSegmentation::initCompressionMap(bool& trace)
{
    const std::shared_ptr<IClassificationSession> session = m_session.lock();
    if (!session) {
        logLockFailure(__LINE__, "initCompressionMap");
        return false;
    }
    const QSize desktop = session->desktopSize();
    // The map is rebuilt only when the desktop size changes. Subtracting one before dividing
    // rounds up: 1920 x 1080 gives 1919 / 32 + 1 = 60 columns and 1079 / 32 + 1 = 34 rows.
    if (desktop.width() != m_mapScreenWidth || desktop.height() != m_mapScreenHeight) {
        // A desktop of no pixels has no cells (not one), and one beyond any
        // RDP desktop gets none rather than an allocation of that size.
        qint64 columns = desktop.width() > 0 ? (qint64(desktop.width()) - 1) / kCellSize + 1 : 0;
        qint64 rows = desktop.height() > 0 ? (qint64(desktop.height()) - 1) / kCellSize + 1 : 0;
        // The product is 64-bit, so it cannot overflow before the limit is applied. With zero
        // columns and rows, Segment skips every cell and finds no region.
        if (columns * rows > kScreenMapMaxCells)
            columns = rows = 0;
        m_mapWidth = int(columns);
        m_mapHeight = int(rows);
        m_compressionMap.fill(RegionBlank, m_mapWidth * m_mapHeight);
        m_mapScreenWidth = desktop.width();
        m_mapScreenHeight = desktop.height();
    }
    trace = session->classificationSettings().traceClassification;
    return true;
}

// Returns width, or everything up to the right edge when a full step would leave too little for
// another cell. A last cell is therefore at most width + kCellRemainderLimit wide. Once left is
// one past the edge the result is 0, which ends the loop in Segment.
int CellSegmentation::adjustWidth(const QRect& rect, int left, int width)
{
    if (left + width + kCellRemainderLimit > rect.right())
        return rect.right() - left + 1;
    return width;
}

// Applies the rule of adjustWidth downwards, so the bottom row of cells takes in a short
// remainder.
int CellSegmentation::adjustHeight(const QRect& rect, int top, int height)
{
    if (top + height + kCellRemainderLimit > rect.bottom())
        return rect.bottom() - top + 1;
    return height;
}

// Logs the class letters of two neighbouring full cells and the compressed size of the pair at
// three qualities. left advances by one cell, not two, so inner cells appear in two pairs. The
// pieces are classified and measured again here, work that is spent only when tracing is on.
void CellSegmentation::traceCellPairs(const QImage& image, const QRect& area)
{
    for (int top = area.top(); area.bottom() - top > kCellSize; top += kCellSize) {
        for (int left = area.left(); area.right() - left > 2 * kCellSize; left += kCellSize) {
            const RegionClassification first =
                m_classifier.classifyPiece(image, QRect(left, top, kCellSize, kCellSize), false);
            const RegionClassification second =
                m_classifier.classifyPiece(image, QRect(left + kCellSize, top, kCellSize, kCellSize), false);
            const QRect pair(left, top, 2 * kCellSize, kCellSize);
            const int size90 = m_classifier.getCompressedSize(90, image, pair);
            const int size60 = m_classifier.getCompressedSize(60, image, pair);
            const int size40 = m_classifier.getCompressedSize(40, image, pair);
            const QString text = QStringLiteral("1x2\t%1%2\t%3\t%4\t%5")
                                     .arg(QLatin1Char(CompressionSegmentation::classificationLbl(first)))
                                     .arg(QLatin1Char(CompressionSegmentation::classificationLbl(second)))
                                     .arg(size90)
                                     .arg(size60)
                                     .arg(size40);
            traceStream() << StartOfDebugMessage("Segment") << text.toUtf8().constData() << EndOfDebugMessage();
        }
    }
}

void CellSegmentation::processCell(int x, int y)
{
    // Coordinates outside the map are not counted, so callers need not clip their rectangles
    // before counting.
    if (x < 0 || y < 0 || x >= m_mapWidth || y >= m_mapHeight)
        return;
    switch (m_compressionMap[y * m_mapWidth + x]) {
    case RegionText:
        ++m_sliceText;
        break;
    case RegionImage:
        ++m_sliceImage;
        break;
    case RegionBlank:
        ++m_sliceBlank;
        break;
    default:
        break;
    }
}

// Counts from scratch and overwrites both the slice and the running totals, so totals of a stripe
// search do not survive it. m_stripeKind and m_stripeEnd are left alone, which lets a found stripe
// be recorded afterwards.
void CellSegmentation::countLevels(const QRect& cells)
{
    m_sliceText = m_sliceImage = m_sliceBlank = 0;
    for (int y = cells.top(); y <= cells.bottom(); ++y)
        for (int x = cells.left(); x <= cells.right(); ++x)
            processCell(x, y);
    m_textCount = m_sliceText;
    m_blankCount = m_sliceBlank;
    m_imageCount = m_sliceImage;
}

void CellSegmentation::startSearch()
{
    // -1 means that no stripe has been found. m_stripeKind is not reset, as it has a meaning only
    // once m_stripeEnd is set.
    m_stripeEnd = -1;
    m_stripePercentage = -1;
    m_textCount = m_blankCount = m_imageCount = 0;
    m_slicePosition = 0;
}

void CellSegmentation::startSlice(int position)
{
    m_slicePosition = position;
    m_sliceText = m_sliceImage = m_sliceBlank = 0;
}

// Judges the slice just counted and returns true when the search must end; a slice that ends it is
// not part of the stripe. The first slice has to pass a threshold by itself, while later ones are
// judged by the share over all slices so far.
bool CellSegmentation::endSlice()
{
    if (m_stripeEnd != -1) {
        // A running stripe ends at a slice where the other kind exceeds a quarter of the stripe's
        // kind. In a text stripe, 8 text and 2 image cells go on (8 > 8 is false), 8 and 3 stop
        // (12 > 8).
        const bool stop = m_stripeKind ? 4 * m_sliceImage > m_sliceText : 4 * m_sliceText > m_sliceImage;
        if (stop)
            return true;
    }
    m_textCount += m_sliceText;
    m_blankCount += m_sliceBlank;
    m_imageCount += m_sliceImage;
    // Cells without a class (the session went away meanwhile) count
    // nowhere; with none counted there is no share to take.
    const int total = m_textCount + m_blankCount + m_imageCount;
    const int imagePercentage = total > 0 ? (m_imageCount + m_blankCount) * 100 / total : 0;
    const int textPercentage = total > 0 ? (m_textCount + m_blankCount) * 100 / total : 0;
    if (m_stripeEnd == -1 && imagePercentage <= threshold && textPercentage <= threshold)
        return true;
    // m_stripeEnd moves only when a share passes. A weaker slice that did not stop the search
    // leaves it where it was, and a later slice can still extend the stripe across it.
    if (imagePercentage > threshold) {
        m_stripeKind = false;
        m_stripePercentage = imagePercentage;
        m_stripeEnd = m_slicePosition;
    }
    // Blank cells count towards both kinds, so both tests can pass, and text, tested last, wins.
    // With 2 text and 8 blank cells the image share is 80 and the text share 100.
    if (textPercentage > threshold) {
        m_stripeKind = true;
        m_stripePercentage = textPercentage;
        m_stripeEnd = m_slicePosition;
    }
    return false;
}

// Grows a stripe slice by slice from one edge of cells and returns it at full width or height, or
// an invalid rectangle when there is none. The kind is left in m_stripeKind, to be read before the
// next search.
QRect CellSegmentation::findStripe(const QRect& cells, bool rows, bool fromEnd)
{
    startSearch();
    const int first = rows ? cells.top() : cells.left();
    const int last = rows ? cells.bottom() : cells.right();
    const int count = last - first + 1;
    for (int i = 0; i < count; ++i) {
        const int position = fromEnd ? last - i : first + i;
        startSlice(position);
        if (rows) {
            for (int x = cells.left(); x <= cells.right(); ++x)
                processCell(x, position);
        } else {
            for (int y = cells.top(); y <= cells.bottom(); ++y)
                processCell(position, y);
        }
        if (endSlice())
            break;
    }
    const int end = endSearch();
    if (end == -1)
        return QRect();
    QRect stripe = cells;
    if (rows && !fromEnd)
        stripe.setBottom(end);
    else if (rows)
        stripe.setTop(end);
    else if (!fromEnd)
        stripe.setRight(end);
    else
        stripe.setLeft(end);
    return stripe;
}

void CellSegmentation::AddCompressionRegion(const QRect& cells, bool text)
{
    countLevels(cells);
    CompressedRegion region;
    region.text = text;
    region.cells = cells;
    region.textCells = m_textCount;
    region.blankCells = m_blankCount;
    region.imageCells = m_imageCount;
    m_regions.append(region);
}

// Settles cells that need no further splitting: records them as one region and returns true. An
// empty rectangle is also done, but adds nothing. On false nothing was recorded and the running
// totals hold the counts of cells.
bool CellSegmentation::doneCompressionSearch(const QRect& cells)
{
    if (cells.isEmpty())
        return true;
    countLevels(cells);
    const int text = m_textCount;
    const int image = m_imageCount;
    if (text == 0 || image == 0) {
        // Only one kind is present; cells that are all blank have no image cell either and become
        // text.
        AddCompressionRegion(cells, image == 0);
        return true;
    }
    // The order of the tests matters: 1 text and 3 image cells end here as text, although image
    // cells are the majority.
    if (image <= 3) {
        AddCompressionRegion(cells, true);
        return true;
    }
    if (text == 1 && image > 7) {
        AddCompressionRegion(cells, false);
        return true;
    }
    // A single row or column is not split further. It is text while image cells are at most twice
    // the text cells: 3 text and 6 image give text, 3 and 7 give image.
    if (cells.width() == 1 || cells.height() == 1) {
        AddCompressionRegion(cells, image <= 2 * text);
        return true;
    }
    return false;
}

// Peels one stripe at most from the top, bottom, left and right in turn, then recurses into what
// is left. If no edge gave a stripe, it splits into quarters or records the whole. Each recursion
// gets a smaller rectangle, so it ends.
void CellSegmentation::findCompressionRegions(const QRect& area, const QRect& cells)
{
    const int before = m_regions.size();
    QRect remaining = cells;
    if (doneCompressionSearch(remaining))
        return;

    // Captures remaining by reference, so each test sees the rectangle as the earlier stripes left
    // it.
    const auto searchable = [&remaining] {
        return !remaining.isEmpty() && qint64(remaining.width()) * remaining.height() > minAreaForSplitting;
    };
    if (searchable()) {
        const QRect stripe = findTopStripe(remaining);
        if (stripe.isValid()) {
            AddCompressionRegion(stripe, m_stripeKind);
            // A stripe that covers everything leaves remaining empty, which doneCompressionSearch
            // reports as done.
            remaining.setTop(stripe.bottom() + 1);
            if (doneCompressionSearch(remaining))
                return;
        }
    }
    if (searchable()) {
        const QRect stripe = findBottomStripe(remaining);
        if (stripe.isValid()) {
            AddCompressionRegion(stripe, m_stripeKind);
            remaining.setBottom(stripe.top() - 1);
            if (doneCompressionSearch(remaining))
                return;
        }
    }
    if (searchable()) {
        const QRect stripe = findLeftStripe(remaining);
        if (stripe.isValid()) {
            AddCompressionRegion(stripe, m_stripeKind);
            remaining.setLeft(stripe.right() + 1);
            if (doneCompressionSearch(remaining))
                return;
        }
    }
    if (searchable()) {
        const QRect stripe = findRightStripe(remaining);
        if (stripe.isValid()) {
            AddCompressionRegion(stripe, m_stripeKind);
            remaining.setRight(stripe.left() - 1);
            if (doneCompressionSearch(remaining))
                return;
        }
    }

    // Stripe searches since the last count have overwritten the totals, so this call also restores
    // them for the decision on the whole rectangle below.
    if (doneCompressionSearch(remaining))
        return;
    if (remaining != cells) {
        findCompressionRegions(area, remaining);
    } else {
        const int w = remaining.width();
        const int h = remaining.height();
        // 5 x 5 cells are 25 and stay whole, 4 x 7 are 28 and are split. Halves round down, so of
        // 7 columns the left part gets 3 and the right part 4.
        if (w > 3 && h > 3 && qint64(w) * h > 25) {
            const int left = remaining.left(), top = remaining.top();
            const int right = remaining.right(), bottom = remaining.bottom();
            findCompressionRegions(area, QRect(QPoint(left, top), QPoint(left + w / 2 - 1, top + h / 2 - 1)));
            findCompressionRegions(area, QRect(QPoint(left + w / 2, top), QPoint(right, top + h / 2 - 1)));
            findCompressionRegions(area, QRect(QPoint(left, top + h / 2), QPoint(left + w / 2 - 1, bottom)));
            findCompressionRegions(area, QRect(QPoint(left + w / 2, top + h / 2), QPoint(right, bottom)));
        } else {
            // Text is favoured: 5 text and 10 image cells give text, 5 and 11 give image.
            AddCompressionRegion(remaining, 2 * m_textCount >= m_imageCount);
        }
    }
    applyRollback(cells, before);
}

void CellSegmentation::applyRollback(const QRect&, int) {}

// Joins regions of one kind that share a complete edge, so the union is exactly the two rectangles
// and covers no foreign cell.
void CellSegmentation::mergeRegions()
{
    const auto mergeable = [](const CompressedRegion& a, const CompressedRegion& b) {
        if (a.text != b.text)
            return false;
        const QRect& p = a.cells;
        const QRect& q = b.cells;
        if (p.top() == q.top() && p.height() == q.height() && (p.right() + 1 == q.left() || q.right() + 1 == p.left()))
            return true;
        return p.left() == q.left() && p.width() == q.width() &&
               (p.bottom() + 1 == q.top() || q.bottom() + 1 == p.top());
    };
    // Passes repeat until one merges nothing, since a grown region may now fit one it was already
    // compared with. Columns 0-1 of row 0 do not fit columns 0-3 of row 1, but do after taking in
    // columns 2-3 of row 0.
    for (bool merged = true; merged;) {
        merged = false;
        for (int i = 0; i < m_regions.size(); ++i) {
            for (int j = i + 1; j < m_regions.size();) {
                if (mergeable(m_regions[i], m_regions[j])) {
                    m_regions[i].cells = m_regions[i].cells.united(m_regions[j].cells);
                    // j stays where it is, because the next region moves into the freed place.
                    m_regions.removeAt(j);
                    merged = true;
                } else {
                    ++j;
                }
            }
        }
    }
}

// Converts cells back to pixels and draws them. area must be the one the cells were counted from,
// as they are relative to its top-left corner: with area.left() 100, column 2 starts at 164.
void CellSegmentation::drawCompressionRegion(const QRect& area, const QRect& cells, QColor colour, int value)
{
    if (!m_canvas)
        return;
    const int left = area.left() + cells.left() * kCellSize;
    const int top = area.top() + cells.top() * kCellSize;
    // Adjusting again lets a region at the edge cover the same remainder its last cells took in.
    const int width = adjustWidth(area, left, cells.width() * kCellSize);
    const int height = adjustHeight(area, top, cells.height() * kCellSize);
    m_canvas->drawRect(QRect(left, top, width, height), colour, value, true);
}
