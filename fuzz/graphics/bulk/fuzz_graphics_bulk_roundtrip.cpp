// Round trips: what the test-only compressors make of the input decodes to
// the input, PDU after PDU on one history. The first byte picks MPPC with
// the 8 KiB or 64 KiB history, RDP 6.0 or ZGFX; each PDU is a length byte,
// a repeat count and bytes that are repeated that often, so short inputs
// still fill the histories and make the compressors start at the front.
#include "FuzzInput.h"

#include "BulkEncoders.h"

#include "graphics/bulk/Mppc.h"
#include "graphics/bulk/Zgfx.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kMaxContent = 1 << 17;

std::vector<std::vector<uint8_t>> pdus(bulkfuzz::Chunks& in, size_t maxPdu) {
    std::vector<std::vector<uint8_t>> result;
    size_t total = 0;
    while (in.more() && total < kMaxContent) {
        size_t n = size_t(in.byte()) + 1;
        const unsigned repeat = 1 + in.byte() % 16;
        const uint8_t* bytes = in.take(&n);
        std::vector<uint8_t> pdu;
        for (unsigned r = 0; r < repeat && pdu.size() + n <= maxPdu; ++r)
            pdu.insert(pdu.end(), bytes, bytes + n);
        if (pdu.empty())
            pdu.assign(bytes, bytes + std::min(n, maxPdu));
        total += pdu.size();
        result.push_back(std::move(pdu));
    }
    return result;
}

template <class Compressor>
void mppcRoundTrip(bulkfuzz::Chunks& in, Compressor& compressor, size_t maxPdu) {
    static rdp_mppc_dec* const dec = new rdp_mppc_dec();
    for (const auto& pdu : pdus(in, maxPdu)) {
        // The compressor flushes its first PDU, so the history left by the
        // input before does not count.
        const bulktest::Packet packet = compressor.compress(pdu.data(), pdu.size());
        uint32_t roff = 0, rlen = 0;
        if (dec->decompress(packet.data.data(), int(packet.data.size()), packet.flags, &roff, &rlen) !=
                bulk::BulkResult::Ok ||
            rlen != pdu.size() || (rlen && std::memcmp(dec->history() + roff, pdu.data(), rlen) != 0))
            std::abort();
    }
}

void zgfxRoundTrip(bulkfuzz::Chunks& in) {
    const auto messages = pdus(in, 1 << 18);
    size_t total = 0;
    for (const auto& m : messages)
        total += m.size();
    bulktest::ZgfxCompressor compressor(total, 16);
    // One context for the process: the compressor never reaches back before
    // its own first byte, so what earlier inputs left in the history is
    // never read.
    static ZGFX_CONTEXT* const ctx = new ZGFX_CONTEXT();
    ctx->reset(false);
    for (const auto& m : messages) {
        const bulktest::Bytes message = compressor.compress(m.data(), m.size());
        ZgfxBuffer out;
        uint32_t outSize = 0;
        if (ctx->decompress(message.data(), uint32_t(message.size()), out, outSize) != zgfx::ZgfxResult::Ok ||
            outSize != m.size() || (outSize && std::memcmp(out.get(), m.data(), outSize) != 0))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1 << 16))
        return 0;
    bulkfuzz::Chunks in(data, size);
    switch (in.byte() % 4) {
    case 0: {
        bulktest::MppcCompressor compressor(false, 16);
        mppcRoundTrip(in, compressor, bulk::kHistoryBytes8K);
        break;
    }
    case 1: {
        bulktest::MppcCompressor compressor(true, 16);
        mppcRoundTrip(in, compressor, bulk::kHistoryBytes);
        break;
    }
    case 2: {
        bulktest::Rdp6Compressor compressor(16);
        mppcRoundTrip(in, compressor, bulktest::Rdp6Compressor::kMaxPacket);
        break;
    }
    default:
        zgfxRoundTrip(in);
    }
    return 0;
}
