// The connection configuration over a fake browser session and RDP session,
// the content log of a connection text and the customer variant's settings.

#include "ClientOptionsFakes.h"

#include "settings/RdpConfiguration.h"
#include "shell/HallmoorSetup.h"

namespace {

using Browser = FakeClientBrowser;
using Session = FakeClientSession;

// The fixture holds both fakes, so they outlive a configuration created inside a test and can be
// examined after its constructor, start() or destructor has run.
class RdpConfigurationTest : public SettingsTest {
protected:
    std::shared_ptr<Session> session = std::make_shared<Session>();
    std::shared_ptr<Browser> browser = std::make_shared<Browser>();
};

TEST_F(RdpConfigurationTest, AcceleratedClientSendsTheList)
{
    // The setting is in place before the configuration is created, and it is what adds the /gfx
    // argument at the end of the list.
    useConfiguration(QStringLiteral("[General]\nGFXEnabled=1\n"));
    browser->type = 1;
    // The length is given because the text holds a zero byte: 8 bytes for the first line, 7 for
    // the second, 1 zero and 8 after it make 24. What follows the zero byte is dropped, and the
    // newline before it leaves the empty element expected below.
    RdpConfiguration configuration(session, browser, QByteArray("/v:host\n/u:bob\n\0/ignored", 24));
    EXPECT_FALSE(configuration.setupMode());
    EXPECT_TRUE(browser->echoed.isEmpty());
    ASSERT_TRUE(configuration.start());
    // An ASSERT, since first() needs a list that is not empty.
    ASSERT_EQ(session->contexts.size(), 1);
    EXPECT_EQ(session->contexts.first(), (QStringList{QStringLiteral("/v:host"), QStringLiteral("/u:bob"), QString(),
                                                      QStringLiteral("/gfx:small-cache,h264,thin-client")}));
    EXPECT_EQ(browser->infos, 1);
}

// A text of setup keys is loaded and echoed to the browser by the constructor already, while the
// argument list reaches the session only through start().
TEST_F(RdpConfigurationTest, SetupTextIsBuiltIntoAList)
{
    const QByteArray text("full address:s:host1\nusername:s:bob\n");
    RdpConfiguration configuration(session, browser, text);
    EXPECT_TRUE(configuration.setupMode());
    EXPECT_EQ(browser->echoed, QList<QByteArray>{text});
    ASSERT_TRUE(configuration.start());
    ASSERT_EQ(session->contexts.size(), 1);
    EXPECT_TRUE(session->contexts.first().contains(QStringLiteral("/v:host1")));
    EXPECT_TRUE(session->contexts.first().contains(QStringLiteral("/u:bob")));
    EXPECT_TRUE(texts(session->reasons.cancels).isEmpty());
    // The fake session now refuses the list, and start() has to pass that on as its own result.
    session->contextOk = false;
    EXPECT_FALSE(configuration.start());
}

// No start() is needed here: the constructor loads the text, so the log line and the cancel are
// there as soon as it returns. The text is echoed to the browser even though it was refused.
TEST_F(RdpConfigurationTest, RefusedSecuredCopyCancelsTheSession)
{
    // No secured download is installed, so a text that names a secured copy
    // cannot be loaded.
    const QByteArray text("full address:s:host1\nBrokerData5:s:conn-1\n");
    RdpConfiguration configuration(session, browser, text);
    EXPECT_EQ(browser->log, QStringList{QStringLiteral(
                                "RDP Session access denied. If using Nimbrel, make sure that settings for secured "
                                "Ferrow file are properly set")});
    EXPECT_EQ(texts(session->reasons.cancels),
              QStringList{QStringLiteral("26|Access to remote host was denied. Please contact your System Administrator|0")});
    EXPECT_EQ(browser->echoed, QList<QByteArray>{text});
}

// The text loads, but no list can be built from it, so start() cancels with the builder's text and
// hands nothing to the session.
TEST_F(RdpConfigurationTest, MissingComputerCancels)
{
    RdpConfiguration configuration(session, browser, QByteArray("username:s:bob\n"));
    EXPECT_FALSE(configuration.start());
    EXPECT_EQ(texts(session->reasons.cancels), QStringList{QStringLiteral("2|Missing computer name|0")});
    EXPECT_TRUE(session->contexts.isEmpty());
}

TEST_F(RdpConfigurationTest, DestructionClosesTheBrowserAndGoneSessionsAreSafe)
{
    {
        // The inner scope ends the configuration, and its destructor closes the browser once with
        // an empty text.
        RdpConfiguration configuration(session, browser, QByteArray("full address:s:h\n"));
    }
    EXPECT_EQ(browser->closes, QStringList{QString()});

    // An empty weak pointer acts as a session that has already ended. start() must then return
    // false, with no session to send a list to.
    std::weak_ptr<Session> goneSession;
    RdpConfiguration orphan(goneSession, browser, QByteArray("full address:s:h\n"));
    EXPECT_FALSE(orphan.start());
}

// Two treatments meet here: the html password line is left out entirely, while other secret values
// are replaced within their lines. Searching the joined text finds a leaked value in whichever
// line it sits.
TEST(SetupContentLog, PasswordLinesStayOutAndSecretsAreMasked)
{
    const QStringList logged = setupContentForLog(
        "username:s:bob\nhtml password:s:pw1\n/p:pw2\np:pw3\n/xtea-password:pw4\nsso saml t1:s:tok\n"
        "BrokerData5:s:id9\nfull address:s:host\n");
    const QString all = logged.join(QLatin1Char('\n'));
    EXPECT_TRUE(logged.contains(QStringLiteral("username:s:bob")));
    EXPECT_TRUE(logged.contains(QStringLiteral("full address:s:host")));
    for (const char* secret : {"pw1", "pw2", "pw3", "pw4", "tok", "id9"})
        EXPECT_FALSE(all.contains(QLatin1String(secret))) << secret;
    EXPECT_FALSE(all.contains(QStringLiteral("html password")));
}

class HallmoorTest : public ClientOptionsTest {};

// Addresses without a port get 443 for the gateway and 3389 for the computer. With a port,
// "gw.example:8443" is split into name and number. The second call works on the same settings, so
// it must overwrite the ports set by the first.
TEST_F(HallmoorTest, DefaultPorts)
{
    HallmoorSetup record;
    record.gatewayAddress = QStringLiteral("gw.example");
    record.host = QStringLiteral("desk.example");
    record.userName = QStringLiteral("eve");
    forceHallmoorSetup1(*settings, record);
    EXPECT_EQ(settings->GatewayPort, 443u);
    EXPECT_EQ(settings->ServerPort, 3389);
    EXPECT_EQ(settings->GatewayUsageMethod, 2u);
    EXPECT_FALSE(settings->isFerrowClient());
    record.gatewayAddress = QStringLiteral("gw.example:8443");
    record.host = QStringLiteral("desk.example:3390");
    forceHallmoorSetup1(*settings, record);
    EXPECT_EQ(settings->GatewayHostname, QStringLiteral("gw.example"));
    EXPECT_EQ(settings->GatewayPort, 8443u);
    EXPECT_EQ(settings->ServerHostname, QStringLiteral("desk.example"));
    EXPECT_EQ(settings->ServerPort, 3390);
    EXPECT_EQ(settings->GatewayUsername, QStringLiteral("eve"));
}

} // namespace
