#pragma once

// What the RDP core needs of graphics decoding: the per-connection update
// dispatcher (which the engine drives and received update PDUs are routed
// to), the pointer updates, the bulk decompressor, and the factory that
// makes them for each connection. Graphics decoding sits above the core and
// implements these; the session hands the factory to the core in the
// wiring the context is created with (rdpReceivers). Any factory product
// may be null while that part of graphics decoding is not built: the core
// then fails (or, for the pointer, skips) what would have gone to it.
//
// Readers take a view of just their own bytes (wStreamView) and answer
// false when the data is unusable; the callback after a reader applies
// what it just read.

#include <cstdint>
#include <memory>

struct wStreamView;
class rdpContext;
class rdpRdp;
class rdpSettings;

// Objects of graphics decoding the core holds for it without looking inside.
class rdpCache;
class rdpGraphics;
struct rdp_mppc_enc;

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

// The pointer updates of one connection (MS-RDPBCGR 2.2.9.1.1.4).
class IRdpPointerReceiver {
public:
    virtual ~IRdpPointerReceiver() = default;
    // A slow-path Pointer data PDU.
    virtual bool update_recv_pointer(wStreamView* s) = 0;
    virtual bool update_read_pointer_position(wStreamView* s) = 0;
    virtual void PointerPosition() = 0;
    virtual bool update_read_pointer_color(wStreamView* s) = 0;
    virtual void PointerColor() = 0;
    virtual bool update_read_pointer_cached(wStreamView* s) = 0;
    virtual void PointerCached() = 0;
    virtual bool update_read_pointer_new(wStreamView* s) = 0;
    virtual void PointerNew() = 0;
    // The fast-path null and default pointer updates, which carry no data
    // (MS-RDPBCGR 2.2.9.1.2.1.5, 2.2.9.1.2.1.6): the drawing surface's
    // ui_set_null_cursor and ui_set_default_cursor.
    virtual void PointerNull() = 0;
    virtual void PointerDefault() = 0;
};

// The bulk decompressor of the connection (MS-RDPBCGR 3.1.8). On success
// *output points at count decompressed bytes inside the decompressor's
// history, valid until the next call.
class IRdpBulkDecompressor {
public:
    virtual ~IRdpBulkDecompressor() = default;
    virtual bool decompress_rdp(const uint8_t* data, uint32_t length, uint32_t flags, const uint8_t** output,
                                uint32_t* count) = 0;
};

// Makes graphics decoding's objects for one connection. Each may answer
// null (see above).
class IRdpGraphicsFactory {
public:
    virtual ~IRdpGraphicsFactory() = default;
    virtual std::shared_ptr<IRdpUpdate> update_new(rdpRdp& rdp) = 0;
    virtual std::shared_ptr<IRdpPointerReceiver> pointer_new(rdpRdp& rdp) = 0;
    // The receive side of bulk compression.
    virtual std::shared_ptr<IRdpBulkDecompressor> mppc_dec_new() = 0;
    // The send side, with the history of the given protocol (2: 64 KB).
    virtual std::shared_ptr<rdp_mppc_enc> mppc_enc_new(int protocol) = 0;
    // The drawing caches, made only for a pass-through connection.
    virtual std::shared_ptr<rdpCache> cache_new(std::shared_ptr<rdpSettings> settings) = 0;
    virtual std::shared_ptr<rdpGraphics> graphics_new(rdpContext& context) = 0;
};
