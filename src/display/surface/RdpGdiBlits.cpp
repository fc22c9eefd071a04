// The block transfers of the drawing surface: destination and pattern
// blits, screen-to-screen copies, cached-bitmap blits (painted on the server
// only, or forwarded to the browser's image cache) and image blits.

#include "display/surface/DisplaySession.h"
#include "display/surface/OrderHelpers.h"
#include "display/surface/RdpGdi.h"
#include "display/surface/RemoteBrush.h"
#include "gateway/session/ClientCacheSizes.h"
#include "gateway/session/RdpApi.h"
#include "graphics/cache/BrushCache.h"

#include <cstring>
#include <vector>

using namespace orderhelpers;

namespace {

// The waiting list's cache index: its blits always reach the browser as
// pixels of the screen image.
constexpr uint32_t kWaitingListIndex = 32767;
// The quality of a bitmap for the browser's image cache without a detector.
constexpr int kDefaultCachedQuality = 90;

// The ROP2 truth table on the colour bits: bit (s << 1 | d) of rop is the
// result for source bit s and destination bit d; the pixels stay opaque.
uint32_t ropPixel(unsigned rop, uint32_t source, uint32_t destination)
{
    // Each set bit of rop adds one row of the truth table for all colour bits at once. Rop 6 sets
    // bits 1 and 2, which is exclusive or: source FF00FF over destination 0000FF gives FF0000,
    // returned as FFFF0000.
    uint32_t result = 0;
    if (rop & 1)
        result |= ~source & ~destination;
    if (rop & 2)
        result |= ~source & destination;
    if (rop & 4)
        result |= source & ~destination;
    if (rop & 8)
        result |= source & destination;
    // The rows that invert both inputs would also flip the top byte, so it is masked off and set
    // to FF whatever the operation.
    return 0xFF000000u | (result & 0x00FFFFFFu);
}

void patternOf(const rdpBrush& brush, uint8_t (&bytes)[8])
{
    // Exactly eight bytes are read, so a non-null data pointer must have at least eight behind it;
    // without one, the bytes held in the order itself are used.
    std::memcpy(bytes, brush.data ? brush.data : brush.p8x8, 8);
}

} // namespace

const uint8_t RdpGdi::st_hatchPatterns[6][8] = {
    {0x00, 0x00, 0x00, 0xF3, 0x00, 0x00, 0x00, 0x00}, // HS_HORIZONTAL
    {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08}, // HS_VERTICAL
    {0x01, 0x02, 0x00, 0x08, 0x10, 0x20, 0x40, 0x80}, // HS_FDIAGONAL
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x00, 0x02, 0x01}, // HS_BDIAGONAL
    {0x08, 0x08, 0x08, 0xF3, 0x08, 0x08, 0x08, 0x08}, // HS_CROSS
    {0x01, 0x82, 0x40, 0x28, 0x10, 0x28, 0x40, 0x82}, // HS_DIAGCROSS
};

// ---------------------------------------------------------------------------
// Destination and pattern blits

void RdpGdi::ui_dstblt(const DSTBLT_ORDER& order)
{
    if (!hasScreenImage("ui_dstblt"))
        return;
    const QRect rect = orderRect(order.nLeftRect, order.nTopRect, order.nWidth, order.nHeight);
    if (orderTrace())
        trace("ui_dstblt", dbgRectXYWH(rect) + QStringLiteral(" rop=%1").arg(int(order.rasterOp)));
    if (rect.isEmpty())
        return;
    // paintRect is the rectangle cut to the clip and serves the detector's reports. The command
    // and fillRect still take the uncut rect, because each side applies the clip itself.
    const QRect paintRect = before_paint_rect(rect, RDP_UNKNOWN, QPoint(0, 0));
    if (displayCommandsAllowed()) {
        if (std::shared_ptr<RdpApi> api = rdpApiLink().lock())
            api->display.DstBlt(order.rasterOp, rect);
    }
    // Black is the source: 0 paints black, 5 inverts, 10 keeps, 15 paints white.
    fillRect(rect, Qt::black, order.rasterOp);
    after_paint(paintRect, paintRect, IMAGE_NONE, RDP_UNKNOWN, QPoint(0, 0));
}

