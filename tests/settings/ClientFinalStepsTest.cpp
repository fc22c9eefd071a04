// The settings derived after the client options: remote application mode,
// performance flags, server name text, keyboard and the command-line
// placeholders.

#include "ClientOptionsFakes.h"

#include "settings/ClientFinalSteps.h"

#include <QMap>

#include <memory>
#include <vector>

namespace {

// The browser of these cases: the shared double with its user agents.
struct BrowserWithAgents : FakeClientBrowser {
    // Picks characters that show the URL encoding: a space becomes +, while /, (, ;, ) and ~
    // become percent codes and * stays as it is.
    BrowserWithAgents() {
        userAgent = QStringLiteral("Mozilla/5.0 (X11; Linux) ~*");
        socketUserAgent = QStringLiteral("ws agent");
    }
};

// Each case gets a settings record with its defaults, built over a session
// as a new connection builds it.
class ClientFinalSteps : public SettingsTest {
protected:
    // Returns settings over a new session and keeps that session in m_sessions, so it stays alive
    // for the whole test. The check is an EXPECT because a googletest ASSERT needs a void
    // function.
    std::shared_ptr<rdpSettings> fresh()
    {
        auto session = std::make_shared<OptionsSession>();
        m_sessions.push_back(session);
        auto settings = session->makeSettings();
        EXPECT_TRUE(settings);
        return settings;
    }

private:
    std::vector<std::shared_ptr<OptionsSession>> m_sessions;
};

TEST_F(ClientFinalSteps, RemoteApplicationBySeamlessType)
{
    struct Case {
        QString program;
        int seamless;
        int expectedType;
        bool appMode;
        bool decorationsOff;
    };
    // With a program, -1 and 3 both end as remote application type 3, 0 turns the decorations off
    // without that mode, and 1 leaves both alone. Without a program even 3 falls back to 1.
    for (const Case& c : {Case{QStringLiteral("calc"), -1, 3, true, true}, Case{QStringLiteral("calc"), 3, 3, true, true},
                          Case{QStringLiteral("calc"), 0, 0, false, true}, Case{QStringLiteral("calc"), 1, 1, false, false},
                          Case{QString(), 3, 1, false, false}}) {
        SCOPED_TRACE(c.seamless);
        auto s = fresh();
        s->RemoteApplicationProgram = c.program;
        // Both start true so that a case which must clear them shows a change and a case which
        // must leave them shows that too.
        s->SpanMonitors = true;
        s->AllowDesktopComposition = true;
        EXPECT_EQ(rdpc_client_final_remote_app(*s, c.seamless), c.expectedType);
        EXPECT_EQ(s->RemoteApplicationMode, c.appMode);
        EXPECT_EQ(s->DisableThemes, c.decorationsOff);
        EXPECT_EQ(s->DisableWallpaper, c.decorationsOff);
        EXPECT_EQ(s->SpanMonitors, !c.decorationsOff);
        EXPECT_EQ(s->AllowDesktopComposition, !c.decorationsOff);
    }
}

TEST_F(ClientFinalSteps, PerformanceFlags)
{
    auto s = fresh();
    s->AllowFontSmoothing = false;
    s->AllowDesktopComposition = false;
    s->DisableWallpaper = false;
    s->DisableFullWindowDrag = false;
    s->DisableThemes = false;
    rdpc_client_final_performance_flags(*s);
    // 0x64 comes out with the five switches off. Turning them on adds 0x80, 0x100, 0x1, 0x2 and
    // 0x8, which gives 0x1EF.
    EXPECT_EQ(s->PerformanceFlags, 0x64u);
    // The step also writes back to the settings: DisableMenuAnims was not set here.
    EXPECT_TRUE(s->DisableMenuAnims);
    s->AllowFontSmoothing = s->AllowDesktopComposition = s->DisableWallpaper = s->DisableFullWindowDrag =
        s->DisableThemes = true;
    rdpc_client_final_performance_flags(*s);
    EXPECT_EQ(s->PerformanceFlags, 0x64u | 0x80 | 0x100 | 0x1 | 0x2 | 0x8);
}

TEST_F(ClientFinalSteps, ServerNameText)
{
    struct Case {
        const char* dns;
        int port;
        const char* expected;
    };
    // A DNS name wins over the host name, and the port is added only when it is neither 0 nor
    // 3389: 3390 gives host:3390, 3389 gives host.
    for (const Case& c : {Case{"", 0, "host"}, Case{"", 3389, "host"}, Case{"", 3390, "host:3390"},
                          Case{"host.example", 443, "host.example:443"}}) {
        auto s = fresh();
        s->ServerHostname = QStringLiteral("host");
        s->ServerDnsName = QString::fromLatin1(c.dns);
        s->ServerPort = c.port;
        rdpc_client_final_server_name_text(*s);
        EXPECT_EQ(s->ServerNameText.toStdString(), c.expected);
    }
}

TEST_F(ClientFinalSteps, KeyboardCompletion)
{
    struct Case {
        const char* name;
        uint32_t layout, codePage;
        SessionKeyboard session;
        uint32_t expectedLayout, expectedCodePage, expectedType;
    };
    const SessionKeyboard none{0, 1252, 7, 2, 12};
    const SessionKeyboard german{0x407, 1252, 7, 2, 12};
    // A layout from the arguments wins, then the session's, then 0x409. A code page that is not 0
    // is kept. The type stays 4 except for the Japanese layout, which takes the 7 of the session.
    const std::vector<Case> cases = {
        {"no layout anywhere", 0, 0, none, 0x409, 1252, 4},
        {"layout from the session", 0, 0, german, 0x407, 1252, 4},
        {"layout from the arguments", 0x409, 0, german, 0x409, 0x409, 4},
        {"code page kept", 0x409, 850, german, 0x409, 850, 4},
        {"Japanese layout takes the session's keyboard type", 0xE0010411, 932, german, 0xE0010411, 932, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = fresh();
        s->KeyboardLayout = c.layout;
        s->CodePage = c.codePage;
        rdpc_client_final_keyboard(*s, c.session);
        EXPECT_EQ(s->KeyboardLayout, c.expectedLayout);
        EXPECT_EQ(s->CodePage, c.expectedCodePage);
        EXPECT_EQ(s->KeyboardType, c.expectedType);
    }
}

TEST(ClientPlaceholders, Substitutions)
{
    BrowserWithAgents browser;
    browser.cookies.insert(QStringLiteral("b"), QStringLiteral("two words"));
    struct Case {
        const char* in;
        const char* address;
        const char* out;
    };
    const std::vector<Case> cases = {
        {"-ip %clientip% -a %Cookie:a% -b %COOKIE:b%", "10.1.1.1", "-ip 10.1.1.1 -a %Cookie:a% -b two+words"},
        {"%ClientIP%", "", "127.0.0.9"},
        {"%UserAgent%", "", "Mozilla%2F5.0+%28X11%3B+Linux%29+%7E*"},
        {"%wsuseragent%|%Cookie:unterminated", "", "ws+agent|%Cookie:unterminated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(rdpc_client_substitute_placeholders(QString::fromLatin1(c.in), QString::fromLatin1(c.address),
                                                      QStringLiteral("127.0.0.9"), browser)
                      .toStdString(),
                  c.out);
    }
    BrowserWithAgents gone;
    // With the browser gone nothing is replaced, not even the user agent that this object still
    // holds.
    gone.here = false;
    EXPECT_EQ(rdpc_client_substitute_placeholders(QStringLiteral("%UserAgent% %Cookie:b%"), QString(), QString(), gone),
              QStringLiteral("%UserAgent% %Cookie:b%"));
}

TEST(ClientPlaceholders, AtMostFiftyCookies)
{
    BrowserWithAgents browser;
    QString line;
    for (int i = 0; i < 60; ++i) {
        browser.cookies.insert(QStringLiteral("c%1").arg(i), QStringLiteral("v"));
        line += QStringLiteral("%Cookie:c%1% ").arg(i);
    }
    const QString out = rdpc_client_substitute_placeholders(line, QString(), QString(), browser);
    EXPECT_EQ(out.count(QStringLiteral("%Cookie:")), 10);
    EXPECT_TRUE(out.startsWith(QStringLiteral("v v ")));
    // Replacement runs from the left: c0 to c49 use up the limit of 50, c50 is the first left as
    // text, and 60 - 50 = 10 remain.
    EXPECT_TRUE(out.contains(QStringLiteral("%Cookie:c50%")));
}

} // namespace
