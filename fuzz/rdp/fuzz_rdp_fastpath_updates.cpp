// Fast-path output receive with reassembly across PDUs: the input is a
// sequence of fast-path PDUs, each preceded by a 2-byte big-endian length,
// handed one after the other to the same connection, so fragment state
// carries from one PDU to the next. A decompressed update is its input
// doubled; input starting with 0xFF fails to decompress.

#include "RoutingFuzzSupport.h"

using namespace routing_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setup_once();
    if (size > 200000)
        return 0;
    Connection connection;
    if (!connection.build())
        return 0;
    // A small reassembly limit, so the fuzzer reaches it.
    connection.rdp->settings()->MultifragMaxRequestSize = 0;
    size_t offset = 0;
    while (offset + 2 <= size) {
        const size_t length = (size_t(data[offset]) << 8) | data[offset + 1];
        offset += 2;
        const size_t take = length < size - offset ? length : size - offset;
        wStream s(data + offset, static_cast<uint32_t>(take));
        connection.routing->fastpath().rdp_recv_fastpath_pdu(&s);
        offset += take;
    }
    return 0;
}
