/*
 * Adapts the engine's int status and history offset to a bool and a direct pointer, copying no
 * output bytes.
 */
#include "graphics/bulk/RdpBulkDecompressor.h"

#include <climits>
#include <utility>

RdpBulkDecompressor::RdpBulkDecompressor() : m_dec(std::make_shared<rdp_mppc_dec>()) {}

RdpBulkDecompressor::RdpBulkDecompressor(std::shared_ptr<rdp_mppc_dec> dec) : m_dec(std::move(dec)) {}

bool RdpBulkDecompressor::decompress_rdp(const uint8_t* data, uint32_t length, uint32_t flags,
                                         const uint8_t** output, uint32_t* count) {
    if (!output || !count)
        return false;
    *output = nullptr;
    *count = 0;
    // The engine takes a signed length, so anything above INT_MAX could turn negative in the cast.
    if (length > uint32_t(INT_MAX))
        return false;
    uint32_t roff = 0;
    uint32_t rlen = 0;
    // The leading :: reaches the free function; the bare name would find this method.
    if (::decompress_rdp(m_dec.get(), data, int(length), int(flags), &roff, &rlen) != 1)
        return false;
    *output = m_dec->history() + roff;
    *count = rlen;
    return true;
}
