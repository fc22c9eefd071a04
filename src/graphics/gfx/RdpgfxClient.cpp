/*
 * Carries out the graphics channel's commands on one session image. A surface serves here as an
 * offset into that image: a command's coordinates are moved by the surface's origin, cut to the
 * image and painted through the IRdpGdi that lockGdi() finds. Surfaces and cache slots are kept in
 * the plugin, while codec contexts are kept in the connection's graphics and made on first use.
 * beginMessage() has to come before the commands of a message, because they all draw on the budget
 * it starts.
 */
#include "graphics/gfx/RdpgfxClient.h"

#include "graphics/IRdpGdi.h"
#include "graphics/codec/ClearCodec.h"
#include "graphics/codec/H264.h"
#include "graphics/codec/NSCodec.h"
#include "graphics/codec/RfxContext.h"
#include "graphics/gfx/RdpgfxPlugin.h"
#include "graphics/update/ConnectionGraphics.h"
#include "rdp/core/Context.h"
#include "rdp/settings/Settings.h"

#include <QDebug>
#include <QImage>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

// A macro rather than a function, so that __LINE__ gives the line of the handler that failed to
// get the surface.
#define GFX_LOG_LOCK_FAILED(operation) qDebug("lock not acquired: %s %d %s", "qt_gfx", __LINE__, operation)

namespace {

// A rectangle of the session image in 64 bits, right and bottom exclusive:
// origins are 32-bit and wire coordinates 16-bit, so their sums need room.
struct Span {
    int64_t left = 0;
    int64_t top = 0;
    int64_t right = 0;
    int64_t bottom = 0;

