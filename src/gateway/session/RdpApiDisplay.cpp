// The display family of RdpApi: drawing orders, cache management, the clip
// rectangle, the caret and the pointer, each one instruction on the display
// channel. Drawing and cache instructions wait in the frame buffer for the
// display frame; caret and pointer instructions leave at once.

#include "gateway/session/ClientCacheSizes.h"
#include "gateway/session/CursorMsgBuilder.h"
#include "gateway/session/DisplayMsgBuilder.h"
#include "gateway/session/MsgBuilder.h"
#include "gateway/session/PortavoSession.h"
#include "gateway/session/RdpApi.h"

#include <QMutexLocker>

namespace {

// The last two values of the cache-size instruction, fixed by the browser
// protocol: colour pointers on, and the entries of the colour pointer
// cache (as the client announces them to the host in its pointer
// capability).
constexpr unsigned short kColorPointerFlag = 1;
constexpr unsigned short kColorPointerEntries = 20;

// A pointer hot spot at or beyond this is no position within a pointer
// shape; the browser is sent 0 instead.
constexpr unsigned int kHotSpotLimit = 0x8000;

// A frame-buffer drawing or cache instruction.
class FrameInstruction : public DisplayMsgBuilder {
public:
    // The last flag is false here and true in CaretPos: it sets the instructions that wait for the
    // display frame apart from the one that leaves at once.
    FrameInstruction(std::shared_ptr<PortavoSession> session, const char* longName, const char* shortName)
        : DisplayMsgBuilder(std::move(session), longName, shortName, true, false)
    {
    }
};

// QColor::rgb() carries alpha in its top byte; the mask leaves red, green and blue. Opaque red,
// 0xFFFF0000, is written as 0xFF0000, or 16711680.
void addColour(MsgBuilder& builder, const QColor& colour)
{
    builder.addNumber(static_cast<unsigned int>(colour.rgb() & 0xFFFFFF));
}

// The whole pattern is one argument, a nested list with one number for each byte in the order
// stored, so the arguments after it keep their positions.
void addPattern(MsgBuilder& builder, const RdpApi::Display::Pattern& pattern)
{
    builder.beginList();
    for (unsigned char byte : pattern)
        builder.addNumber(byte);
    builder.endList();
}

// A point is one nested argument, [x,y]. MemBlt, ScrBlt and MoveCursor do not use this: they write
// x and y as two separate arguments.
void addPoint(MsgBuilder& builder, const QPoint& point)
{
    builder.beginList();
    builder.addNumber(point.x());
    builder.addNumber(point.y());
    builder.endList();
}

// 0x7FFF passes unchanged and 0x8000 becomes 0. A negative coordinate held in an unsigned value,
// such as 0xFFFF for -1, therefore also becomes 0.
unsigned int hotSpot(unsigned int value)
{
    return value >= kHotSpotLimit ? 0 : value;
}

} // namespace

// The parameters are in the order in which the browser reads them, so reordering them here would
// change their meaning there.
void RdpApi::Display::SetCacheSize(int imageCacheIds, int imageCacheEntries, int brushEntries, int cursorEntries,
                                   unsigned short colorPointerFlag, unsigned short colorPointerEntries)
{
    // The lock is held in a local declared before the builder. Locals end in reverse order, so the
    // session outlives the instruction being written; the other encoders rely on the same order.
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    FrameInstruction builder(session, "SetCacheSize", "SCS");
    builder.addNumber(imageCacheIds);
    builder.addNumber(imageCacheEntries);
    builder.addNumber(brushEntries);
    builder.addNumber(cursorEntries);
    builder.addNumber(colorPointerFlag);
    builder.addNumber(colorPointerEntries);
}

// Announces the sizes from the shared clientcache constants, so the browser's caches follow any
// change made to those.
void RdpApi::Display::SetCacheSize()
{
    SetCacheSize(clientcache::kImageCacheIds, clientcache::kImageCacheEntries, clientcache::kBrushEntries,
                 clientcache::kCursorEntries, kColorPointerFlag, kColorPointerEntries);
}

