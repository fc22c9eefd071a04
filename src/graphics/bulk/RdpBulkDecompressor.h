#pragma once

// The connection's bulk decompressor as the protocol core calls it: one
// rdp_mppc_dec behind the core's IRdpBulkDecompressor. The graphics factory
// the core's context is wired with makes one per connection (mppc_dec_new).

#include "graphics/bulk/Mppc.h"
#include "rdp/core/GraphicsContract.h"

#include <memory>

class RdpBulkDecompressor final : public IRdpBulkDecompressor {
public:
    // Over a decompressor of its own; throws std::bad_alloc when its history
    // cannot be allocated.
    RdpBulkDecompressor();
    // Over the connection's decompressor (the engine's mppcDec), which must
    // not be null.
    explicit RdpBulkDecompressor(std::shared_ptr<rdp_mppc_dec> dec);

    // On success *output points at *count bytes inside the history, valid
    // until the next call.
    bool decompress_rdp(const uint8_t* data, uint32_t length, uint32_t flags, const uint8_t** output,
                        uint32_t* count) override;

    const rdp_mppc_dec& decompressor() const { return *m_dec; }

private:
    std::shared_ptr<rdp_mppc_dec> m_dec;
};