// Chooses the pattern blit by brush kind and does no painting or reporting of its own. The helpers
// check for the screen image and for an empty rectangle, so nothing is tested here.
void RdpGdi::ui_patblt(const PATBLT_ORDER& order)
{
    const QRect rect = orderRect(order.nLeftRect, order.nTopRect, order.nWidth, order.nHeight);
    const QColor foreground = orderColour(order.foreColor);
    const QColor background = orderColour(order.backColor);
    const rdpBrush& brush = order.brush;
    // The cached flag is a bit that can stand beside other style bits, so it is tested with a mask
    // and before the switch, which compares the whole style value and would miss a combined one.
    if (brush.style & CACHED_BRUSH) {
        // A one-bit brush has no colours of its own and takes both from the order; a brush of any
        // other depth is painted as it is stored, so the order's colours are not passed on. Either
        // way the index is narrowed to its low eight bits.
        if (brush.bpp == 1)
            patblt_cached_brush_bitmap(order.rasterOp, rect, uint8_t(brush.index), foreground, background);
        else
            patblt_cached_color_brush(order.rasterOp, rect, uint8_t(brush.index));
        return;
    }
    switch (brush.style) {
    case BS_SOLID:
        patblt_solid_color(order.rasterOp, rect, foreground);
        break;
    case BS_HATCHED:
        patblt_hatched_brush(order.rasterOp, rect, brush, foreground, background);
        break;
    case BS_PATTERN: {
        // The pattern is copied into a local array because patblt_brush_bitmap takes a reference
        // to exactly eight bytes, while the brush may hold its bytes behind a pointer.
        uint8_t bytes[8];
        patternOf(brush, bytes);
        patblt_brush_bitmap(order.rasterOp, rect, bytes, foreground, background);
        break;
    }
    default:
        // BS_NULL and unknown styles paint nothing.
        break;
    }
}

// Runs the full paint bracket for one colour. It is used by ui_patblt for solid brushes and can
// also be called directly through IRdpGdi, which is why it makes its own checks.
void RdpGdi::patblt_solid_color(RasterOp rop, const QRect& rect, const QColor& color)
{
    if (!hasScreenImage("patblt_solid_color"))
        return;
    if (orderTrace())
        trace("patblt_solid_color", dbgRectXYWH(rect) + QStringLiteral(" rop=%1 colour=%2")
                                                          .arg(int(rop))
                                                          .arg(dbgColour(color.rgba())));
    if (rect.isEmpty())
        return;
    const QRect paintRect = before_paint_rect(rect, RDP_UNKNOWN, QPoint(0, 0));
    if (displayCommandsAllowed()) {
        if (std::shared_ptr<RdpApi> api = rdpApiLink().lock())
            api->display.PatBlt(rop, rect, color);
    }
    fillRect(rect, color, rop);
    after_paint(paintRect, paintRect, IMAGE_NONE, RDP_UNKNOWN, QPoint(0, 0));
}

// Paints a two-colour 8 by 8 pattern given as raw bytes. Both the pattern brushes of ui_patblt and
// the hatched brushes end here, and the browser receives the bytes themselves, so it needs no
// cached brush for this command.
void RdpGdi::patblt_brush_bitmap(RasterOp rop, const QRect& rect, const uint8_t (&bytes)[8],
                                 const QColor& foreground, const QColor& background)
{
    if (!hasScreenImage("patblt_brush_bitmap"))
        return;
    if (orderTrace())
        trace("patblt_brush_bitmap", dbgRectXYWH(rect) + QStringLiteral(" rop=%1 colours=%2 %3")
                                                           .arg(int(rop))
                                                           .arg(dbgColour(foreground.rgba()))
                                                           .arg(dbgColour(background.rgba())));
    if (rect.isEmpty())
        return;
    const QRect paintRect = before_paint_rect(rect, RDP_UNKNOWN, QPoint(0, 0));
    if (displayCommandsAllowed()) {
        if (std::shared_ptr<RdpApi> api = rdpApiLink().lock())
            api->display.PatBltWithBrushBitmap(rop, rect, bytes, foreground, background);
    }
    // The pattern repeats from the screen's origin, as in the browser; an
    // opaque texture, so that every raster operation sees both colours.
    const RemoteBrushBitmap brush(bytes, foreground, background);
    fillRect(rect, QBrush(brush.convertToFormat(QImage::Format_RGB32)), rop);
    after_paint(paintRect, paintRect, IMAGE_NONE, RDP_UNKNOWN, QPoint(0, 0));
}

