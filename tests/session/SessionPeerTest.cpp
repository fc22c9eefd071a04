// A browser session against xrdp on loopback, through the real state
// machine, session object, host connection and RDP core: configure, the
// connection sequence with the peer's test user, the browser's view of it
// (title, states, host OS, desktop size), the logon milestones, and the
// browser's close ending the host connection at once.

#include "SessionTestSupport.h"

#include "graphics/bulk/RdpBulkDecompressor.h"
#include "harness/EventLoopWait.h"
#include "harness/PeerConnection.h"
#include "gateway/websocket/PortavoStatus.h"
#include "session/HostConnection.h"
#include "session/SessionStates.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>

namespace {

QCoreApplication& app()
{
    return portavo::test::testApplication("session_peer_test");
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

class SessionPeer : public SessionTest {
protected:
    void SetUp() override
    {
        app();
        SessionTest::SetUp();
    }
    QList<QByteArray> sent()
    {
        browser->SendCurrentData("test");
        return texts();
    }
    bool sentStartingWith(const QByteArray& prefix)
    {
        for (const QByteArray& t : sent())
            if (t.startsWith(prefix))
                return true;
        return false;
    }
    QString report()
    {
        return QString::fromUtf8(sent().join('\n'));
    }
};

TEST_F(SessionPeer, ConnectsLogsInAndEndsWithTheBrowser)
{
    std::string error;
    const auto port = portavo::test::peerPort(&error);
    const auto user = portavo::test::peerSetting("user", &error);
    const auto password = portavo::test::peerSetting("password", &error);
    ASSERT_TRUE(port && user && password) << error;
    PortavoStatus::ResetForTest();

    RdpSessionServices services;
    services.makeBulkDecompressor = [] { return std::make_shared<RdpBulkDecompressor>(); };
    makeBrowserSession(services);
    hello();
    configure(QStringLiteral("full address:s:127.0.0.1:%1\nusername:s:%2\nhtml password:s:%3\n"
                             "ferrow acceleration:i:0\n")
                  .arg(*port)
                  .arg(QString::fromStdString(*user), QString::fromStdString(*password)));
    ASSERT_EQ(machine().currentState()->objectName(), QStringLiteral("Connecting")) << report().toStdString();
    // What the setup format has no key for, set before the TCP connect
    // completes: the xrdp.ini section (the backend).
    const auto settings = rdp().settings();
    settings->Domain = QString::fromStdString(portavo::test::peerSetting("backend").value_or("Xorg"));

    const QByteArray hostText = QByteArray("127.0.0.1:") + QByteArray::number(*port);
    ASSERT_TRUE(spin([&] { return machine().currentState()->objectName() == QLatin1String("Connected")
                                  || machine().isCancelled(); },
                     30000))
        << report().toStdString();
    ASSERT_FALSE(machine().isCancelled()) << report().toStdString();
    EXPECT_TRUE(sentStartingWith(R"(["C","T",["127.0.0.1 -  Corvan Nimbrel Client  -  Not Accelerated)"))
        << report().toStdString();
    const QList<QByteArray> all = sent();
    const int connecting = all.indexOf(R"(["C","S",["Connecting",")" + hostText + R"(","0"],"!"])");
    EXPECT_GE(connecting, 0) << report().toStdString();
    EXPECT_TRUE(sentStartingWith(R"(["C","SS",[)")) << report().toStdString();
    EXPECT_TRUE(sentStartingWith(R"(["C","DS",[)")) << report().toStdString();
    EXPECT_TRUE(sentStartingWith(R"(["C","S",["Connected",")" + hostText + "\",")) << report().toStdString();
    EXPECT_EQ(statusCount("CountActiveSessions"), 1);

    browser->processJSON(R"(["p","s",["user_logged_in"]])");
    for (const char* state : {"Active", "Start", "Logged in"})
        EXPECT_TRUE(sentStartingWith(QByteArray(R"(["C","S",[")") + state + "\",")) << state;
    EXPECT_EQ(statusCount("CountLoggedInSessions"), 1);

    // The browser goes: the session is cancelled and the host connection
    // dropped at once, without waiting.
    QElapsedTimer timer;
    timer.start();
    browser->CloseHTML5Session();
    EXPECT_TRUE(machine().isCancelled());
    EXPECT_FALSE(rdp().hostConnection().mainSocket()->socketOpen());
    EXPECT_LT(timer.elapsed(), 3000) << "no wait for the host's close";
}

} // namespace
