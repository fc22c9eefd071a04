// The argument list built from a setup text, element by element, and read
// back by the client argument parser.

#include "ClientOptionsFakes.h"

#include "settings/RdpArgumentList.h"

namespace {

// The lines are joined with newlines only between them, so one element may itself hold several
// lines, as `host` in ProgramToStart does. A refused load is reported by the EXPECT, but the setup
// is still returned and the calling test goes on with it.
RdpSetup loadSetup(const QStringList& lines)
{
    RdpSetup setup;
    EXPECT_TRUE(setup.loadData(lines.join(QLatin1Char('\n')).toUtf8(), 5, false));
    return setup;
}

// Both numbers come back in the golden list in hexadecimal: 1252 is 0x4e4 and gives
// /codepage:0x000004e4, and 0x409 gives /kbd:0x00000409. Fields not set here keep their defaults,
// and a test that needs another situation changes one field of its own copy.
ArgumentListContext browserContext()
{
    ArgumentListContext context;
    context.applicationDir = QStringLiteral("/opt/portavo");
    context.sessionCodePage = 1252;
    context.sessionKeyboardLayout = 0x409;
    return context;
}

// Each call loads a new setup, because buildSetupArgumentList() may change the one it gets. The
// checks are EXPECT and not ASSERT since a function that returns a value cannot hold an ASSERT. A
// test that expects a cancel has to call buildSetupArgumentList() itself.
QStringList build(const QStringList& lines, const ArgumentListContext& context = browserContext())
{
    RdpSetup setup = loadSetup(lines);
    const ArgumentListResult result = buildSetupArgumentList(setup, context);
    EXPECT_TRUE(result.ok) << result.cancelText.toStdString();
    return result.arguments;
}

// The elements of `list` that start with one of the option names.
QStringList only(const QStringList& list, const std::vector<const char*>& names)
{
    QStringList out;
    // The outer loop runs over the list, so the result keeps the order of the arguments and not
    // that of the names. Expected lists must therefore be written in build order.
    for (const QString& a : list) {
        for (const char* n : names) {
            const QString option = QStringLiteral("/") + QLatin1String(n);
            // Either the whole element matches or a colon must follow the name. That keeps /vd:h
            // out when "v" is asked for, and /play:r1 out when "p" is, while options without a
            // value, such as /f, are still found.
            if (a == option || a.startsWith(option + QLatin1Char(':')))
                out.append(a);
        }
    }
    return out;
}

// Compares the complete list, so an added, lost or moved argument fails here even if the narrower
// tests still pass. Most arguments come from keys that the setup does not name and so pin the
// defaults, for example /hb-sec:3, /hb-probes:5 and /grab-keyboard:2.
TEST(RdpArgumentList, GoldenListOfADesktopSetup)
{
    // The first element is the program-name slot and not an option. The visual switches are
    // positive while the setup keys are negative: "disable wallpaper:i:1" turns into /wallpaper:0,
    // and the menu animations, not disabled by default, give /menu-anims:1. Window drag is
    // disabled by default, hence its 0.
    const QStringList expected = {
        QStringLiteral("Application path: /opt/portavo"),
        QStringLiteral("/hb-sec:3"),
        QStringLiteral("/hb-probes:5"),
        QStringLiteral("/u:DOM\\bob"),
        QStringLiteral("/p:s3cret"),
        QStringLiteral("/size:1024x768"),
        QStringLiteral("/bpp:16"),
        QStringLiteral("/client-name:kiosk7"),
        QStringLiteral("/connection-bar:pinned"),
        QStringLiteral("/audio:play-on-client"),
        QStringLiteral("/auto-resize:1"),
        QStringLiteral("/multitouch:1"),
        QStringLiteral("/multitouch-active:0"),
        QStringLiteral("/multitouch-action:0"),
        QStringLiteral("/uprinter-postscript-regex:\\b((?i)ps|(?i)postscript)\\b"),
        QStringLiteral("/clipboard:1"),
        QStringLiteral("/network:wan"),
        QStringLiteral("/wallpaper:0"),
        QStringLiteral("/window-drag:0"),
        QStringLiteral("/menu-anims:1"),
        QStringLiteral("/themes:1"),
        QStringLiteral("/fonts:1"),
        QStringLiteral("/aero:0"),
        QStringLiteral("/grab-keyboard:2"),
        QStringLiteral("/codepage:0x000004e4"),
        QStringLiteral("/kbd:0x00000409"),
        QStringLiteral("/kbd-detect-languages"),
        QStringLiteral("/scancodes-to-ignore"),
        QStringLiteral("/unicodes-to-ignore"),
        QStringLiteral("/nb-minify-workaround:0"),
        QStringLiteral("/jpeg-quality:40"),
        QStringLiteral("/true-lossless-type:0"),
        QStringLiteral("/session-name:Ferrow"),
        QStringLiteral("/v:host1.example"),
        QStringLiteral("/vd:host1.example"),
        QStringLiteral("/desktop-app"),
        QStringLiteral("/use-scancodes:0"),
    };
    // The yen sign of a Japanese keyboard stands for the backslash.
    const QStringList actual = build({QStringLiteral("full address:s:host1.example"),
                                      QStringLiteral("username:s:DOM\u00A5bob"), QStringLiteral("html password:s:s3cret"),
                                      QStringLiteral("desktopwidth:i:1024"), QStringLiteral("desktopheight:i:768"),
                                      QStringLiteral("screen mode id:i:1"), QStringLiteral("session bpp:i:16"),
                                      QStringLiteral("client name:s:kiosk7"), QStringLiteral("displayconnectionbar:i:2"),
                                      QStringLiteral("audiomode:i:0"), QStringLiteral("connection type:i:5"),
                                      QStringLiteral("disable wallpaper:i:1")});
    EXPECT_EQ(actual, expected);
}

// Each row looks at a few options only. An empty expected list means that none of them may appear,
// which is how values that add no argument, such as connection bar 3 or connection type 7, are
// told from values that choose one.
TEST(RdpArgumentList, ValuesThatAddNothingOrAChoice)
{
    struct Case {
        const char* name;
        QStringList lines;
        ArgumentListContext context;
        // Option names without the slash, in the form that only() takes.
        std::vector<const char*> options;
        QStringList expected;
    };
    // Without a browser session the printer arguments are built, whereas the same setup with a
    // browser adds none of them.
    ArgumentListContext gone = browserContext();
    gone.browserSessionPresent = false;
    // Client type 1 stands for the accelerated peer, for which the resize and touch arguments are
    // left out.
    ArgumentListContext accelerated = browserContext();
    accelerated.browserClientType = 1;
    const QString host = QStringLiteral("full address:s:h");
    // The expected arguments follow the build order: the server host name row asks for "v" before
    // "rdrct-na" but expects /rdrct-na:srv first. In the address rows the port stays with /v and
    // is cut from /vd, and for [fe80::1]:3390 the brackets go as well, which leaves /vd:fe80::1.
    const std::vector<Case> cases = {
        {"connection bar 3", {host, QStringLiteral("displayconnectionbar:i:3")}, browserContext(), {"connection-bar"}, {}},
        {"connection bar 0", {host, QStringLiteral("displayconnectionbar:i:0")}, browserContext(), {"connection-bar"},
         {QStringLiteral("/connection-bar:no")}},
        {"connection type 7", {host, QStringLiteral("connection type:i:7")}, browserContext(), {"network"}, {}},
        {"connection type 1", {host, QStringLiteral("connection type:i:1")}, browserContext(), {"network"},
         {QStringLiteral("/network:modem")}},
        {"printers with a browser", {host, QStringLiteral("redirectprinters:i:1")}, browserContext(),
         {"printer", "set-remote-default-printer"}, {}},
        {"printers without a browser", {host, QStringLiteral("redirectprinters:i:1")}, gone,
         {"printer", "set-remote-default-printer"},
         {QStringLiteral("/printer:*,1"), QStringLiteral("/set-remote-default-printer:1")}},
        {"accelerated peer has no touch", {host}, accelerated, {"auto-resize", "multitouch"}, {}},
        {"password prompted", {host, QStringLiteral("html password:s:x"), QStringLiteral("prompt for credentials:i:1")},
         browserContext(), {"p"}, {}},
        {"clipboard 2", {host, QStringLiteral("redirectclipboard:i:2")}, browserContext(), {"clipboard"}, {}},
        {"no reconnect", {host, QStringLiteral("autoreconnection enabled:i:0")}, browserContext(),
         {"disable-reconnect"}, {QStringLiteral("/disable-reconnect:1")}},
        {"recording", {host, QStringLiteral("session recording mode:s:play"), QStringLiteral("session recording name:s:r1")},
         browserContext(), {"record", "play"}, {QStringLiteral("/play:r1")}},
        {"server host name wins", {host, QStringLiteral("serverHostname:s:srv")}, browserContext(), {"v", "rdrct-na"},
         {QStringLiteral("/rdrct-na:srv"), QStringLiteral("/v:srv")}},
        {"computer with a port: the port stays with v", {QStringLiteral("full address:s:h.example:3390")},
         browserContext(), {"v", "vd"}, {QStringLiteral("/v:h.example:3390"), QStringLiteral("/vd:h.example")}},
        {"bracketed IPv6 computer with a port", {QStringLiteral("full address:s:[fe80::1]:3390")}, browserContext(),
         {"v", "vd"}, {QStringLiteral("/v:[fe80::1]:3390"), QStringLiteral("/vd:fe80::1")}},
        {"no acceleration: no session code page", {host, QStringLiteral("ferrow acceleration:i:0")}, browserContext(),
         {"codepage", "kbd", "jpeg-quality"}, {}},
    };
    for (const Case& c : cases) {
        // All rows fail at the same EXPECT, so the trace is what names the row.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(only(build(c.lines, c.context), c.options), c.expected);
    }
}

// Loading succeeds, since a text without an address is still a readable setup. The refusal comes
// from the list builder, which returns ok as false together with the text to show.
TEST(RdpArgumentList, MissingComputerCancels)
{
    RdpSetup setup = loadSetup({QStringLiteral("username:s:bob")});
    const ArgumentListResult result = buildSetupArgumentList(setup, browserContext());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.cancelText, QStringLiteral("Missing computer name"));
}