    bool empty() const { return right <= left || bottom <= top; }
    int64_t width() const { return right - left; }
    int64_t height() const { return bottom - top; }
    // A span wholly outside comes back inverted rather than zeroed: 2000 to 2100 cut to a width of
    // 1920 has left 2000 and right 1920, a width of -80, which empty() reports as empty.
    Span clippedTo(int64_t width, int64_t height) const
    {
        return {std::max<int64_t>(left, 0), std::max<int64_t>(top, 0), std::min<int64_t>(right, width),
                std::min<int64_t>(bottom, height)};
    }
    // The smallest span holding both; an empty one adds nothing.
    Span united(const Span& other) const
    {
        if (other.empty())
            return *this;
        // Without this a default span would drag the union to the corner: {0, 0, 0, 0} with {100,
        // 100, 200, 200} would give {0, 0, 200, 200}.
        if (empty())
            return other;
        return {std::min(left, other.left), std::min(top, other.top), std::max(right, other.right),
                std::max(bottom, other.bottom)};
    }
    // Only for spans whose corners fit an int (clipped ones always do).
    QRect rect() const { return empty() ? QRect() : QRect(int(left), int(top), int(width()), int(height())); }
};

// Moves surface coordinates to image coordinates, so left 20 on a surface at 100 becomes 120. The
// 64-bit parameters widen each sum before it is made. Nothing is clipped here.
Span place(const GfxSurface& surface, int64_t left, int64_t top, int64_t right, int64_t bottom)
{
    return {surface.outputOriginX + left, surface.outputOriginY + top, surface.outputOriginX + right,
            surface.outputOriginY + bottom};
}

// Codecs that place their own tiles are handed the unclipped rectangle;
// farther out than this nothing of it can reach an image.
bool representable(const Span& span)
{
    // Half the int range on either side of zero keeps not only the corners but also the width and
    // height, which are differences of two corners, within an int.
    constexpr int64_t kLimit = INT_MAX / 2;
    return span.left > -kLimit && span.top > -kLimit && span.right < kLimit && span.bottom < kLimit;
}

// Keeps the corner of an empty span, which Span::rect() would drop, and turns inverted edges into
// a size of 0. Qt calls the result null only when both sizes are 0.
QRect placedRect(const Span& span)
{
    return QRect(int(span.left), int(span.top), int(std::max<int64_t>(span.width(), 0)),
                 int(std::max<int64_t>(span.height(), 0)));
}

// The copies in this file step through rows at four bytes a pixel, so an image of another depth
// would be addressed wrongly.
bool usable(const QImage* image)
{
    return image && !image->isNull() && image->depth() == 32;
}

// A copy of w x h pixels from source at (sx, sy) to destination at (dx, dy),
// cut to what both images hold; the offsets of the cut apply to both ends.
struct Copy {
    // When the two images share nothing of the copy, w or h is zero or negative, and the offsets
    // are then of no use.
    int64_t sx, sy, dx, dy, w, h;
    bool empty() const { return w <= 0 || h <= 0; }
};

Copy clipCopy(int64_t sx, int64_t sy, int64_t sw, int64_t sh, int64_t dx, int64_t dy, int64_t dw, int64_t dh,
              int64_t w, int64_t h)
{
    // ax and ay are how much is cut off at the left and top, by whichever end sticks out more. A
    // copy 100 wide to dx = -30 gives ax = 30: it reads from sx + 30, writes at 0 and is 70 wide.
    const int64_t ax = std::max<int64_t>({0, -sx, -dx});
    const int64_t ay = std::max<int64_t>({0, -sy, -dy});
    // bx and by are where the copy ends, counted from its uncut start. A copy 100 wide to dx =
    // 1900 on an image 1920 wide ends at 20, so 20 columns are left.
    const int64_t bx = std::min<int64_t>({w, sw - sx, dw - dx});
    const int64_t by = std::min<int64_t>({h, sh - sy, dh - dy});
    return {sx + ax, sy + ay, dx + ax, dy + ay, bx - ax, by - ay};
}

// What the regions of an AVC420 command paint, cut to the image as the
// decoder cuts them: each region is a rectangle of the surface (MS-RDPEGFX
// 2.2.4.4.1) placed at the surface's origin, and nothing keeps it inside the
// command's destination rectangle. The picture's own size is only known once
// it is decoded, so a region reaching past the picture is counted whole.
// Empty when the metablock does not read (the decode then fails too).
Span avcRegionBounds(H264_CONTEXT& h264, const RDPGFX_SURFACE_COMMAND& cmd, QPoint origin, int64_t width,
                     int64_t height)
{
    wStreamView* s = cmd.stream;
    if (!s)
        return {};
    const size_t position = Stream_Offset(s);
    // An end before the read position would make the subtraction below wrap to a huge length, and
    // one past the stream would let the view reach beyond its data.
    if (cmd.endOffset < position || cmd.endOffset > Stream_Length(s))
        return {};
    // A second view over the same bytes: reading the metablock here leaves cmd.stream where it
    // was, and the decode that follows needs it there.
    wStreamView bitmap(Stream_Pointer(s), static_cast<uint32_t>(cmd.endOffset - position));
    if (h264.rdpgfx_read_h264_metablock(&bitmap) < 0)
        return {};
    Span bounds;
    for (uint32_t i = 0; i < h264.numRegionRects; ++i) {
        const RDPGFX_RECT16& r = h264.regionRects[i];
        const Span region{int64_t(origin.x()) + r.left, int64_t(origin.y()) + r.top, int64_t(origin.x()) + r.right,
                          int64_t(origin.y()) + r.bottom};
        // Regions without area are passed over. One that clips to nothing still goes to united(),
        // which ignores it.
        if (r.right > r.left && r.bottom > r.top)
            bounds = bounds.united(region.clippedTo(width, height));
    }
    return bounds;
}

} // namespace

RdpgfxClientContext::RdpgfxClientContext(RDPGFX_PLUGIN& plugin, std::weak_ptr<rdpConnectionGraphics> graphics)
    : m_plugin(plugin), m_graphics(std::move(graphics))
{
    // Picks up the surface early if there is one. The result may be null here, as each later
    // lockGdi() tries again.
    lockGdi();
}

// Tries the remembered link first and asks the connection's graphics only when that has expired,
// so a new surface is found once the old one is gone. Only weak links are kept, so a caller must
// hold the returned pointer for as long as it paints. Null when the graphics or the surface no
// longer exist.
std::shared_ptr<IRdpGdi> RdpgfxClientContext::lockGdi()
{
    if (std::shared_ptr<IRdpGdi> gdi = m_gdi.lock())
        return gdi;
    // The surface graphics decoding was handed for this connection.
    const std::shared_ptr<rdpConnectionGraphics> graphics = m_graphics.lock();
    if (!graphics)
        return nullptr;
    m_gdi = graphics->surface();
    return m_gdi.lock();
}

// Looks the surface up first, so that a codec context is made with a live link where one can be
// had; otherwise the link is empty.
std::weak_ptr<IRdpGdi> RdpgfxClientContext::surfaceLink()
{
    lockGdi();
    return m_gdi;
}

void RdpgfxClientContext::beginMessage()
{
    const std::shared_ptr<IRdpGdi> gdi = lockGdi();
    const QImage* screen = gdi ? gdi->screenImage() : nullptr;
    // The budget is sized by the image as it is now; without an image it starts from 0 x 0.
    m_budget.begin(screen ? screen->width() : 0, screen ? screen->height() : 0);
}

