#pragma once

// A test-only browser: it applies the display instructions the server sends
// to a picture of its own, the way the browser client draws them, so that a
// test can compare that picture with the server's screen image. It reads the
// messages in the order the socket wrote them (text messages holding JSON
// lists of channel, instruction and arguments; binary messages holding the
// payloads that "^mime" and "$mime" arguments refer to, in order), with
// short or long names.
//
// The drawing rules, one per instruction of the display channel:
//   fills and blits apply their raster operation bit by bit from the ROP2
//   truth table (rop bit (s << 1 | d) is the result for source or pen bit s
//   and destination bit d), on the red, green and blue bits; alpha stays
//   0xFF. DstBlt's pen is black; PatBlt's and DrawRect's pen the colour;
//   ScrBlt reads the screen as it was before the copy (overlap-safe);
//   MemBlt reads the cached image at the source point. Pattern brushes
//   repeat from the screen's origin: row y takes pattern byte 7 - (y mod 8),
//   the most significant bit is the leftmost pixel, bit 0 is drawn in the
//   foreground colour and bit 1 in the background colour.
//   ImageBlt draws the decoded image (JPEG, LZ4 image format or PNG) at the
//   rectangle's corner over the rectangle's size; CacheImage keeps it under
//   (cache id, index).
//   Lines, polylines and ellipses are drawn with a one-pixel QPainter pen or
//   brush without anti-aliasing under the raster operation's composition
//   mode.
//   BitmapSave and BitmapRestore move pixels between the screen and a 480 x
//   480 save image in bands of 20 rows (MS-RDPEGDI 2.2.2.2.1.1.2.12).
//   SetClipRect restricts every drawing instruction until ResetClipRect.
//   Pointer instructions change the pointer state only, never the picture.
// Instructions it cannot apply (an unknown name, a payload that does not
// decode, arguments of the wrong shape) are listed in errors().

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace model_browser {

// The ROP2 truth table applied to 32-bit pixels: red, green and blue bits
// from (pen, destination), alpha 0xFF.
uint32_t applyRop(int rop, uint32_t pen, uint32_t destination);

// One decoded image payload: JPEG, the server's LZ4 image format ("LZ",
// width and height as 16-bit little-endian numbers, one LZ4 block of the
// 32-bit pixels) or PNG; a null image when it does not decode.
QImage decodeImagePayload(const QByteArray& mime, const QByteArray& bytes);

class ModelBrowser {
public:
    explicit ModelBrowser(const QSize& screen = QSize());

    // One message as the socket wrote it.
    void receive(bool binary, const QByteArray& bytes);

    const QImage& screen() const { return m_screen; }
    // Display instructions applied, by short name, in order.
    const QStringList& applied() const { return m_applied; }
    // Every instruction seen ("channel/name"), display and others.
    const QStringList& seen() const { return m_seen; }
    const QStringList& errors() const { return m_errors; }

    // The clip in force, if any.
    const std::optional<QRect>& clip() const { return m_clip; }
    // The browser's caches.
    const QHash<QPair<int, int>, QImage>& imageCache() const { return m_images; }
    // The pointer: cached shapes by index, the shown one (-1: hidden, -2:
    // the default pointer), its position.
    const QHash<int, QImage>& cursors() const { return m_cursors; }
    // The second plane of a two-plane pointer (null for one image), and the
    // hot spots.
    const QHash<int, QImage>& cursorMasks() const { return m_cursorMasks; }
    const QHash<int, QPoint>& cursorHotSpots() const { return m_cursorHotSpots; }
    int currentCursor() const { return m_currentCursor; }
    QPoint cursorPosition() const { return m_cursorPosition; }

private:
    void applyMessage(const QJsonArray& list);
    void apply(const QString& channel, const QString& name, const QJsonArray& arguments);
    bool payload(const QJsonValue& value, QByteArray& mime, QByteArray& bytes);
    void error(const QString& text);

    // Drawing helpers: everything within the screen and the clip.
    QRect drawable(const QRect& rect) const;
    void fillRop(const QRect& rect, int rop, uint32_t pen);
    void blitRop(const QRect& rect, const QImage& source, const QPoint& from, int rop);
    void patternFill(const QRect& rect, const uint8_t pattern[8], uint32_t foreground, uint32_t background,
                     int rop);
    void brushFill(const QRect& rect, const QImage& brush, int rop);
    void paintShape(const QString& name, const QJsonArray& arguments);
    void desktopMove(bool save, unsigned position, const QRect& rect);

    QImage m_screen;
    QImage m_saveImage;
    std::optional<QRect> m_clip;
    QList<QByteArray> m_binaries;
    QHash<QPair<int, int>, QImage> m_images;
    QHash<int, QByteArray> m_monoBrushes;
    QHash<int, QImage> m_colourBrushes;
    QHash<int, QImage> m_cursors;
    QHash<int, QImage> m_cursorMasks;
    QHash<int, QPoint> m_cursorHotSpots;
    int m_currentCursor = -2;
    QPoint m_cursorPosition;
    QStringList m_applied;
    QStringList m_seen;
    QStringList m_errors;
};

} // namespace model_browser
