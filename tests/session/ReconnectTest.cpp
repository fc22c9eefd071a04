// A running session's continuity over loopback TCP: what a host drop
// leads to, the reconnect attempts with their pause and five-minute window
// on a clock of the test's own, redirection to a new target, the fallback
// and cancelled states' end texts, and the browser heartbeat supervision.

#include "SessionProgram.h"
#include "SessionTestSupport.h"

#include "gateway/websocket/PortavoStatus.h"
#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/settings/Settings.h"
#include "session/HostConnection.h"
#include "session/SessionStates.h"
#include "session/Unconnected.h"

#include "harness/EventLoopWait.h"
#include <QCoreApplication>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <limits>

namespace {

using session_program::app;
using session_program::spin;

// A loopback host that accepts and counts connections and keeps what the
// last one sent.
class Host {
public:
    explicit Host(const QHostAddress& address = QHostAddress::LocalHost)
    {
        EXPECT_TRUE(server.listen(address));
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                peer = s;
                ++accepted;
                // What arrived before the connection was taken is read too.
                received = s->readAll();
                QObject::connect(s, &QTcpSocket::readyRead, [this, s] { received += s->readAll(); });
            }
        });
    }
    quint16 port() const { return server.serverPort(); }

    QTcpServer server;
    QTcpSocket* peer = nullptr;
    QByteArray received;
    int accepted = 0;
};

int activeSessions()
{
    const QRegularExpression count(QStringLiteral("<CountActiveSessions>(\\d+)</CountActiveSessions>"));
    return count.match(PortavoStatus::GetStatusDataString()).captured(1).toInt();
}

class ReconnectTest : public SessionTest {
protected:
    void SetUp() override
    {
        app();
        SessionTest::SetUp();
        PortavoStatus::ResetForTest();
        services.monotonicMs = [this] { return nowMs; };
    }

    QString stateName() const { return machine().currentState()->objectName(); }
    SessionReconnectRetryState& retry() const
    {
        return static_cast<SessionReconnectRetryState&>(*machine().state(QStringLiteral("ReconnectRetry")));
    }

    // A browser session whose host accepted the connection; the host's end
    // of the connection sequence is taken as done.
    void connectToHost(const Host& host, const QString& more = QString(), bool sequenceDone = true)
    {
        makeBrowserSession(services);
        hello();
        configure(QStringLiteral("full address:s:127.0.0.1:%1\nusername:s:bob\nferrow acceleration:i:0\n")
                      .arg(host.port())
                  + more);
        ASSERT_TRUE(spin([&] { return !host.received.isEmpty(); }));
        if (!sequenceDone)
            return;
        machine().Success();
        ASSERT_EQ(stateName(), QStringLiteral("Connected"));
    }
    // The host connection drops as the socket's disconnected signal tells
    // the state; the browser session's own close on that signal is apart.
    void dropHost()
    {
        rdp().hostConnection().mainSocket()->abortConnection();
        machine().currentState()->SocketDisconnected();
    }
    QList<QByteArray> sentMessages()
    {
        browser->SendCurrentData("test");
        return controlMessages();
    }

    RdpSessionServices services;
    qint64 nowMs = 1000000;
};

TEST_F(ReconnectTest, ADropReconnectsToTheSameHostAndCountsTheSessionAgain)
{
    Host host;
    connectToHost(host);
    EXPECT_EQ(activeSessions(), 1);
    LogCapture log;
    dropHost();
    EXPECT_EQ(stateName(), QStringLiteral("ReconnectRetry"));
    EXPECT_EQ(retry().attempts(), 1);
    EXPECT_EQ(activeSessions(), 0) << "one decrease when Connected is left";
    EXPECT_TRUE(log.contains(QStringLiteral("Trying to connect 1")));
    // The attempt dials the same host on a new context with the old
    // credentials and reaches it.
    ASSERT_TRUE(spin([&] { return host.accepted == 2 && !host.received.isEmpty(); }));
    EXPECT_EQ(rdp().settings()->Username, QStringLiteral("bob"));
    machine().Success();
    EXPECT_EQ(stateName(), QStringLiteral("Connected"));
    EXPECT_EQ(activeSessions(), 1);
    EXPECT_TRUE(sentMessages().isEmpty());
}

