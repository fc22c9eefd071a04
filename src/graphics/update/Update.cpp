/*
 * Takes one connection's slow-path graphics updates from the received bytes to the drawing
 * surface. update_recv() reads the update type and picks a reader; the bitmap and palette readers
 * fill member records, and a second step then draws from or publishes those records, so it must
 * run after a successful read and while the received bytes still exist. Drawing orders are passed
 * one by one to the primary, secondary or alternate secondary reader according to their control
 * flags. A message starts with begin_message(), which restarts the paint budget and clears the
 * fault flag that decides whether a run of unreadable updates has ended. Bell and frame marker
 * handling reach the surface too, and a finished frame may be acknowledged to the host.
 */
#include "graphics/update/Update.h"

#include "graphics/cache/Cache.h"
#include "graphics/codec/ColorConverter.h"
#include "graphics/codec/PaintBudget.h"
#include "graphics/update/ConnectionGraphics.h"
#include "graphics/update/GdiRoute.h"
#include "graphics/update/Graphics.h"
#include "rdp/core/Capabilities.h"
#include "rdp/core/Context.h"
#include "rdp/core/Headers.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/IRdpSession.h"
#include "rdp/settings/Settings.h"
#include "runtime/ReadFault.h"
#include "runtime/Stream.h"

#include <QDebug>
#include <QPoint>
#include <QRect>

#include <algorithm>
#include <cstring>

namespace {

// Slow-path update types (MS-RDPBCGR 2.2.9.1.1.3.1).
enum : uint16_t {
    UPDATETYPE_ORDERS = 0,
    UPDATETYPE_BITMAP = 1,
    UPDATETYPE_PALETTE = 2,
    UPDATETYPE_SYNCHRONIZE = 3,
};

// Control flags of a drawing order (MS-RDPEGDI 2.2.2.2.1.1.2).
enum : uint8_t {
    ORDER_STANDARD = 0x01,
    ORDER_SECONDARY = 0x02,
};

// The bitmap update record's room at construction.
constexpr size_t kInitialRectangles = 64;
// The smallest rectangle of a bitmap update: its nine 16-bit fields with
// no data (TS_BITMAP_DATA, MS-RDPBCGR 2.2.9.1.1.3.1.2.2). A count above
// what the update's bytes can hold at this size is refused before any room
// is made for it.
constexpr size_t kMinBitmapRectangleBytes = 18;
// A palette holds at most 256 colours (MS-RDPBCGR 2.2.9.1.1.3.1.1.1).
constexpr uint32_t kPaletteEntries = 256;

} // namespace

rdpUpdate::rdpUpdate(rdpRdp& rdp, rdpConnectionGraphics& connection)
    : m_rdp(rdp), m_connection(connection), m_context(rdp.context()), m_surface(connection.surface()),
      m_primary(std::make_unique<rdpPrimaryUpdate>(connection)),
      m_secondary(std::make_unique<rdpSecondaryUpdate>(connection)),
      m_altsec(std::make_unique<rdpAltSecUpdate>(connection)),
      m_rectangles(kInitialRectangles), m_surfaceCommands(*this)
{
    // The primary orders get the address of this object's budget, so they draw on the same
    // allowance that begin_message() restarts and BitmapUpdate() spends.
    m_primary->setBudget(&m_budget);
}

rdpUpdate::~rdpUpdate() = default;

std::shared_ptr<rdpUpdate> update_new(rdpRdp& rdp, rdpConnectionGraphics& connection)
{
    return std::make_shared<rdpUpdate>(rdp, connection);
}

// ---- engine hooks ---------------------------------------------------------

void rdpUpdate::DesktopResize()
{
    gdi_call(m_surface, [](IRdpGdi& gdi) { gdi.ui_resize_window(); });
}

void rdpUpdate::update_post_connect()
{
    reset_altsec_state();
    // From here on update_reset_state() resets the alternate secondary state as well as the
    // primary one.
    m_firstTime = false;
    const std::shared_ptr<rdpSettings> settings = m_rdp.settings();
    // The recording() test keeps a capture that is already open from being opened again when this
    // step runs a second time.
    if (settings && settings->DumpToCaptureFile && !recording())
        update_open_recording(settings->CaptureFileToWrite);
}

void rdpUpdate::update_reset_state()
{
    reset_primary_state();
    // The first reset comes before the connection is finished; the
    // alternate secondary state is reset by the post-connect step then.
    if (!m_firstTime)
        reset_altsec_state();
}

