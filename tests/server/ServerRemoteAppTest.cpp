// The server's wiring of the touch and RemoteApp parts into a real RDP
// session: the connection's channel manager reads the session's touch trace
// switch, and the session's RemoteApp window state (which the protocol core
// asks the session for once a connection is active) is the channels' store
// sized by the connection's settings, which tells the session about remote
// desktop resizing.

#include "SessionTestSupport.h"
#include "WiringTestSupport.h"

#include "channels/framework/StaticChannels.h"
#include "channels/rail/RailWindows.h"
#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/IRdpSession.h"
#include "rdp/settings/Settings.h"
#include "server/ServerContext.h"

#include "harness/EventLoopWait.h"
#include <QCoreApplication>

namespace {

using wiring_test::app;

class ServerRemoteApp : public SessionTest {
protected:
    void SetUp() override
    {
        app();
        SessionTest::SetUp();
        makeServerContext();
        makeBrowserSession(makeRdpSessionServices(), {}, &makeBrowserImageCompressor);
        hello();
        // A host nobody listens on: the context is made, the connection
        // does not matter here.
        configure(QStringLiteral("full address:s:127.0.0.1:1\nusername:s:u\nhtml password:s:p\n"));
        ASSERT_NE(rdp().context(), nullptr);
    }
};

TEST_F(ServerRemoteApp, TheChannelManagerReadsTheSessionsTouchSwitch)
{
    auto& manager = static_cast<rdpChannels&>(*rdp().context()->channels);
    ASSERT_TRUE(bool(manager.links().debugTouch));
    EXPECT_FALSE(manager.links().debugTouch());
    rdp().debugFlags().debugTouch = true;
    EXPECT_TRUE(manager.links().debugTouch());
}

TEST_F(ServerRemoteApp, AnActiveConnectionGetsTheRemoteAppStoreOfItsSettings)
{
    const std::shared_ptr<rdpContext> context = rdp().context();
    const std::shared_ptr<rdpSettings> settings = context->rdp()->settings();
    settings->RemoteAppNumIconCaches = 5;
    settings->RemoteAppNumIconCacheEntries = 7;
    const std::shared_ptr<IRdpSession> core = context->session().lock();
    ASSERT_NE(core, nullptr);

    // The session's post-connect step of the active connection.
    core->PostConnectInternalChannels(*context);
    const std::shared_ptr<rdpRail> rail = rdp().rail();
    ASSERT_NE(rail, nullptr);
    EXPECT_EQ(rail->cache->numCaches, 5);
    EXPECT_EQ(rail->cache->numCacheEntries, 7);
    EXPECT_EQ(rail->settings.lock(), settings);

    rdp().record().remoteResizeEnabled = true;
    rail->rail_desktopNonMonitored();
    EXPECT_FALSE(rdp().record().remoteResizeEnabled);
    rail->rail_desktopMonitored();
    EXPECT_TRUE(rdp().record().remoteResizeEnabled);
}

} // namespace
