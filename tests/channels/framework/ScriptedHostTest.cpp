// A scripted host on the wire (MS-RDPBCGR 2.2.6.1 Virtual Channel PDUs in
// MCS Send Data Indications, MS-RDPEDYC inside "drdynvc") through the
// engine's own receive routing: chunked messages of several channels
// interleaved, one PDU a plugin refuses in the middle, and what the client
// answers.

#include "ChannelTestSupport.h"

#include "channels/framework/AddinTable.h"
#include "channels/framework/Drdynvc.h"
#include "channels/sso/Corvant.h"
#include "rdp/core/Routing.h"

namespace {

using namespace chantest;

class ScriptedHost : public ChannelFixture {
protected:
    void SetUp() override {
        ChannelFixture::SetUp();
        rdpc_register_addin_provider(&rdpc_channels_load_static_addin_entry, 0);
        rdp->rdp_install_routes(rdp->rdp_default_routes());
        rdp->state = CS_ACTIVE;
    }
    // One PDU through the engine as it arrives from the host.
    int arrive(uint16_t channelId, uint32_t total, uint32_t flags, const QByteArray& chunk) {
        const QByteArray pdu = slowPath(channelPdu(total, flags, chunk), channelId);
        wStream s(pdu.constData(), static_cast<uint32_t>(pdu.size()));
        return rdp->rdp_recv(&s, rdpSession->slot);
    }
};

TEST_F(ScriptedHost, InterleavedChunkedMessagesOfSeveralChannels) {
    auto logA = std::make_shared<PluginLog>();
    auto logB = std::make_shared<PluginLog>();
    ASSERT_NE(addPlugin("chana", 0xC0000000, logA), nullptr);  // 1004
    ASSERT_NE(addPlugin("chanb", 0xC0000000, logB), nullptr);  // 1005
    ASSERT_TRUE(manager->rdpc_client_load_static_channel_addin({"drdynvc"}));  // 1006
    rdp->settings()->DynamicChannelArray = {{"echo", "ECHO", "proxy"}};
    connect();

    QByteArray big(3000, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i % 251);
    const QByteArray create = bytes({0x10, 0x03}) + "ECHO" + bytes({0});
    const QByteArray dataFirst = bytes({0x24, 0x03}) + le16(3000) + big.left(1000);
    const QByteArray data = bytes({0x30, 0x03}) + big.mid(1000);
    const QByteArray caps = bytes({0x50, 0x00, 0x02, 0x00}) + QByteArray(8, '\0');

    struct Step {
        uint16_t channel;
        uint32_t total, flags;
        QByteArray chunk;
        int result;
    };
    logB->answer = 0;
    const Step script[] = {
        {1004, 9, 0x01, "aaa", RDP_PROCESS_DONE},
        {1006, uint32_t(caps.size()), 0x03, caps, RDP_PROCESS_DONE},
        {1005, 2, 0x03, "b1", RDP_PROCESS_FAILED},  // the plugin refuses it
        {1004, 9, 0x00, "bbb", RDP_PROCESS_DONE},
        {1006, uint32_t(create.size()), 0x01, create.left(3), RDP_PROCESS_DONE},
        {1006, uint32_t(create.size()), 0x02, create.mid(3), RDP_PROCESS_DONE},
        {1006, uint32_t(dataFirst.size()), 0x03, dataFirst, RDP_PROCESS_DONE},
        {1004, 9, 0x02, "ccc", RDP_PROCESS_DONE},
        {1006, uint32_t(data.size()), 0x01, data.left(1600), RDP_PROCESS_DONE},
        {1005, 2, 0x03, "b2", RDP_PROCESS_DONE},
        {1006, uint32_t(data.size()), 0x02, data.mid(1600), RDP_PROCESS_DONE},
        {1099, 1, 0x03, "?", RDP_PROCESS_FAILED},  // no such channel
        {1004, 1, 0x03, "d", RDP_PROCESS_DONE},
    };
    for (int i = 0; i < int(std::size(script)); ++i) {
        const Step& step = script[i];
        if (i == 9)
            logB->answer = 1;
        EXPECT_EQ(arrive(step.channel, step.total, step.flags, step.chunk), step.result) << "step " << i;
    }

    EXPECT_EQ(logA->messages, (QVector<QByteArray>{"aaabbbccc", "d"}));
    EXPECT_EQ(logB->messages, (QVector<QByteArray>{"b1", "b2"}));
    EXPECT_EQ(browserTexts(), QList<QByteArray>{R"(["P","D",[3,"$application/octet-stream"],"!"])"});
    EXPECT_EQ(browserBinaries(), QList<QByteArray>{big});

    // The client answered the capabilities and the create request on drdynvc.
    QVector<QByteArray> answers;
    for (const SentChunk& c : sentChunks()) {
        EXPECT_EQ(c.channelId, 1006);
        answers.append(c.data);
    }
    EXPECT_EQ(answers, (QVector<QByteArray>{bytes({0x50, 0x00, 0x02, 0x00}), bytes({0x10, 0x03, 0, 0, 0, 0})}));
}

TEST_F(ScriptedHost, SignOnMessagesAboveTheirLimitAreDroppedUnkept) {
    ASSERT_TRUE(manager->rdpc_client_load_static_channel_addin({"CORVANT"}));  // 1004
    rdpSvcPlugin* sso = manager->plugin(0);
    ASSERT_NE(sso, nullptr);
    connect();
    rdpSession->host.sent.clear();
    // A request of 59.5 MiB in chunks of 1 MiB: refused as its first chunk
    // announces it, and nothing of it is held while the rest arrives.
    LogCapture log;
    const uint32_t total = 119u * 512 * 1024;
    const uint32_t piece = 1024 * 1024;
    const QByteArray chunk(int(piece), 'x');
    for (uint32_t at = 0; at < total; at += piece) {
        const uint32_t size = std::min(piece, total - at);
        const uint32_t flags = (at == 0 ? 0x01 : 0) | (at + size == total ? 0x02 : 0);
        EXPECT_EQ(arrive(1004, total, flags, chunk.left(int(size))), RDP_PROCESS_FAILED) << at;
        ASSERT_EQ(sso->reassembly.heldCapacity(), 0u) << at;
    }
    EXPECT_EQ(log.messages().filter(QStringLiteral("more than the 65536 a channel message may have")).size(), 1);
    EXPECT_TRUE(rdpSession->host.sent.isEmpty());
    // A message at the limit is still collected for the plugin.
    EXPECT_EQ(arrive(1004, kCorvantMaxMessageBytes, 0x01, chunk.left(1600)), RDP_PROCESS_DONE);
    EXPECT_GT(sso->reassembly.heldCapacity(), 0u);
}

}  // namespace