// Charges a rectangle to the message's budget before it is painted. On false the caller leaves out
// the drawing, except for H.264, which decodes regardless. warn() decides whether the refusal is
// logged.
bool RdpgfxClientContext::spend(const char* pdu, int64_t x, int64_t y, int64_t w, int64_t h, uint64_t steps)
{
    if (m_budget.spendRect(x, y, w, h, steps))
        return true;
    if (m_budget.warn())
        qWarning().noquote() << "RdpgfxClientContext:" << pdu << "draws more than one message may:"
                             << m_budget.pixelLimit() << "pixels or" << PaintBudget::kMaxStepsPerMessage
                             << "rectangles and points; the rest of the message is not drawn";
    return false;
}

// Null once the connection's graphics are gone, so handlers test it before they touch a codec.
rdpCodecs* RdpgfxClientContext::codecs() const
{
    // The state lives as long as the connection's context, which outlives
    // every message of its channels.
    const std::shared_ptr<rdpConnectionGraphics> graphics = m_graphics.lock();
    return graphics ? &graphics->codecs : nullptr;
}

int RdpgfxClientContext::ResetGraphics(const RDPGFX_RESET_GRAPHICS_PDU&)
{
    // The session image keeps its size: the desktop size comes from the
    // connection's own resize path.
    return 1;
}

int RdpgfxClientContext::StartFrame(const RDPGFX_START_FRAME_PDU&)
{
    const std::shared_ptr<IRdpGdi> gdi = lockGdi();
    if (!gdi)
        return 0;
    // The flag is kept by the surface, and EndFrame lowers it again. Nothing from the PDU itself
    // is used.
    gdi->set_in_frame(true);
    return 1;
}

int RdpgfxClientContext::EndFrame(const RDPGFX_END_FRAME_PDU&)
{
    const std::shared_ptr<IRdpGdi> gdi = lockGdi();
    if (!gdi) {
        GFX_LOG_LOCK_FAILED("EndFrame");
        return 0;
    }
    gdi->set_in_frame(false);
    return 1;
}

// Picks the handler by codecId and then moves the stream to the command's end, whatever the
// handler read. A command for an unknown surface is passed over with status 1, so the channel can
// go on with the next one.
int RdpgfxClientContext::SurfaceCommand(RDPGFX_SURFACE_COMMAND& cmd)
{
    int status = 1;
    GfxSurface* surface = GetSurfaceData(uint16_t(cmd.surfaceId));
    if (surface) {
        const Span span = place(*surface, cmd.left, cmd.top, cmd.right, cmd.bottom);
        // A span too far out becomes a null rectangle, which the RemoteFX and ClearCodec handlers
        // skip. The uncompressed and H.264 handlers ignore rect and place the command again in 64
        // bits.
        const QRect rect = representable(span) ? placedRect(span) : QRect();
        switch (cmd.codecId) {
        case RDPGFX_CODECID_UNCOMPRESSED: status = SurfaceCommand_Uncompressed(cmd, *surface, rect); break;
        case RDPGFX_CODECID_CAVIDEO: status = SurfaceCommand_RemoteFX(cmd, *surface, rect); break;
        case RDPGFX_CODECID_CLEARCODEC: status = SurfaceCommand_ClearCodec(cmd, *surface, rect); break;
        case RDPGFX_CODECID_CAPROGRESSIVE: status = SurfaceCommand_Progressive(cmd, *surface, rect); break;
        case RDPGFX_CODECID_PLANAR: status = SurfaceCommand_Planar(cmd, *surface, rect); break;
        case RDPGFX_CODECID_H264: status = SurfaceCommand_H264(cmd, *surface, rect); break;
        case RDPGFX_CODECID_ALPHA: status = SurfaceCommand_Alpha(cmd, *surface, rect); break;
        case RDPGFX_CODECID_CAPROGRESSIVE_V2: status = SurfaceCommand_ProgressiveV2(cmd, *surface, rect); break;
        default:
            if (faultStarts(m_commandFailing))
                qWarning().noquote() << Q_FUNC_INFO << "unknown"
                                     << "codecId:" << cmd.codecId
                                     << "(further failing commands are not logged until one draws)";
            // This branch returns on its own, so it has to move the stream itself. It also leaves
            // m_commandFailing set, where a handler's success would clear it.
            Stream_SetOffset(cmd.stream, cmd.endOffset);
            return status;
        }
        if (status < 0) {
            if (faultStarts(m_commandFailing))
                qWarning().noquote() << Q_FUNC_INFO << "codecId:" << cmd.codecId << "status:" << status
                                     << "(further failing commands are not logged until one draws)";
        } else {
            // Ends the run of failures, so the next one is logged again. A status of 0, given when
            // the surface could not be locked, ends it too.
            m_commandFailing = false;
        }
    }
    // Handlers may stop early or read nothing at all; without this the next command would be read
    // from the middle of this one.
    Stream_SetOffset(cmd.stream, cmd.endOffset);
    return status;
}

