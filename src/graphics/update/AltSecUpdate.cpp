#include "graphics/update/AltSecUpdate.h"

#include "graphics/cache/Cache.h"
#include "graphics/update/ConnectionGraphics.h"
#include "graphics/update/GdiRoute.h"
#include "graphics/update/Graphics.h"
#include "rdp/core/IBrowserSession.h"
#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/IRdpSession.h"
#include "rdp/settings/Settings.h"
#include "runtime/Stream.h"

#include <QDebug>

namespace {

// The screen as drawing target (MS-RDPEGDI 2.2.2.2.1.3.3: bitmapId).
constexpr uint32_t kScreenSurface = 0xFFFF;

// A 16-bit size, then that many bytes passed over.
bool skip_sized(wStreamView* s)
{
    uint16_t size = 0;
    return Stream_Read_U16(s, size) && Stream_SafeSkip(s, size);
}

} // namespace

rdpAltSecUpdate::rdpAltSecUpdate(rdpConnectionGraphics& connection)
    : m_connection(connection), m_context(connection.context()), m_gdi(connection.surface())
{
}

void rdpAltSecUpdate::update_reset_state()
{
    SwitchSurface(kScreenSurface);
}

void rdpAltSecUpdate::SwitchSurface(uint32_t id)
{
    // Drawing always goes to the session image, whichever surface the host
    // selects; an offscreen id is still looked up, so that the exit-session
    // switch ends the update here.
    const std::shared_ptr<rdpCache> cache = m_connection.cache;
    if (cache && cache->offscreen) {
        Bitmap_SetSurface(&m_context, id == kScreenSurface ? nullptr : cache->offscreen->offscreen_cache_get(id),
                          false);
        cache->offscreen->set_current_surface(id);
    }
    m_surface = id;
}

bool rdpAltSecUpdate::update_recv_altsec_order(wStreamView* s, uint8_t controlFlags)
{
    switch (controlFlags >> 2) {
    case TS_ALTSEC_SWITCH_SURFACE: {
        uint16_t id = 0;
        if (!Stream_Read_U16(s, id))
            return false;
        SwitchSurface(id);
        return true;
    }
    case TS_ALTSEC_CREATE_OFFSCREEN_BITMAP: {
        // CREATE_OFFSCREEN_BITMAP_ORDER (2.2.2.2.1.3.2).
        uint16_t flags = 0, cx = 0, cy = 0, count = 0;
        if (!Stream_Read_U16(s, flags) || !Stream_Read_U16(s, cx) || !Stream_Read_U16(s, cy))
            return false;
        CREATE_OFFSCREEN_BITMAP_ORDER& o = m_createOffscreen;
        o.id = flags & 0x7FFF;
        o.cx = cx;
        o.cy = cy;
        if (flags & 0x8000) {
            if (!Stream_Read_U16(s, count) || Stream_Left(s) < size_t(count) * 2)
                return false;
            if (o.deleteList.size() < count)
                o.deleteList.resize(count);
            for (uint16_t i = 0; i < count; ++i)
                o.deleteList[i] = Stream_Get_U16(s);
        }
        o.deleteCount = count;
        CreateOffscreenBitmap();
        return true;
    }
    case TS_ALTSEC_STREAM_BITMAP_FIRST: {
        // TS_STREAM_BITMAP_FIRST_ORDER (2.2.2.2.1.3.5.1).
        uint8_t flags = 0, bpp = 0;
        uint16_t type = 0, width = 0, height = 0;
        Stream_Read_U8(s, flags);
        Stream_Read_U8(s, bpp);
        Stream_Read_U16(s, type);
        Stream_Read_U16(s, width);
        Stream_Read_U16(s, height);
        if (Stream_ReadFailed(s))
            return false;
        const bool ok = (flags & 0x04) ? Stream_SafeSkip(s, 4) : Stream_SafeSkip(s, 2);
        return ok && skip_sized(s);
    }
    case TS_ALTSEC_STREAM_BITMAP_NEXT:
        // flags, bitmapType, then the sized block (2.2.2.2.1.3.5.2).
        return Stream_SafeSkip(s, 3) && skip_sized(s);
    case TS_ALTSEC_CREATE_NINEGRID_BITMAP:
        // CREATE_NINEGRID_BITMAP_ORDER (2.2.2.2.1.3.4): BitmapBpp, BitmapId,
        // cx, cy and the 16 bytes of its NINEGRID_BITMAP_INFO.
        return Stream_SafeSkip(s, 23);
    case TS_ALTSEC_GDIP_FIRST:
    case TS_ALTSEC_GDIP_END:
        // pad, cbSize, cbTotalSize, cbTotalEmfSize, the EMF records.
    {
        uint16_t size = 0;
        if (!Stream_SafeSkip(s, 1) || !Stream_Read_U16(s, size) || !Stream_SafeSkip(s, 8))
            return false;
        return Stream_SafeSkip(s, size);
    }
    case TS_ALTSEC_GDIP_NEXT:
        return Stream_SafeSkip(s, 1) && skip_sized(s);
    case TS_ALTSEC_GDIP_CACHE_FIRST:
    case TS_ALTSEC_GDIP_CACHE_END: {
        // flags, cacheType, cacheIndex, cbSize, cbTotalSize, the records.
        uint16_t size = 0;
        if (!Stream_SafeSkip(s, 5) || !Stream_Read_U16(s, size) || !Stream_SafeSkip(s, 4))
            return false;
        return Stream_SafeSkip(s, size);
    }
    case TS_ALTSEC_GDIP_CACHE_NEXT:
        return Stream_SafeSkip(s, 5) && skip_sized(s);
    case TS_ALTSEC_WINDOW:
        return update_read_window_order(s, controlFlags);
    case TS_ALTSEC_FRAME_MARKER: {
        uint32_t action = 0;
        if (!Stream_Read_U32(s, action))
            return false;
        m_frameAction = action;
        FrameMarker();
        return true;
    }
    default:
        // Desktop composition and undefined types: no length to go by.
        return true;
    }
}

