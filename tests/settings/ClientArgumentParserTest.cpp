// The whole client argument parse: table parser, option effects and the
// final checks, over a fake session.

#include "ClientOptionsFakes.h"

#include "rdp/core/Redirection.h"
#include "settings/ClientArgumentParser.h"

namespace {

// The parse's session: the shared double, whose browser facts and keyboard
// the final steps read.
using FinalSession = FakeSettingsSession;

// Gives a test a new fake session and settings made by it. parse() reads both members when it is
// called, so a test may change the session first or swap both, as RefusedConnections does.
class ClientArgumentParser : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        // An empty configuration counts as managed mode and refuses an unsigned connection, as the
        // first refused case shows, so the plain tests must switch it off here.
        useConfiguration(QStringLiteral("[General]\nManagedModeOnly=false\n"));
        session = std::make_shared<FinalSession>();
        settings = session->makeSettings();
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs with null
        // settings.
        ASSERT_TRUE(settings);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the settings go before the session that made them, and the base
        // class comes last.
        settings.reset();
        session.reset();
        SettingsTest::TearDown();
    }
    int parse(const QStringList& arguments)
    {
        // The program name takes index 0 as in a real argv, so parse({}) still passes a list of
        // one element.
        QStringList list{QStringLiteral("portavo")};
        list << arguments;
        return rdpc_client_parse_command_line_arguments(list, settings, session->clientSession());
    }

    std::shared_ptr<FinalSession> session;
    std::shared_ptr<rdpSettings> settings;
};

TEST_F(ClientArgumentParser, DesktopConnection)
{
    // An unknown element is reported; the others still apply.
    session->requested = QSize(1600, 900);
    ASSERT_EQ(parse({QStringLiteral("/v:host.example:3390"), QStringLiteral("/no-such-option")}), 0);
    EXPECT_EQ(settings->ServerHostname, QStringLiteral("host.example"));
    // 3390 is not the standard 3389, so the port stays in the shown name; ServerNameText in the
    // final-steps tests covers the other ports.
    EXPECT_EQ(settings->ServerNameText, QStringLiteral("host.example:3390"));
    EXPECT_EQ(settings->DesktopWidth, 1600u);
    EXPECT_EQ(settings->DesktopHeight, 900u);
    EXPECT_TRUE(settings->NonBlockingTransport);
    EXPECT_FALSE(settings->CompressionEnabled);
    EXPECT_EQ(settings->KeyboardLayout, 0x407u);
    EXPECT_EQ(session->localeLayout, 0x407u);
    EXPECT_EQ(session->seamless, 1);
    EXPECT_NE(session->clipboard, -1);
    EXPECT_TRUE(session->cancels.isEmpty());
    EXPECT_TRUE(session->closes.isEmpty());
}

TEST_F(ClientArgumentParser, OnlyTheProgramNameAsksForHelp)
{
    EXPECT_EQ(parse({}), kClientParseHelp);
}

TEST_F(ClientArgumentParser, RefusedConnections)
{
    struct Case {
        const char* name;
        QString configuration;
        QStringList arguments;
        bool reconnecting;
        int cancelType; // -1: closed instead
        QString text;
    };
    const QString unmanaged = QStringLiteral("[General]\nManagedModeOnly=false\n");
    // The type says how the refusal must arrive: -1 expects the text in closes, a number expects
    // one cancel with that type and text. A missing host is cancel type 2 with no text; /shell
    // together with /xrdp-app is type 5.
    const std::vector<Case> cases = {
        {"managed mode without a signature", QString(), {QStringLiteral("/v:h")}, false, -1,
         QStringLiteral("This Portavo is configured for Managed mode. Please contact your system administrator for assistance.")},
        {"expired data", unmanaged, {QStringLiteral("/v:h"), QStringLiteral("/expiration-time:2001-1-1 0:0")}, false, -1,
         QStringLiteral("The session configuration data has expired. Please try again.")},
        {"no host", unmanaged, {QStringLiteral("/u:bob")}, false, 2, QString()},
        {"xrdp program with a shell", unmanaged,
         {QStringLiteral("/v:h"), QStringLiteral("/shell:cmd.exe"), QStringLiteral("/xrdp-app:xterm")}, false, 5,
         QStringLiteral("Conflicting remote application types")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useConfiguration(c.configuration);
        session = std::make_shared<FinalSession>();
        session->reconnecting = c.reconnecting;
        settings = session->makeSettings();
        ASSERT_TRUE(settings);
        EXPECT_EQ(parse(c.arguments), kClientParseFailed);
        if (c.cancelType < 0) {
            EXPECT_EQ(session->closes, QStringList{c.text});
        } else {
            // Must be fatal, because first() below needs a list that is not empty.
            ASSERT_EQ(session->cancels.size(), 1);
            EXPECT_EQ(session->cancels.first().type, c.cancelType);
            EXPECT_EQ(session->cancels.first().details, c.text);
        }
    }
}

// Passes the same arguments as the expired case above; the reconnecting flag alone turns the
// refusal into 0.
TEST_F(ClientArgumentParser, ExpiredDataIsAcceptedOnReconnect)
{
    session->reconnecting = true;
    EXPECT_EQ(parse({QStringLiteral("/v:h"), QStringLiteral("/expiration-time:2001-1-1 0:0")}), 0);
}

TEST_F(ClientArgumentParser, RedirectionTargetAndUserCarryOver)
{
    // The flags decide what is taken over, not whether a field has text: the domain is filled but
    // its bit is missing, so CORP from /d stays.
    session->record.flags = LB_TARGET_FQDN | LB_USERNAME;
    session->record.TargetFQDN = QStringLiteral("target.example");
    session->record.Username = QStringLiteral("carol");
    session->record.Domain = QStringLiteral("IGNORED");
    ASSERT_EQ(parse({QStringLiteral("/v:first"), QStringLiteral("/u:bob"), QStringLiteral("/d:CORP")}), 0);
    EXPECT_EQ(settings->ServerHostname, QStringLiteral("target.example"));
    EXPECT_EQ(settings->Username, QStringLiteral("carol"));
    EXPECT_EQ(settings->Domain, QStringLiteral("CORP"));
}

TEST_F(ClientArgumentParser, RemoteApplicationPlaceholders)
{
    ASSERT_EQ(parse({QStringLiteral("/v:h"), QStringLiteral("/app:calc"), QStringLiteral("/app-cmd:-ip %ClientIP% %UserAgent%")}), 0);
    EXPECT_EQ(settings->RemoteApplicationCmdLine, QStringLiteral("-ip 192.0.2.5 UA"));
    EXPECT_TRUE(settings->RemoteApplicationMode);
    // A program without /seamless-type ends as type 3.
    EXPECT_EQ(session->seamless, 3);
}

} // namespace