int RdpgfxClientContext::SurfaceCommand_Uncompressed(RDPGFX_SURFACE_COMMAND& cmd, const GfxSurface& surface,
                                                     const QRect&)
{
    const std::shared_ptr<IRdpGdi> gdi = lockGdi();
    if (!gdi) {
        GFX_LOG_LOCK_FAILED("SurfaceCommand_Uncompressed");
        return 0;
    }
    const Span span = place(surface, cmd.left, cmd.top, cmd.right, cmd.bottom);
    // Besides saving work, this keeps rowBytes above zero for the division below.
    if (span.empty())
        return 1;
    const QImage* screen = gdi->screenImage();
    if (!usable(screen))
        return 1;
    // The rows arrive without padding, four bytes a pixel. For a span of 100 x 50 a row is 400
    // bytes, so 10000 bytes of data give 25 rows and the lower half is left unpainted.
    const int64_t rowBytes = span.width() * 4;
    const size_t offset = Stream_Offset(cmd.stream);
    const int64_t available = cmd.endOffset > offset ? int64_t(cmd.endOffset - offset) : 0;
    // Only whole rows of what the host sent are painted.
    const int64_t rows = std::min<int64_t>(span.height(), available / rowBytes);
    // The source is the block of whole rows on the wire and the destination is the image, so c.sx
    // and c.sy tell how many columns and rows of the data to pass over.
    const Copy c = clipCopy(0, 0, span.width(), rows, span.left, span.top, screen->width(), screen->height(),
                            span.width(), rows);
    if (c.empty() || !spend("an uncompressed surface command", c.dx, c.dy, c.w, c.h))
        return 1;
    const QRect rect(int(c.dx), int(c.dy), int(c.w), int(c.h));
    QImage* image = gdi->before_paint_codec(rect);
    // The copy was cut to the size of screen, so the image to paint on must have that same size or
    // the rows could run outside it.
    if (usable(image) && image->size() == screen->size()) {
        const uint8_t* data = Stream_Pointer(cmd.stream);
        for (int64_t y = 0; y < c.h; ++y) {
            // Steps by the full wire row, not by the clipped width, because the columns that were
            // cut off are still in the data.
            const uint8_t* from = data + (c.sy + y) * rowBytes + c.sx * 4;
            std::memcpy(image->scanLine(int(c.dy + y)) + c.dx * 4, from, size_t(c.w) * 4);
        }
    }
    // Called even when nothing was copied, so that each before_paint_codec() has its counterpart
    // with the same rectangle.
    gdi->after_paint_codec(rect);
    return 1;
}

int RdpgfxClientContext::SurfaceCommand_RemoteFX(RDPGFX_SURFACE_COMMAND& cmd, const GfxSurface&, const QRect& rect)
{
    rdpCodecs* record = codecs();
    if (!record || rect.isNull())
        return 1;
    // The context stays in the connection's codec record, so later commands meet the state earlier
    // ones left behind.
    if (!record->rfx)
        record->rfx = std::make_shared<RFX_CONTEXT>(record, surfaceLink());
    const size_t offset = Stream_Offset(cmd.stream);
    // An end before the read position counts as no data instead of wrapping to a huge length.
    const uint32_t length = cmd.endOffset > offset ? uint32_t(cmd.endOffset - offset) : 0;
    // The budget is handed on rather than spent here, and the rectangle goes in unclipped because
    // the codec places its tiles from its corner.
    record->rfx->rfx_process_message(Stream_Pointer(cmd.stream), length, rect, &m_budget);
    return 1;
}