void RdpGdi::patblt_hatched_brush(RasterOp rop, const QRect& rect, const rdpBrush& brush, const QColor& foreground,
                                  const QColor& background)
{
    if (!hasScreenImage("patblt_hatched_brush") || rect.isEmpty())
        return;
    static const uint8_t kNoHatch[8] = {};
    const QRect paintRect = before_paint_rect(rect, RDP_UNKNOWN, QPoint(0, 0));
    // The range test keeps the index inside the six rows of the table. Style 5 reads the last row,
    // while style 6 falls back to the zero bytes instead of reading past the end.
    const uint8_t(&bytes)[8] = brush.hatch <= 5 ? st_hatchPatterns[brush.hatch] : kNoHatch;
    patblt_brush_bitmap(rop, rect, bytes, foreground, background);
    after_paint(paintRect, paintRect, IMAGE_NONE, RDP_UNKNOWN, QPoint(0, 0));
}

// The browser is told only the index and the colours, while the screen image is painted from the
// session's own brush cache. Both caches must therefore hold the same brush under the same index,
// or the two pictures differ.
void RdpGdi::patblt_cached_brush_bitmap(RasterOp rop, const QRect& rect, uint8_t index, const QColor& foreground,
                                        const QColor& background)
{
    if (!hasScreenImage("patblt_cached_brush_bitmap"))
        return;
    if (orderTrace())
        trace("patblt_cached_brush_bitmap",
              dbgRectXYWH(rect) + QStringLiteral(" rop=%1 index=%2").arg(int(rop)).arg(int(index)));
    if (rect.isEmpty())
        return;
    const QRect paintRect = before_paint_rect(rect, RDP_UNKNOWN, QPoint(0, 0));
    if (displayCommandsAllowed()) {
        if (std::shared_ptr<RdpApi> api = rdpApiLink().lock())
            api->display.PatBltWithCachedBrushBitmap(rop, rect, index, background, foreground);
    }
    // The host's brush from the connection's cache, in this blit's colours;
    // a missing one leaves the rectangle unpainted.
    if (const std::shared_ptr<DisplaySession> session = sessionLink().lock()) {
        // The cache pointer can be null, and the lookup can find nothing; both end in a null
        // brush, which skips the fill but not the report below.
        const std::shared_ptr<rdpBrushCache> cache = session->brushCache();
        if (const std::shared_ptr<RemoteBrushBitmap> brush = cache ? cache->brush_bitmap_cache_get(index) : nullptr) {
            // The brush object is shared with the cache, so the colours set here stay on it. Every
            // blit has to set its own pair before converting, or it would paint in those of the
            // blit before it.
            brush->setColors(foreground, background);
            fillRect(rect, QBrush(brush->convertToFormat(QImage::Format_RGB32)), rop);
        }
    }
    after_paint(paintRect, paintRect, IMAGE_NONE, RDP_UNKNOWN, QPoint(0, 0));
}

void RdpGdi::patblt_cached_color_brush(RasterOp rop, const QRect& rect, uint8_t index)
{
    if (!hasScreenImage("patblt_cached_color_brush"))
        return;
    if (orderTrace())
        trace("patblt_cached_color_brush",
              dbgRectXYWH(rect) + QStringLiteral(" rop=%1 index=%2").arg(int(rop)).arg(int(index)));
    if (rect.isEmpty())
        return;
    const QRect paintRect = before_paint_rect(rect, RDP_UNKNOWN, QPoint(0, 0));
    if (displayCommandsAllowed()) {
        if (std::shared_ptr<RdpApi> api = rdpApiLink().lock())
            api->display.PatBltWithCachedColorBrush(rop, rect, index);
    }
    // As above: a missing brush paints nothing but is reported.
    if (const std::shared_ptr<DisplaySession> session = sessionLink().lock()) {
        const std::shared_ptr<rdpBrushCache> cache = session->brushCache();
        // Unlike the one-bit brush above, this one is used just as it comes from the cache, with
        // no colours set on it.
        if (const std::shared_ptr<RemoteBrush_t<8, 8>> brush = cache ? cache->color_brush_cache_get(index) : nullptr)
            fillRect(rect, brush->brush(), rop);
    }
    after_paint(paintRect, paintRect, IMAGE_NONE, RDP_UNKNOWN, QPoint(0, 0));
}

