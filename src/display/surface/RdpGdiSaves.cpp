// Brush cache entries and the desktop save and restore of the drawing
// surface: the pixels the host keeps for later use.

#include "display/surface/DisplaySession.h"
#include "display/surface/OrderHelpers.h"
#include "display/surface/RdpGdi.h"
#include "display/surface/RemoteBrush.h"
#include "gateway/session/RdpApi.h"
#include "graphics/cache/BrushCache.h"

#include <algorithm>

using namespace orderhelpers;

namespace {

// The save image is addressed in bands of 20 rows of 480 pixels
// (MS-RDPEGDI 2.2.2.2.1.1.2.12, SavedBitmapPosition): 24 bands.
constexpr int kBandHeight = 20;
constexpr int kSaveWidth = 480;
// One position for each pixel of a band: 480 x 20 = 9600.
constexpr uint32_t kPositionsPerBand = 9600;
// The top row of the 24th band: 23 x 20 = 460. A band top above this lies outside the save image.
constexpr int kLastBandTop = 460;
constexpr uint32_t kRestoreBits = 1;  // SV_RESTOREBITS

QString ltrb(const QRect& rect, uint32_t position)
{
    return dbgRectLTRB(rect) + QStringLiteral(" position=%1").arg(position);
}

} // namespace

void RdpGdi::ui_cache_brush(const CACHE_BRUSH_ORDER& order)
{
    // The session owns the way to the brush cache; once it has gone the entry is dropped for the
    // browser as well.
    const std::shared_ptr<DisplaySession> session = sessionLink().lock();
    if (!session)
        return;
    const uint8_t index = uint8_t(order.index);
    std::shared_ptr<RdpApi> api = rdpApiLink().lock();
    // The browser's brush cache follows every entry, whatever the detector
    // says about display commands. The connection's cache keeps the brush
    // for later pattern blits; a brush that cannot be stored there (no
    // connection context) goes with this call.
    const std::shared_ptr<rdpBrushCache> cache = session->brushCache();
    // A pattern of one bit a pixel is passed on without colours, so it has a cache of its own.
    // Every other depth is taken as a colour pattern.
    if (order.bpp == 1) {
        if (api)
            api->display.CacheBrushBitmap(index, order.data);
        if (cache)
            cache->brush_bitmap_cache_put(order.index, create_brush_bitmap(order.data));
    } else {
        std::shared_ptr<RemoteBrush_t<8, 8>> brush = create_color_brush(order.colorPattern);
        if (api)
            api->display.CacheColorBrush(index, brush->image());
        // Must stay the last use of the brush: the move empties the pointer that the browser
        // command above reads its image from.
        if (cache)
            cache->color_brush_cache_put(order.index, std::move(brush));
    }
    if (orderTrace())
        trace("ui_cache_brush", QStringLiteral("bpp=%1 index=%2").arg(order.bpp).arg(order.index));
}

void RdpGdi::ui_save_bitmap(const SAVE_BITMAP_ORDER& order)
{
    if (!hasScreenImage("ui_save_bitmap"))
        return;
    const QRect rect(QPoint(order.nLeftRect, order.nTopRect), QPoint(order.nRightRect, order.nBottomRect));
    if (orderTrace())
        trace("ui_save_bitmap", QStringLiteral("operation=%1 ").arg(order.operation)
                                    + ltrb(rect, order.savedBitmapPosition));
    // Only the value 1 restores; any other operation is handled as a save.
    if (order.operation == kRestoreBits)
        ui_desktop_restore(order.savedBitmapPosition, rect);
    else
        ui_desktop_save(order.savedBitmapPosition, rect);
}

void RdpGdi::ui_desktop_save(uint32_t position, const QRect& rect)
{
    if (rect.isEmpty())
        return;
    // Saving leaves the screen as it is, so the returned rectangle is not needed and after_paint
    // gets the order's own.
    before_paint_rect(rect, RDP_CLIENT_SIDE_CAPTURE, QPoint(0, 0));
    bool forwarded = false;
    if (displayCommandsAllowed()) {
        if (std::shared_ptr<RdpApi> api = rdpApiLink().lock()) {
            api->display.DesktopSave(position, rect);
            forwarded = true;
        }
    }
    // Stored for every save that gets this far, also as false, because ui_desktop_restore reads it
    // to choose between a command and pixels.
    setDesktopSaveForwarded(forwarded);
    if (orderTrace())
        trace("ui_desktop_save", ltrb(rect, position));
    // The pixels are kept here even when the browser was told to save them, so that a restore can
    // also bring this side's screen image up to date.
    ui_desktop_operation(false, position, rect);
    after_paint(rect, rect, IMAGE_NONE, RDP_CLIENT_SIDE_CAPTURE, QPoint(0, 0));
}

