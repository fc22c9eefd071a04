#pragma once

// The connection's bulk decompressor as the protocol core calls it: one
// rdp_mppc_dec behind the core's IRdpBulkDecompressor. The server makes one
// per connection and hands it in with the core's receivers.

#include "graphics/bulk/Mppc.h"
#include "rdp/core/RoutingServices.h"

class RdpBulkDecompressor : public IRdpBulkDecompressor {
public:
    // Throws std::bad_alloc when the history cannot be allocated.
    RdpBulkDecompressor() = default;

    // On success *output points at *count bytes inside the history, valid
    // until the next call.
    bool decompress_rdp(const uint8_t* data, uint32_t length, uint32_t flags, const uint8_t** output,
                        uint32_t* count) override;

    const rdp_mppc_dec& decompressor() const { return m_dec; }

private:
    rdp_mppc_dec m_dec;
};