// Stores only the bits of the pattern. The colours come with each PatBltWithCachedBrushBitmap, so
// one entry can be drawn in different colours.
void RdpApi::Display::CacheBrushBitmap(unsigned char index, const Pattern& pattern)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    FrameInstruction builder(session, "CacheBrushBitmap", "CBB");
    addPattern(builder, pattern);
    builder.addNumber(index);
}

// The counterpart of CacheBrushBitmap for a brush that has its own colours;
// PatBltWithCachedColorBrush later names it by index alone.
void RdpApi::Display::CacheColorBrush(unsigned char index, const QImage& brush)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    FrameInstruction builder(session, "CacheColorBrush", "CCB");
    builder.addPng(brush, false);
    builder.addNumber(index);
}

// The cache id and the index together name the image, and MemBlt uses the same pair. The image has
// to be sent before the first MemBlt that draws it.
void RdpApi::Display::CacheImage(int cacheId, unsigned short index, const QImage& image, int quality)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    FrameInstruction builder(session, "CacheImage", "CI");
    builder.addImage(image, quality);
    builder.addNumber(cacheId);
    builder.addNumber(index);
}

void RdpApi::Display::SetClipRect(const QRect& rect)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    FrameInstruction builder(session, "SetClipRect", "s");
    builder << rect;
}

// Takes no arguments: the instruction by itself ends the clipping that SetClipRect began.
void RdpApi::Display::ResetClipRect()
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    FrameInstruction builder(session, "ResetClipRect", "r");
}

// Has neither colour nor source, since the raster operation works only on what is already within
// the rectangle.
void RdpApi::Display::DstBlt(unsigned char rop, const QRect& rect)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    FrameInstruction builder(session, "DstBlt", "DB");
    builder << rect;
    builder.addNumber(rop);
}

// The colour goes before the rectangle and the raster operation last. The cached colour brush form
// starts with the rectangle instead, so the argument order cannot be carried over from one form to
// another.
void RdpApi::Display::PatBlt(unsigned char rop, const QRect& rect, const QColor& colour)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    FrameInstruction builder(session, "PatBlt", "PB");
    addColour(builder, colour);
    builder << rect;
    builder.addNumber(rop);
}

// Takes the colour of 0-bits before that of 1-bits, while PatBltWithCachedBrushBitmap takes them
// the other way round. Both are QColor, so the compiler does not notice a swap at the call.
void RdpApi::Display::PatBltWithBrushBitmap(unsigned char rop, const QRect& rect, const Pattern& pattern,
                                            const QColor& zeroBits, const QColor& oneBits)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    FrameInstruction builder(session, "PatBltWithBrushBitmap", "PBWBB");
    addPattern(builder, pattern);
    // This instruction carries the colour of 1-bits first.
    addColour(builder, oneBits);
    addColour(builder, zeroBits);
    builder << rect;
    builder.addNumber(rop);
}

// No colours are sent, as the cached brush holds its own. The index must be one that
// CacheColorBrush has filled.
void RdpApi::Display::PatBltWithCachedColorBrush(unsigned char rop, const QRect& rect, unsigned char brushIndex)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    FrameInstruction builder(session, "PatBltWithCachedColorBrush", "PBWCCB");
    builder << rect;
    builder.addNumber(brushIndex);
    builder.addNumber(rop);
}

// Parameter order and written order differ: 1-bits come first in the call, 0-bits first in the
// instruction. The index goes before the rectangle here, but after it in
// PatBltWithCachedColorBrush.
void RdpApi::Display::PatBltWithCachedBrushBitmap(unsigned char rop, const QRect& rect, unsigned char brushIndex,
                                                  const QColor& oneBits, const QColor& zeroBits)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    FrameInstruction builder(session, "PatBltWithCachedBrushBitmap", "PBWCBB");
    // This instruction carries the colour of 0-bits first.
    addColour(builder, zeroBits);
    addColour(builder, oneBits);
    builder.addNumber(brushIndex);
    builder << rect;
    builder.addNumber(rop);
}