TEST_F(ReconnectTest, RefusedAttemptsPauseAndEndAfterFiveMinutes)
{
    Host host;
    connectToHost(host);
    const qint64 drop = nowMs;
    host.server.close();
    dropHost();
    // The first attempt is refused: the next one waits for the failure's
    // delay on a single-shot timer.
    ASSERT_TRUE(spin([&] { return retry().retryTimer().isActive(); }));
    EXPECT_EQ(retry().attempts(), 1);
    EXPECT_EQ(retry().retryTimer().interval(), 2000);
    EXPECT_TRUE(retry().retryTimer().isSingleShot());

    // At exactly 300000 ms an attempt is still made ...
    nowMs = drop + 300000;
    retry().RetryDue();
    EXPECT_EQ(retry().attempts(), 2);
    ASSERT_TRUE(spin([&] { return retry().retryTimer().isActive(); }));
    EXPECT_EQ(stateName(), QStringLiteral("ReconnectRetry"));
    // ... one millisecond later the session ends.
    nowMs = drop + 300001;
    retry().RetryDue();
    EXPECT_TRUE(machine().isCancelled());
    EXPECT_EQ(retry().attempts(), 2);
    const QList<QByteArray> messages = sentMessages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(R"(Corvan Nimbrel Client has been unable to reconnect for 5 minutes.\n)"))
        << messages[0].toStdString();
}

TEST_F(ReconnectTest, ACancelInEitherReconnectStateStopsTheAttempts)
{
    // In ReconnectRetry, while the next attempt waits.
    {
        Host host;
        connectToHost(host);
        host.server.close();
        dropHost();
        ASSERT_TRUE(spin([&] { return retry().retryTimer().isActive(); }));
        machine().Cancel(eClosedByWebSocket, QString(), 0);
        EXPECT_TRUE(machine().isCancelled());
        EXPECT_FALSE(retry().retryTimer().isActive());
        EXPECT_EQ(retry().attempts(), 1);
        browser.reset();
    }
    // In ReconnectStarting, which a cancel leaves before its success: the
    // cancelled session is not restarted.
    {
        Host host;
        connectToHost(host);
        host.server.close();
        SessionState* starting = machine().state(QStringLiteral("ReconnectStarting"));
        machine().SetCurrentState(starting);
        machine().Cancel(eClosedByUser, QString(), 0);
        EXPECT_TRUE(machine().isCancelled());
        EXPECT_EQ(retry().attempts(), 0);
    }
}

TEST_F(ReconnectTest, ASilentNativeBrowserLeavesTheAttemptsToTheirScheduleAndTheWindowEndsThem)
{
    // A native client speaks RDP itself: Connected once the socket is; the
    // browser session's pass runs the heartbeat check on the test's clock.
    Host host;
    makeBrowserSession(services, [this] { return nowMs; });
    hello(1);
    // Its setup is the client's own argument list.
    configure(QStringLiteral("portavo\n/v:127.0.0.1:%1\n/u:bob\n/hb-sec:2\n/hb-probes:3\n").arg(host.port()));
    ASSERT_TRUE(spin([&] { return stateName() == QLatin1String("Connected"); })) << stateName().toStdString();
    nowMs += 1000;
    browser->processJSON(R"(["p","hb",[]])");
    host.server.close();

    // The browser's pass as its 20 ms tick runs it, on the test's clock.
    const auto tick = [&] { browser->OnRdpData(false, 0); };
    // Silent for more than 2 s x 3 probes: taken for a lost connection.
    qint64 lost = -1;
    for (int i = 0; i < 40 && lost < 0; ++i) {
        nowMs += 250;
        tick();
        if (stateName() != QLatin1String("Connected"))
            lost = nowMs;
    }
    ASSERT_GE(lost, 0) << "the silence was not noticed";
    EXPECT_EQ(stateName(), QStringLiteral("ReconnectRetry"));
    ASSERT_TRUE(spin([&] { return retry().retryTimer().isActive(); }));
    EXPECT_EQ(retry().attempts(), 1);

    // The browser stays silent, so every gated check fails again. The pause
    // after each refused attempt is delivered when it has passed on the
    // session's clock, as its timer would deliver it.
    while (!machine().isCancelled() && nowMs < lost + 310000) {
        nowMs += 250;
        tick();
        if (retry().retryTimer().isActive() && nowMs >= retry().retryDueMs()) {
            QMetaObject::invokeMethod(&retry(), "RetryDue");
            ASSERT_TRUE(spin([&] { return retry().retryTimer().isActive() || machine().isCancelled(); }));
        }
    }
    // One attempt every 2 s from the loss while 300000 ms have not passed;
    // the first one due after the window ends the session with its reason.
    ASSERT_TRUE(machine().isCancelled()) << retry().attempts() << " attempts";
    EXPECT_EQ(retry().attempts(), 151);
    EXPECT_EQ(nowMs, lost + 302000);
    const QList<QByteArray> messages = sentMessages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(R"(Corvan Nimbrel Client has been unable to reconnect for 5 minutes.\n)"))
        << messages[0].toStdString();
}

