// A connected browser session against xrdp through a relay of the test's
// own, which is cut while the session is Connected: with reconnection on,
// the session retries (2 s apart) until the relay accepts again and is
// Connected anew on the same desktop; with it off, the drop ends the
// session. What the browser is sent on the way is checked too.

#include "PeerRelay.h"
#include "ScriptedHostServer.h"
#include "SessionTestSupport.h"

#include "graphics/bulk/RdpBulkDecompressor.h"
#include "harness/EventLoopWait.h"
#include "harness/PeerConnection.h"
#include "gateway/websocket/PortavoStatus.h"
#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Routing.h"
#include "rdp/settings/Settings.h"
#include "session/HostConnection.h"
#include "session/SessionStates.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace {

QCoreApplication& app()
{
    return portavo::test::testApplication("session_reconnect_peer_test");
}

bool spin(const std::function<bool()>& done, int boundMs)
{
    return portavo::test::spinUntil(done, boundMs);
}

int statusCount(const char* tag)
{
    const QRegularExpression count(QStringLiteral("<%1>(\\d+)</%1>").arg(QLatin1String(tag)));
    return count.match(PortavoStatus::GetStatusDataString()).captured(1).toInt();
}

class ReconnectPeer : public SessionTest {
protected:
    void SetUp() override
    {
        app();
        SessionTest::SetUp();
        PortavoStatus::ResetForTest();
    }
    QList<QByteArray> sent()
    {
        browser->SendCurrentData("test");
        return texts();
    }
    QString report() { return QString::fromUtf8(sent().join('\n')); }
    QString stateName() const { return machine().currentState()->objectName(); }

    // A session through the relay on that port, logged in on the peer's
    // desktop.
    void connectThrough(const PeerRelay& relay) { connectThrough(relay.port()); }
    void connectThrough(quint16 relayPort)
    {
        std::string error;
        const auto user = portavo::test::peerSetting("user", &error);
        const auto password = portavo::test::peerSetting("password", &error);
        ASSERT_TRUE(user && password) << error;
        RdpSessionServices services;
        services.makeBulkDecompressor = [] { return std::make_shared<RdpBulkDecompressor>(); };
        makeBrowserSession(services);
        hello();
        configure(QStringLiteral("full address:s:127.0.0.1:%1\nusername:s:%2\nhtml password:s:%3\n"
                                 "ferrow acceleration:i:0\n")
                      .arg(relayPort)
                      .arg(QString::fromStdString(*user), QString::fromStdString(*password)));
        ASSERT_EQ(stateName(), QStringLiteral("Connecting")) << report().toStdString();
        // As in the session's peer test: what the setup format has no key
        // for, set before the TCP connect completes.
        const auto settings = rdp().settings();
        settings->Domain = QString::fromStdString(portavo::test::peerSetting("backend").value_or("Xorg"));
        ASSERT_TRUE(spin([&] { return stateName() == QLatin1String("Connected") || machine().isCancelled(); }, 30000))
            << report().toStdString();
        ASSERT_FALSE(machine().isCancelled()) << report().toStdString();
        browser->processJSON(R"(["p","s",["user_logged_in"]])");
        ASSERT_EQ(statusCount("CountActiveSessions"), 1);
    }
};

TEST_F(ReconnectPeer, ACutWhileConnectedIsRetriedUntilTheHostIsReachedAgain)
{
    std::string error;
    const auto port = portavo::test::peerPort(&error);
    ASSERT_TRUE(port) << error;
    PeerRelay relay(*port);
    connectThrough(relay);
    const int before = sent().size();

    relay.cut();
    ASSERT_TRUE(spin([&] { return stateName() == QLatin1String("ReconnectRetry") || machine().isCancelled(); },
                     10000))
        << stateName().toStdString() << "\n" << report().toStdString();
    EXPECT_EQ(statusCount("CountActiveSessions"), 0);
    // The host socket's end closes the browser session: the browser is told
    // Close with no reason, its WebSocket stays open, and the session goes
    // on with its attempts.
    const QList<QByteArray> afterCut = sent().mid(before);
    EXPECT_EQ(afterCut.count(R"(["P","C",[""],"!"])"), 1) << afterCut.join('\n').toStdString();
    EXPECT_FALSE(machine().isCancelled());

    // The first attempt was refused: the next one waits for the pause.
    auto& retry = static_cast<SessionReconnectRetryState&>(*machine().state(QStringLiteral("ReconnectRetry")));
    ASSERT_TRUE(spin([&] { return retry.retryTimer().isActive() || machine().isCancelled(); }, 10000));
    EXPECT_EQ(retry.attempts(), 1);
    EXPECT_TRUE(retry.retryTimer().isSingleShot());
    EXPECT_EQ(retry.retryTimer().interval(), 2000);

    // The host is reachable again: the next attempt connects, and the
    // session is Connected on the desktop xrdp kept for the user.
    ASSERT_TRUE(relay.resume());
    ASSERT_TRUE(spin([&] { return stateName() == QLatin1String("Connected") || machine().isCancelled(); }, 30000))
        << stateName().toStdString() << "\n" << report().toStdString();
    EXPECT_EQ(retry.attempts(), 2);
    EXPECT_EQ(relay.accepted(), 2);
    EXPECT_EQ(statusCount("CountActiveSessions"), 1);
    EXPECT_TRUE(rdp().hostConnection().mainSocket()->socketOpen());
    EXPECT_TRUE(controlMessages().isEmpty()) << report().toStdString();
    // What the browser was told since the cut: the attempts' states go on
    // after the Close, up to Connected on the same host.
    const QList<QByteArray> seen = sent().mid(before);
    const QByteArray host = "127.0.0.1:" + QByteArray::number(relay.port());
    const int close = seen.indexOf(R"(["P","C",[""],"!"])");
    const int connecting = seen.indexOf(R"(["C","S",["Connecting",")" + host + R"(","0"],"!"])", close);
    int connected = -1;
    for (int i = connecting; connecting >= 0 && i < seen.size() && connected < 0; ++i)
        if (seen[i].startsWith(R"(["C","S",["Connected",")" + host + "\","))
            connected = i;
    EXPECT_GE(close, 0) << seen.join('\n').toStdString();
    EXPECT_GT(connecting, close) << seen.join('\n').toStdString();
    EXPECT_GT(connected, connecting) << seen.join('\n').toStdString();

    // The browser's WebSocket end ends the session and its host connection.
    browser->CloseHTML5Session();
    EXPECT_TRUE(machine().isCancelled());
    EXPECT_FALSE(rdp().hostConnection().mainSocket()->socketOpen());
    EXPECT_EQ(statusCount("CountActiveSessions"), 0);
}