// Carries the brush itself as PNG, so nothing has to be cached beforehand, at the price of sending
// the image with each use.
void RdpApi::Display::PatBltWithColorBrush(unsigned char rop, const QRect& rect, const QImage& brush)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    FrameInstruction builder(session, "PatBltWithColorBrush", "PBWCB");
    builder.addPng(brush, false);
    builder << rect;
    builder.addNumber(rop);
}

// The rectangle is the target on the screen; source is the point in the cached image from which
// copying starts, so one cached image can serve for several parts.
void RdpApi::Display::MemBlt(unsigned char rop, const QRect& rect, int cacheId, unsigned short cacheIndex,
                             const QPoint& source)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    FrameInstruction builder(session, "MemBlt", "MB");
    builder << rect;
    builder.addNumber(cacheId);
    builder.addNumber(cacheIndex);
    builder.addNumber(source.x());
    builder.addNumber(source.y());
    builder.addNumber(rop);
}

// Like MemBlt, but the source point lies on the screen itself, so no cache numbers are sent.
// Source and target may overlap.
void RdpApi::Display::ScrBlt(unsigned char rop, const QRect& rect, const QPoint& source)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    FrameInstruction builder(session, "ScrBlt", "SB");
    builder << rect;
    builder.addNumber(source.x());
    builder.addNumber(source.y());
    builder.addNumber(rop);
}

// The only drawing instruction with a plain colour and rectangle here that carries no raster
// operation.
void RdpApi::Display::DrawRect(const QRect& rect, const QColor& colour)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    FrameInstruction builder(session, "DrawRect", "DR");
    addColour(builder, colour);
    builder << rect;
}

// A line from (1,2) to (3,4) is written as [1,2],[3,4], followed by the colour and the raster
// operation.
void RdpApi::Display::DrawLine(unsigned char rop, const QPoint& from, const QPoint& to, const QColor& colour)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    FrameInstruction builder(session, "DrawLine", "DL");
    addPoint(builder, from);
    addPoint(builder, to);
    addColour(builder, colour);
    builder.addNumber(rop);
}

// The points form one list of lists, such as [[0,0],[5,5]], so the colour keeps its position
// however many there are. They are written as given, with no conversion from relative to absolute,
// and no points give an empty list.
void RdpApi::Display::DrawPolyline(unsigned char rop, const QVector<QPoint>& points, const QColor& colour)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    FrameInstruction builder(session, "DrawPolyline", "DP");
    builder.beginList();
    for (const QPoint& point : points)
        addPoint(builder, point);
    builder.endList();
    addColour(builder, colour);
    builder.addNumber(rop);
}

void RdpApi::Display::DrawEllipse(unsigned char rop, const QRect& rect, QColor colour)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    FrameInstruction builder(session, "DrawEllipse", "DE");
    addColour(builder, colour);
    builder << rect;
    builder.addNumber(rop);
}

void RdpApi::Display::FillEllipse(unsigned char rop, const QRect& rect, QColor colour)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    FrameInstruction builder(session, "FillEllipse", "FE");
    addColour(builder, colour);
    builder << rect;
    builder.addNumber(rop);
}

// Written under a name of its own, FillEllipseCB, because its arguments differ from those of the
// one-colour form. The colours are written in the order of the parameters, unlike in the two
// PatBlt forms with a pattern.
void RdpApi::Display::FillEllipse(unsigned char rop, const QRect& rect, const Pattern& pattern,
                                  const QColor& zeroBits, const QColor& oneBits)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    FrameInstruction builder(session, "FillEllipseCB", "FECB");
    addPattern(builder, pattern);
    // This instruction carries the colour of 0-bits first.
    addColour(builder, zeroBits);
    addColour(builder, oneBits);
    builder << rect;
    builder.addNumber(rop);
}