int RdpgfxClientContext::SurfaceCommand_ClearCodec(RDPGFX_SURFACE_COMMAND& cmd, const GfxSurface&,
                                                   const QRect& rect)
{
    rdpCodecs* record = codecs();
    if (!record || rect.isNull())
        return 1;
    // Has to come before the ClearCodec context, which is given this one when it is made.
    if (!record->nsc)
        record->nsc = std::make_shared<NSC_CONTEXT>(surfaceLink());
    if (!record->clear)
        record->clear = std::make_shared<CLEAR_CONTEXT>(surfaceLink(), record->nsc);
    if (!spend("a ClearCodec surface command", rect.x(), rect.y(), rect.width(), rect.height())) {
        // Over budget the bitmap is still given to the codec, to be skipped rather than decoded,
        // and the command counts as taken.
        record->clear->skip_bitmap(cmd.stream, cmd.endOffset);
        return 1;
    }
    const int status = record->clear->clear_decompress(cmd.stream, cmd.endOffset, rect);
    if (status < 0) {
        // A refused bitmap is one line for its whole run, and is taken:
        // the channel goes on with the next command.
        if (!m_clearFailing)
            qWarning().noquote() << Q_FUNC_INFO << "clear_decompress failure:" << status
                                 << "(further refused bitmaps are not logged until one decodes)";
        // A separate flag is needed because this handler answers 1 even for a refused bitmap, so
        // SurfaceCommand never sees the failure and would clear its own flag.
        m_clearFailing = true;
        return 1;
    }
    m_clearFailing = false;
    return 1;
}

int RdpgfxClientContext::SurfaceCommand_H264(RDPGFX_SURFACE_COMMAND& cmd, const GfxSurface& surface, const QRect&)
{
    const std::shared_ptr<IRdpGdi> gdi = lockGdi();
    if (!gdi) {
        GFX_LOG_LOCK_FAILED("SurfaceCommand_H264");
        return 0;
    }
    rdpCodecs* record = codecs();
    if (!record)
        return -1;
    if (!record->h264)
        record->h264 = std::make_shared<H264_CONTEXT>(record, surfaceLink());
    // The picture is decoded whatever part of it shows: later pictures
    // refer to it. The regions land at the surface's origin (MS-RDPEGFX
    // 2.2.4.4.1: they are rectangles of the destination surface).
    const QImage* screen = gdi->screenImage();
    // Without an image the size is 0 x 0: the spans clip to nothing and rect is null, yet the
    // decode still runs.
    const int64_t width = screen ? screen->width() : 0, height = screen ? screen->height() : 0;
    const QPoint origin(surface.outputOriginX, surface.outputOriginY);
    Span span = place(surface, cmd.left, cmd.top, cmd.right, cmd.bottom).clippedTo(width, height);
    // The frame detector must hear of every pixel the regions paint, also
    // where they lie outside the destination rectangle.
    span = span.united(avcRegionBounds(*record->h264, cmd, origin, width, height));
    const QRect rect = span.rect();
    // The picture is decoded whatever the budget: later pictures refer to
    // it; its pixels are still counted.
    spend("an H.264 surface command", span.left, span.top, span.width(), span.height());
    // Both paint calls get the same rectangle, the union of the destination and the regions. It
    // has to be worked out before the decode, since before_paint_codec() also supplies the image
    // decoded into.
    QImage* image = gdi->before_paint_codec(rect);
    const int status = record->h264->decode(cmd, image, origin);
    gdi->after_paint_codec(rect);
    return status;
}

int RdpgfxClientContext::SurfaceCommand_Planar(RDPGFX_SURFACE_COMMAND&, const GfxSurface&, const QRect&)
{
    return 1;
}

int RdpgfxClientContext::SurfaceCommand_Alpha(RDPGFX_SURFACE_COMMAND&, const GfxSurface&, const QRect&)
{
    return 1;
}

int RdpgfxClientContext::SurfaceCommand_Progressive(RDPGFX_SURFACE_COMMAND&, const GfxSurface&, const QRect&)
{
    return 1;
}

int RdpgfxClientContext::SurfaceCommand_ProgressiveV2(RDPGFX_SURFACE_COMMAND&, const GfxSurface&, const QRect&)
{
    return -1;
}

int RdpgfxClientContext::DeleteEncodingContext(const RDPGFX_DELETE_ENCODING_CONTEXT_PDU&)
{
    return 1;
}

// An id already in use has its surface replaced. The origin is not set here; MapSurfaceToOutput
// does that.
int RdpgfxClientContext::CreateSurface(const RDPGFX_CREATE_SURFACE_PDU& pdu)
{
    auto surface = std::make_unique<GfxSurface>();
    surface->surfaceId = pdu.surfaceId;
    surface->width = pdu.width;
    surface->height = pdu.height;
    // SurfaceToCache copies this flag to the entries it takes from the surface.
    surface->alpha = pdu.pixelFormat == GFX_PIXEL_FORMAT_ARGB_8888;
    return SetSurfaceData(pdu.surfaceId, std::move(surface));
}

