#pragma once

// Graphics decoding's state of one RDP connection: the drawing caches, the
// per-connection graphics state with the colour converter, and the codec
// contexts. The graphics factory makes it with every RDP context (which
// holds it, through IRdpConnectionGraphics, for exactly its own life) and
// hands it to what it makes for that connection: the update dispatcher with
// its order parts, surface commands and bitmap decoding, and the graphics
// pipeline plugin. The drawing surface learns it as the connection now
// drawing (IRdpGdi::connection_graphics).

#include "rdp/core/IRdpGraphicsFactory.h"

#include <memory>

class CLEAR_CONTEXT;
class IRdpGdi;
class rdpCache;
class rdpContext;
class rdpGraphics;
struct BITMAP_INTERLEAVED_CONTEXT;
struct BITMAP_PLANAR_CONTEXT;
struct H264_CONTEXT;
struct NSC_CONTEXT;
struct PROGRESSIVE_CONTEXT;
struct RFX_CONTEXT;

// The codec contexts of a connection, created on demand by graphics
// decoding (which hands each the drawing surface it paints on) and
// released in reverse order.
struct rdpCodecs {
    rdpCodecs() = default;
    ~rdpCodecs();
    rdpCodecs(const rdpCodecs&) = delete;
    rdpCodecs& operator=(const rdpCodecs&) = delete;

    std::shared_ptr<RFX_CONTEXT> rfx;
    std::shared_ptr<NSC_CONTEXT> nsc;
    std::shared_ptr<H264_CONTEXT> h264;
    std::shared_ptr<CLEAR_CONTEXT> clear;
    std::shared_ptr<PROGRESSIVE_CONTEXT> progressive;
    std::shared_ptr<BITMAP_PLANAR_CONTEXT> planar;
    std::shared_ptr<BITMAP_INTERLEAVED_CONTEXT> interleaved;
};

class rdpConnectionGraphics;

// Loads the graphics pipeline plugin of a connection (PDVC_PLUGIN_ENTRY's
// answers), painting with that connection's state.
using rdpPipelineEntry = int (*)(IDRDYNVC_ENTRY_POINTS* entryPoints, std::weak_ptr<rdpConnectionGraphics> graphics);

class rdpConnectionGraphics final : public IRdpConnectionGraphics,
                                    public std::enable_shared_from_this<rdpConnectionGraphics> {
public:
    // surface is the session's drawing surface the connection paints on;
    // pipeline loads its graphics pipeline plugin (none when null).
    rdpConnectionGraphics(rdpContext& context, std::weak_ptr<IRdpGdi> surface, rdpPipelineEntry pipeline);
    // Releases the caches, then the graphics state, then the codec
    // contexts (in reverse order of creation).
    ~rdpConnectionGraphics() override;
    rdpConnectionGraphics(const rdpConnectionGraphics&) = delete;
    rdpConnectionGraphics& operator=(const rdpConnectionGraphics&) = delete;

    // ---- IRdpConnectionGraphics
    std::shared_ptr<IRdpUpdate> update_new(rdpRdp& rdp) override;
    void cache_new(std::shared_ptr<rdpSettings> settings) override;
    void cache_free() override { cache.reset(); }
    // 1 (not loaded) when the state was made without a pipeline.
    int rdpgfx_plugin_entry(IDRDYNVC_ENTRY_POINTS* entryPoints) override;

    rdpContext& context() const { return m_context; }
    const std::weak_ptr<IRdpGdi>& surface() const { return m_surface; }

    // Null until made (see cache_new) and after cache_free; every user
    // keeps its own shared copy for one operation.
    std::shared_ptr<rdpCache> cache;
    // Made with the state; null only where memory ran out.
    std::shared_ptr<rdpGraphics> graphics;
    rdpCodecs codecs;

private:
    rdpContext& m_context;
    const std::weak_ptr<IRdpGdi> m_surface;
    const rdpPipelineEntry m_pipeline;
};

// The state of a new connection of context, painting on surface, which is
// told of it.
std::shared_ptr<rdpConnectionGraphics> connection_graphics_new(rdpContext& context, std::weak_ptr<IRdpGdi> surface,
                                                               rdpPipelineEntry pipeline = nullptr);