TEST_F(ReconnectTest, ASilentNativeBrowserWithAnAcceptingHostIsReconnectedOnceAndEndsWithTheHeartbeatReason)
{
    // The host accepts every connection, and a native client counts as
    // connected at the TCP connect: each reconnect succeeds at once, while
    // the browser stays silent.
    Host host;
    makeBrowserSession(services, [this] { return nowMs; });
    hello(1);
    configure(QStringLiteral("portavo\n/v:127.0.0.1:%1\n/u:bob\n/hb-sec:2\n/hb-probes:3\n").arg(host.port()));
    ASSERT_TRUE(spin([&] { return stateName() == QLatin1String("Connected"); })) << stateName().toStdString();
    ASSERT_EQ(host.accepted, 1);
    nowMs += 1000;
    browser->processJSON(R"(["p","hb",[]])");

    LogCapture log;
    // The browser's 20 ms pass (here every 250 ms of the test's clock), the
    // connection's own events, and the retry pause delivered when it is due.
    qint64 lost = -1;
    while (!machine().isCancelled() && nowMs < 2000000) {
        nowMs += 250;
        browser->OnRdpData(false, 0);
        QCoreApplication::processEvents();
        if (lost < 0 && stateName() != QLatin1String("Connected"))
            lost = nowMs;
        if (stateName() == QLatin1String("ReconnectRetry") && retry().retryTimer().isActive()
            && nowMs >= retry().retryDueMs())
            QMetaObject::invokeMethod(&retry(), "RetryDue");
        // A reconnect that connects does so within the pass.
        if (stateName() == QLatin1String("ReconnectRetry") && !retry().retryTimer().isActive())
            spin([&] { return stateName() != QLatin1String("ReconnectRetry") || retry().retryTimer().isActive(); });
    }
    ASSERT_GE(lost, 0) << "the silence was not noticed";
    ASSERT_TRUE(machine().isCancelled()) << host.accepted << " connections, state " << stateName().toStdString();
    // One reconnect, then the host connection is left alone: no logon storm.
    EXPECT_EQ(host.accepted, 2);
    EXPECT_EQ(retry().attempts(), 1);
    // The end comes at the first gated check after five minutes of silence
    // from the loss (the check runs once a second).
    EXPECT_GT(nowMs, lost + 300000);
    EXPECT_LE(nowMs, lost + 301000);
    EXPECT_EQ(log.messages().filter(QStringLiteral("Browser heartbeat missing at state Connected")).size(), 1)
        << log.all().toStdString();
    // The browser, if it is still there, is told why.
    const QList<QByteArray> messages = sentMessages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], QByteArray(R"(["C","M",["The session with host \"127.0.0.1\" has been disconnected.\n)"
                                      R"(Client heartbeat failure",true],"!"])"));
}

