#include "graphics/update/GraphicsFactory.h"

#include "graphics/bulk/RdpBulkDecompressor.h"
#include "graphics/cache/Cache.h"
#include "graphics/update/Graphics.h"
#include "graphics/update/Pointer.h"
#include "graphics/update/Update.h"
#include "rdp/core/Rdp.h"

#include <new>
#include <utility>

RdpGraphicsFactory::RdpGraphicsFactory(std::weak_ptr<IRdpGdi> surface) : m_surface(std::move(surface)) {}

std::shared_ptr<IRdpUpdate> RdpGraphicsFactory::update_new(rdpRdp& rdp)
{
    return ::update_new(rdp, m_surface);
}

std::shared_ptr<IRdpPointerReceiver> RdpGraphicsFactory::pointer_new(rdpRdp&)
{
    return std::make_shared<rdpPointerUpdate>(m_surface);
}

std::shared_ptr<IRdpBulkDecompressor> RdpGraphicsFactory::mppc_dec_new()
{
    try {
        return std::make_shared<RdpBulkDecompressor>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::shared_ptr<rdp_mppc_enc> RdpGraphicsFactory::mppc_enc_new(int)
{
    return nullptr;
}

std::shared_ptr<rdpCache> RdpGraphicsFactory::cache_new(std::shared_ptr<rdpSettings> settings)
{
    return ::cache_new(std::move(settings));
}

std::shared_ptr<rdpGraphics> RdpGraphicsFactory::graphics_new(rdpContext& context)
{
    return ::graphics_new(context, m_surface);
}

std::shared_ptr<IRdpGraphicsFactory> makeRdpGraphicsFactory(std::weak_ptr<IRdpGdi> surface)
{
    return std::make_shared<RdpGraphicsFactory>(std::move(surface));
}
