// Slow-path receive routing above MCS: the share control loop, share data
// headers with bulk decompression, and the out-of-sequence path. The first
// input byte chooses the mode: bit 0 pass-through, bit 1 consumers fail,
// bit 2 a channel other than the I/O channel, bit 3 the out-of-sequence
// path, bit 4 the input is the whole PDU (lower headers included); the rest
// is the MCS user data, wrapped in TPKT, X.224 and MCS headers unless bit 4
// is set.

#include "RoutingFuzzSupport.h"

#include <vector>

using namespace routing_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setup_once();
    if (size < 1 || size > 0x7FFF)
        return 0;
    Connection connection;
    if (!connection.build())
        return 0;
    const uint8_t mode = data[0];
    connection.rdp->passThrough = (mode & 0x01) != 0;
    connection.session->state.SoundOutputChannelId = 1005;
    connection.setOk((mode & 0x02) == 0);
    const uint16_t channel = (mode & 0x04) ? ((mode & 0x20) ? 1005 : 1004) : 1003;

    std::vector<uint8_t> pdu;
    const uint8_t* body = data + 1;
    const size_t bodySize = size - 1;
    if (mode & 0x10) {
        pdu.assign(body, body + bodySize);
    } else {
        const uint8_t mcs[] = {26 << 2, 0x00, 0x06, uint8_t(channel >> 8), uint8_t(channel & 0xFF), 0x70,
                               uint8_t(0x80 | (bodySize >> 8)), uint8_t(bodySize & 0xFF)};
        const size_t total = 7 + sizeof mcs + bodySize;
        const uint8_t lower[] = {3, 0, uint8_t(total >> 8), uint8_t(total & 0xFF), 2, 0xF0, 0x80};
        pdu.insert(pdu.end(), lower, lower + sizeof lower);
        pdu.insert(pdu.end(), mcs, mcs + sizeof mcs);
        pdu.insert(pdu.end(), body, body + bodySize);
    }

    if (mode & 0x08) {
        wStream s(body, static_cast<uint32_t>(bodySize));
        connection.routing->rdp_recv_out_of_sequence_pdu(&s);
    } else {
        wStream s(pdu.data(), static_cast<uint32_t>(pdu.size()));
        connection.routing->rdp_recv_pdu(&s, connection.session->slot);
    }
    return 0;
}
