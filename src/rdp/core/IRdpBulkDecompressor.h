#pragma once

#include <cstdint>

// The bulk decompressor of the connection (MS-RDPBCGR 3.1.8). On success
// *output points at count decompressed bytes inside the decompressor's
// history, valid until the next call.
class IRdpBulkDecompressor {
public:
    virtual ~IRdpBulkDecompressor() = default;
    virtual bool decompress_rdp(const uint8_t* data, uint32_t length, uint32_t flags, const uint8_t** output,
                                uint32_t* count) = 0;
};