bool rdpAltSecUpdate::update_read_window_order(wStreamView* s, uint8_t controlFlags)
{
    // MS-RDPERP 2.2.1.3.1: orderSize counts the whole order from its
    // control flags byte, which is already read. It is checked against
    // what the PDU holds before anything of the order is used.
    if (Stream_Left(s) < 6)
        return false;
    const uint8_t* afterControlFlags = Stream_Pointer(s);
    uint16_t orderSize = 0;
    Stream_Read_U16(s, orderSize);
    if (orderSize < 3 || size_t(orderSize) - 3 > Stream_Left(s))
        return false;
    ++m_windowOrders;
    // A client that speaks RDP itself keeps the RemoteApp windows: it gets
    // the order whole, as the host sent it.
    if (m_context.rdp() && m_context.rdp()->type1) {
        if (const std::shared_ptr<IRdpSession> session = m_context.session().lock()) {
            if (const std::shared_ptr<IBrowserSession> browser = session->browserSession()) {
                QByteArray order;
                order.reserve(orderSize);
                order.append(char(controlFlags));
                order.append(reinterpret_cast<const char*>(afterControlFlags), int(orderSize) - 1);
                browser->NativeRdpOrders(order);
            }
        }
    }
    return Stream_SafeSkip(s, size_t(orderSize) - 3);
}

void rdpAltSecUpdate::CreateOffscreenBitmap()
{
    const std::shared_ptr<rdpCache> cache = m_connection.cache;
    if (!cache || !cache->offscreen)
        return;
    const CREATE_OFFSCREEN_BITMAP_ORDER& o = m_createOffscreen;
    // The client announces no offscreen support; a host that makes
    // offscreen bitmaps anyway is told of once per connection.
    if (const std::shared_ptr<rdpSettings> settings = cache->settings.lock()) {
        if (settings->OffscreenSupportLevel == 0 && !cache->offscreenWarningGiven) {
            cache->offscreenWarningGiven = true;
            qWarning().noquote() << Q_FUNC_INFO
                                 << "We did not expect to get offscreen cache instructions when it is turned off";
        }
    }
    rdpOffscreenCache& offscreen = *cache->offscreen;
    std::unique_ptr<OffscreenImage> image = offscreen.offscreen_cache_make(o.id, o.cx, o.cy);
    if (image) {
        // An id beyond the cache's entries discards the image.
        OffscreenImage* made = o.id < rdpOffscreenCache::kEntries ? image.get() : nullptr;
        offscreen.offscreen_cache_put(o.id, image.release());
        if (offscreen.is_current_surface(o.id))
            Bitmap_SetSurface(&m_context, made, false);
    } else {
        // A refused bitmap leaves no earlier image under its id: a memory
        // blit from it draws nothing rather than stale pixels.
        offscreen.offscreen_cache_delete(o.id);
    }
    for (uint32_t i = 0; i < o.deleteCount; ++i)
        offscreen.offscreen_cache_delete(o.deleteList[i]);
}

void rdpAltSecUpdate::FrameMarker()
{
    const bool begin = m_frameAction == 0;
    gdi_call(m_gdi, [&](IRdpGdi& gdi) { gdi.set_in_frame(begin); });
}