// ---- slow-path updates (MS-RDPBCGR 2.2.9.1.1.3) ---------------------------

void rdpUpdate::begin_message()
{
    // Both stay 0 when there is no screen image, and the budget is then begun with a size of 0 by
    // 0.
    int64_t width = 0, height = 0;
    gdi_call(m_surface, [&](IRdpGdi& gdi) {
        if (const QImage* screen = gdi.screenImage()) {
            width = screen->width();
            height = screen->height();
        }
    });
    m_budget.begin(width, height);
    // Cleared per message and set by note_parse_failure(); the entry points test it at their end
    // to see whether the whole message read cleanly.
    m_faultInMessage = false;
}

ReadFault* rdpUpdate::readFault() const
{
    return m_rdp.rdp_read_fault();
}

void rdpUpdate::note_parse_failure(const char* what, const QString& detail, bool refused)
{
    // Set before either way of reporting, so a message with a fault cannot end the run of
    // failures, whichever line reported it.
    m_faultInMessage = true;
    // An update refused while the connection's failure is reported with its
    // cause: that report is the fault's line, this one is detail.
    if (ReadFault* fault = refused ? readFault() : nullptr) {
        Stream_RefusalLine(fault, detail.isEmpty() ? QLatin1String(what)
                                                   : QLatin1String(what) + QLatin1Char(' ') + detail)
            << "bool rdpUpdate::update_recv(wStream*)" << what << detail;
        // m_parseFailing is left as it was: a fault reported this way does not use up the one
        // warning of a run.
        return;
    }
    // Once per run of updates that do not read: the next one that reads
    // in full ends it.
    if (m_parseFailing)
        return;
    // Three bad updates in a row give one warning. A clean one then clears the flag, and the next
    // bad one warns again.
    m_parseFailing = true;
    qWarning().noquote() << "bool rdpUpdate::update_recv(wStream*)" << what << detail;
}

bool rdpUpdate::update_recv(wStreamView* s)
{
    // The one start of the whole message. The cases below call read_bitmap() and the one-argument
    // update_recv_orders(), which do not start a message; a second start would refill the budget
    // and forget faults already noted.
    begin_message();
    uint16_t updateType = 0;
    if (!Stream_Read_U16(s, updateType)) {
        note_parse_failure("update without its type", QStringLiteral("(%1 bytes)").arg(Stream_Left(s)));
        return false;
    }
    // Opened only once the type is read, so the early return above leaves no paint unfinished.
    // Each case below must break rather than return, or EndPaint() would be missed.
    BeginPaint();
    bool ok = true;
    switch (updateType) {
    case UPDATETYPE_ORDERS:
        ok = update_recv_orders(s);
        if (!ok)
            note_parse_failure("orders update does not read:", QStringLiteral("an order runs past its %1 bytes")
                                                                    .arg(Stream_Length(s)));
        break;
    case UPDATETYPE_BITMAP:
        // read_bitmap() notes its own failures in detail, so nothing is added here, unlike for
        // orders and palettes.
        ok = read_bitmap(s);
        if (ok)
            BitmapUpdate();
        break;
    case UPDATETYPE_PALETTE:
        ok = update_read_palette(s);
        if (ok)
            Palette();
        else
            note_parse_failure("palette update does not read:",
                               QStringLiteral("its colours run past its %1 bytes").arg(Stream_Length(s)));
        break;
    case UPDATETYPE_SYNCHRONIZE:
        // Two padding bytes, which some hosts leave out.
        if (Stream_Left(s) >= 2)
            Stream_Skip(s, 2);
        Synchronize();
        break;
    default:
        // An unknown type is no failure: its bytes stay unread and the result is true.
        break;
    }
    EndPaint();
    if (!m_faultInMessage)
        m_parseFailing = false;
    return ok;
}

bool rdpUpdate::update_recv_orders(wStreamView* s)
{
    // TS_UPDATE_ORDERS_PDU_DATA: pad2OctetsA, numberOrders, pad2OctetsB.
    uint16_t numberOrders = 0;
    if (!Stream_SafeSkip(s, 2) || !Stream_Read_U16(s, numberOrders) || !Stream_SafeSkip(s, 2))
        return false;
    return recv_orders(s, numberOrders);
}

bool rdpUpdate::update_recv_orders(wStreamView* s, int count)
{
    // For a caller that already has the order count: the orders form a message of their own with a
    // fresh budget. No BeginPaint() or EndPaint() is called and no failure is noted here; the
    // caller gets only the result.
    begin_message();
    return recv_orders(s, count);
}