// ---------------------------------------------------------------------------
// Screen-to-screen copies

void RdpGdi::ui_scrblt(const SCRBLT_ORDER& order)
{
    const QRect rect = orderRect(order.nLeftRect, order.nTopRect, order.nWidth, order.nHeight);
    const QPoint source(order.nXSrc, order.nYSrc);
    if (orderTrace())
        trace("ui_scrblt", dbgRectXYWH(rect) + QStringLiteral(" from ") + dbgPos(source)
                               + QStringLiteral(" rop=%1").arg(int(order.rasterOp)));
    ui_scrblt(rect, source, order.rasterOp);
}

// Both forms of the order end here. The order of steps matters: the source area is reported while
// its pixels are still in place, since an overlapping move overwrites part of it.
void RdpGdi::ui_scrblt(const QRect& rect, const QPoint& source, RasterOp rop)
{
    if (!hasScreenImage("ui_scrblt") || rect.isEmpty())
        return;
    const QPoint at = rect.topLeft();
    // The pixels about to move, reported first so that the detector can
    // account for them.
    const QRect sourceArea = cut(QRect(source, rect.size()), painter().screenImage().rect());
    if (!sourceArea.isEmpty())
        after_paint(sourceArea, sourceArea, IMAGE_NONE, RDP_CLIENT_SIDE_CAPTURE, at);
    const QRect paintRect = before_paint_rect(rect, RDP_SCR_BLT, at);
    if (displayCommandsAllowed()) {
        if (std::shared_ptr<RdpApi> api = rdpApiLink().lock())
            api->display.ScrBlt(rop, rect, source);
    }
    // The browser applies the raster operation; so does the screen image,
    // or the two pictures would part for every operation but the copy.
    moveInRdpScreen(rect, source, rop);
    after_paint(paintRect, paintRect, IMAGE_NONE, RDP_SCR_BLT, at);
}

void RdpGdi::moveInRdpScreen(const QRect& rect, const QPoint& source, RasterOp rop)
{
    QImage& screen = painter().screenImage();
    if (screen.isNull() || rect.isEmpty())
        return;
    // The offset leads from a destination pixel to its source pixel and stays fixed while both
    // rectangles are cut, so the pairing of pixels survives the clipping.
    const QPoint offset = source - rect.topLeft();
    // Destination under the clip and inside the screen, then only where
    // the source is inside the screen too.
    QRect destination = cut(calcPaintRect(rect), screen.rect());
    // The destination is moved onto its source, cut there and moved back. With rect at 10,0 sized
    // 20 by 10, source at -5,0 and no tighter clip, the source becomes 0,0 sized 15 by 10 and the
    // destination 15,0 of the same size: the first five columns are left alone.
    const QRect from = cut(destination.translated(offset), screen.rect());
    destination = from.translated(-offset);
    if (destination.isEmpty())
        return;

    // One pointer serves reads and writes, as both lie in the same image. QImage::bits() can
    // detach shared pixel data, so it is taken once, before any row address is worked out. The
    // addresses below count four bytes a pixel, so the screen image must have a 32-bit format.
    uchar* bits = screen.bits();
    const qsizetype stride = screen.bytesPerLine();
    const int width = destination.width();
    // Rows from the last when the source lies above: an overlapping copy
    // then reads every source row before it is overwritten.
    const bool upwards = from.top() < destination.top();
    // The row buffer is needed only when source and destination are combined; a plain copy leaves
    // it empty and saves the allocation.
    std::vector<uint32_t> row;
    if (rop != RASTEROP_COPYPEN)
        row.resize(size_t(width));
    for (int i = 0; i < destination.height(); ++i) {
        const int y = upwards ? destination.bottom() - i : destination.top() + i;
        uint32_t* to = reinterpret_cast<uint32_t*>(bits + qsizetype(y) * stride) + destination.left();
        const uint32_t* in = reinterpret_cast<const uint32_t*>(bits + qsizetype(y + offset.y()) * stride) + from.left();
        if (rop == RASTEROP_COPYPEN) {
            // Source and destination can share a row when the move is purely sideways, and the
            // ranges may then overlap. That is why this is memmove and not memcpy.
            std::memmove(to, in, size_t(width) * 4);
            continue;
        }
        // The whole source row is saved first, because in a sideways move writing to[x] may change
        // a source pixel that a later x still has to read.
        std::memcpy(row.data(), in, size_t(width) * 4);
        for (int x = 0; x < width; ++x)
            to[x] = ropPixel(rop, row[size_t(x)], to[x]);
    }
}

