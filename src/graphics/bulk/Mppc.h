#pragma once

// Bulk decompression of the PDUs an RDP host sends: MPPC with the 8 KiB
// history of RDP 4.0 and the 64 KiB history of RDP 5.0 (MS-RDPBCGR 3.1.8,
// RFC 2118), and the RDP 6.0 bulk compression of MS-RDPEGDI 3.1.8.1. RDP 6.1
// is refused. Bytes in, decompressed bytes out: the decompressor owns no
// socket and writes no log; the output stays in its history buffer.

#include <cstdint>
#include <memory>

namespace bulk {

// The compression flags byte: the compressedType of a share data header or
// the compressionFlags of a fast-path update (MS-RDPBCGR 2.2.8.1.1.1.2,
// 2.2.9.1.2.1).
enum : uint32_t {
    PACKET_COMPR_TYPE_MASK = 0x0F,
    PACKET_COMPR_TYPE_8K = 0x00,    // RDP 4.0
    PACKET_COMPR_TYPE_64K = 0x01,   // RDP 5.0
    PACKET_COMPR_TYPE_RDP6 = 0x02,  // RDP 6.0
    PACKET_COMPR_TYPE_RDP61 = 0x03, // RDP 6.1, not supported
    PACKET_COMPRESSED = 0x20,
    PACKET_AT_FRONT = 0x40,
    PACKET_FLUSHED = 0x80,
};

// Size of the history buffer of every format.
constexpr uint32_t kHistoryBytes = 65536;
// The protocol history of RDP 4.0 (MS-RDPBCGR 3.1.8.4.1): its ring wraps
// here, and a PDU's output must end inside it.
constexpr uint32_t kHistoryBytes8K = 8192;
// RDP 6.0 PACKET_AT_FRONT keeps the last 32 KiB of history at the front
// (MS-RDPEGDI 3.1.8.1), so it needs that much history behind it.
constexpr uint32_t kRdp6SlideBytes = 32768;

// Why one PDU did or did not decompress.
enum class BulkResult {
    Ok,
    BadArgument,     // no decompressor, negative length, no data with a length
    Unsupported,     // RDP 6.1 or an undefined type; nothing is changed
    OutputFull,      // the output would pass the end of the history
    InputShort,      // a token's bits run past the end of the input
    HistoryShort,    // RDP 6.0 PACKET_AT_FRONT with less than 32 KiB of history
};

} // namespace bulk

// The bulk decompressor of one connection. Its history carries over from
// PDU to PDU; only a PDU's flags move or reset it. (A struct, as the
// protocol core declares it.)
struct rdp_mppc_dec {
public:
    rdp_mppc_dec();
    rdp_mppc_dec(const rdp_mppc_dec&) = delete;
    rdp_mppc_dec& operator=(const rdp_mppc_dec&) = delete;

    // Decompresses one PDU of `length` bytes with the whole flags byte. On
    // Ok the output is the *rlen bytes at history() + *roff, valid until the
    // next call; on any other result *rlen is 0. When a limit stops the
    // decoding, what the PDU's flags did (a flush, a slide-back) stays done,
    // the history may hold part of the PDU's output, and the history
    // pointer stays at the PDU's start.
    bulk::BulkResult decompress(const uint8_t* data, int length, uint32_t flags, uint32_t* roff, uint32_t* rlen);
    // The same for one format; the type bits of flags are not looked at.
    bulk::BulkResult decompress4(const uint8_t* data, int length, uint32_t flags, uint32_t* roff, uint32_t* rlen);
    bulk::BulkResult decompress5(const uint8_t* data, int length, uint32_t flags, uint32_t* roff, uint32_t* rlen);
    bulk::BulkResult decompress6(const uint8_t* data, int length, uint32_t flags, uint32_t* roff, uint32_t* rlen);

    const uint8_t* history() const { return m_history.get(); }
    // Offset of the next free history byte.
    uint32_t historyOffset() const { return m_historyOffset; }
    // The four RDP 6.0 copy offsets, most recent first.
    const uint16_t* offsetCache() const { return m_offsetCache; }

private:
    bulk::BulkResult prologueMppc(const uint8_t* data, int length, uint32_t flags, uint32_t* roff,
                                  uint32_t* rlen);
    bulk::BulkResult storeUncompressed(const uint8_t* data, uint32_t length, uint32_t ring, uint32_t* rlen);
    bulk::BulkResult decodeMppc(const uint8_t* data, uint32_t length, bool large, uint32_t start, uint32_t* rlen);
    bulk::BulkResult decodeRdp6(const uint8_t* data, uint32_t length, uint32_t start, uint32_t* rlen);

    std::unique_ptr<uint8_t[]> m_history; // kHistoryBytes, zero-filled when made
    uint16_t m_offsetCache[4] = {0, 0, 0, 0};
    uint32_t m_historyOffset = 0;
};

// The entry points the protocol engine calls. Each returns 1 on success and
// 0 on failure; on success the decompressed bytes are the *rlen bytes at
// history() + *roff.
int decompress_rdp(rdp_mppc_dec* dec, const uint8_t* data, int length, int flags, uint32_t* roff, uint32_t* rlen);
int decompress_rdp_4(rdp_mppc_dec* dec, const uint8_t* data, int length, int flags, uint32_t* roff, uint32_t* rlen);
int decompress_rdp_5(rdp_mppc_dec* dec, const uint8_t* data, int length, int flags, uint32_t* roff, uint32_t* rlen);
int decompress_rdp_6(rdp_mppc_dec* dec, const uint8_t* data, int length, int flags, uint32_t* roff, uint32_t* rlen);
// RDP 6.1 bulk compression is not supported: returns 0 and touches nothing.
int decompress_rdp_61(rdp_mppc_dec* dec, const uint8_t* data, int length, int flags, uint32_t* roff, uint32_t* rlen);

// A new decompressor with a zero-filled history, or null when memory is short.
rdp_mppc_dec* mppc_dec_new();
// Frees the decompressor; null is accepted.
void mppc_dec_free(rdp_mppc_dec* dec);

// The owning form of a decompressor.
struct MppcDecFree {
    void operator()(rdp_mppc_dec* dec) const { mppc_dec_free(dec); }
};
using MppcDecPtr = std::unique_ptr<rdp_mppc_dec, MppcDecFree>;
