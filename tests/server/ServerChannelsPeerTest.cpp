// A browser session wired by the server's own services against xrdp on
// loopback: the connection becomes active with the channels the settings
// choose joined under xrdp's ids and the clipboard channel loaded, the
// browser's clipboard offer taken without ending the connection.

#include "SessionTestSupport.h"

#include "harness/PeerConnection.h"
#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "server/ServerContext.h"
#include "session/SessionStates.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace {

QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "server_channels_peer_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

bool spin(const std::function<bool()>& done, int boundMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > boundMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

class ServerChannelsPeer : public SessionTest {
protected:
    void SetUp() override
    {
        app();
        SessionTest::SetUp();
        makeServerContext();
    }
    QList<QByteArray> sent()
    {
        browser->SendCurrentData("test");
        return texts();
    }
    QString report() { return QString::fromUtf8(sent().join('\n')); }
};

TEST_F(ServerChannelsPeer, ReachesActiveWithTheChannelsJoined)
{
    std::string error;
    const auto port = portavo::test::peerPort(&error);
    const auto user = portavo::test::peerSetting("user", &error);
    const auto password = portavo::test::peerSetting("password", &error);
    ASSERT_TRUE(port && user && password) << error;

    makeBrowserSession(makeRdpSessionServices());
    hello();
    configure(QStringLiteral("full address:s:127.0.0.1:%1\nusername:s:%2\nhtml password:s:%3\n"
                             "ferrow acceleration:i:0\n")
                  .arg(*port)
                  .arg(QString::fromStdString(*user), QString::fromStdString(*password)));
    ASSERT_EQ(machine().currentState()->objectName(), QStringLiteral("Connecting")) << report().toStdString();
    // What the setup format has no key for (as the session's own peer test).
    const auto settings = rdp().settings();
    settings->Domain = QString::fromStdString(portavo::test::peerSetting("backend").value_or("Xorg"));
    settings->SaltedChecksum = false;

    ASSERT_TRUE(spin([&] { return machine().currentState()->objectName() == QLatin1String("Connected")
                                  || machine().isCancelled(); },
                     30000))
        << report().toStdString();
    ASSERT_FALSE(machine().isCancelled()) << report().toStdString();
    const std::shared_ptr<rdpContext> context = rdp().context();
    ASSERT_TRUE(context && context->rdp());
    EXPECT_EQ(context->rdp()->connectionState(), CS_ACTIVE);

    // The loaded channels, in slot order, joined under xrdp's ids (one
    // after the other from 1004, MCS's first channel after the I/O and
    // user channels).
    const QVector<rdpChannelDef>& list = context->channels->staticChannels();
    ASSERT_GE(list.size(), 2);
    int clipboard = -1;
    int dynamic = -1;
    for (int i = 0; i < list.size(); ++i) {
        EXPECT_TRUE(list[i].joined) << list[i].name.constData();
        EXPECT_EQ(list[i].channelId, 1004 + i) << list[i].name.constData();
        if (list[i].name == QByteArray("cliprdr"))
            clipboard = i;
        if (list[i].name == QByteArray("drdynvc"))
            dynamic = i;
    }
    EXPECT_GE(clipboard, 0);
    EXPECT_GE(dynamic, 0);

    // The browser offers text: it goes to xrdp on the clipboard channel
    // (no X client owns a selection here, so xrdp sends nothing back for
    // the browser; the scripted host test covers that direction).
    ASSERT_NE(context->channels->clipboardChannel(), nullptr);
    browser->processJSON(R"(["C","f",["text/plain"]])");
    EXPECT_FALSE(machine().isCancelled()) << report().toStdString();
    EXPECT_EQ(rdp().refusedChannelPdus(), 0u);

    browser->CloseHTML5Session();
    EXPECT_TRUE(machine().isCancelled());
}

} // namespace