int RdpgfxClientContext::DeleteSurface(const RDPGFX_DELETE_SURFACE_PDU& pdu)
{
    // Its pixels stay in the session image.
    SetSurfaceData(pdu.surfaceId, nullptr);
    return 1;
}

// Moves no pixels: what was drawn stays where it is, and only later commands use the new origin.
int RdpgfxClientContext::MapSurfaceToOutput(const RDPGFX_MAP_SURFACE_TO_OUTPUT_PDU& pdu)
{
    GfxSurface* surface = GetSurfaceData(pdu.surfaceId);
    if (!surface)
        return -1;
    // Kept signed, so a surface may begin left of or above the image; the part outside is clipped
    // when it is drawn on.
    surface->outputOriginX = int32_t(pdu.outputOriginX);
    surface->outputOriginY = int32_t(pdu.outputOriginY);
    return 1;
}

int RdpgfxClientContext::MapSurfaceToWindow(const RDPGFX_MAP_SURFACE_TO_WINDOW_PDU&)
{
    return 1;
}

int RdpgfxClientContext::SolidFill(const RDPGFX_SOLID_FILL_PDU& pdu)
{
    const GfxSurface* surface = GetSurfaceData(pdu.surfaceId);
    if (!surface)
        return -1;
    const std::shared_ptr<IRdpGdi> gdi = lockGdi();
    if (!gdi) {
        GFX_LOG_LOCK_FAILED("SolidFill");
        return 0;
    }
    const QImage* screen = gdi->screenImage();
    if (!usable(screen))
        return 1;
    // Opaque: the XA byte says nothing of the fill (MS-RDPEGFX 2.2.1.3).
    const QColor color(pdu.fillPixel.R, pdu.fillPixel.G, pdu.fillPixel.B);
    for (const RDPGFX_RECT16& r : pdu.fillRects) {
        const Span span = place(*surface, r.left, r.top, r.right, r.bottom).clippedTo(screen->width(), screen->height());
        // A rectangle clipped away may have a negative size, so it is charged as 0. It still goes
        // to the budget, and the first refusal ends the whole list.
        if (!spend("SolidFill", span.left, span.top, std::max<int64_t>(span.width(), 0),
                   std::max<int64_t>(span.height(), 0)))
            break;
        if (!span.empty())
            gdi->patblt_solid_color(RASTEROP_COPYPEN, span.rect(), color);
    }
    return 1;
}

// Both surfaces are areas of the same session image, so this is a copy within that image, once for
// each destination point.
int RdpgfxClientContext::SurfaceToSurface(const RDPGFX_SURFACE_TO_SURFACE_PDU& pdu)
{
    const GfxSurface* source = GetSurfaceData(pdu.surfaceIdSrc);
    const GfxSurface* destination = GetSurfaceData(pdu.surfaceIdDest);
    if (!source || !destination)
        return -1;
    const std::shared_ptr<IRdpGdi> gdi = lockGdi();
    if (!gdi) {
        GFX_LOG_LOCK_FAILED("SurfaceToSurface");
        return 0;
    }
    const QImage* screen = gdi->screenImage();
    if (!usable(screen))
        return 1;
    // Left unclipped on purpose, as clipCopy() has to shift both ends together. A source at -10,
    // 50 wide, copied to 200 reads from 0 and writes 40 columns at 210.
    const Span from = place(*source, pdu.rectSrc.left, pdu.rectSrc.top, pdu.rectSrc.right, pdu.rectSrc.bottom);
    if (from.empty())
        return 1;
    for (const RDPGFX_POINT16& point : pdu.destPts) {
        const int64_t dx = int64_t(destination->outputOriginX) + point.x;
        const int64_t dy = int64_t(destination->outputOriginY) + point.y;
        const Copy c = clipCopy(from.left, from.top, screen->width(), screen->height(), dx, dy, screen->width(),
                                screen->height(), from.width(), from.height());
        // Asked before the empty test, so points that fall outside the image are put to the budget
        // as well.
        if (!spend("SurfaceToSurface", c.dx, c.dy, c.w, c.h))
            break;
        if (c.empty())
            continue;
        gdi->ui_scrblt(QRect(int(c.dx), int(c.dy), int(c.w), int(c.h)), QPoint(int(c.sx), int(c.sy)),
                       RASTEROP_COPYPEN);
    }
    return 1;
}

