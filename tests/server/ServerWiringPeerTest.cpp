// A browser session against xrdp on loopback, wired exactly as the server
// program wires it (makeRdpSessionServices): the real graphics decoding
// paints the host's desktop on the display's surface, and the frame
// detection sends it to the browser as images.

#include "SessionTestSupport.h"

#include "PeerSessionSetup.h"
#include "harness/EventLoopWait.h"
#include "harness/PeerConnection.h"
#include "server/ServerContext.h"
#include "session/SessionStates.h"

#include <QCoreApplication>

namespace {

QCoreApplication& app()
{
    return portavo::test::testApplication("server_wiring_peer_test");
}

bool spin(const std::function<bool()>& done, int boundMs)
{
    return portavo::test::spinUntil(done, boundMs);
}

class ServerWiringPeer : public SessionTest {
protected:
    void SetUp() override
    {
        app();
        SessionTest::SetUp();
    }
    QString report()
    {
        browser->SendCurrentData("test");
        return QString::fromUtf8(texts().join('\n'));
    }
    int binaryBytes()
    {
        browser->SendCurrentData("test");
        int bytes = 0;
        for (const sessiontest::SentFrame& f : socketLog->written + socketLog->pending)
            if (f.binary)
                bytes += f.bytes.size();
        return bytes;
    }
};

TEST_F(ServerWiringPeer, HostDesktopReachesTheBrowserAsImages)
{
    std::string error;
    const auto login = peersession::login(&error);
    ASSERT_TRUE(login) << error;

    makeBrowserSession(makeRdpSessionServices(), {}, &makeBrowserImageCompressor);
    hello();
    configure(peersession::setup(*login, 800, 600));
    // The xrdp.ini section (the backend) has no key in the setup format.
    rdp().settings()->Domain = peersession::backend();

    ASSERT_TRUE(spin([&] { return machine().currentState()->objectName() == QLatin1String("Connected")
                                  || machine().isCancelled(); },
                     30000))
        << report().toStdString();
    ASSERT_FALSE(machine().isCancelled()) << report().toStdString();
    browser->processJSON(R"(["p","s",["user_logged_in"]])");

    // The desktop arrives as bitmaps and orders; the browser gets its
    // pixels as binary image payloads. A desktop of 800 x 600 is far more
    // than a few kilobytes, whatever the compression.
    EXPECT_TRUE(spin([&] { return binaryBytes() > 4096 || machine().isCancelled(); }, 20000))
        << "binary bytes " << binaryBytes() << "\n" << report().toStdString();
    EXPECT_FALSE(machine().isCancelled()) << report().toStdString();

    browser->CloseHTML5Session();
    EXPECT_TRUE(machine().isCancelled());
}

} // namespace
