// Fast-path output receive with reassembly across PDUs: the input is a
// sequence of fast-path PDUs, each preceded by a 2-byte big-endian length
// and a repeat count, handed one after the other to the same connection, so
// fragment state carries from one PDU to the next. Each PDU is handed the
// count plus one times, each time in a block of exactly its own size (a read
// past the PDU lands outside the allocation); the repeats let a small
// fragment run the reassembly into its limit (at least 64 KiB), which a
// fast-path PDU of at most 32 KiB alone never reaches. A decompressed update
// is its input doubled; input starting with 0xFF fails to decompress.

#include "RoutingFuzzSupport.h"

#include <vector>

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
    while (offset + 3 <= size) {
        const size_t length = (size_t(data[offset]) << 8) | data[offset + 1];
        const int repeats = data[offset + 2];
        offset += 3;
        const size_t take = length < size - offset ? length : size - offset;
        for (int i = 0; i <= repeats; ++i) {
            std::vector<uint8_t> pdu(data + offset, data + offset + take);
            wStream s(pdu.data(), static_cast<uint32_t>(pdu.size()));
            connection.routing->fastpath().rdp_recv_fastpath_pdu(&s);
        }
        offset += take;
    }
    return 0;
}