// ---------------------------------------------------------------------------
// Cached-bitmap and image blits

RdpGdi::MembltRects RdpGdi::computeFinalRects(const QRect& rect, const QImage& image, const QPoint& source) const
{
    // The rectangles start out empty, and every early return hands them back that way. Callers
    // test destination.isEmpty() to learn that there is nothing to paint.
    MembltRects rects;
    const QImage& screen = painter().screenImage();
    if (screen.isNull() || image.isNull())
        return rects;
    const QRect clip = cut(calcPaintRect(rect), screen.rect());
    if (clip.isEmpty())
        return rects;
    // What the clip removes at the left or top is skipped in the image too. For rect at -5,0 sized
    // 20 by 10 and source 0,0, the clip starts at 0,0 and is 15 wide, so the wanted part starts at
    // 5,0.
    const QRect wanted(source.x() + clip.left() - rect.left(), source.y() + clip.top() - rect.top(), clip.width(),
                       clip.height());
    // The order may ask for more than the image holds. With a source of -3,0, a rect at 10,10
    // sized 8 by 8 and a 16 by 16 image, the source becomes 0,0 sized 5 by 8 and the destination
    // starts at 13,10 with that size.
    rects.source = cut(wanted, image.rect());
    if (rects.source.isEmpty())
        return MembltRects();
    // Where the image's own edge cuts the source at its left or top, the
    // destination moves with it, so that every pixel lands where the host
    // put it.
    rects.destination = QRect(clip.topLeft() + (rects.source.topLeft() - wanted.topLeft()), rects.source.size());
    // Without a pixel comparison the whole destination counts as changed; prepareForMemblt narrows
    // this for plain copies.
    rects.changed = rects.destination;
    return rects;
}

RdpGdi::MembltRects RdpGdi::prepareForMemblt(RasterOp rop, const QRect& rect, const QImage& image,
                                             const QPoint& source) const
{
    MembltRects rects = computeFinalRects(rect, image, source);
    // Only a plain copy leaves a pixel as it was whenever source and screen agree. Other
    // operations can change equal pixels, as exclusive or turns them black, so for those the full
    // destination stands.
    if (rop == RASTEROP_COPYPEN && !rects.destination.isEmpty())
        rects.changed = findChangedRect(painter().screenImage(), rects.destination.topLeft(), image, rects.source);
    return rects;
}

