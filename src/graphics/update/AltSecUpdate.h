#pragma once

// The alternate secondary drawing orders of one connection (MS-RDPEGDI
// 2.2.2.2.1.3): frame markers reach the drawing surface; the offscreen
// orders fill the offscreen cache and select the current surface, while
// drawing always goes to the session image (the client announces no
// offscreen support, so a host is not expected to send them); stream
// bitmaps, nine-grid bitmaps and GDI+ orders are read and passed over;
// window orders (MS-RDPERP 2.2.1.3) are passed over too, after going whole
// to a browser client that speaks RDP itself.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class IRdpGdi;
class rdpConnectionGraphics;
class rdpContext;
struct wStreamView;

// Alternate secondary order types (2.2.2.2.1.3.1.1: orderType).
enum : uint8_t {
    TS_ALTSEC_SWITCH_SURFACE = 0x00,
    TS_ALTSEC_CREATE_OFFSCREEN_BITMAP = 0x01,
    TS_ALTSEC_STREAM_BITMAP_FIRST = 0x02,
    TS_ALTSEC_STREAM_BITMAP_NEXT = 0x03,
    TS_ALTSEC_CREATE_NINEGRID_BITMAP = 0x04,
    TS_ALTSEC_GDIP_FIRST = 0x05,
    TS_ALTSEC_GDIP_NEXT = 0x06,
    TS_ALTSEC_GDIP_END = 0x07,
    TS_ALTSEC_GDIP_CACHE_FIRST = 0x08,
    TS_ALTSEC_GDIP_CACHE_NEXT = 0x09,
    TS_ALTSEC_GDIP_CACHE_END = 0x0A,
    TS_ALTSEC_WINDOW = 0x0B,
    TS_ALTSEC_COMPDESK_FIRST = 0x0C,
    TS_ALTSEC_FRAME_MARKER = 0x0D,
};

struct CREATE_OFFSCREEN_BITMAP_ORDER {
    uint32_t id = 0;
    uint32_t cx = 0;
    uint32_t cy = 0;
    std::vector<uint16_t> deleteList;  // grows to the count, never shrinks
    uint32_t deleteCount = 0;
};

class rdpAltSecUpdate {
public:
    explicit rdpAltSecUpdate(rdpConnectionGraphics& connection);

    // One order after its control flags byte, by the type in that byte's
    // upper six bits. False for a short order; types MS-RDPEGDI leaves
    // undefined carry no length and are accepted without reading.
    bool update_recv_altsec_order(wStreamView* s, uint8_t controlFlags);
    // The screen is the drawing target again.
    void update_reset_state();

    uint32_t currentSurface() const { return m_surface; }
    uint32_t frameAction() const { return m_frameAction; }
    const CREATE_OFFSCREEN_BITMAP_ORDER& createOffscreenBitmap() const { return m_createOffscreen; }
    int windowOrders() const { return m_windowOrders; }

private:
    bool update_read_window_order(wStreamView* s, uint8_t controlFlags);
    void SwitchSurface(uint32_t id);
    void CreateOffscreenBitmap();
    void FrameMarker();

    rdpConnectionGraphics& m_connection;
    rdpContext& m_context;
    // The drawing surface; m_surface is the offscreen surface drawn on.
    const std::weak_ptr<IRdpGdi> m_gdi;
    uint32_t m_surface = 0xFFFF;
    uint32_t m_frameAction = 0;
    CREATE_OFFSCREEN_BITMAP_ORDER m_createOffscreen;
    int m_windowOrders = 0;
};
