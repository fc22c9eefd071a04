#pragma once

// What the graphics pipeline's PDUs do (MS-RDPEGFX 3.3.5): the surfaces and
// cache slots of one channel, and every command placed on the session's one
// image through the drawing surface. The pipeline keeps no off-screen
// surfaces: each surface draws straight into the session image at its
// output origin ((0, 0) until it is mapped), and fills, copies and cache
// entries read and write that image. Everything runs on the connection's
// thread.

#include "graphics/RemoteImage.h"
#include "graphics/codec/PaintBudget.h"
#include "graphics/gfx/RdpgfxPdus.h"

#include <QRect>

#include <cstdint>
#include <memory>

class IRdpGdi;
class rdpConnectionGraphics;
struct rdpCodecs;
struct RDPGFX_PLUGIN;

// One surface as the host created it.
struct GfxSurface {
    uint16_t surfaceId = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool alpha = false;         // ARGB 8888; XRGB 8888 otherwise
    int32_t outputOriginX = 0;  // where the surface's (0, 0) lies in the session image
    int32_t outputOriginY = 0;
};

// One cache slot's copy of session image pixels; later paints do not
// change it.
struct GfxCacheEntry {
    uint64_t cacheKey = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool alpha = false;
    // width x height pixels, rows of width x 4 bytes, zero-filled when
    // made; a null image when either size is below 1.
    RemoteImage image;

    uint64_t bytes() const { return uint64_t(width > 0 ? width : 0) * uint64_t(height > 0 ? height : 0) * 4; }
};

class RdpgfxClientContext {
public:
    // Paints with the connection's graphics state: its drawing surface and
    // codec contexts; nothing while the state (or its surface) is gone.
    RdpgfxClientContext(RDPGFX_PLUGIN& plugin, std::weak_ptr<rdpConnectionGraphics> graphics);

    // A channel message begins: the PDUs it carries share one work budget
    // (PaintBudget), on the session image's size. Fills, copies, cache
    // operations and surface commands spend it; a paint past it is not
    // made, with one warning per episode, and the PDU is still taken.
    void beginMessage();
    PaintBudget& budget() { return m_budget; }

    int ResetGraphics(const RDPGFX_RESET_GRAPHICS_PDU& pdu);
    int StartFrame(const RDPGFX_START_FRAME_PDU& pdu);
    int EndFrame(const RDPGFX_END_FRAME_PDU& pdu);
    // Leaves the command's stream at its endOffset on every path.
    int SurfaceCommand(RDPGFX_SURFACE_COMMAND& cmd);
    int DeleteEncodingContext(const RDPGFX_DELETE_ENCODING_CONTEXT_PDU& pdu);
    int CreateSurface(const RDPGFX_CREATE_SURFACE_PDU& pdu);
    int DeleteSurface(const RDPGFX_DELETE_SURFACE_PDU& pdu);
    int SolidFill(const RDPGFX_SOLID_FILL_PDU& pdu);
    int SurfaceToSurface(const RDPGFX_SURFACE_TO_SURFACE_PDU& pdu);
    int SurfaceToCache(const RDPGFX_SURFACE_TO_CACHE_PDU& pdu);
    int CacheToSurface(const RDPGFX_CACHE_TO_SURFACE_PDU& pdu);
    int CacheImportReply(const RDPGFX_CACHE_IMPORT_REPLY_PDU& pdu);
    int EvictCacheEntry(const RDPGFX_EVICT_CACHE_ENTRY_PDU& pdu);
    int MapSurfaceToOutput(const RDPGFX_MAP_SURFACE_TO_OUTPUT_PDU& pdu);
    int MapSurfaceToWindow(const RDPGFX_MAP_SURFACE_TO_WINDOW_PDU& pdu);

    // The surface table: a null surface removes the id.
    int SetSurfaceData(uint16_t surfaceId, std::unique_ptr<GfxSurface> surface);
    GfxSurface* GetSurfaceData(uint16_t surfaceId) const;
    // Cache slots are numbered from 1 to the plugin's max cache slots
    // (MS-RDPEGFX 2.2.2.6). Storing into a slot releases what it held; -1
    // for a slot outside that range or an entry the cache budget cannot
    // take (the slot is then empty).
    int SetCacheSlotData(uint16_t cacheSlot, std::unique_ptr<GfxCacheEntry> entry);
    GfxCacheEntry* GetCacheSlotData(uint16_t cacheSlot) const;

    // The codec steps of SurfaceCommand, each with the placed rectangle.
    int SurfaceCommand_Uncompressed(RDPGFX_SURFACE_COMMAND& cmd, const GfxSurface& surface, const QRect& rect);
    int SurfaceCommand_RemoteFX(RDPGFX_SURFACE_COMMAND& cmd, const GfxSurface& surface, const QRect& rect);
    int SurfaceCommand_ClearCodec(RDPGFX_SURFACE_COMMAND& cmd, const GfxSurface& surface, const QRect& rect);
    int SurfaceCommand_H264(RDPGFX_SURFACE_COMMAND& cmd, const GfxSurface& surface, const QRect& rect);
    int SurfaceCommand_Planar(RDPGFX_SURFACE_COMMAND& cmd, const GfxSurface& surface, const QRect& rect);
    int SurfaceCommand_Alpha(RDPGFX_SURFACE_COMMAND& cmd, const GfxSurface& surface, const QRect& rect);
    int SurfaceCommand_Progressive(RDPGFX_SURFACE_COMMAND& cmd, const GfxSurface& surface, const QRect& rect);
    int SurfaceCommand_ProgressiveV2(RDPGFX_SURFACE_COMMAND& cmd, const GfxSurface& surface, const QRect& rect);

private:
    // The connection's drawing surface, as graphics decoding was handed it
    // (rdpConnectionGraphics::surface); null when it is gone.
    std::shared_ptr<IRdpGdi> lockGdi();
    // The weak reference to that surface the codec contexts paint on.
    std::weak_ptr<IRdpGdi> surfaceLink();
    // Spends a paint of w x h pixels at (x, y) (cut to the session image)
    // and `steps` steps; false, with the episode's one warning naming
    // `pdu`, when the message's budget cannot take it.
    bool spend(const char* pdu, int64_t x, int64_t y, int64_t w, int64_t h, uint64_t steps = 1);
    // The connection's codec record, or null when the connection is gone.
    rdpCodecs* codecs() const;

    RDPGFX_PLUGIN& m_plugin;
    std::weak_ptr<rdpConnectionGraphics> m_graphics;
    std::weak_ptr<IRdpGdi> m_gdi;
    PaintBudget m_budget;
    // A run of ClearCodec bitmaps that are refused is one episode: one
    // warning, and the next bitmap that decodes ends it.
    bool m_clearFailing = false;
    // Likewise a run of surface commands that fail (an unknown codec, a
    // decoder's error) ends with the next command that draws, and a run of
    // cache entries refused (the cache full, an entry larger than the
    // session image) with the next entry kept: a host that repeats the
    // same fault is one line, not one per PDU.
    bool m_commandFailing = false;
    bool m_cacheRefusing = false;
    // Whether a fault starts its episode, so that its line is written.
    static bool faultStarts(bool& failing);
};