int RdpgfxClientContext::SurfaceToCache(const RDPGFX_SURFACE_TO_CACHE_PDU& pdu)
{
    const GfxSurface* surface = GetSurfaceData(pdu.surfaceId);
    if (!surface)
        return -1;
    const Span span = place(*surface, pdu.rectSrc.left, pdu.rectSrc.top, pdu.rectSrc.right, pdu.rectSrc.bottom);
    const std::shared_ptr<IRdpGdi> gdi = lockGdi();
    if (!gdi) {
        GFX_LOG_LOCK_FAILED("SurfaceToCache");
        return 0;
    }
    // Slots are numbered from 1. A number out of range is ignored with 1, before any budget is
    // spent or pixels are copied.
    if (pdu.cacheSlot < 1 || pdu.cacheSlot > m_plugin.MaxCacheSlots)
        return 1;
    const QImage* screen = gdi->screenImage();
    // A copy the budget cannot take stores nothing, and the slot no longer
    // holds what it held (a later paste from it paints nothing rather than
    // an older picture).
    if (!span.empty() && !spend("SurfaceToCache", span.left, span.top, span.width(), span.height())) {
        SetCacheSlotData(pdu.cacheSlot, nullptr);
        return 1;
    }
    auto entry = std::make_unique<GfxCacheEntry>();
    entry->cacheKey = pdu.cacheKey;
    entry->alpha = surface->alpha;
    // An empty rectangle still fills the slot, with an entry that has no pixels, so a later
    // CacheToSurface does not answer -1 for it.
    if (!span.empty()) {
        // No entry is larger than the image it copies from.
        if (!usable(screen) || span.width() > screen->width() || span.height() > screen->height()) {
            if (faultStarts(m_cacheRefusing))
                qWarning().noquote() << Q_FUNC_INFO << "entry larger than the session image:" << span.width() << "x"
                                     << span.height() << "cacheSlot:" << pdu.cacheSlot
                                     << "(further refused entries are not logged until one is kept)";
            // The slot is emptied, so a later paste cannot bring back the picture it held before.
            SetCacheSlotData(pdu.cacheSlot, nullptr);
            return 1;
        }
        entry->width = int32_t(span.width());
        entry->height = int32_t(span.height());
        if (!entry->image.resize(entry->width, entry->height)) {
            SetCacheSlotData(pdu.cacheSlot, nullptr);
            return 1;
        }
        // Pixels of the rectangle outside the image stay zero.
        const Copy c = clipCopy(span.left, span.top, screen->width(), screen->height(), 0, 0, entry->width,
                                entry->height, entry->width, entry->height);
        // The destination is the entry, counted from its own corner. A span at left -8 and 64 wide
        // copies 56 columns to column 8 on, and columns 0 to 7 keep their zeros.
        for (int64_t y = 0; !c.empty() && y < c.h; ++y)
            std::memcpy(entry->image.scanLine(int(c.dy + y)) + c.dx * 4,
                        screen->constScanLine(int(c.sy + y)) + c.sx * 4, size_t(c.w) * 4);
    }
    // The result is not passed on: when the cache is full the slot ends up empty, and the command
    // still answers 1.
    SetCacheSlotData(pdu.cacheSlot, std::move(entry));
    return 1;
}

int RdpgfxClientContext::CacheToSurface(const RDPGFX_CACHE_TO_SURFACE_PDU& pdu)
{
    const GfxSurface* surface = GetSurfaceData(pdu.surfaceId);
    const GfxCacheEntry* entry = GetCacheSlotData(pdu.cacheSlot);
    // An empty slot and a number out of range both give a null entry, so they are answered like an
    // unknown surface.
    if (!surface || !entry)
        return -1;
    const std::shared_ptr<IRdpGdi> gdi = lockGdi();
    if (!gdi) {
        GFX_LOG_LOCK_FAILED("CacheToSurface");
        return 0;
    }
    const QImage* screen = gdi->screenImage();
    if (!usable(screen) || entry->image.isNull())
        return 1;
    const RemoteImage& image = entry->image;
    for (const RDPGFX_POINT16& point : pdu.destPts) {
        const int64_t dx = int64_t(surface->outputOriginX) + point.x;
        const int64_t dy = int64_t(surface->outputOriginY) + point.y;
        const Copy c = clipCopy(0, 0, image.width(), image.height(), dx, dy, screen->width(), screen->height(),
                                image.width(), image.height());
        if (!spend("CacheToSurface", c.dx, c.dy, c.w, c.h))
            break;
        if (c.empty())
            continue;
        const QRect rect(int(c.dx), int(c.dy), int(c.w), int(c.h));
        // A cut at the right or bottom only makes rect smaller, so the entry's own image will do.
        // A cut at the left or top moves the first visible pixel: pasted at (-10, -5), the view
        // begins 5 rows and 40 bytes in.
        if (c.sx == 0 && c.sy == 0) {
            gdi->ui_paint_bitmap(rect, image);
        } else {
            // The part that shows, as a view of the entry's pixels.
            const QImage part(image.constBits() + c.sy * image.bytesPerLine() + c.sx * 4, int(c.w), int(c.h),
                              image.bytesPerLine(), image.format());
            // Borrows the entry's pixels, keeping its row length, so it must not outlive the
            // entry; it is used only for the paint below.
            const RemoteImage view(part, image.quality());
            gdi->ui_paint_bitmap(rect, view);
        }
    }
    return 1;
}

