#pragma once

// The pixels the host keeps with the desktop save order (MS-RDPEGDI
// 2.2.2.2.1.1.2.12): a 480 x 480 save image addressed in bands of 20 rows,
// and whether the browser got the last save as a display command (when it
// did not, a restore must send it the pixels). The screen's painter owns
// it; the drawing surface runs the order's paint bracket around it.

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <cstdint>

class RdpPainter;

class DesktopSaveStore {
public:
    // The side of the save image.
    static constexpr int kSide = 480;

    // Makes the save image, black, unless it exists: a restore of an area
    // never saved must not show heap memory. The first save or restore
    // makes it, so a session that never uses the order never holds it.
    void ensureImage();
    // Null until ensureImage.
    QImage& image() { return m_image; }
    const QImage& image() const { return m_image; }

    bool forwarded() const { return m_forwarded; }
    void setForwarded(bool forwarded) { m_forwarded = forwarded; }

    // Copies the screen pixels of rect into the save image from position
    // on, or back, in pieces of 20-row bands of the save image; what lies
    // outside either image does not move. A restore paints through the
    // painter, under its clip, and only while it is active.
    void save(uint32_t position, const QRect& rect, RdpPainter& painter);
    void restore(uint32_t position, const QRect& rect, RdpPainter& painter);

private:
    void transfer(bool restore, uint32_t position, const QRect& rect, RdpPainter& painter);
    void savePiece(const QImage& screen, const QPoint& at, const QPoint& into, const QSize& size);
    void restorePiece(RdpPainter& painter, const QPoint& at, const QPoint& from, const QSize& size);

    QImage m_image;
    bool m_forwarded = false;
};
