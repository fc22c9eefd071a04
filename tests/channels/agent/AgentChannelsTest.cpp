// The agent's two channels and the sign-on channel over a real static
// channel manager, loaded from the add-in table: chunked messages reach the
// protocol once, the sending channel comes and goes with the connection.

#include "channels/agent/AgentChannels.h"
#include "channels/agent/VelisseProtocol.h"
#include "channels/framework/AddinTable.h"
#include "channels/framework/StaticChannels.h"
#include "channels/sso/Corvant.h"
#include "rdp/core/Rdp.h"
#include "rdp/settings/Settings.h"

#include "AgentFakes.h"
#include "PduBuilders.h"
#include "RdpFakes.h"
#include "channels/agent/AgentSendingChannel.h"

#include <QDomDocument>

#include <gtest/gtest.h>

namespace {

// The engine writes no security header here: TPKT (4), X.224 (3), MCS Send
// Data Request with a two-byte PER length (8), then the MS-RDPBCGR 2.2.6.1
// channel PDU header.
struct SentChunk {
    uint16_t channelId = 0;
    QByteArray data;
};
SentChunk readSentChunk(const QByteArray& pdu)
{
    SentChunk c;
    // 4 + 3 + 8 bytes of headers and the 8-byte channel PDU header make 23. A shorter PDU comes
    // back as channel 0 with no data, which matches none of the ids that connect() hands out.
    if (pdu.size() < 23)
        return c;
    // The MCS part starts at byte 7: one byte of choice, two of initiator, then the channel id,
    // high byte first, at 10 and 11.
    c.channelId = uint16_t((uint8_t(pdu[10]) << 8) | uint8_t(pdu[11]));
    c.data = pdu.mid(23);
    return c;
}

// total is the length of the whole message and is the same in each of its chunks; only the flags
// tell where a chunk belongs.
QByteArray channelPdu(uint32_t total, uint32_t flags, const QByteArray& chunk)
{
    return le32(total) + le32(flags) + chunk;
}

struct AgentChannels : ::testing::Test {
    std::shared_ptr<FakeAgentSession> agentSession = std::make_shared<FakeAgentSession>();
    std::shared_ptr<VelisseProtocol> protocol = std::make_shared<VelisseProtocol>(lockOf(agentSession));
    std::shared_ptr<AgentSendingChannel> sending = std::make_shared<AgentSendingChannel>();
    // A test sets this to false to play a session that is gone while its connection still delivers
    // data.
    bool sessionAlive = true;
    int protocolCalls = 0;
    QStringList browserLog;

    std::shared_ptr<rdpChannels> manager;
    std::shared_ptr<FakeSession> rdpSession;
    rdpContext* context = nullptr;

    void SetUp() override
    {
        // As src/server wires a connection of a session.
        rdpChannelsLinks links;
        // The count goes up only after the session check, so protocolCalls is the number of
        // messages the protocol really got. The false returned for a gone session comes out again
        // as the result of receive().
        links.seamlessReceive = [this](wStreamView* s) {
            if (!sessionAlive)
                return false;
            ++protocolCalls;
            protocol->ProcessChannelData(s);
            return true;
        };
        links.setSeamlessChannel = [this](rdpSvcPlugin* p) { sending->set(p); };
        links.clearSeamlessChannel = [this] { sending->clear(); };
        links.writeToLog = [this](const QString& line) { browserLog << line; };
        manager = rdpc_channels_new(links);
        rdpSession = std::make_shared<FakeSession>();
        rdpSession->channelManager = manager;
        context = rdpSession->makeContext();
        ASSERT_NE(context, nullptr);
        context->rdp()->mcs.userId = 1007;
        // The session's sending path: the protocol's writes go to the slot.
        agentSession->hasChannel = true;
        // The load order fixes the list positions, and connect() derives the ids from them:
        // ZODAZOR 1004, RIRUZAD 1005, CORVANT 1006. Reordering the names breaks the ids written
        // out in the tests.
        for (const char* name : {"ZODAZOR", "RIRUZAD", "CORVANT"}) {
            const rdpAddinEntry entry = rdpc_channels_load_static_addin_entry(QLatin1String(name), QString(), QString(), 0);
            ASSERT_NE(entry.virtualChannel, nullptr) << name;
            CHANNEL_ENTRY_POINTS_EX points;
            points.args = QStringList{QLatin1String(name)};
            points.channels = manager.get();
            ASSERT_EQ(entry.virtualChannel(&points), 1) << name;
        }
    }
    void TearDown() override
    {
        // rdpSession->channelManager is a second reference to the manager, so dropping this one
        // alone does not end it.
        manager.reset();
        rdpSession.reset();
    }

