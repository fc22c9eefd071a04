// The seamless-window agent and the single sign-on channel in a session
// wired by the server's own services: a loopback listener plays the RDP
// host, the agent's and the sign-on component's channel PDUs go into the
// connection's channel manager as the engine hands them on, and what the
// session writes back reaches the host's socket as Virtual Channel PDUs on
// the channel's MCS id.

#include "SessionTestSupport.h"
#include "WiringTestSupport.h"

#include "rdp/core/Context.h"
#include "rdp/settings/Settings.h"
#include "runtime/Stream.h"
#include "server/ServerContext.h"
#include "session/ClientIdentity.h"
#include "session/HostConnection.h"
#include "session/SessionStates.h"

#include "harness/EventLoopWait.h"
#include <QCoreApplication>
#include <QDomDocument>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

using wiring_test::app;
using wiring_test::spin;

void putU32(QByteArray& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

uint32_t getU32(const QByteArray& in, int at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | uint8_t(in[at + i]);
    return v;
}

QByteArray utf16le(const QString& text)
{
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

QString fromUtf16le(const QByteArray& bytes)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
}

class ServerAgent : public SessionTest {
protected:
    void SetUp() override
    {
        app();
        SessionTest::SetUp();
        makeServerContext();
        ASSERT_TRUE(host.listen(QHostAddress::LocalHost, 0));
    }

    // A browser session over the server's services whose browser announces
    // caret reports, configured for the listener and connected to it, with
    // the host's channel ids joined and the channels opened by the
    // session's post-connect step.
    void connect(const QString& more = QString())
    {
        makeBrowserSession(makeRdpSessionServices(), {}, &makeBrowserImageCompressor);
        browser->processJSON(R"j(["p","h",["Nimbrel",8,0,0,0,"Mozilla/5.0 (X11)",0,0,"CaretPos"]])j");
        configure(QStringLiteral("full address:s:127.0.0.1:%1\nusername:s:u\nhtml password:s:p\n"
                                 "ferrow acceleration:i:0\n%2")
                      .arg(host.serverPort())
                      .arg(more));
        ASSERT_TRUE(spin([&] { return host.hasPendingConnections() || host.waitForNewConnection(20); }));
        peer = host.nextPendingConnection();
        waitForConnectionRequest();
        ASSERT_NE(rdp().context(), nullptr);
        openChannels();
    }
    // The add-ins are loaded when the session's socket connects, before
    // the X.224 Connection Request goes out.
    void waitForConnectionRequest()
    {
        ASSERT_TRUE(spin([&] { return peer->bytesAvailable() > 0 || peer->waitForReadyRead(20); }));
        fromClient += peer->readAll();
    }
    // As the host would join the channel ids, then the post-connect step.
    void openChannels()
    {
        QVector<rdpChannelDef>& list = manager().staticChannels();
        for (int i = 0; i < list.size(); ++i) {
            list[i].channelId = uint16_t(1004 + i);
            list[i].joined = true;
        }
        rdp().context()->PostConnectInternalChannels();
        ASSERT_TRUE(rdp().channelRelay().hasAgentChannel());
        riruzadId = id("RIRUZAD");
    }
    IRdpChannels& manager() const { return *rdp().context()->channels; }
    const rdpChannelDef* channel(const char* name) const
    {
        for (const rdpChannelDef& c : manager().staticChannels())
            if (c.name == name)
                return &c;
        return nullptr;
    }
    uint16_t id(const char* name) const
    {
        const rdpChannelDef* c = channel(name);
        return c ? c->channelId : 0;
    }

    // One message on a channel as the host sends it, cut into `chunks`
    // Virtual Channel PDUs (MS-RDPBCGR 2.2.6.1: the total length and
    // CHANNEL_FLAG_FIRST / CHANNEL_FLAG_LAST in each chunk's header).
    void hostSends(const char* name, const QByteArray& message, int chunks = 1)
    {
        const uint16_t channelId = id(name);
        ASSERT_NE(channelId, 0);
        const int step = (message.size() + chunks - 1) / chunks;
        for (int at = 0, n = 0; n < chunks; ++n, at += step) {
            QByteArray pdu;
            putU32(pdu, uint32_t(message.size()));
            putU32(pdu, (n == 0 ? 0x01u : 0u) | (n == chunks - 1 ? 0x02u : 0u));
            pdu += message.mid(at, step);
            wStreamView view(reinterpret_cast<const uint8_t*>(pdu.constData()), size_t(pdu.size()));
            EXPECT_TRUE(manager().rdpc_channel_process(&view, channelId));
        }
    }
    void agentSays(const QByteArray& lines, int chunks = 1) { hostSends("ZODAZOR", lines, chunks); }

    // The messages the session sent on the channel so far, each one whole
    // (every message here fits one chunk): the frames of the host's socket
    // are X.224 Data TPDUs carrying an MCS Send Data Request (T.125: 0x64,
    // initiator, channel id big-endian), whose user data ends with the
    // CHANNEL_PDU_HEADER and the chunk.
    QList<QByteArray> sentOn(uint16_t channelId)
    {
        while (peer->bytesAvailable() > 0 || peer->waitForReadyRead(20))
            fromClient += peer->readAll();
        QList<QByteArray> messages;
        for (int at = 0; at + 4 <= fromClient.size();) {
            const int length = (uint8_t(fromClient[at + 2]) << 8) | uint8_t(fromClient[at + 3]);
            if (uint8_t(fromClient[at]) != 3 || length < 4 || at + length > fromClient.size())
                break;
            const QByteArray frame = fromClient.mid(at, length);
            at += length;
            if (frame.size() < 12 || uint8_t(frame[5]) != 0xF0 || uint8_t(frame[7]) != 0x64)
                continue;
            if (((uint8_t(frame[10]) << 8) | uint8_t(frame[11])) != channelId)
                continue;
            for (int k = 12; k + 8 <= frame.size(); ++k) {
                if (getU32(frame, k) == uint32_t(frame.size() - k - 8)) {
                    messages << frame.mid(k + 8);
                    break;
                }
            }
        }
        return messages;
    }
    QList<QByteArray> toAgent() { return sentOn(riruzadId); }
    QList<QByteArray> waitToAgent(int count)
    {
        QList<QByteArray> got;
        spin([&] {
            got = toAgent();
            return got.size() >= count;
        });
        return got;
    }

    // The browser's packets so far, as one text.
    QByteArray browserSaw()
    {
        browser->SendCurrentData("test");
        return texts().join('\n');
    }

    QTcpServer host;
    QTcpSocket* peer = nullptr;
    QByteArray fromClient;
    // The channel id of "RIRUZAD" of the current connection.
    uint16_t riruzadId = 0;
};

TEST_F(ServerAgent, TheSessionAnnouncesTheAgentAndSignOnChannelsWithTheirOptions)
{
    connect();
    // MS-RDPBCGR 2.2.1.3.4.1.1 CHANNEL_DEF options the host is told.
    const struct {
        const char* name;
        uint32_t options;
    } cases[] = {
        {"ZODAZOR", 0xC0000000u},
        // Registered as show protocol alone; the manager marks every
        // channel it registers as initialized.
        {"RIRUZAD", 0x80200000u},
        {"CORVANT", 0xC0A00000u},
    };
    for (const auto& c : cases) {
        const rdpChannelDef* def = channel(c.name);
        ASSERT_NE(def, nullptr) << c.name;
        EXPECT_EQ(def->options, c.options) << c.name;
    }
    // They close the list the settings choose, in this order.
    const QVector<rdpChannelDef>& list = manager().staticChannels();
    ASSERT_GE(list.size(), 3);
    EXPECT_EQ(list[list.size() - 3].name, QByteArray("ZODAZOR"));
    EXPECT_EQ(list[list.size() - 2].name, QByteArray("RIRUZAD"));
    EXPECT_EQ(list[list.size() - 1].name, QByteArray("CORVANT"));
}

TEST_F(ServerAgent, TheAgentsHelloReleasesWhatTheBrowserAndTheSessionAskedBefore)
{
    connect(QStringLiteral("MyVar:s:hello there\n"));
    rdp().input().setSleep([](int) {});
    rdp().settings()->RemoteApplicationProgram = QStringLiteral("notepad.exe");
    rdp().settings()->ConnectionName = QStringLiteral("Notes");

    // Before the agent's hello: the browser opens two URLs, the session's
    // locale detection switches to Russian; nothing goes out.
    browser->processJSON(R"j(["c","o",["https://a.example/;https://b.example/"]])j");
    rdp().settings()->DetectLanguages = {LanguageParams{0x419, 0x400, 0x4FF}};
    rdp().input().AutoDetectLocale(0x0444);
    EXPECT_TRUE(toAgent().isEmpty());

    // Variable queries are answered at once, hello or not: four names are
    // the session's own facts, the rest the setup's variables.
    const QList<QPair<QByteArray, QString>> queries = {
        {"$client_full_name", sysUser()},
        {"%USERDOMAIN", localDomainName()},
        {"$client_ip", QStringLiteral("127.0.0.1")},
        {"$client_os", osInfo()},
        {"MyVar", QStringLiteral("hello there")},
        {"Missing", QStringLiteral("#NULL#")},
    };
    QByteArray asked;
    for (const auto& q : queries)
        asked += "g;q;" + q.first + "\n";
    agentSays(asked);
    const int n = queries.size();
    QList<QByteArray> sent = waitToAgent(n);
    ASSERT_EQ(sent.size(), n);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(sent[i], "v;" + queries[i].first + ";" + queries[i].second.toUtf8() + "\n");

    // The agent's hello, in two chunks: the server's hello, the caret
    // request the browser asked for, the configured application ("X"
    // first), then the queue in one write closed by a NUL.
    agentSays("g;h;Agent 9.2;1;2;3;4;x\r\n", 2);
    sent = waitToAgent(n + 4);
    ASSERT_EQ(sent.size(), n + 4);
    EXPECT_TRUE(sent[n].startsWith("h;" + rdp().hostFacts().CorvanFerrowClient().toUtf8() + " for Web Browser ver 9.2.2.59404 (0) on "))
        << sent[n].toStdString();
    // 7, the window-drag code 2 (no setting fills it), the seamless type,
    // then 5, 7, 0, 0.
    EXPECT_TRUE(sent[n].endsWith(";7;2;" + QByteArray::number(uint32_t(rdp().record().seamlessType)) + ";5;7;0;0\n"))
        << sent[n].toStdString();
    EXPECT_EQ(sent[n + 1], QByteArray("^;"));
    EXPECT_EQ(sent[n + 2], QByteArray("X;notepad.exe;;;3;Notes\n"));
    EXPECT_EQ(sent[n + 3], QByteArray("u;https://a.example/;0\nu;https://b.example/;0\nc;1049\n", 54));

    // From now on requests go out at once.
    browser->processJSON(R"j(["c","o",["mailto:x@example.com"]])j");
    sent = waitToAgent(n + 5);
    ASSERT_EQ(sent.size(), n + 5);
    EXPECT_EQ(sent[n + 4], QByteArray("u;mailto:x@example.com;0\n"));

    // The browser hears that the agent is active and that transfers are
    // not allowed in this session.
    const QByteArray seen = browserSaw();
    EXPECT_TRUE(seen.contains("\"Active\"")) << seen.toStdString();
    EXPECT_TRUE(seen.contains("\"DU\"")) << seen.toStdString();
    EXPECT_TRUE(seen.contains("\"DD\"")) << seen.toStdString();
}

TEST_F(ServerAgent, AgentMessagesReachTheSessionAndTheBrowser)
{
    connect();
    agentSays("g;h;Agent\n");
    rdp().record().remoteResizeEnabled = true;

    agentSays("g;L\n");
    EXPECT_FALSE(rdp().record().remoteResizeEnabled);
    agentSays("g;U\n");
    EXPECT_TRUE(rdp().record().remoteResizeEnabled);

    // A caret position, a state report, an allowed and a refused URL.
    agentSays("g;^;7;10;20;3;4\ng;S;1\n"
              "g;x;https://example.com/help;;;0;0\ng;x;javascript:alert(1);;;0;0\n");
    const QByteArray seen = browserSaw();
    EXPECT_TRUE(seen.contains("\"CP\"")) << seen.toStdString();
    EXPECT_TRUE(seen.contains("\"End\"")) << seen.toStdString();
    EXPECT_TRUE(seen.contains("https://example.com/help")) << seen.toStdString();
    EXPECT_FALSE(seen.contains("javascript")) << seen.toStdString();
}

TEST_F(ServerAgent, AFatalAgentErrorEndsTheSessionOnceItsMessageIsHandled)
{
    connect();
    agentSays("g;h;Agent\n");
    // The error ends the session, which releases the channel manager that
    // holds this message (reassembled from two chunks) and the plugin
    // handing it on: the line after it is still read from intact bytes,
    // and the end comes once the message is done.
    agentSays("g;e;0;5;disk full;\ng;S;1\n", 2);
    EXPECT_TRUE(browserSaw().contains("\"End\""));
    ASSERT_TRUE(spin([&] { return browserSaw().contains("Corvan Terminal Server Agent Error (5): disk full"); }))
        << browserSaw().toStdString();
    // The manager of the ended connection let the sending channel go.
    EXPECT_FALSE(rdp().channelRelay().hasAgentChannel());
}

TEST_F(ServerAgent, TheSendingChannelGoesWithTheConnectionsChannels)
{
    connect();
    agentSays("g;h;Agent\n");
    const int before = waitToAgent(1).size();
    ASSERT_GE(before, 1);

    // The session's release terminates every plugin: the link to the
    // sending channel goes before its plugin, and later writes are dropped.
    rdp().window().ui_deinit();
    EXPECT_FALSE(rdp().channelRelay().hasAgentChannel());
    browser->processJSON(R"j(["c","o",["https://late.example/"]])j");
    EXPECT_EQ(toAgent().size(), before);
}

TEST_F(ServerAgent, AfterAReconnectWritesReachTheAgentOnceTheNewSendingChannelIsOpen)
{
    connect();
    // The host's end of the connection sequence, taken as done.
    machine().Success();
    agentSays("g;h;Agent\n");
    ASSERT_GE(waitToAgent(1).size(), 1);

    // The host drops the connection; the reconnect dials again on a new
    // context, whose channels are not open yet: a write now is lost.
    rdp().hostConnection().mainSocket()->abortConnection();
    machine().currentState()->SocketDisconnected();
    EXPECT_FALSE(rdp().channelRelay().hasAgentChannel());
    ASSERT_TRUE(spin([&] { return host.hasPendingConnections() || host.waitForNewConnection(20); }));
    peer = host.nextPendingConnection();
    fromClient.clear();
    waitForConnectionRequest();
    browser->processJSON(R"j(["c","o",["https://lost.example/"]])j");
    // Once the new connection's "RIRUZAD" is open, writes go through it.
    openChannels();
    browser->processJSON(R"j(["c","o",["https://kept.example/"]])j");
    const QList<QByteArray> sent = waitToAgent(1);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0], QByteArray("u;https://kept.example/;0\n"));
}

TEST_F(ServerAgent, TheSignOnRequestIsAnsweredFromTheConnectionSettingsWithoutLoggingSecrets)
{
    connect(QStringLiteral("sso saml t1:s:anna\nsso saml t2:s:assertion-7f3a\n"));
    const QString request = QStringLiteral(
        "<AuthenticationRequest><SupportedLoginTypes>Kerberos,SAML</SupportedLoginTypes></AuthenticationRequest>");
    hostSends("CORVANT", utf16le(request) + QByteArray(2, '\0'), 2);

    QList<QByteArray> answers;
    ASSERT_TRUE(spin([&] {
        answers = sentOn(id("CORVANT"));
        return !answers.isEmpty();
    }));
    QDomDocument document;
    ASSERT_TRUE(document.setContent(fromUtf16le(answers[0])));
    const QDomElement root = document.documentElement();
    EXPECT_EQ(root.tagName(), QStringLiteral("AuthenticationResponse"));
    ASSERT_EQ(root.childNodes().size(), 1);
    const QDomElement saml = root.firstChildElement();
    EXPECT_EQ(saml.tagName(), QStringLiteral("SAML"));
    EXPECT_EQ(saml.firstChildElement(QStringLiteral("Username")).text(), QStringLiteral("anna"));
    EXPECT_EQ(saml.firstChildElement(QStringLiteral("Token")).text(), QStringLiteral("assertion-7f3a"));

    // The browser session's log has the one line, and no secret.
    EXPECT_TRUE(socketLog->logLines.contains(QStringLiteral("SSO-DEBUG: Acquired SAML assertion for anna")))
        << socketLog->logLines.join('\n').toStdString();
    for (const QString& line : socketLog->logLines)
        EXPECT_FALSE(line.contains(QLatin1String("assertion-7f3a"))) << line.toStdString();
}

} // namespace