TEST_F(ReconnectPeer, AnAttemptTheHostEndsMidSequenceIsFollowedByOneThatConnects)
{
    std::string error;
    const auto port = portavo::test::peerPort(&error);
    ASSERT_TRUE(port) << error;
    struct Case {
        const char* name;
        scripted::Plan plan;
    };
    const Case cases[] = {
        {"the host closes after the X.224 Connection Confirm", scripted::Plan::CloseAfterX224},
        {"the host closes after the MCS Connect Response", scripted::Plan::CloseAfterMcs},
        {"the host closes after licensing", scripted::Plan::CloseAfterLicensing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortavoStatus::ResetForTest();
        // Connections 1 and 3 reach xrdp, the first attempt after the cut
        // (connection 2) a host that ends it part of the way.
        scripted::ScriptedHostServer host;
        ASSERT_TRUE(host.listening());
        host.setRelayPort(*port);
        host.setPlans({scripted::Plan::Relay, c.plan, scripted::Plan::Relay});
        connectThrough(host.port());
        auto& retry = static_cast<SessionReconnectRetryState&>(*machine().state(QStringLiteral("ReconnectRetry")));

        host.connection(0).socket->abort();
        ASSERT_TRUE(spin([&] { return (host.accepted() == 2 && host.last().closed) || machine().isCancelled(); },
                         10000))
            << report().toStdString();
        ASSERT_TRUE(spin([&] { return retry.retryTimer().isActive() || machine().isCancelled(); }, 10000))
            << report().toStdString();
        EXPECT_EQ(retry.attempts(), 1);
        EXPECT_FALSE(host.last().connectionRequest.isEmpty()) << "attempt 1 started its sequence";
        // The pause is the state's own; its end is called here.
        retry.RetryDue();
        ASSERT_TRUE(spin([&] { return stateName() == QLatin1String("Connected") || machine().isCancelled(); }, 30000))
            << stateName().toStdString() << "\n" << report().toStdString();
        EXPECT_EQ(retry.attempts(), 2);
        EXPECT_EQ(host.accepted(), 3);
        EXPECT_EQ(statusCount("CountActiveSessions"), 1);
        EXPECT_TRUE(controlMessages().isEmpty()) << report().toStdString();
        browser->CloseHTML5Session();
        browser.reset();
    }
}

TEST_F(ReconnectPeer, WithReconnectionOffACutEndsTheSession)
{
    std::string error;
    const auto port = portavo::test::peerPort(&error);
    ASSERT_TRUE(port) << error;
    PeerRelay relay(*port);
    connectThrough(relay);
    // What "disable-reconnect" switches off.
    rdp().record().ferrow.reconnect = false;
    LogCapture log;

    relay.cut();
    ASSERT_TRUE(spin([&] { return machine().isCancelled(); }, 10000)) << stateName().toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("eClosedByWebSocket"))) << log.all().toStdString();
    EXPECT_EQ(relay.accepted(), 1) << "no attempt";
    EXPECT_EQ(statusCount("CountActiveSessions"), 0);
    EXPECT_EQ(sent().count(R"(["P","C",[""],"!"])"), 1) << report().toStdString();
}

TEST_F(ReconnectPeer, AHostThatSetsItsErrorInfoAndClosesIsNotReconnected)
{
    std::string error;
    const auto port = portavo::test::peerPort(&error);
    ASSERT_TRUE(port) << error;
    PeerRelay relay(*port);
    connectThrough(relay);
    // MS-RDPBCGR 2.2.5.1.1 Set Error Info PDU, ERRINFO_RPC_INITIATED_DISCONNECT
    // (0x1): xrdp sends none, so it is handed to the core's reader of the
    // host's share PDUs as the routing does after decryption; then the host
    // closes.
    const QByteArray pdu = shareData(47, le32(1));
    wStreamView view(pdu.constData(), uint32_t(pdu.size()));
    ASSERT_TRUE(rdp().context()->rdp()->routing()->rdp_recv_out_of_sequence_pdu(&view));
    relay.cut();
    ASSERT_TRUE(spin([&] { return machine().isCancelled(); }, 10000)) << stateName().toStdString();
    EXPECT_EQ(relay.accepted(), 1) << "no attempt";
    const QList<QByteArray> messages = controlMessages();
    ASSERT_EQ(messages.size(), 1) << report().toStdString();
    // The stored protocol reason, not the drop's: its host sentence and
    // the text of the host's disconnect reason.
    EXPECT_EQ(messages.first(),
              QByteArray(R"(["C","M",["The session with host \"127.0.0.1\" has been disconnected.\n)"
                         R"(The disconnection was initiated by an administrative tool on the server in another session.",true],"!"])"));
}

} // namespace