// Trims equal rows from the top and the bottom with whole-row compares, then looks for the left
// and right edges in the rows that remain. All four bytes of a pixel are compared, so a difference
// in the top byte alone also counts as a change.
QRect RdpGdi::findChangedRect(const QImage& screen, const QPoint& at, const QImage& image, const QRect& source)
{
    const QRect whole(at, source.size());
    // Only whole 32-bit pixels compare; anything else counts as changed.
    if (screen.depth() != 32 || image.depth() != 32 || source.isEmpty()
        || !image.rect().contains(source) || !screen.rect().contains(whole))
        return whole;
    const int width = source.width();
    const size_t rowBytes = size_t(width) * 4;
    // Both row helpers use constScanLine, which reads without detaching the image, and give a
    // pointer to the first compared pixel. Column x is therefore relative to the blit and not to
    // either image.
    auto screenRow = [&](int r) {
        return reinterpret_cast<const uint32_t*>(screen.constScanLine(at.y() + r)) + at.x();
    };
    auto imageRow = [&](int r) {
        return reinterpret_cast<const uint32_t*>(image.constScanLine(source.top() + r)) + source.left();
    };
    int top = 0;
    while (top < source.height() && std::memcmp(screenRow(top), imageRow(top), rowBytes) == 0)
        ++top;
    if (top == source.height())
        return QRect();
    int bottom = source.height() - 1;
    // The row at top is known to differ, so the search can stop there without comparing it again.
    while (bottom > top && std::memcmp(screenRow(bottom), imageRow(bottom), rowBytes) == 0)
        --bottom;
    // Both edges start beyond the opposite side, so the first differing row sets them. At least
    // one row differs by now, which leaves left no greater than right at the end.
    int left = width, right = -1;
    for (int r = top; r <= bottom; ++r) {
        const uint32_t* a = screenRow(r);
        const uint32_t* b = imageRow(r);
        // Only columns outside the edges found so far are searched. If one row differs in columns
        // 4 to 6 and the next in column 2 alone, left moves from 4 to 2, right stays at 6, and the
        // columns between are not compared again.
        for (int x = 0; x < left; ++x) {
            if (a[x] != b[x]) {
                left = x;
                break;
            }
        }
        for (int x = width - 1; x > right; --x) {
            if (a[x] != b[x]) {
                right = x;
                break;
            }
        }
    }
    // This QRect constructor takes both corners as inclusive. With at 100,50, left 2, right 6, top
    // 1 and bottom 3, the result starts at 102,51 and is 5 wide and 3 high.
    return QRect(QPoint(at.x() + left, at.y() + top), QPoint(at.x() + right, at.y() + bottom));
}

void RdpGdi::ui_paint_bitmap(const QRect& rect, const RemoteImage& image)
{
    if (orderTrace())
        trace("ui_paint_bitmap", dbgRectXYWH(rect));
    q_imageblt(RASTEROP_COPYPEN, rect, image, QPoint(0, 0));
}

// No display command goes out from here; the detector learns of the new pixels through the
// bracket. Without a forwarded command the client clip is not needed, hence the false given to
// before_paint.
void RdpGdi::q_imageblt(RasterOp rop, const QRect& rect, const QImage& image, const QPoint& source)
{
    if (!hasScreenImage("q_imageblt"))
        return;
    const MembltRects rects = prepareForMemblt(rop, rect, image, source);
    if (rects.destination.isEmpty())
        return;
    before_paint(false, rects.destination, rects.changed, IMAGEBLT, RDP_UNKNOWN, QPoint(0, 0));
    // A copy that matches the screen exactly has an empty changed rectangle. It is not drawn, but
    // the detector still hears of the blit with its full destination.
    if (!rects.changed.isEmpty())
        drawImage(rects.destination.topLeft(), image, rects.source, rop);
    after_paint(rects.destination, rects.changed, IMAGEBLT, RDP_UNKNOWN, QPoint(0, 0));
}