TEST_F(ReconnectTest, AHeartbeatEndsTheSilenceAndALaterOneStartsItsOwnReconnect)
{
    // A browser that is heard from again after the reconnect is no longer
    // silent: when it falls silent later, that silence reconnects again,
    // with a window of its own.
    Host host;
    makeBrowserSession(services, [this] { return nowMs; });
    hello(1);
    configure(QStringLiteral("portavo\n/v:127.0.0.1:%1\n/u:bob\n/hb-sec:2\n/hb-probes:3\n").arg(host.port()));
    ASSERT_TRUE(spin([&] { return stateName() == QLatin1String("Connected"); })) << stateName().toStdString();
    const auto silentUntilReconnected = [&] {
        for (int i = 0; i < 80 && stateName() == QLatin1String("Connected"); ++i) {
            nowMs += 250;
            browser->OnRdpData(false, 0);
        }
        EXPECT_EQ(stateName(), QStringLiteral("ReconnectRetry"));
        EXPECT_EQ(retry().attempts(), 1);
        return spin([&] { return stateName() == QLatin1String("Connected"); });
    };
    nowMs += 1000;
    browser->processJSON(R"(["p","hb",[]])");
    ASSERT_TRUE(silentUntilReconnected());
    const int afterFirst = host.accepted;
    nowMs += 1000;
    browser->processJSON(R"(["p","hb",[]])");
    ASSERT_TRUE(silentUntilReconnected());
    EXPECT_EQ(host.accepted, afterFirst + 1);
    EXPECT_FALSE(machine().isCancelled());
}

// A surface that counts the whole-screen paints it is asked for.
struct PaintCounter : SurfaceStandIn {
    void paint_screen() override { ++paints; }
    int paints = 0;
};

TEST_F(ReconnectTest, ABrowserClosedByTheDropIsDrawnAgainOnceTheReconnectReachesTheHost)
{
    for (const bool closedBefore : {false, true}) {
        SCOPED_TRACE(closedBefore ? "closed before the drop" : "closed by the drop");
        auto surface = std::make_shared<PaintCounter>();
        services.display.makeSurface = [surface](SessionSurfaceView) {
            return SessionSurfaces{surface, surface, nullptr};
        };
        Host host;
        connectToHost(host);
        const QByteArray close = R"(["P","C",[""],"!"])";
        if (closedBefore)
            browser->Close(QString());
        // The host ends the connection: its socket's own end reaches the
        // state, which reconnects, and then closes the browser side.
        host.peer->disconnectFromHost();
        ASSERT_TRUE(spin([&] { return host.accepted == 2 && !host.received.isEmpty(); }));
        EXPECT_EQ(stateName(), QStringLiteral("ReconnectRetry"));
        EXPECT_TRUE(browser->isClosed());
        EXPECT_EQ(socketLog->timerStops, 1);
        EXPECT_EQ(texts().count(close), 1);
        // The attempt's sequence completes.
        machine().Success();
        ASSERT_EQ(stateName(), QStringLiteral("Connected"));
        // Only the drop's close is undone: the tick runs again and the
        // browser gets the whole screen before the host's updates.
        EXPECT_EQ(browser->isClosed(), closedBefore);
        EXPECT_EQ(socketLog->timerResumes, closedBefore ? 0 : 1);
        EXPECT_EQ(surface->paints, closedBefore ? 0 : 1);
        EXPECT_EQ(texts().count(close), 1);
        browser.reset();
    }
}

TEST_F(ReconnectTest, LeavingConnectedForANewConnectionTakesBackTheConnectedReport)
{
    // Until the next connection completes, the browser's pointer,
    // synchronize and touch input must not reach its context.
    struct Case {
        const char* name;
        std::function<void()> leave;
        const char* state;
    };
    const Case cases[] = {
        {"a silent browser",
         [this] {
             rdp().settings()->SessionHeartbeatSeconds = 1;
             rdp().settings()->SessionHeartbeatProbes = 1;
             rdp().heartbeat().HeartbeatReceivedAt(1);
             rdp().heartbeat().HeartbeatCheck(5000);
         },
         "ReconnectRetry"},
        {"a redirect",
         [this] {
             rdp().record().redirection.flags = LB_TARGET_NET_ADDRESS;
             rdp().record().redirection.TargetNetAddress = QStringLiteral("127.0.0.1");
             machine().Redirect();
         },
         "Redirecting"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        connectToHost(host, QString(), false);
        // The sequence completes: the browser is told, its input goes to the host.
        rdp().reports().mark_connected();
        ASSERT_EQ(stateName(), QStringLiteral("Connected"));
        ASSERT_TRUE(rdp().record().browserReported);
        c.leave();
        EXPECT_EQ(stateName(), QString::fromLatin1(c.state));
        EXPECT_FALSE(rdp().record().browserReported);
        EXPECT_FALSE(rdp().reports().isBrowserReported());
        browser.reset();
    }
}

TEST_F(ReconnectTest, ASilentBrowserWhileTheSequenceRunsEndsWithTheHeartbeatText)
{
    Host host;
    connectToHost(host, QString(), false);
    ASSERT_EQ(stateName(), QStringLiteral("Connecting"));
    rdp().settings()->SessionHeartbeatSeconds = 1;
    rdp().settings()->SessionHeartbeatProbes = 1;
    rdp().heartbeat().HeartbeatReceivedAt(1);
    rdp().heartbeat().HeartbeatCheck(5000);
    ASSERT_TRUE(machine().isCancelled());
    const QList<QByteArray> messages = sentMessages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], QByteArray(R"(["C","M",["Client heartbeat failure",true],"!"])"));
}

