#pragma once

// The display family of the browser instructions: the browser's caches,
// the drawing orders, the caret and the pointer.
// It holds the browser session weakly and locks it for each call; RdpApi
// owns one of it as RdpApi::Display.

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QVector>

#include <memory>
#include <type_traits>

class PortavoSession;
// Graphics decoding's image with the quality it is sent at
// (graphics/RemoteImage.h); the forms below that take one are written for
// it at the caller, where it is complete.
class RemoteImage;

class RdpApiDisplay {
public:
    explicit RdpApiDisplay(std::weak_ptr<PortavoSession> session) : m_session(std::move(session)) {}

    // An 8 x 8 pattern brush: byte 7 is the top row, the most
    // significant bit the leftmost pixel.
    using Pattern = unsigned char[8];

    // Caches of the browser.
    void SetCacheSize(int imageCacheIds, int imageCacheEntries, int brushEntries, int cursorEntries,
                      unsigned short colorPointerFlag, unsigned short colorPointerEntries);
    void SetCacheSize();
    void CacheBrushBitmap(unsigned char index, const Pattern& pattern);
    void CacheColorBrush(unsigned char index, const QImage& brush);
    template <typename Image, typename = std::enable_if_t<std::is_base_of<RemoteImage, Image>::value>>
    void CacheImage(unsigned char cacheId, unsigned short index, const Image& image)
    {
        CacheImage(int(cacheId), index, image, image.quality());
    }
    void CacheImage(int cacheId, unsigned short index, const QImage& image, int quality);

    // Drawing orders, in the frame buffer.
    void SetClipRect(const QRect& rect);
    void ResetClipRect();
    void DstBlt(unsigned char rop, const QRect& rect);
    void PatBlt(unsigned char rop, const QRect& rect, const QColor& colour);
    void PatBltWithBrushBitmap(unsigned char rop, const QRect& rect, const Pattern& pattern,
                               const QColor& zeroBits, const QColor& oneBits);
    void PatBltWithCachedColorBrush(unsigned char rop, const QRect& rect, unsigned char brushIndex);
    void PatBltWithCachedBrushBitmap(unsigned char rop, const QRect& rect, unsigned char brushIndex,
                                     const QColor& oneBits, const QColor& zeroBits);
    void PatBltWithColorBrush(unsigned char rop, const QRect& rect, const QImage& brush);
    void MemBlt(unsigned char rop, const QRect& rect, int cacheId, unsigned short cacheIndex,
                const QPoint& source);
    void ScrBlt(unsigned char rop, const QRect& rect, const QPoint& source);
    void DrawRect(const QRect& rect, const QColor& colour);
    void DrawLine(unsigned char rop, const QPoint& from, const QPoint& to, const QColor& colour);
    void DrawPolyline(unsigned char rop, const QVector<QPoint>& points, const QColor& colour);
    void DrawEllipse(unsigned char rop, const QRect& rect, QColor colour);
    void FillEllipse(unsigned char rop, const QRect& rect, QColor colour);
    void FillEllipse(unsigned char rop, const QRect& rect, const Pattern& pattern, const QColor& zeroBits,
                     const QColor& oneBits);
    void DesktopSave(unsigned int position, const QRect& rect);
    void DesktopRestore(unsigned int position, const QRect& rect);
    template <typename Image, typename = std::enable_if_t<std::is_base_of<RemoteImage, Image>::value>>
    void ImageBlt(const QRect& rect, const Image& image)
    {
        ImageBlt(rect, image, image.quality());
    }
    void ImageBlt(const QRect& rect, const QImage& image, int quality);

    // The caret of a published application, sent at once.
    void CaretPos(unsigned int id, const QRect& rect);

    // The pointer, sent at once.
    void SetCursor(unsigned short index);
    void SetNullCursor();
    void SetDefaultCursor();
    void MoveCursor(const QPoint& position);
    void CacheCursor(unsigned short index, const QImage& shape, unsigned int hotX, unsigned int hotY);
    void CacheCursor(unsigned short index, const QImage& plane1, const QImage& plane2, unsigned int hotX,
                     unsigned int hotY);

    // Hooks around painting; they send nothing.
    void EnablePaint() {}
    void DisablePaint() {}
    void BeginUpdate() {}
    void EndUpdate(bool);

private:
    std::weak_ptr<PortavoSession> m_session;
};