// The browser knows this instruction as BitmapSave. The position is the key under which
// DesktopRestore later asks for the same pixels.
void RdpApi::Display::DesktopSave(unsigned int position, const QRect& rect)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    FrameInstruction builder(session, "BitmapSave", "BS");
    builder.addNumber(position);
    builder << rect;
}

// Sends no pixels, only the position and the rectangle, so it depends on an earlier DesktopSave
// with that position.
void RdpApi::Display::DesktopRestore(unsigned int position, const QRect& rect)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    FrameInstruction builder(session, "BitmapRestore", "BR");
    builder.addNumber(position);
    builder << rect;
}

// Sends the image with the instruction and leaves the caches alone; CacheImage with MemBlt is the
// pair for images drawn again.
void RdpApi::Display::ImageBlt(const QRect& rect, const QImage& image, int quality)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    FrameInstruction builder(session, "ImageBlt", "IB");
    builder.addImage(image, quality);
    builder << rect;
}

void RdpApi::Display::CaretPos(unsigned int id, const QRect& rect)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    // Built on DisplayMsgBuilder directly, not on FrameInstruction, so that the caret does not
    // wait for the display frame.
    DisplayMsgBuilder builder(session, "CaretPos", "CP", true, true);
    builder.addNumber(id);
    // Id 0 hides the caret: no rectangle.
    if (id != 0)
        builder << rect;
}

// The index names a shape that CacheCursor has sent before.
void RdpApi::Display::SetCursor(unsigned short index)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    CursorMsgBuilder builder(session, "SetCursor", "SC");
    builder.addNumber(index);
}

// The same instruction as SetCursor, but without an index. The missing argument is what tells it
// from SetCursor(0), which selects the cached shape 0.
void RdpApi::Display::SetNullCursor()
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    CursorMsgBuilder builder(session, "SetCursor", "SC");
}

void RdpApi::Display::SetDefaultCursor()
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    CursorMsgBuilder builder(session, "SetDefaultCursor", "SDC");
}

// The position is two separate numbers and not a nested point as in DrawLine.
void RdpApi::Display::MoveCursor(const QPoint& position)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    CursorMsgBuilder builder(session, "MoveCursor", "MC");
    builder.addNumber(position.x());
    builder.addNumber(position.y());
}

// For a shape that fits in one image. A hot spot out of range is replaced by 0 on each axis
// separately, so the other coordinate is kept.
void RdpApi::Display::CacheCursor(unsigned short index, const QImage& shape, unsigned int hotX, unsigned int hotY)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    CursorMsgBuilder builder(session, "CacheCursor", "CC");
    builder.addPng(shape, false);
    builder.addNumber(hotSpot(hotX));
    builder.addNumber(hotSpot(hotY));
    builder.addNumber(index);
}

// Shares its instruction name with the one-image form. The number of arguments tells them apart:
// five here, with two images in front, against four there.
void RdpApi::Display::CacheCursor(unsigned short index, const QImage& plane1, const QImage& plane2,
                                  unsigned int hotX, unsigned int hotY)
{
    std::shared_ptr<PortavoSession> session = m_session.lock();
    if (!session)
        return;
    CursorMsgBuilder builder(session, "CacheCursor", "CC");
    builder.addPng(plane1, false);
    builder.addPng(plane2, false);
    builder.addNumber(hotSpot(hotX));
    builder.addNumber(hotSpot(hotY));
    builder.addNumber(index);
}

// Writes no instruction, and the flag it is given has no effect.
void RdpApi::Display::EndUpdate(bool)
{
    // Waits for any instruction that another thread is writing.
    if (std::shared_ptr<PortavoSession> session = m_session.lock()) {
        // Taken and released at once, as nothing is done under it: getting the mutex is the whole
        // purpose. The lock ends before the session pointer does, so the mutex still exists when
        // it is released.
        QMutexLocker lock(&session->output().sessionMutex());
    }
}
