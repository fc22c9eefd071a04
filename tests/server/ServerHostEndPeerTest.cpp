// A logged-in browser session against xrdp on loopback, wired as the
// server program wires it, whose desktop session is ended from inside (its
// user ends the window manager, as a log-off does): once the host has ended
// the connection, the browser is told that the session is over within
// seconds, and its tick stops.

#include "SessionTestSupport.h"

#include "BrowserPackets.h"
#include "PeerRelay.h"
#include "PeerSessionSetup.h"
#include "harness/EventLoopWait.h"
#include "harness/HarnessStep.h"
#include "harness/PeerConnection.h"
#include "server/ServerContext.h"
#include "session/SessionStates.h"
#include "shell/IHostLink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>
#include <string>

namespace {

QCoreApplication& app()
{
    return portavo::test::testApplication("server_host_end_peer_test");
}

class ServerHostEndPeer : public SessionTest {
protected:
    void SetUp() override
    {
        app();
        SessionTest::SetUp();
        ASSERT_TRUE(m_files.isValid());
    }
    QString report()
    {
        return QStringLiteral("state %1\n%2")
            .arg(machine().currentState()->objectName(), QString::fromUtf8(texts().join('\n')));
    }
    // The browser session's 20 ms pass while its tick runs.
    void startTick() { peersession::startTick(m_tick, browser, socketLog, [this] { acknowledgeAll(); }); }
    // Every packet is acknowledged, as a browser does.
    void acknowledgeAll()
    {
        for (; m_seen < texts().size(); ++m_seen)
            browserpackets::acknowledge(*browser, texts()[m_seen]);
    }
    bool browserClosed() const { return texts().contains(QByteArray("[\"P\",\"C\",[\"\"],\"!\"]")); }

    QTemporaryDir m_files;
    QTimer m_tick;
    int m_seen = 0;
};

TEST_F(ServerHostEndPeer, ALogOffFromInsideReachesTheBrowserWithinSeconds)
{
    std::string error;
    const auto login = peersession::login(&error);
    ASSERT_TRUE(login) << error;
    const char* dir = std::getenv(portavo::test::kPeerDirVariable);
    ASSERT_TRUE(dir && *dir);
    // The connection goes through a relay, which sees when xrdp ends it.
    PeerRelay relay(login->port);
    peersession::Login throughRelay = *login;
    throughRelay.port = relay.port();

    makeBrowserSession(makeRdpSessionServices(), {}, &makeBrowserImageCompressor);
    startTick();
    hello();
    configure(peersession::setup(throughRelay, 800, 600));
    rdp().settings()->Domain = peersession::backend();
    ASSERT_TRUE(portavo::test::spinUntil(
        [&] { return machine().currentState()->objectName() == QLatin1String("Connected") || machine().isCancelled(); },
        30000))
        << report().toStdString();
    ASSERT_FALSE(machine().isCancelled()) << report().toStdString();
    browser->processJSON(R"(["p","s",["user_logged_in"]])");
    ASSERT_FALSE(browserClosed());

    // The desktop's user ends its window manager while the session is
    // served. Connected is before xrdp has logged the connection in to its
    // desktop session, which earlier tests may have left running: the step
    // ends the desktop xrdp joined this connection to, once it has and the
    // desktop is complete. (A desktop ended before the join leaves xrdp
    // trying to reach the X server that went, with the connection open.)
    ASSERT_NE(relay.lastPeerSidePort(), 0);
    portavo::test::HarnessStep logoff(HARNESS_SCRIPT,
                                      {"logoff", "--dir", dir, "--client-port",
                                       std::to_string(relay.lastPeerSidePort())},
                                      m_files.filePath(QStringLiteral("logoff.log")));
    ASSERT_TRUE(portavo::test::spinUntil([&] { return logoff.finished(); }, 60000));
    ASSERT_TRUE(logoff.succeeded()) << logoff.output();

    // The X session ends with its window manager, and xrdp ends the
    // connection with an ultimatum and its close. The browser is told
    // within seconds of the close, or before it, from the ultimatum.
    ASSERT_TRUE(portavo::test::spinUntil([&] { return relay.peerEnds() > 0 || browserClosed(); }, 30000))
        << "xrdp did not end the connection within 30 s of the log-off\n" << report().toStdString();
    QElapsedTimer sinceHostEnd;
    sinceHostEnd.start();
    ASSERT_TRUE(portavo::test::spinUntil([&] { return browserClosed(); }, 3000))
        << "no Close within 3 s of the host's end of the connection\n" << report().toStdString();
    EXPECT_LT(sinceHostEnd.elapsed(), 3000);
    EXPECT_GT(socketLog->timerStops, socketLog->timerResumes) << "the tick is stopped";

    browser->CloseHTML5Session();
    EXPECT_TRUE(machine().isCancelled());
}

} // namespace
