#pragma once

// The update dispatcher of one connection (MS-RDPBCGR 2.2.9.1.1.3 slow-path
// and 2.2.9.1.2.1 fast-path updates): it reads the update framing, the
// bitmap and palette updates and the play sound PDU, runs the drawing-order
// stream order by order, paints bitmap rectangles through the bitmap cache's
// decoding image, runs surface commands (MS-RDPBCGR 2.2.9.2) and sends the
// frame acknowledge PDU. The protocol core drives it through IRdpUpdate; it
// lives as long as the connection's engine. Everything runs on the
// connection's thread.

#include "graphics/codec/PaintBudget.h"
#include "graphics/update/AltSecUpdate.h"
#include "graphics/update/PrimaryUpdate.h"
#include "graphics/update/SecondaryUpdate.h"
#include "graphics/update/SurfaceCommands.h"
#include "rdp/core/GraphicsContract.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class IRdpGdi;
class ReadFault;
class rdpConnectionGraphics;
class rdpContext;
class rdpRdp;

// One rectangle of a bitmap update (TS_BITMAP_DATA, MS-RDPBCGR
// 2.2.9.1.1.3.1.2.2); the data points into the received PDU and is valid
// while that PDU is parsed.
struct BITMAP_DATA {
    uint32_t destLeft = 0;
    uint32_t destTop = 0;
    uint32_t destRight = 0;   // inclusive
    uint32_t destBottom = 0;  // inclusive
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerPixel = 0;
    uint32_t flags = 0;
    uint32_t bitmapLength = 0;  // of the data below
    uint32_t cbCompFirstRowSize = 0;
    uint32_t cbCompMainBodySize = 0;
    uint32_t cbScanWidth = 0;
    uint32_t cbUncompressedSize = 0;
    const uint8_t* bitmapDataStream = nullptr;
    bool compressed = false;
};

// TS_BITMAP_DATA flags; the other, NO_BITMAP_COMPRESSION_HDR (0x0400), has
// the value of the general capability flag of that name.
enum : uint32_t {
    BITMAP_COMPRESSION = 0x0001,
};

class rdpUpdate final : public IRdpUpdate {
public:
    // Paints with the connection's graphics state (its caches, converter,
    // codec contexts and drawing surface), which outlives it.
    rdpUpdate(rdpRdp& rdp, rdpConnectionGraphics& connection);
    ~rdpUpdate() override;
    rdpUpdate(const rdpUpdate&) = delete;
    rdpUpdate& operator=(const rdpUpdate&) = delete;

    // ---- IRdpUpdate
    void update_register_client_callbacks() override {}
    void DesktopResize() override;
    void update_post_connect() override;
    void update_set_glyph_v2_support(bool v2) override { m_secondary->update_set_glyph_v2_support(v2); }
    bool update_recv(wStreamView* s) override;
    bool update_recv_play_sound(wStreamView* s) override;
    void update_reset_state() override;
    bool update_recv_orders(wStreamView* s, int count) override;
    bool update_read_bitmap(wStreamView* s) override;
    void BitmapUpdate() override;
    bool update_read_palette(wStreamView* s) override;
    void Palette() override;
    void Synchronize() override {}
    int update_recv_surfcmds(uint32_t size, wStreamView* s) override
    {
        begin_message();
        return m_surfaceCommands.recv(size, s);
    }
    void BeginPaint() override {}
    void EndPaint() override {}
    void SurfaceFrameAcknowledge(uint32_t frameId) override;

    // ---- the rest of the dispatcher
    // The body of a slow-path orders update: padding, the order count,
    // padding, then the orders.
    bool update_recv_orders(wStreamView* s);
    // One drawing order, by its control flags (MS-RDPEGDI 2.2.2.2.1).
    bool update_recv_order(wStreamView* s);
    bool update_read_bitmap_data(wStreamView* s, BITMAP_DATA& bitmap);
    bool update_read_play_sound(wStreamView* s);
    // The bell of a play sound PDU, handed to the drawing surface.
    void Bell();
    // A frame marker surface command (MS-RDPBCGR 2.2.9.2.3): action 0
    // begins a frame, any other ends it and is acknowledged when the client
    // announced frame acknowledgement (the settings' FrameAcknowledge) and
    // the host the capability.
    void SurfaceFrameMarker(uint32_t frameAction, uint32_t frameId);

