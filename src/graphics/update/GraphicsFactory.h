#pragma once

// Graphics decoding's objects of one connection, as the protocol core asks
// for them (IRdpGraphicsFactory): the update dispatcher, the pointer
// updates, the bulk decompressor, the cache set and the per-connection
// graphics state with the colour converter. The session layer hands one
// factory to every RDP context it makes (rdpReceivers::graphics); the
// products belong to that connection.

#include "rdp/core/GraphicsContract.h"

#include <memory>

class RdpGraphicsFactory final : public IRdpGraphicsFactory {
public:
    std::shared_ptr<IRdpUpdate> update_new(rdpRdp& rdp) override;
    std::shared_ptr<IRdpPointerReceiver> pointer_new(rdpRdp& rdp) override;
    // Null when the history cannot be allocated (the core then fails
    // compressed PDUs).
    std::shared_ptr<IRdpBulkDecompressor> mppc_dec_new() override;
    // Outgoing PDUs are never compressed.
    std::shared_ptr<rdp_mppc_enc> mppc_enc_new(int protocol) override;
    std::shared_ptr<rdpCache> cache_new(std::shared_ptr<rdpSettings> settings) override;
    std::shared_ptr<rdpGraphics> graphics_new(rdpContext& context) override;
};

std::shared_ptr<IRdpGraphicsFactory> makeRdpGraphicsFactory();