// Shows how the alternate shell is split into shell, application and command line. The result
// depends on application mode, on a leading bar and on session reuse.
TEST(RdpArgumentList, ProgramToStart)
{
    struct Case {
        const char* name;
        QStringList lines;
        QStringList expected;
    };
    // A windowed screen gives the size argument.
    const QString host = QStringLiteral("full address:s:h\nscreen mode id:i:1");
    const QString app = QStringLiteral("remoteapplicationmode:i:1");
    // With "notepad.exe C:\a.txt" in application mode the text is split at the blank: /app gets
    // the program, /app-cmd the file, and /shell an agent command that quotes the program. Reusing
    // the session changes the agent command and puts two bars before the program. A quoted path
    // keeps its inner blank, so C:\P F\x.exe stays whole. The size 800x600 comes from the default
    // width and height, and the seamless type is microsoft where the setup names none.
    const std::vector<Case> cases = {
        {"quoted explorer is the desktop", {host, app, QStringLiteral("alternate shell:s:\"%systemroot%\\explorer.exe\"")},
         {QStringLiteral("/size:800x600")}},
        {"desktop with a shell", {host, QStringLiteral("alternate shell:s:cmd.exe"), QStringLiteral("shell working directory:s:C:\\w")},
         {QStringLiteral("/shell:cmd.exe"), QStringLiteral("/size:800x600"), QStringLiteral("/shell-dir:C:\\w")}},
        {"double bar is passed whole", {host, app, QStringLiteral("alternate shell:s:||calc")},
         {QStringLiteral("/shell:||calc"), QStringLiteral("/remote-show-window:+"), QStringLiteral("/size:800x600")}},
        {"program and file",
         {host, app, QStringLiteral("alternate shell:s:notepad.exe C:\\a.txt"), QStringLiteral("seamless type:s:corvan")},
         {QStringLiteral("/shell:ZvTSAgent.exe -shared -s \"notepad.exe\""), QStringLiteral("/app:notepad.exe"),
          QStringLiteral("/seamless-type:corvan"), QStringLiteral("/remote-show-window:+"),
          QStringLiteral("/app-cmd:C:\\a.txt"), QStringLiteral("/size:800x600")}},
        {"quoted program, reused session",
         {host, app, QStringLiteral("alternate shell:s:|\"C:\\P F\\x.exe\" -a "), QStringLiteral("reuse session:i:1")},
         {QStringLiteral("/shell:ZvTSAgent.exe -rdp6"), QStringLiteral("/app:||C:\\P F\\x.exe"),
          QStringLiteral("/seamless-type:microsoft"), QStringLiteral("/remote-show-window:+"),
          QStringLiteral("/app-cmd:-a"), QStringLiteral("/size:800x600")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // "f" is among the names although no row expects it: a build that chose full screen for
        // these windowed setups would show up as an extra element.
        EXPECT_EQ(only(build(c.lines),
                       {"shell", "app", "seamless-type", "remote-show-window", "app-cmd", "size", "f", "shell-dir"}),
                  c.expected);
    }
}

// The three shells take different paths through the builder: the desktop, a program with a file,
// and a double-bar name that is passed on whole.
TEST(RdpArgumentList, EveryStartBuildsTheSameList)
{
    // A reconnect builds the list again from the setup that the first build
    // changed.
    for (const char* shell : {"\"%systemroot%\\explorer.exe\"", "notepad.exe C:\\a.txt", "||calc"}) {
        SCOPED_TRACE(shell);
        RdpSetup setup = loadSetup({QStringLiteral("full address:s:h"), QStringLiteral("remoteapplicationmode:i:1"),
                                    QStringLiteral("alternate shell:s:") + QLatin1String(shell)});
        // Both calls get the same object, so the second one works on whatever the first left in
        // it. Loading a fresh setup in between would make the comparison pointless.
        const ArgumentListResult first = buildSetupArgumentList(setup, browserContext());
        const ArgumentListResult second = buildSetupArgumentList(setup, browserContext());
        // Two refused builds could have equal argument lists, so both must have succeeded before
        // the comparison means anything.
        ASSERT_TRUE(first.ok && second.ok);
        EXPECT_EQ(second.arguments, first.arguments);
    }
}

TEST(RdpArgumentList, GfxWhenEnabled)
{
    QStringList list;
    // With 0 the list must stay as it was. The same list is used again below, so the later
    // comparison also shows that 1 adds exactly one element.
    appendConfigurationArguments(list, 0);
    EXPECT_TRUE(list.isEmpty());
    appendConfigurationArguments(list, 1);
    EXPECT_EQ(list, QStringList{QStringLiteral("/gfx:small-cache,h264,thin-client")});
}

// The disable keys of the setup reach the settings record with their own
// sense: "disable wallpaper:i:1" disables the wallpaper.
class RdpArgumentListParse : public ClientOptionsTest {};

// The sense is turned round twice on the way. "disable wallpaper:i:1" is built as /wallpaper:0,
// and the parser turns that into DisableWallpaper true. A change to only one of the two sides
// makes this test fail.
TEST_F(RdpArgumentListParse, DisableSwitchesFollowTheSetupKeys)
{
    struct Case {
        int value;
        bool disabled;
    };
    // Both values are tried because a switch that ignored its key would still match one of them.
    for (const Case c : {Case{1, true}, Case{0, false}}) {
        SCOPED_TRACE(c.value);
        const QString v = QString::number(c.value);
        QStringList args = build({QStringLiteral("full address:s:h"), QStringLiteral("disable wallpaper:i:") + v,
                                  QStringLiteral("disable full window drag:i:") + v,
                                  QStringLiteral("disable menu anims:i:") + v, QStringLiteral("disable themes:i:") + v});
        // The builder puts "Application path: ..." first, which is no option, so it has to go
        // before the rest is parsed.
        args.removeFirst(); // the program-name slot
        ASSERT_EQ(parse(args), 0);
        EXPECT_EQ(settings->DisableWallpaper, c.disabled);
        EXPECT_EQ(settings->DisableFullWindowDrag, c.disabled);
        EXPECT_EQ(settings->DisableMenuAnims, c.disabled);
        EXPECT_EQ(settings->DisableThemes, c.disabled);
    }
    // An absent key counts as "do not disable" (the window drag is disabled
    // by default).
    QStringList args = build({QStringLiteral("full address:s:h")});
    args.removeFirst();
    ASSERT_EQ(parse(args), 0);
    EXPECT_FALSE(settings->DisableWallpaper);
    // The default travels the same way as a given value: the unset key is built as /window-drag:0
    // and read back as disabled.
    EXPECT_TRUE(settings->DisableFullWindowDrag);
    EXPECT_FALSE(settings->DisableThemes);
}

} // namespace