bool rdpUpdate::recv_orders(wStreamView* s, int count)
{
    // Stops at the first order that fails, since the start of the next one is then unknown. Orders
    // before it have already taken effect and are not undone. A count of 0 succeeds without
    // reading.
    for (int i = 0; i < count; ++i)
        if (!update_recv_order(s))
            return false;
    return true;
}

bool rdpUpdate::update_recv_order(wStreamView* s)
{
    uint8_t controlFlags = 0;
    if (!Stream_Read_U8(s, controlFlags))
        return false;
    // ORDER_STANDARD is tested first because ORDER_SECONDARY counts only beside it: flags 0x02 go
    // to the alternate secondary reader, 0x03 to the secondary one, and 0x09 to the primary one.
    if (!(controlFlags & ORDER_STANDARD))
        return recv_altsec_order(s, controlFlags);
    if (controlFlags & ORDER_SECONDARY)
        return recv_secondary_order(s, controlFlags);
    return recv_primary_order(s, controlFlags);
}

bool rdpUpdate::recv_primary_order(wStreamView* s, uint8_t controlFlags)
{
    return m_primary->update_recv_primary_order(s, controlFlags, readFault());
}

bool rdpUpdate::recv_secondary_order(wStreamView* s, uint8_t controlFlags)
{
    return m_secondary->update_recv_secondary_order(s, controlFlags);
}

bool rdpUpdate::recv_altsec_order(wStreamView* s, uint8_t controlFlags)
{
    return m_altsec->update_recv_altsec_order(s, controlFlags);
}

void rdpUpdate::reset_primary_state()
{
    m_primary->update_reset_state();
}

void rdpUpdate::reset_altsec_state()
{
    m_altsec->update_reset_state();
}

// ---- bitmap updates (MS-RDPBCGR 2.2.9.1.1.3.1.2) --------------------------

bool rdpUpdate::update_read_bitmap(wStreamView* s)
{
    // Reads a bitmap update as a message of its own and only fills the record; BitmapUpdate()
    // draws it.
    begin_message();
    const bool ok = read_bitmap(s);
    if (!m_faultInMessage)
        m_parseFailing = false;
    return ok;
}

bool rdpUpdate::read_bitmap(wStreamView* s)
{
    // Zeroed first and set only after every rectangle has read, so a failed update leaves
    // BitmapUpdate() nothing to draw, not even the rectangles that did read.
    m_rectangleCount = 0;
    uint16_t numberRectangles = 0;
    if (!Stream_Read_U16(s, numberRectangles)) {
        note_parse_failure("bitmap update without its rectangle count", QString());
        return false;
    }
    const size_t left = Stream_Left(s);
    // The division rounds down: with 100 bytes left, 100 / 18 is 5, so 5 rectangles may go on and
    // 6 are refused.
    if (numberRectangles > left / kMinBitmapRectangleBytes) {
        note_parse_failure("bitmap update does not read:", QStringLiteral("%1 rectangles cannot fit in its %2 bytes")
                                                               .arg(numberRectangles)
                                                               .arg(left));
        return false;
    }
    // The vector only grows and its records are reused, so entries from m_rectangleCount on are
    // leftovers of earlier updates. Loop by the count, never by size().
    if (m_rectangles.size() < numberRectangles)
        m_rectangles.resize(numberRectangles);
    for (uint32_t i = 0; i < numberRectangles; ++i) {
        if (!update_read_bitmap_data(s, m_rectangles[i])) {
            note_parse_failure("bitmap update does not read:",
                               QStringLiteral("rectangle %1 of %2 runs past its %3 bytes")
                                   .arg(i)
                                   .arg(numberRectangles)
                                   .arg(left));
            return false;
        }
    }
    m_rectangleCount = numberRectangles;
    // The rectangles the count announces are drawn; bytes after them are
    // rectangles the count left out (or no rectangles at all), which are
    // dropped with a word rather than taken silently.
    if (Stream_Left(s) > 0)
        note_parse_failure("bitmap update does not read:",
                           QStringLiteral("%1 rectangles leave %2 of its %3 bytes unread; they are not drawn")
                               .arg(numberRectangles)
                               .arg(Stream_Left(s))
                               .arg(left),
                           false);
    // Still a success, so the rectangles are drawn, but the note above set the fault flag and the
    // run of failures does not end here.
    return true;
}

