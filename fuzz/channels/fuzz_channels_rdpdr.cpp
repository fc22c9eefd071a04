// The host's device redirection PDUs (MS-RDPEFS) on "rdpdr": every PDU the
// client sends in return must be one it sends (announce reply, name,
// capability response, empty device list) in its exact size, and the logon
// event is raised once per User Logged On PDU and for nothing else.
//
// Record: a 16-bit length and that many bytes, one PDU handed to the
// channel as one message.

#include "ChannelFuzzSupport.h"

#include "channels/rdpdr/Rdpdr.h"
#include "rdp/settings/Settings.h"
#include "runtime/Stream.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using fuzz_channels::fail;

struct CountingLogon : IRdpLogonEvents {
    void mark_logged_in() override { ++count; }
    int count = 0;
};

uint32_t get32(const QByteArray& b, int at) {
    uint32_t v = 0;
    std::memcpy(&v, b.constData() + at, 4);
    return v;
}

void checkSent(const QVector<QByteArray>& sent) {
    fuzz_channels::forEachSentMessage(sent, [&](const QByteArray& message) {
        if (message.size() < 4 || !message.startsWith("rD"))
            fail("not a core PDU");
        uint16_t packetId = 0;
        std::memcpy(&packetId, message.constData() + 2, 2);
        switch (packetId) {
        case PAKID_CORE_CLIENTID_CONFIRM:
            if (message.size() != 12)
                fail("announce reply not 12 bytes");
            break;
        case PAKID_CORE_CLIENT_NAME:
            if (message.size() < 16 || get32(message, 12) + 16 != uint32_t(message.size()))
                fail("client name length differs from the PDU");
            break;
        case PAKID_CORE_CLIENT_CAPABILITY:
            if (message.size() != 84)
                fail("capability response not 84 bytes");
            break;
        case PAKID_CORE_DEVICELIST_ANNOUNCE:
            if (message.size() != 8 || get32(message, 4) != 0)
                fail("device list not empty");
            break;
        default:
            fail("a PDU the client does not send");
        }
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_channels::Connection c;
    if (!c.context)
        return 0;
    // The manager of the support has no links: make one that tells logons.
    auto logon = std::make_shared<CountingLogon>();
    rdpChannelsLinks links;
    links.logon = logon;
    c.manager = rdpc_channels_new(links);
    c.session->channelManager = c.manager;
    c.context = c.session->makeContext({QStringLiteral("fuzz")});
    if (!c.context)
        return 0;
    c.context->rdp()->mcs.userId = 1007;
    c.context->rdp()->settings()->RdpdrComputerName = QStringLiteral("fuzz");
    c.manager->rdpc_client_load_static_channel_addin({QStringLiteral("rdpdr")});
    c.connect();
    if (!c.manager->deviceRedirection)
        fail("no device redirection channel");

    int logons = 0;
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t length = data[at] | size_t(data[at + 1]) << 8;
        at += 2;
        const size_t take = std::min(length, size - at);
        std::vector<uint8_t> pdu(8 + take);
        const uint32_t total = uint32_t(take), flags = 0x03;
        std::memcpy(pdu.data(), &total, 4);
        std::memcpy(pdu.data() + 4, &flags, 4);
        std::memcpy(pdu.data() + 8, data + at, take);
        if (take >= 4 && data[at] == 0x72 && data[at + 1] == 0x44 && data[at + 2] == 0x4C && data[at + 3] == 0x55)
            ++logons;
        at += take;
        wStreamView s(pdu.data(), uint32_t(pdu.size()));
        c.manager->rdpc_channel_process(&s, 1004);
        checkSent(c.session->host.sent);
        c.dropSent();
    }
    if (logon->count != logons)
        fail("logon events differ from the User Logged On PDUs");
    c.manager->rdpc_channels_close();
    return 0;
}
