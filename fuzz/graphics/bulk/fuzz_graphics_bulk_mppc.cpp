// The connection's bulk decompressor over a sequence of PDUs on one
// history: the first byte picks RDP 4.0, 5.0 or 6.0 for every PDU (or, 3
// and up, takes each PDU's flags byte as it stands, so types mix and 6.1
// and undefined types come by); each PDU is a flags byte, a 16-bit length
// and its bytes. The output must lie inside the history and end at the
// history pointer; a refused PDU hands out nothing and a refused type
// changes nothing.
#include "FuzzInput.h"

#include "graphics/bulk/Mppc.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1 << 20))
        return 0;
    bulkfuzz::Chunks in(data, size);
    const uint8_t mode = in.byte();
    MppcDecPtr dec(mppc_dec_new());
    if (!dec)
        return 0;
    std::vector<uint8_t> before;
    while (in.more()) {
        uint32_t flags = in.byte();
        if (mode < 3)
            flags = (flags & ~bulk::PACKET_COMPR_TYPE_MASK) | mode;
        size_t n = in.u16();
        const uint8_t* pdu = in.take(&n);
        const uint32_t type = flags & bulk::PACKET_COMPR_TYPE_MASK;
        if (type > 2)
            before.assign(dec->history(), dec->history() + bulk::kHistoryBytes);
        const uint32_t offsetBefore = dec->historyOffset();

        uint32_t roff = 0xFFFFFFFF, rlen = 0xFFFFFFFF;
        const int ok = decompress_rdp(dec.get(), pdu, int(n), int(flags), &roff, &rlen);
        if (ok) {
            const uint32_t ring = type == 0 ? bulk::kHistoryBytes8K : bulk::kHistoryBytes;
            if (uint64_t(roff) + rlen > ring || roff + rlen != dec->historyOffset())
                std::abort();
            // Touch every byte handed out.
            volatile uint8_t sum = 0;
            for (uint32_t i = 0; i < rlen; ++i)
                sum = uint8_t(sum + dec->history()[roff + i]);
        } else {
            if (rlen != 0 && type <= 2)
                std::abort();
            if (type > 2 && (dec->historyOffset() != offsetBefore ||
                             std::memcmp(before.data(), dec->history(), bulk::kHistoryBytes) != 0))
                std::abort();
        }
    }
    return 0;
}