bool rdpUpdate::update_read_bitmap_data(wStreamView* s, BITMAP_DATA& bitmap)
{
    uint16_t v[9] = {};
    // The nine reads go unchecked and one test follows them; the record is touched only if all of
    // them succeeded.
    for (uint16_t& value : v)
        Stream_Read_U16(s, value);
    if (Stream_ReadFailed(s))
        return false;
    bitmap.destLeft = v[0];
    bitmap.destTop = v[1];
    bitmap.destRight = v[2];
    bitmap.destBottom = v[3];
    bitmap.width = v[4];
    bitmap.height = v[5];
    bitmap.bitsPerPixel = v[6];
    bitmap.flags = v[7];
    bitmap.bitmapLength = v[8];
    // The record may hold an earlier rectangle's values, so the fields that only a compressed
    // bitmap sets are cleared each time.
    bitmap.compressed = false;
    bitmap.cbCompFirstRowSize = bitmap.cbCompMainBodySize = bitmap.cbScanWidth = bitmap.cbUncompressedSize = 0;
    if (bitmap.flags & BITMAP_COMPRESSION) {
        // The header flag matters only for compressed data. Without the header, bitmapLength stays
        // as announced and the four header fields stay 0.
        if (!(bitmap.flags & NO_BITMAP_COMPRESSION_HDR)) {
            // TS_CD_HEADER: the body's own length replaces bitmapLength.
            uint16_t h[4] = {};
            for (uint16_t& value : h)
                Stream_Read_U16(s, value);
            if (Stream_ReadFailed(s))
                return false;
            bitmap.cbCompFirstRowSize = h[0];
            bitmap.cbCompMainBodySize = h[1];
            bitmap.cbScanWidth = h[2];
            bitmap.cbUncompressedSize = h[3];
            bitmap.bitmapLength = bitmap.cbCompMainBodySize;
        }
        bitmap.compressed = true;
    }
    // Points into the received update and copies nothing, so the rectangle must be drawn before
    // those bytes go away. The skip then proves that the whole body is there and moves to the next
    // rectangle.
    bitmap.bitmapDataStream = Stream_Pointer(s);
    return Stream_SafeSkip(s, bitmap.bitmapLength);
}

void rdpUpdate::BitmapUpdate()
{
    // The shared pointers taken here and below keep the cache, surface and graphics alive until
    // the last rectangle is painted.
    const std::shared_ptr<rdpCache> cache = m_connection.cache;
    if (!cache || !cache->bitmap)
        return;
    const std::shared_ptr<IRdpGdi> gdi = m_surface.lock();
    if (!gdi)
        return;
    const std::shared_ptr<rdpGraphics> graphics = m_connection.graphics;
    for (uint32_t i = 0; i < m_rectangleCount; ++i) {
        const BITMAP_DATA& bitmap = m_rectangles[i];
        // Decoding costs the whole bitmap wherever it lands.
        if (!m_budget.spend(uint64_t(bitmap.width) * bitmap.height)) {
            if (m_budget.warn())
                qWarning().noquote() << "void rdpUpdate::BitmapUpdate()"
                                     << "a bitmap update draws more than one message may:" << m_budget.pixelLimit()
                                     << "pixels; its last" << (m_rectangleCount - i) << "of" << m_rectangleCount
                                     << "rectangles are not drawn";
            // Ends the loop instead of trying smaller rectangles further on, which keeps the count
            // in the warning true: refused at index 3 of 10, the last 7 are not drawn.
            break;
        }
        RemoteImage* image = cache->bitmap->decodingImage(bitmap.width, bitmap.height);
        if (!image) {
            if (graphics)
                ++graphics->counts.refused;
            // Only this rectangle is lost, unlike after a budget refusal; the ones after it are
            // still tried. Its pixels stay spent.
            continue;
        }
        if (image->isNull())
            continue;
        const BitmapDecodeResult result =
            Bitmap_Decompress(m_connection, image, bitmap.bitmapDataStream, int(bitmap.width), int(bitmap.height),
                              int(bitmap.bitsPerPixel), bitmap.bitmapLength, bitmap.compressed, RDP_CODEC_ID_NONE);
        // A bitmap that did not decode in full is not drawn: the area keeps
        // what it had rather than showing a sheared, black or garbage tile.
        if (result != BitmapDecodeResult::Decoded)
            continue;
        // Right and bottom are inclusive here, as QRect takes its corner points: left 0 and right
        // 63 make 64 columns. Nothing is subtracted, unlike for surface bits, whose edges are
        // exclusive.
        const QRect destination(QPoint(int(bitmap.destLeft), int(bitmap.destTop)),
                                QPoint(int(bitmap.destRight), int(bitmap.destBottom)));
        gdi->ui_paint_bitmap(destination, *image);
    }
}