    // Plays the server's part by giving out the channel ids, then reports the connection. The
    // sending slot is empty until this has run, so tests that send must call it first.
    void connect()
    {
        QVector<rdpChannelDef>& list = manager->staticChannels();
        for (int i = 0; i < list.size(); ++i)
            list[i].channelId = uint16_t(1004 + i);
        manager->rdpc_channels_post_connect(INIT_EVENT_INTERNAL_CHANNELS);
    }
    bool receive(uint16_t channelId, const QByteArray& pdu)
    {
        wStreamView s(reinterpret_cast<const uint8_t*>(pdu.constData()), uint32_t(pdu.size()));
        return manager->rdpc_channel_process(&s, channelId);
    }
    // Nothing clears host.sent, so this is all that went out since SetUp. A test that expects one
    // chunk also proves that nothing else was sent before it.
    QVector<SentChunk> sent() const
    {
        QVector<SentChunk> out;
        for (const QByteArray& pdu : rdpSession->host.sent)
            out.append(readSentChunk(pdu));
        return out;
    }
};

TEST_F(AgentChannels, ChannelsAreRegisteredWithTheirOptions)
{
    const QVector<rdpChannelDef>& list = manager->staticChannels();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(QByteArray(list[0].name), QByteArray("ZODAZOR"));
    EXPECT_EQ(list[0].options, 0xC0000000u);
    EXPECT_EQ(QByteArray(list[1].name), QByteArray("RIRUZAD"));
    // Only this one bit is checked, so RIRUZAD's other options may change without failing here;
    // the other two channels are compared whole.
    EXPECT_EQ(list[1].options & 0x00200000u, 0x00200000u);
    EXPECT_EQ(QByteArray(list[2].name), QByteArray("CORVANT"));
    EXPECT_EQ(list[2].options, 0xC0A00000u);
}

TEST_F(AgentChannels, ChunkedMessageReachesTheProtocolOnceAndItsAnswerGoesOutOnRiruzad)
{
    connect();
    ASSERT_NE(sending->plugin(), nullptr);
    // Drops what was recorded up to here, so that the exact comparison below sees only the calls
    // the message causes.
    agentSession->calls.clear();
    const QByteArray message = "g;S;0\ng;q;CLIENTNAME\n";
    const uint32_t total = uint32_t(message.size());
    // The 21 bytes are cut into 3, 7 and 11: "g;S", then ";0\ng;q;", then "CLIENTNAME\n". Both
    // commands are split across chunks, so neither could be parsed from a single chunk.
    EXPECT_TRUE(receive(1004, channelPdu(total, CHANNEL_FLAG_FIRST, message.left(3))));
    EXPECT_TRUE(receive(1004, channelPdu(total, 0, message.mid(3, 7))));
    EXPECT_EQ(protocolCalls, 0);
    EXPECT_TRUE(receive(1004, channelPdu(total, CHANNEL_FLAG_LAST, message.mid(10))));
    EXPECT_EQ(protocolCalls, 1);
    EXPECT_EQ(agentSession->calls, QStringList({"state Start", "QueryLvVar CLIENTNAME"}));

    // The session's sending path over the real plugin.
    ASSERT_TRUE(sending->send("v;a;b\n", 6));
    const QVector<SentChunk> chunks = sent();
    ASSERT_EQ(chunks.size(), 1);
    // The message came in on 1004, but the sending slot holds the plugin of RIRUZAD, the second
    // channel loaded.
    EXPECT_EQ(chunks[0].channelId, 1005);
    EXPECT_EQ(chunks[0].data, QByteArray("v;a;b\n"));
}

TEST_F(AgentChannels, SendingChannelIsClearedWhenTheConnectionEndsAndDataForAGoneSessionIsDropped)
{
    EXPECT_EQ(sending->plugin(), nullptr);  // not open yet: writes are lost
    EXPECT_FALSE(sending->send("c;1\n", 4));
    connect();
    EXPECT_NE(sending->plugin(), nullptr);
    sessionAlive = false;
    // Both flags together make a complete message in one chunk, so the handler is reached at once
    // and its refusal is the result.
    EXPECT_FALSE(receive(1004, channelPdu(4, CHANNEL_FLAG_FIRST | CHANNEL_FLAG_LAST, "g;L\n")));
    EXPECT_EQ(protocolCalls, 0);
    // Closing empties the slot through clearSeamlessChannel, and send() fails again just as it did
    // before connect().
    manager->rdpc_channels_close();
    EXPECT_EQ(sending->plugin(), nullptr);
    EXPECT_FALSE(sending->send("c;1\n", 4));
}

// Writes each UTF-16 unit low byte first, with no byte order mark and no terminator, so the result
// is twice as many bytes as the text has units.
QByteArray utf16le(const QString& text)
{
    QByteArray out;
    for (QChar c : text) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

TEST_F(AgentChannels, SignOnRequestIsAnsweredFromTheConnectionSettingsOnItsChannel)
{
    connect();
    auto settings = context->rdp()->settings();
    // Set after connect(), so the answer shows that the settings are read when the request
    // arrives, not when the channel opens.
    settings->SsoSamlToken1 = QStringLiteral("anna");
    // The token looks like markup on purpose: unless the answer escapes it, it would parse as a
    // child element and text() below would come back empty.
    settings->SsoSamlToken2 = QStringLiteral("<assertion-secret/>");
    const QByteArray request = utf16le(QStringLiteral(
        "<AuthenticationRequest><SupportedLoginTypes>Kerberos,SAML</SupportedLoginTypes></AuthenticationRequest>"));
    const QByteArray pdu = channelPdu(uint32_t(request.size()), CHANNEL_FLAG_FIRST | CHANNEL_FLAG_LAST, request);
    EXPECT_TRUE(receive(1006, pdu));
    const QVector<SentChunk> chunks = sent();
    ASSERT_EQ(chunks.size(), 1);
    EXPECT_EQ(chunks[0].channelId, 1006);
    // fromUtf16 counts 16-bit units, hence half the byte count.
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(chunks[0].data.constData()),
                                            chunks[0].data.size() / 2);
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(text));
    const QDomElement saml = doc.documentElement().firstChildElement(QStringLiteral("SAML"));
    EXPECT_EQ(saml.firstChildElement(QStringLiteral("Username")).text(), QStringLiteral("anna"));
    EXPECT_EQ(saml.firstChildElement(QStringLiteral("Token")).text(), QStringLiteral("<assertion-secret/>"));
    // The whole log is compared, so it holds this one line, which names the user but does not
    // contain the token.
    EXPECT_EQ(browserLog, QStringList({"SSO-DEBUG: Acquired SAML assertion for anna"}));
}

}  // namespace
