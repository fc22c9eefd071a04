/*
 * Copies rectangles between the screen image and a lazily made save image that is filled like a
 * tape. A save and a restore share one walk, which turns the position into a band and a column,
 * cuts the rectangle into strips and pieces, and moves each piece in one direction. Because the
 * layout depends only on position, width and height, a restore finds its pixels when these match
 * the save.
 */
#include "display/surface/DesktopSaveStore.h"

#include "display/surface/OrderHelpers.h"
#include "display/surface/RdpPainter.h"

#include <QPainter>

#include <algorithm>

using orderhelpers::cut;

namespace {

// The save image is addressed in bands of 20 rows of 480 pixels
// (SavedBitmapPosition): 24 bands.
constexpr int kBandHeight = 20;
constexpr int kSaveWidth = DesktopSaveStore::kSide;
constexpr uint32_t kPositionsPerBand = 9600;
constexpr int kLastBandTop = 460;
constexpr QRgb kOpaqueBlack = 0xFF000000u;

} // namespace

void DesktopSaveStore::ensureImage()
{
    // A second call must keep the image, since it holds the pixels of earlier saves.
    if (!m_image.isNull())
        return;
    m_image = QImage(kSide, kSide, QImage::Format_RGB32);
    m_image.fill(kOpaqueBlack);
}

void DesktopSaveStore::save(uint32_t position, const QRect& rect, RdpPainter& painter)
{
    transfer(false, position, rect, painter);
}

void DesktopSaveStore::restore(uint32_t position, const QRect& rect, RdpPainter& painter)
{
    transfer(true, position, rect, painter);
}

void DesktopSaveStore::transfer(bool restore, uint32_t position, const QRect& rect, RdpPainter& painter)
{
    // QRect's right and bottom are inclusive, hence the + 1; 64 bits keep extreme coordinates from
    // overflowing int.
    const int64_t width = int64_t(rect.right()) - rect.left() + 1;
    const int64_t height = int64_t(rect.bottom()) - rect.top() + 1;
    if (height <= 0 || width <= 0)
        return;
    ensureImage();
    // A band takes 9600 positions, 20 per column: position 19400 gives band 2, so bandTop 40, and
    // remainder 200, so column 10. Position 230400 gives bandTop 480 and is refused below.
    int64_t bandTop = int64_t(position / kPositionsPerBand) * kBandHeight;
    int64_t x = int64_t(position % kPositionsPerBand) / kBandHeight;
    if (bandTop > kLastBandTop)
        return;
    // bandTop and x carry over from strip to strip. A rectangle 500 wide from column 0 fills 480
    // columns of one band and 20 of the next, and its second strip starts at column 20 there.
    for (int64_t offset = 0; offset < height; offset += kBandHeight) {
        const int64_t strip = std::min<int64_t>(kBandHeight, height - offset);
        int64_t remaining = width;
        while (remaining > 0) {
            const int64_t piece = std::min<int64_t>(kSaveWidth - x, remaining);
            const QPoint screenPoint(int(rect.left() + width - remaining), int(rect.top() + offset));
            const QPoint savePoint{int(x), int(bandTop)};
            const QSize size{int(piece), int(strip)};
            if (restore)
                restorePiece(painter, screenPoint, savePoint, size);
            else
                savePiece(painter.screenImage(), screenPoint, savePoint, size);
            x += piece;
            if (x > kSaveWidth - 1) {
                bandTop += kBandHeight;
                x = 0;
                // Past the last band the rest of the rectangle is dropped; the walk does not wrap
                // to the top.
                if (bandTop > kLastBandTop)
                    return;
            }
            remaining -= piece;
        }
    }
}

void DesktopSaveStore::savePiece(const QImage& screen, const QPoint& at, const QPoint& into, const QSize& size)
{
    if (screen.isNull() || m_image.isNull())
        return;
    // Only what lies inside both images moves; QPainter clips to its target
    // but reads the source area as given.
    const QRect from = cut(QRect(at, size), screen.rect());
    if (from.isEmpty())
        return;
    QPainter p(&m_image);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    // The target shifts by what was cut off: a piece at screen x -5 is read from x 0 and lands 5
    // columns further right.
    p.drawImage(into + (from.topLeft() - at), screen, from);
}

void DesktopSaveStore::restorePiece(RdpPainter& painter, const QPoint& at, const QPoint& from, const QSize& size)
{
    if (m_image.isNull() || !painter.isActive())
        return;
    const QRect source = cut(QRect(from, size), m_image.rect());
    if (source.isEmpty())
        return;
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(at + (source.topLeft() - from), m_image, source);
}