// ---- palette and play sound (MS-RDPBCGR 2.2.9.1.1.3.1.1, 2.2.9.1.1.5) -----

bool rdpUpdate::update_read_palette(wStreamView* s)
{
    uint32_t numberColors = 0;
    if (!Stream_SafeSkip(s, 2) || !Stream_Read_U32(s, numberColors))
        return false;
    // Keeps the writes below within the table: an announced 300 becomes 256, and the colours past
    // that stay unread.
    numberColors = std::min(numberColors, kPaletteEntries);
    // Checks all the colour bytes at once, 768 for a full palette. The loop can then read without
    // tests, and a short update leaves the previous palette whole.
    if (Stream_Left(s) < size_t(numberColors) * 3)
        return false;
    for (uint32_t i = 0; i < numberColors; ++i) {
        const uint32_t red = Stream_Get_U8(s);
        const uint32_t green = Stream_Get_U8(s);
        const uint32_t blue = Stream_Get_U8(s);
        // Opaque 0xFFRRGGBB: red 0x12, green 0x34 and blue 0x56 give 0xFF123456. Entries past the
        // announced count keep their earlier colours.
        m_palette[i] = 0xFF000000u | red << 16 | green << 8 | blue;
    }
    m_paletteCount = numberColors;
    return true;
}

void rdpUpdate::Palette()
{
    const std::shared_ptr<rdpGraphics> graphics = m_connection.graphics;
    // Copies the whole table, not just m_paletteCount entries, so after a short palette the
    // converter also gets the older colours behind it. The converter's table must be at least as
    // large as m_palette.
    if (CLRCONV* clrconv = graphics ? graphics->clrconv() : nullptr)
        std::memcpy(clrconv->palette, m_palette, sizeof m_palette);
}

bool rdpUpdate::update_read_play_sound(wStreamView* s)
{
    // Read into locals first, so a short message leaves the last duration and frequency unchanged.
    uint32_t duration = 0, frequency = 0;
    if (!Stream_Read_U32(s, duration) || !Stream_Read_U32(s, frequency))
        return false;
    m_duration = duration;
    m_frequency = frequency;
    return true;
}

bool rdpUpdate::update_recv_play_sound(wStreamView* s)
{
    // Bell() takes its values from the members this read fills, so it must come second and is
    // skipped when the read fails.
    if (!update_read_play_sound(s))
        return false;
    Bell();
    return true;
}

void rdpUpdate::Bell()
{
    gdi_call(m_surface, [&](IRdpGdi& gdi) { gdi.ui_bell(m_duration, m_frequency); });
}

// ---- frames ---------------------------------------------------------------

void rdpUpdate::SurfaceFrameMarker(uint32_t frameAction, uint32_t frameId)
{
    // Without a session the marker is dropped entirely: no acknowledgement is sent and the
    // surface's frame state stays as it was.
    const std::shared_ptr<IRdpSession> session = m_context.session().lock();
    if (!session)
        return;
    // Only action 0 begins a frame; any other value is treated as its end.
    const bool begin = frameAction == 0;
    const std::shared_ptr<rdpSettings> settings = m_rdp.settings();
    // Only the end of a frame is acknowledged, and only when the setting is not 0. This happens
    // before the surface is told that the frame is over.
    if (!begin && settings && settings->FrameAcknowledge != 0)
        SurfaceFrameAcknowledge(frameId);
    gdi_call(m_surface, [begin](IRdpGdi& gdi) { gdi.set_in_frame(begin); });
}

void rdpUpdate::SurfaceFrameAcknowledge(uint32_t frameId)
{
    const std::shared_ptr<rdpSettings> settings = m_rdp.settings();
    // Sent only if the host announced the frame acknowledge capability; otherwise the end of the
    // frame passes without an answer.
    if (!settings || !settings->ReceivedCapabilities[CAPSET_TYPE_FRAME_ACKNOWLEDGE])
        return;
    // TS_FRAME_ACKNOWLEDGE_PDU (MS-RDPRFX 2.2.3.1): the frame id.
    wStream* s = rdp_data_pdu_init(m_rdp);
    if (!s)
        return;
    // Room for the 4-byte frame id has to be made first, as the write after it reports no failure.
    Stream_EnsureRemainingCapacity(s, 4);
    Stream_Put_U32(s, frameId);
    rdp_send_data_pdu(m_rdp, s, DATA_PDU_TYPE_FRAME_ACKNOWLEDGE);
}
