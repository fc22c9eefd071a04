/*
 * Builds and releases one connection's decoding state. The constructor makes only the graphics
 * state; the caches wait for cache_new, and the codec contexts start out null.
 * connection_graphics_new creates the object under a shared_ptr, which the weak references handed
 * out later depend on.
 */
#include "graphics/update/ConnectionGraphics.h"

#include "graphics/IRdpGdi.h"
#include "graphics/cache/Cache.h"
#include "graphics/update/Graphics.h"
#include "graphics/update/Update.h"

#include <utility>

rdpCodecs::~rdpCodecs()
{
    // Reverse order of creation: interleaved first, RemoteFX last.
    interleaved.reset();
    planar.reset();
    progressive.reset();
    clear.reset();
    h264.reset();
    nsc.reset();
    rfx.reset();
}

rdpConnectionGraphics::rdpConnectionGraphics(rdpContext& context, std::weak_ptr<IRdpGdi> surface,
                                             rdpPipelineEntry pipeline)
    : m_context(context), m_surface(std::move(surface)), m_pipeline(pipeline)
{
    graphics = graphics_new(context, m_surface);
}

rdpConnectionGraphics::~rdpConnectionGraphics()
{
    // Members are destroyed in reverse order of declaration, which would release the codecs first;
    // these resets put the caches and graphics state ahead of them.
    cache.reset();
    graphics.reset();
    // The codec record releases its contexts in its own destructor.
}

std::shared_ptr<IRdpUpdate> rdpConnectionGraphics::update_new(rdpRdp& rdp)
{
    return ::update_new(rdp, *this);
}

void rdpConnectionGraphics::cache_new(std::shared_ptr<rdpSettings> settings)
{
    cache = ::cache_new(std::move(settings));
}

int rdpConnectionGraphics::rdpgfx_plugin_entry(IDRDYNVC_ENTRY_POINTS* entryPoints)
{
    return m_pipeline ? m_pipeline(entryPoints, weak_from_this()) : 1;
}

std::shared_ptr<rdpConnectionGraphics> connection_graphics_new(rdpContext& context, std::weak_ptr<IRdpGdi> surface,
                                                               rdpPipelineEntry pipeline)
{
    auto connection = std::make_shared<rdpConnectionGraphics>(context, surface, pipeline);
    // Runs once a shared owner exists; with an expired surface the connection is still returned,
    // unannounced.
    if (const std::shared_ptr<IRdpGdi> gdi = surface.lock())
        gdi->connection_graphics(connection);
    return connection;
}
