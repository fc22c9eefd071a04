#pragma once

// Graphics decoding's objects of one connection, as the protocol core asks
// for them (IRdpGraphicsFactory): the connection's graphics state (which
// makes the update dispatcher, the cache set and the pipeline plugin), the
// pointer updates and the bulk decompressor. Each session has its own
// factory, made over the session's drawing surface when the session is
// wired (src/server hands the session the maker); the session hands it to
// every RDP context it makes (rdpReceivers::graphics). The products belong
// to that connection and paint on that surface, held weakly: once the
// surface is gone they draw nothing more.

#include "graphics/update/ConnectionGraphics.h"
#include "rdp/core/GraphicsContract.h"

#include <memory>

class IRdpGdi;

class RdpGraphicsFactory final : public IRdpGraphicsFactory {
public:
    explicit RdpGraphicsFactory(std::weak_ptr<IRdpGdi> surface);

    std::shared_ptr<IRdpConnectionGraphics> connection_new(rdpContext& context) override;
    std::shared_ptr<IRdpPointerReceiver> pointer_new(rdpRdp& rdp) override;
    // Null when the history cannot be allocated (the core then fails
    // compressed PDUs).
    std::shared_ptr<IRdpBulkDecompressor> mppc_dec_new() override;

private:
    const std::weak_ptr<IRdpGdi> m_surface;
};

// The graphics factory of one session, painting on its drawing surface.
std::shared_ptr<IRdpGraphicsFactory> makeRdpGraphicsFactory(std::weak_ptr<IRdpGdi> surface);