void RdpGdi::ui_desktop_restore(uint32_t position, const QRect& rect)
{
    if (rect.isEmpty())
        return;
    // A browser that did not get the save must be sent the pixels.
    const RdpCommand command = desktopSaveForwarded() ? RDP_UNKNOWN : RDP_NON_IMAGE_USE_CACHE;
    const QRect paintRect = before_paint_rect(rect, command, QPoint(0, 0));
    if (desktopSaveForwarded() && displayCommandsAllowed()) {
        if (std::shared_ptr<RdpApi> api = rdpApiLink().lock())
            api->display.DesktopRestore(position, rect);
    }
    if (orderTrace())
        trace("ui_desktop_restore", ltrb(rect, position));
    ui_desktop_operation(true, position, rect);
    after_paint(paintRect, paintRect, IMAGE_NONE, command, QPoint(0, 0));
}

void RdpGdi::ui_desktop_operation(bool restore, uint32_t position, const QRect& rect)
{
    if (sessionLink().expired())
        return;
    // Computed in 64 bits because the difference of two int edges may not fit an int. Both edges
    // count: left 0 and right 63 give 64.
    const int64_t width = int64_t(rect.right()) - rect.left() + 1;
    const int64_t height = int64_t(rect.bottom()) - rect.top() + 1;
    if (height <= 0 || width <= 0)
        return;
    // The quotient selects the band and the remainder, divided by the band height, the column.
    // Position 9700 is band 1, so top row 20, and 100 / 20 gives x = 5.
    int64_t bandTop = int64_t(position / kPositionsPerBand) * kBandHeight;
    int64_t x = int64_t(position % kPositionsPerBand) / kBandHeight;
    // Positions from 24 x 9600 = 230400 upwards lie beyond the last band and are ignored.
    if (bandTop > kLastBandTop)
        return;
    // The screen area is cut into strips of up to 20 rows: a height of 50 gives 20, 20 and 10.
    // Each strip goes on in the save image where the one before ended. Save and restore run this
    // same loop, so equal positions and sizes meet the same pixels.
    for (int64_t offset = 0; offset < height; offset += kBandHeight) {
        const int64_t strip = std::min<int64_t>(kBandHeight, height - offset);
        int64_t remaining = width;
        while (remaining > 0) {
            // A piece ends at the right edge of the save image. With x = 450 and a width of 64,
            // the first is 30 wide and the other 34 start at x = 0 of the next band.
            const int64_t piece = std::min<int64_t>(kSaveWidth - x, remaining);
            const QPoint screenPoint(int(rect.left() + width - remaining), int(rect.top() + offset));
            const QPoint savePoint{int(x), int(bandTop)};
            const QSize size{int(piece), int(strip)};
            if (restore)
                desktopRestore(screenPoint, savePoint, size);
            else
                desktopSave(screenPoint, savePoint, size);
            x += piece;
            if (x > kSaveWidth - 1) {
                bandTop += kBandHeight;
                x = 0;
                // The save image is used up, so whatever is left of the area is not moved.
                if (bandTop > kLastBandTop)
                    return;
            }
            remaining -= piece;
        }
    }
}

void RdpGdi::desktopSave(const QPoint& screen, const QPoint& save, const QSize& size)
{
    const QImage& image = painter().screenImage();
    QImage& saved = painter().desktopSaveImage();
    if (image.isNull() || saved.isNull())
        return;
    // Only what lies inside both images moves; QPainter clips to its target
    // but reads the source area as given.
    const QRect from = cut(QRect(screen, size), image.rect());
    if (from.isEmpty())
        return;
    // A painter of its own, since the shared one draws on the screen image, which is the source
    // here.
    QPainter p(&saved);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    // The target moves by as much as was cut off. For a screen x of -5 the source starts at 0 and
    // lands 5 to the right of the save point, so the remaining pixels keep their places.
    p.drawImage(save + (from.topLeft() - screen), image, from);
}

void RdpGdi::desktopRestore(const QPoint& screen, const QPoint& save, const QSize& size)
{
    const QImage& saved = painter().desktopSaveImage();
    // Restoring draws with the shared painter, so it must be active, and its current clip limits
    // what is written.
    if (saved.isNull() || !painter().isActive())
        return;
    const QRect from = cut(QRect(save, size), saved.rect());
    if (from.isEmpty())
        return;
    // Set here because the shared painter may still carry the mode of an earlier order; the saved
    // pixels have to replace the screen's, not blend with them.
    painter().setCompositionMode(QPainter::CompositionMode_Source);
    painter().drawImage(screen + (from.topLeft() - save), saved, from);
}