// Sends the image to the browser's cache on first use and afterwards only a command naming its
// slot. It does not ask whether display commands are allowed; the caller must have done so, as
// ui_memblt does.
void RdpGdi::q_clientblt(RasterOp rop, const QRect& rect, const MEMBLT_ORDER& order, const QPoint& source,
                         RdpImageType type)
{
    RemoteImage* bitmap = order.cachedImage;
    if (!bitmap || !hasScreenImage("q_clientblt"))
        return;
    // The slot is tested before the id and index are narrowed for CacheImage, since a larger value
    // would wrap round and name another entry. An image without a slot is painted here and sent as
    // pixels instead.
    if (order.cacheId >= uint32_t(clientcache::kImageCacheIds) ||
        order.cacheIndex >= uint32_t(clientcache::kImageCacheEntries)) {
        q_imageblt(rop, rect, *bitmap, source);
        return;
    }
    const MembltRects rects = prepareForMemblt(rop, rect, *bitmap, source);
    if (rects.destination.isEmpty())
        return;
    // The command below carries a destination already cut to the clip, so the browser needs no
    // clip of its own for it.
    before_paint(false, rects.destination, rects.changed, type, RDP_UNKNOWN, QPoint(0, 0));
    // When a copy would change nothing, neither the image nor the blit command is sent.
    if (!rects.changed.isEmpty()) {
        std::shared_ptr<RdpApi> api = rdpApiLink().lock();
        std::shared_ptr<DisplaySession> session = sessionLink().lock();
        const bool browserThere = api && session && !session->browserSession().expired();
        if (browserThere && !bitmap->sent()) {
            FrameDetector* detector = currentDetector();
            // The quality has to be on the bitmap before CacheImage is called, because the bitmap
            // is all that call receives about the encoding.
            bitmap->setQuality(detector ? detector->computeCompressionQualityForClientCachedImage(*bitmap)
                                        : kDefaultCachedQuality);
            // Marked sent only once the instruction is queued: when the
            // gateway cannot encode the image its builder unwinds, and no
            // later MemBlt may name an entry the browser lacks.
            api->display.CacheImage(uint8_t(order.cacheId), uint16_t(order.cacheIndex), *bitmap);
            bitmap->setSent(true);
        }
        if (browserThere && bitmap->sent()) {
            // Destination and source have the same size after clipping, so the source's corner is
            // enough to name the part of the cached image to draw. The same rectangles go to
            // drawImage, which keeps the screen image in step with the browser.
            api->display.MemBlt(rop, rects.destination, int(order.cacheId), uint16_t(order.cacheIndex),
                                rects.source.topLeft());
            drawImage(rects.destination.topLeft(), *bitmap, rects.source, rop);
        }
    }
    after_paint(rects.destination, rects.changed, type, RDP_UNKNOWN, QPoint(0, 0));
}

// Decides for each blit whether the browser draws it from its image cache or it is painted here
// and sent as pixels. Painting here is the default; the cached way needs a usable slot, a cache
// mode that picks it, and a detector with display commands allowed.
void RdpGdi::ui_memblt(const MEMBLT_ORDER& order)
{
    const QRect rect = orderRect(order.nLeftRect, order.nTopRect, order.nWidth, order.nHeight);
    const QPoint source(order.nXSrc, order.nYSrc);
    RemoteImage* bitmap = order.cachedImage;
    if (!bitmap) {
        if (orderTrace())
            trace("ui_memblt", dbgRectXYWH(rect) + QStringLiteral(" missing image"));
        return;
    }
    bitmap->addUse();
    std::shared_ptr<DisplaySession> session = sessionLink().lock();
    if (!session)
        return;
    bool client = false;
    // The browser's image cache has the ids and entries it was told; a
    // host's entry beyond them (cells grow with the indexes a host uses,
    // and id 0xFF names an offscreen bitmap) is drawn here and sent as an
    // image.
    const bool browserHasSlot =
        order.cacheId < uint32_t(clientcache::kImageCacheIds) && order.cacheIndex < uint32_t(clientcache::kImageCacheEntries);
    // The cache mode is consulted only for an image that has a slot in the browser; for any other,
    // client stays false whatever the mode says.
    if (order.cacheIndex != kWaitingListIndex && browserHasSlot) {
        switch (session->debugFlags().cacheMode) {
        case cacheAlways:
            client = true;
            break;
        case cacheDynamic:
            // The detector is asked about the clipped destination, the area that would really be
            // painted. computeFinalRects is enough for that and spares the pixel comparison, which
            // the chosen blit makes later. Without a detector the answer stays false.
            if (FrameDetector* detector = currentDetector())
                client = detector->shouldUseClientSideCaching(computeFinalRects(rect, *bitmap, source).destination,
                                                              MEMBLT_NOT_WAITING);
            break;
        default:
            break;
        }
    }
    if (orderTrace())
        trace("ui_memblt", QStringLiteral("%1 %2 ").arg(order.cacheIndex).arg(client ? "true" : "false")
                               + dbgRectXYWH(rect));
    // This test applies to cacheAlways as well: with no detector, or while display commands are
    // not allowed, the blit still goes through q_imageblt.
    if (client && currentDetector() && displayCommandsAllowed())
        q_clientblt(order.rasterOp, rect, order, source, MEMBLT_NOT_WAITING);
    else
        q_imageblt(order.rasterOp, rect, *bitmap, source);
}
