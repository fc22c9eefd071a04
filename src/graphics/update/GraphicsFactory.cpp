/*
 * Makes the decoding objects the protocol core asks for. The surface given to
 * makeRdpGraphicsFactory is held weakly and copied into each connection state and pointer
 * receiver; the bulk decompressor gets none.
 */
#include "graphics/update/GraphicsFactory.h"

#include "graphics/bulk/RdpBulkDecompressor.h"
#include "graphics/gfx/RdpgfxPlugin.h"
#include "graphics/update/Pointer.h"
#include "rdp/core/Rdp.h"

#include <new>
#include <utility>

RdpGraphicsFactory::RdpGraphicsFactory(std::weak_ptr<IRdpGdi> surface) : m_surface(std::move(surface)) {}

std::shared_ptr<IRdpConnectionGraphics> RdpGraphicsFactory::connection_new(rdpContext& context)
{
    return connection_graphics_new(context, m_surface, &rdpgfx_connection_entry);
}

std::shared_ptr<IRdpPointerReceiver> RdpGraphicsFactory::pointer_new(rdpRdp&)
{
    return std::make_shared<rdpPointerUpdate>(m_surface);
}

std::shared_ptr<IRdpBulkDecompressor> RdpGraphicsFactory::mppc_dec_new()
{
    // Only an allocation failure turns into null; any other exception reaches the caller.
    try {
        return std::make_shared<RdpBulkDecompressor>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::shared_ptr<IRdpGraphicsFactory> makeRdpGraphicsFactory(std::weak_ptr<IRdpGdi> surface)
{
    return std::make_shared<RdpGraphicsFactory>(std::move(surface));
}