TEST_F(ReconnectTest, ARedirectedConnectionThatEndsInItsSequenceEndsWithTheConnectText)
{
    // The target accepts, then closes before the sequence completed: the
    // host's end, a core that gives up and a connect that cannot start are
    // each a failed connect of the redirected connection.
    Host first;
    Host target(QHostAddress(QStringLiteral("127.0.0.2")));
    target.server.close();
    ASSERT_TRUE(target.server.listen(QHostAddress(QStringLiteral("127.0.0.2")), first.port()));
    connectToHost(first);
    rdp().record().redirection.flags = LB_TARGET_NET_ADDRESS;
    rdp().record().redirection.TargetNetAddress = QStringLiteral("127.0.0.2");
    machine().Redirect();
    ASSERT_TRUE(spin([&] { return target.peer && !target.received.isEmpty(); }));
    ASSERT_EQ(stateName(), QStringLiteral("Redirecting"));
    target.peer->close();
    ASSERT_TRUE(spin([&] { return machine().isCancelled(); }));
    const QList<QByteArray> messages = sentMessages();
    ASSERT_EQ(messages.size(), 1);
    const QByteArray expected =
        QStringLiteral(R"(["C","M",["Unable to connect to host \"127.0.0.2:%1\"",true],"!"])").arg(first.port()).toUtf8();
    EXPECT_EQ(messages[0], expected);
}

struct DropCase {
    const char* name;
    SessionMessageType stored;
    int code;
    bool reconnect;
    const char* endState;
    const char* text; // part of the one message sent, or "" for none
};

TEST_F(ReconnectTest, WhatADropLeadsTo)
{
    const DropCase cases[] = {
        {"no reason", eNoMessage, 0, true, "ReconnectRetry", ""},
        {"reconnect switched off", eNoMessage, 0, false, "Cancelled", "connection"},
        {"user closed", eClosedByUser, 0, true, "Cancelled", ""},
        {"host error before the drop", eClosedByRdpProtocol, 0x0000000B, true, "Cancelled", ""},
    };
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        connectToHost(host);
        rdp().record().ferrow.reconnect = c.reconnect;
        if (c.stored != eNoMessage)
            machine().SetStateMessage(c.stored, QString(), c.code);
        rdp().record().browserReported = true;
        dropHost();
        EXPECT_EQ(stateName(), QString::fromLatin1(c.endState));
        EXPECT_FALSE(rdp().record().browserReported);
        if (QByteArray(c.endState) == "Cancelled") {
            const QList<QByteArray> messages = sentMessages();
            EXPECT_LE(messages.size(), 1);
        }
        browser.reset();
    }
}

