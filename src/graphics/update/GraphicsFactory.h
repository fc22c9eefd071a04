#pragma once

// Graphics decoding's objects of one connection, as the protocol core asks
// for them (IRdpGraphicsFactory): the update dispatcher, the pointer
// updates, the bulk decompressor, the cache set and the per-connection
// graphics state with the colour converter. Each session has its own
// factory, made over the session's drawing surface when the session is
// wired (src/server hands the session the maker); the session hands it to
// every RDP context it makes (rdpReceivers::graphics). The products belong
// to that connection and paint on that surface, held weakly: once the
// surface is gone they draw nothing more.

#include "rdp/core/GraphicsContract.h"

#include <memory>

class IRdpGdi;

class RdpGraphicsFactory final : public IRdpGraphicsFactory {
public:
    explicit RdpGraphicsFactory(std::weak_ptr<IRdpGdi> surface);

    std::shared_ptr<IRdpUpdate> update_new(rdpRdp& rdp) override;
    std::shared_ptr<IRdpPointerReceiver> pointer_new(rdpRdp& rdp) override;
    // Null when the history cannot be allocated (the core then fails
    // compressed PDUs).
    std::shared_ptr<IRdpBulkDecompressor> mppc_dec_new() override;
    // Outgoing PDUs are never compressed.
    std::shared_ptr<rdp_mppc_enc> mppc_enc_new(int protocol) override;
    std::shared_ptr<rdpCache> cache_new(std::shared_ptr<rdpSettings> settings) override;
    std::shared_ptr<rdpGraphics> graphics_new(rdpContext& context) override;

private:
    const std::weak_ptr<IRdpGdi> m_surface;
};

// The graphics factory of one session, painting on its drawing surface.
std::shared_ptr<IRdpGraphicsFactory> makeRdpGraphicsFactory(std::weak_ptr<IRdpGdi> surface);
