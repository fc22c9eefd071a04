#pragma once

// One of the RDP session's stand-ins for the objects of the layers above it
// (session/Unconnected.h tells when they are used).

#include "rdp/core/GraphicsContract.h"

#include <functional>
#include <memory>

// Graphics decoding that is not there: every update and pointer PDU is
// taken without drawing, the host's desktop size goes to `desktopResize`
// (the session's drawing surface follows), a connection has no caches and no graphics pipeline
// plugin. The bulk decompressor comes from `bulk` (none when
// empty: compressed PDUs then fail).
class UnconnectedGraphics final : public IRdpGraphicsFactory {
public:
    UnconnectedGraphics(std::function<void()> desktopResize,
                        std::function<std::shared_ptr<IRdpBulkDecompressor>()> bulk)
        : m_desktopResize(std::move(desktopResize)), m_bulk(std::move(bulk))
    {
    }
    std::shared_ptr<IRdpConnectionGraphics> connection_new(rdpContext& context) override;
    std::shared_ptr<IRdpPointerReceiver> pointer_new(rdpRdp& rdp) override;
    std::shared_ptr<IRdpBulkDecompressor> mppc_dec_new() override { return m_bulk ? m_bulk() : nullptr; }

private:
    std::function<void()> m_desktopResize;
    std::function<std::shared_ptr<IRdpBulkDecompressor>()> m_bulk;
};