TEST_F(ReconnectTest, ARedirectConnectsToTheNamedTargetWithAutoLogon)
{
    // The host redirects during the connection sequence and after it.
    for (const bool wasConnected : {false, true}) {
        SCOPED_TRACE(wasConnected ? "in Connected" : "in Connecting");
        Host first;
        Host target(QHostAddress(QStringLiteral("127.0.0.2")));
        // The redirected connection keeps the port of the argument list.
        target.server.close();
        ASSERT_TRUE(target.server.listen(QHostAddress(QStringLiteral("127.0.0.2")), first.port()));
        connectToHost(first, QString(), wasConnected);
        EXPECT_EQ(activeSessions(), wasConnected ? 1 : 0);
        rdpRedirection& record = rdp().record().redirection;
        record.flags = LB_TARGET_NET_ADDRESS | LB_USERNAME | LB_PASSWORD;
        record.TargetNetAddress = QStringLiteral("127.0.0.2");
        record.Username = QStringLiteral("alice");
        record.Password = QByteArray("s\0e\0c\0r\0e\0t\0", 12);
        LogCapture log;
        machine().Redirect();
        EXPECT_EQ(stateName(), QStringLiteral("Redirecting"));
        EXPECT_EQ(activeSessions(), 0);
        EXPECT_FALSE(machine().hasBeenConnected());
        const std::shared_ptr<rdpSettings> settings = rdp().settings();
        EXPECT_EQ(settings->ServerHostname, QStringLiteral("127.0.0.2"));
        EXPECT_EQ(settings->Username, QStringLiteral("alice"));
        EXPECT_TRUE(settings->AutoLogonEnabled);
        // The old connection is dropped before the new one is dialled, and
        // that is no drop by the host: no reconnect, no cancel.
        ASSERT_TRUE(spin([&] { return target.accepted == 1 && !target.received.isEmpty(); }));
        EXPECT_EQ(stateName(), QStringLiteral("Redirecting"));
        const QString line = QStringLiteral("Redirecting session from 127.0.0.1:%1 to 127.0.0.2:%1").arg(first.port());
        EXPECT_TRUE(log.contains(line)) << log.all().toStdString();
        for (const QString& l : log.messages()) {
            EXPECT_FALSE(l.contains(QStringLiteral("secret")));
        }
        machine().Success();
        EXPECT_EQ(stateName(), QStringLiteral("Connected"));
        EXPECT_EQ(activeSessions(), 1);
        machine().Cancel(eClosedByUser, QString(), 0);
        browser.reset();
        PortavoStatus::ResetForTest();
    }
}

TEST_F(ReconnectTest, ARedirectWhoseTargetFailsEndsWithTheConnectTextAlone)
{
    Host first;
    connectToHost(first);
    rdpRedirection& record = rdp().record().redirection;
    record.flags = LB_TARGET_NET_ADDRESS;
    // Nothing listens on that address at the first host's port.
    record.TargetNetAddress = QStringLiteral("127.0.0.3");
    machine().Redirect();
    ASSERT_TRUE(spin([&] { return machine().isCancelled(); }));
    const QList<QByteArray> messages = sentMessages();
    ASSERT_EQ(messages.size(), 1);
    const QByteArray expected =
        QStringLiteral(R"(["C","M",["Unable to connect to host \"127.0.0.3:%1\"",true],"!"])").arg(first.port()).toUtf8();
    EXPECT_EQ(messages[0], expected) << "no sentence naming the disconnected host";
}

TEST_F(ReconnectTest, FallbackAndCancelledKeepTheFirstReason)
{
    // Fallback's success stores its text for the end; its failure cancels.
    {
        Host host;
        connectToHost(host);
        machine().Cancel(eClosedByUser, QString(), 0);
        browser.reset();
    }
    Host host;
    makeBrowserSession(services);
    hello();
    configure(QStringLiteral("full address:s:127.0.0.1:%1\nusername:s:bob\nferrow acceleration:i:0\n").arg(host.port()));
    ASSERT_TRUE(spin([&] { return !host.received.isEmpty(); }));
    machine().Fallback();
    EXPECT_EQ(stateName(), QStringLiteral("Fallback"));
    EXPECT_EQ(rdp().settings()->ImageQuality, 0u) << "the fallback is not accelerated";
    ASSERT_TRUE(spin([&] { return host.accepted == 2; }));
    machine().Success();
    EXPECT_EQ(stateName(), QStringLiteral("Connected"));
    EXPECT_EQ(machine().storedType(), eFallbackSucceeded);
    // Later reasons do not replace it; one text reaches the browser.
    machine().Cancel(eConnectFailed, QString(), 0);
    machine().Cancel(eClosedByWebSocket, QString(), 0);
    const QList<QByteArray> messages = sentMessages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("You are connected using non-accelerated mode."))
        << messages[0].toStdString();
}