int RdpgfxClientContext::CacheImportReply(const RDPGFX_CACHE_IMPORT_REPLY_PDU&)
{
    return 1;
}

int RdpgfxClientContext::EvictCacheEntry(const RDPGFX_EVICT_CACHE_ENTRY_PDU& pdu)
{
    // The result is dropped, so evicting an empty slot or a number out of range also answers 1.
    SetCacheSlotData(pdu.cacheSlot, nullptr);
    return 1;
}

// A null surface removes the id, and removing one that is not there does nothing. Replacing or
// removing destroys the old surface, so pointers from GetSurfaceData() to it end here.
int RdpgfxClientContext::SetSurfaceData(uint16_t surfaceId, std::unique_ptr<GfxSurface> surface)
{
    if (surface)
        m_plugin.surfaces[surfaceId] = std::move(surface);
    else
        m_plugin.surfaces.erase(surfaceId);
    return 1;
}

// True only for the first failure since the flag was last cleared, which keeps a run of failures
// to one log line. Clearing it is up to the code that sees a success.
bool RdpgfxClientContext::faultStarts(bool& failing)
{
    const bool first = !failing;
    failing = true;
    return first;
}

// The surface still belongs to the plugin; the pointer is good until its id is replaced or
// deleted.
GfxSurface* RdpgfxClientContext::GetSurfaceData(uint16_t surfaceId) const
{
    const auto found = m_plugin.surfaces.find(surfaceId);
    return found == m_plugin.surfaces.end() ? nullptr : found->second.get();
}

// Empties the slot first and then stores the new entry if it fits. CacheBytes is the sum of
// bytes() over the filled slots, so each change to a slot has to adjust it.
int RdpgfxClientContext::SetCacheSlotData(uint16_t cacheSlot, std::unique_ptr<GfxCacheEntry> entry)
{
    if (cacheSlot < 1 || cacheSlot > m_plugin.MaxCacheSlots)
        return -1;
    std::unique_ptr<GfxCacheEntry>& slot = m_plugin.CacheSlots[cacheSlot - 1];
    // Taken off before the limit is tested, so a replacement may use the room of what it replaces.
    // With a limit of 100, 90 in use and 30 of that in this slot, a new entry of 35 makes 95 and
    // is kept.
    if (slot)
        m_plugin.CacheBytes -= slot->bytes();
    // The old entry goes even if the new one is then refused, so a refused store leaves the slot
    // empty.
    slot.reset();
    if (!entry)
        return 1;
    // MS-RDPEGFX 3.3.1.4: a host keeps within the cache size it was
    // offered; an entry beyond it is not kept.
    if (m_plugin.CacheBytes + entry->bytes() > m_plugin.MaxCacheBytes) {
        if (faultStarts(m_cacheRefusing))
            qWarning().noquote() << Q_FUNC_INFO << "cache full:" << m_plugin.CacheBytes << "+" << entry->bytes()
                                 << "bytes, cacheSlot:" << cacheSlot
                                 << "(further refused entries are not logged until one is kept)";
        return -1;
    }
    m_cacheRefusing = false;
    // Has to come before the move, which leaves entry null.
    m_plugin.CacheBytes += entry->bytes();
    slot = std::move(entry);
    return 1;
}

// Slot 1 is element 0 of the array. Null means either an empty slot or a number out of range, and
// the plugin keeps ownership of the entry.
GfxCacheEntry* RdpgfxClientContext::GetCacheSlotData(uint16_t cacheSlot) const
{
    if (cacheSlot < 1 || cacheSlot > m_plugin.MaxCacheSlots)
        return nullptr;
    return m_plugin.CacheSlots[cacheSlot - 1].get();
}
