// The host's MCS answers and the GCC server data blocks: the Connect
// Response with the Conference Create Response inside it, the server data
// blocks on their own, the Attach User Confirm and the Channel Join
// Confirm. The first input byte chooses the parser (low two bits), the
// number of static channels the client asked for (next three bits) and
// whether the browser speaks RDP itself (it then receives the blocks).

#include "fuzz_rdp_connect_session.h"

#include "rdp/core/Mcs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 70000)
        return 0;
    auto session = fuzz_connect::make_session();
    if (!session)
        return 0;
    rdpContext& context = *session->context;
    rdpRdp& rdp = *context.rdp();

    const uint8_t control = data[0];
    auto channels = std::make_shared<FakeChannels>();
    static const char* const kNames[] = {"rdpsnd", "cliprdr", "drdynvc", "rdpdr", "rail", "CORVANT", "ZODAZOR"};
    for (int i = 0; i < ((control >> 2) & 0x07); ++i) {
        rdpChannelDef def;
        def.name = kNames[i];
        channels->list.append(def);
    }
    context.channels = channels;
    rdp.type1 = (control & 0x20) != 0;
    rdp.settings()->Encryption = true;

    wStream s(data + 1, uint32_t(size - 1));
    uint16_t channelId = 0;
    switch (control & 0x03) {
    case 0:
        mcs_recv_connect_response(rdp, &s);
        break;
    case 1:
        gcc_read_server_data_blocks(rdp, &s, int(size - 1));
        break;
    case 2:
        mcs_recv_attach_user_confirm(rdp.mcs, &s);
        break;
    default:
        mcs_recv_channel_join_confirm(rdp.mcs, &s, &channelId);
        break;
    }
    // What a later step does with what was kept.
    if (rdp.security.serverCertificate && rdp.security.serverCertificate->cert_info.ModulusLength > 0)
        rdp.security.rdp_client_establish_keys();
    return 0;
}