TEST_F(ReconnectTest, AFallbackWhoseConnectFailsEndsWithTheFallbackText)
{
    Host host;
    makeBrowserSession(services);
    hello();
    configure(QStringLiteral("full address:s:127.0.0.1:%1\nusername:s:bob\nferrow acceleration:i:0\n").arg(host.port()));
    ASSERT_TRUE(spin([&] { return !host.received.isEmpty(); }));
    host.server.close();
    machine().Fallback();
    ASSERT_TRUE(spin([&] { return machine().isCancelled(); }));
    const QList<QByteArray> messages = sentMessages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("Tried connecting in both accelerated and non-accelerated modes."))
        << messages[0].toStdString();
}

// ---- heartbeat

class HeartbeatTest : public SessionTest {
protected:
    void SetUp() override
    {
        app();
        SessionTest::SetUp();
    }
    // A machine in Connecting, where a failure ends it, whose context has
    // the heartbeat settings.
    RdpSession& session(uint32_t seconds, uint32_t probes)
    {
        own = makeMachine();
        RdpSession& s = *own->session();
        EXPECT_TRUE(s.createContext(connectionArguments({QStringLiteral("/v:127.0.0.1:1")})));
        s.settings()->SessionHeartbeatSeconds = seconds;
        s.settings()->SessionHeartbeatProbes = probes;
        own->SetCurrentState(own->state(QStringLiteral("Connecting")));
        return s;
    }
    bool failed() const { return own->isCancelled(); }

    std::shared_ptr<SessionStateMachine> own;
};

TEST_F(HeartbeatTest, TheLimitIsSecondsTimesProbesAfterTheLastHeartbeat)
{
    // 10 s x 3 probes, first heartbeat at 5000 ms: the first gated check.
    const struct {
        unsigned long long now;
        bool fails;
    } cases[] = {{35000, false}, {35001, true}, {100000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now);
        RdpSession& s = session(10, 3);
        s.heartbeat().HeartbeatReceivedAt(5000);
        s.heartbeat().HeartbeatCheck(c.now);
        EXPECT_EQ(failed(), c.fails);
    }
}

TEST_F(HeartbeatTest, ChecksAreGatedToOneASecond)
{
    RdpSession& s = session(1, 1);
    s.heartbeat().HeartbeatReceivedAt(1);
    s.heartbeat().HeartbeatCheck(1000); // passes the gate (1000 after 0), heartbeat fresh
    EXPECT_FALSE(failed());
    s.heartbeat().HeartbeatCheck(1999); // 999 after the gated check: not looked at
    EXPECT_FALSE(failed());
    s.heartbeat().HeartbeatCheck(2000); // 1000 after it: 1999 ms of silence > 1000
    EXPECT_TRUE(failed());
}

TEST_F(HeartbeatTest, NoSupervisionWithoutHeartbeatSettingsOrContext)
{
    struct Case {
        const char* name;
        uint32_t seconds;
        uint32_t probes;
        bool heartbeat;
        bool context;
    };
    const Case cases[] = {
        {"no heartbeat yet", 10, 3, false, true},
        {"probes 0", 10, 0, true, true},
        {"seconds 0", 0, 3, true, true},
        {"no context", 10, 3, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RdpSession& s = session(c.seconds, c.probes);
        if (c.heartbeat)
            s.heartbeat().HeartbeatReceivedAt(5000);
        if (!c.context)
            s.setRdpContext(nullptr);
        s.heartbeat().HeartbeatCheck(10000000);
        s.heartbeat().HeartbeatCheck(20000000);
        EXPECT_FALSE(failed());
    }
}

TEST_F(HeartbeatTest, LargeSettingsDoNotWrapIntoAShortLimit)
{
    // 4294968 s x 1000 probes x 1000 is beyond 32 bits; wrapped it would be
    // about 5 s and fail a browser silent for 10 s.
    RdpSession& s = session(4294968, 1000);
    s.heartbeat().HeartbeatReceivedAt(5000);
    s.heartbeat().HeartbeatCheck(15000);
    EXPECT_FALSE(failed());
    const unsigned long long limit = 4294968ULL * 1000ULL * 1000ULL;
    s.heartbeat().HeartbeatCheck(5000 + limit);
    EXPECT_FALSE(failed());
    s.heartbeat().HeartbeatCheck(5000 + limit + 1000);
    EXPECT_TRUE(failed());
}

} // namespace
