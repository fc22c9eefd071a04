// The Server Redirection packet, in its standard form or (when the first
// input byte is odd) with the enhanced-security wrapping, read into the
// session's record and applied to the settings. A second packet follows
// when the input holds one after the first, as a broker may send several.

#include "fuzz_rdp_connect_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 70000)
        return 0;
    auto session = fuzz_connect::make_session();
    if (!session)
        return 0;
    rdpRdp& rdp = *session->context->rdp();
    rdpNego nego(rdp.transport());

    const bool enhanced = (data[0] & 0x01) != 0;
    wStream s(data + 1, uint32_t(size - 1));
    for (int i = 0; i < 2 && Stream_Left(&s) > 0; ++i) {
        const bool ok = enhanced ? rdp_recv_enhanced_security_redirection_packet(rdp, &s, &nego)
                                 : rdp_recv_server_redirection_pdu(rdp, &s, &nego);
        if (!ok)
            break;
    }
    // Touch what was kept.
    volatile int sum = session->record.Password.size() + session->record.TargetNetAddresses.size() +
                       rdp.settings()->ServerHostname.size() + nego.routingToken().size();
    (void)sum;
    return 0;
}
