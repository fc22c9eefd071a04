#pragma once

// What the RDP core needs of graphics decoding's update dispatcher: the
// engine drives it, and received update PDUs are routed to it. Readers take
// a view of just their own bytes (wStreamView) and answer false when the
// data is unusable; the callback after a reader applies what it just read.

#include <cstdint>

struct wStreamView;

// The update dispatcher of one connection (MS-RDPBCGR 2.2.9.1.1.3,
// 2.2.9.1.2.1).
class IRdpUpdate {
public:
    virtual ~IRdpUpdate() = default;

    // ---- driven by the engine
    virtual void update_register_client_callbacks() = 0;
    // Resize the session's drawing surface to the display record's size.
    virtual void DesktopResize() = 0;
    // The update side's post-connect step, once the connection is active.
    virtual void update_post_connect() = 0;
    // Cache-glyph orders use the revision-2 layout (MS-RDPEGDI 2.2.2.2.1.2.6):
    // the host's glyph capability decides it.
    virtual void update_set_glyph_v2_support(bool v2) = 0;

    // ---- received updates
    // An Update data PDU (orders, bitmap, palette, synchronize).
    virtual bool update_recv(wStreamView* s) = 0;
    virtual bool update_recv_play_sound(wStreamView* s) = 0;
    // The host's capabilities were confirmed: the order state starts over.
    virtual void update_reset_state() = 0;
    virtual bool update_recv_orders(wStreamView* s, int count) = 0;
    virtual bool update_read_bitmap(wStreamView* s) = 0;
    virtual void BitmapUpdate() = 0;
    virtual bool update_read_palette(wStreamView* s) = 0;
    virtual void Palette() = 0;
    virtual void Synchronize() = 0;
    // 0 on success, -1 on an unknown or broken surface command.
    virtual int update_recv_surfcmds(uint32_t size, wStreamView* s) = 0;
    // Around the updates of one fast-path PDU.
    virtual void BeginPaint() = 0;
    virtual void EndPaint() = 0;

    // ---- sent
    // Acknowledges a frame to the host (MS-RDPRFX 2.2.3.1), when the host
    // announced the frame acknowledge capability; the browser's frame
    // acknowledge reaches the host this way.
    virtual void SurfaceFrameAcknowledge(uint32_t frameId) = 0;
};