    // ---- surface commands (MS-RDPBCGR 2.2.9.2; SurfaceCommands)
    const SURFACE_BITS_COMMAND& surfaceBits() const { return m_surfaceCommands.surfaceBits(); }
    const SURFACE_FRAME_MARKER& frameMarker() const { return m_surfaceCommands.frameMarker(); }
    // Records every following surface command; see
    // SurfaceCommands::openRecording. The post-connect step opens the file
    // the settings name when they ask to record.
    bool update_open_recording(const QString& path) { return m_surfaceCommands.openRecording(path); }
    bool recording() const { return m_surfaceCommands.recording(); }

    rdpContext& context() const { return m_context; }
    rdpConnectionGraphics& connection() const { return m_connection; }
    // The drawing surface the connection's updates paint on.
    const std::weak_ptr<IRdpGdi>& surface() const { return m_surface; }
    // The work budget of the update being handled (each update, fast-path
    // update or surface command set opens it anew); orders, bitmaps and
    // surface bits spend it.
    PaintBudget& budget() { return m_budget; }
    bool firstTime() const { return m_firstTime; }
    // Where the readers of an update note why they refuse it while the
    // connection's failure is reported with its cause (in the connection
    // sequence: rdpRdp::rdp_read_fault); null otherwise, when each refusal
    // is logged by its own rule.
    ReadFault* readFault() const;
    bool glyphV2() const { return m_secondary->glyphV2(); }
    rdpSecondaryUpdate& secondary() { return *m_secondary; }
    rdpPrimaryUpdate& primary() { return *m_primary; }
    rdpAltSecUpdate& altsec() { return *m_altsec; }
    // The rectangles of the last bitmap update, and the room kept for them.
    const std::vector<BITMAP_DATA>& bitmapRectangles() const { return m_rectangles; }
    uint32_t bitmapRectangleCount() const { return m_rectangleCount; }
    // The palette of the last palette updates (entries beyond a shorter
    // update keep their values).
    uint32_t paletteCount() const { return m_paletteCount; }
    const uint32_t* palette() const { return m_palette; }

private:
    // A new message: the budget opens on the session image's size.
    void begin_message();
    // The first update of a run that does not read says what failed. An
    // update that is refused (not one taken in part) notes instead, as
    // detail, where readFault() takes the cause.
    void note_parse_failure(const char* what, const QString& detail, bool refused = true);
    bool recv_orders(wStreamView* s, int count);
    bool read_bitmap(wStreamView* s);
    bool recv_primary_order(wStreamView* s, uint8_t controlFlags);
    bool recv_secondary_order(wStreamView* s, uint8_t controlFlags);
    bool recv_altsec_order(wStreamView* s, uint8_t controlFlags);
    void reset_primary_state();
    void reset_altsec_state();

    rdpRdp& m_rdp;
    rdpConnectionGraphics& m_connection;
    rdpContext& m_context;
    const std::weak_ptr<IRdpGdi> m_surface;
    bool m_firstTime = true;
    std::unique_ptr<rdpPrimaryUpdate> m_primary;
    std::unique_ptr<rdpSecondaryUpdate> m_secondary;
    std::unique_ptr<rdpAltSecUpdate> m_altsec;
    // The bitmap update record: its room only grows.
    std::vector<BITMAP_DATA> m_rectangles;
    uint32_t m_rectangleCount = 0;
    uint32_t m_paletteCount = 0;
    uint32_t m_palette[256] = {};
    uint32_t m_duration = 0;
    uint32_t m_frequency = 0;
    SurfaceCommands m_surfaceCommands;
    PaintBudget m_budget;
    // A run of updates that do not read in full is open, and the update
    // being handled is one of them.
    bool m_parseFailing = false;
    bool m_faultInMessage = false;
};

// The update dispatcher of a connection, painting with its graphics state.
std::shared_ptr<rdpUpdate> update_new(rdpRdp& rdp, rdpConnectionGraphics& connection);
