// Browser typing and pointer input through the real instruction path, the
// session's keyboard mapper and the RDP core into xrdp's desktop, read back
// exactly by an observer on that desktop: the harness's xev window, whose
// output the test reads from the peer's session folder.

#include "SessionTestSupport.h"

#include "graphics/bulk/RdpBulkDecompressor.h"
#include "harness/EventLoopWait.h"
#include "harness/PeerConnection.h"
#include "rdp/settings/Settings.h"
#include "session/SessionStates.h"

#include <QCoreApplication>
#include <QFileSystemWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>

namespace {

QCoreApplication& app()
{
    return portavo::test::testApplication("session_typing_peer_test");
}

// One event xev printed.
struct XEvent {
    QString type;    // "KeyPress", "ButtonRelease", ...
    int state = 0;   // the modifier state at the event
    int keycode = -1;
    QString keysym;  // "h", "Shift_L", ...
    QString text;    // what XLookupString gave
    int button = -1;
    QPoint root;
    QString detail;      // of a crossing or focus event: "NotifyPointer", ...
    QList<int> held;     // of a KeymapNotify: the keycodes down
};

QList<XEvent> parseXev(const QString& output)
{
    static const QRegularExpression head(QStringLiteral("^(\\w+) event, serial"));
    static const QRegularExpression state(QStringLiteral("state 0x([0-9a-f]+)"));
    static const QRegularExpression key(QStringLiteral("keycode (\\d+) \\(keysym 0x[0-9a-f]+, ([^)]+)\\)"));
    static const QRegularExpression lookup(QStringLiteral("XLookupString gives \\d+ bytes: (?:\\([0-9a-f ]+\\) \"(.*)\")?"));
    static const QRegularExpression button(QStringLiteral("button (\\d+),"));
    static const QRegularExpression root(QStringLiteral("root:\\((-?\\d+),(-?\\d+)\\)"));
    static const QRegularExpression detail(QStringLiteral("detail (\\w+)"));
    static const QRegularExpression keys(QStringLiteral("keys:([\\d\\s]+)"));
    QList<XEvent> events;
    for (const QString& block : output.split(QStringLiteral("\n\n"))) {
        const QString b = block.trimmed();
        const QRegularExpressionMatch h = head.match(b);
        if (!h.hasMatch())
            continue;
        XEvent e;
        e.type = h.captured(1);
        if (const auto m = state.match(b); m.hasMatch())
            e.state = m.captured(1).toInt(nullptr, 16);
        if (const auto m = key.match(b); m.hasMatch()) {
            e.keycode = m.captured(1).toInt();
            e.keysym = m.captured(2);
        }
        if (const auto m = lookup.match(b); m.hasMatch())
            e.text = m.captured(1);
        if (const auto m = button.match(b); m.hasMatch())
            e.button = m.captured(1).toInt();
        if (const auto m = root.match(b); m.hasMatch())
            e.root = QPoint(m.captured(1).toInt(), m.captured(2).toInt());
        if (const auto m = detail.match(b); m.hasMatch())
            e.detail = m.captured(1);
        // 32 bytes, a bit per keycode; the first byte (keycodes 0-7, none
        // of them a key) is not carried by the event and holds junk.
        if (const auto m = keys.match(b); m.hasMatch()) {
            const QStringList bytes = m.captured(1).simplified().split(QLatin1Char(' '));
            for (int i = 1; i < bytes.size(); ++i)
                for (int bit = 0; bit < 8; ++bit)
                    if (bytes[i].toULongLong() & (1u << bit))
                        e.held << i * 8 + bit;
        }
        events << e;
    }
    return events;
}

class TypingPeer : public SessionTest {
protected:
    void SetUp() override
    {
        app();
        SessionTest::SetUp();
        std::string error;
        const auto sessionDir = portavo::test::peerSetting("session_dir", &error);
        ASSERT_TRUE(sessionDir) << error;
        observed = QString::fromStdString(*sessionDir) + QStringLiteral("/observed.txt");
    }

    // Runs the event loop until `done` or the bound; woken by the session's
    // sockets, the step's process and changes of the observer's file.
    bool spin(const std::function<bool()>& done, int boundMs)
    {
        QFileSystemWatcher watcher;
        const auto watch = [&] {
            if (watcher.files().isEmpty() && QFile::exists(observed))
                watcher.addPath(observed);
        };
        watch();
        return portavo::test::spinUntil(done, boundMs, 50, watch);
    }

    // A harness step, run while the session is served (the desktop paints
    // through xrdp, which waits for its client).
    bool step(const QStringList& args, QString* output)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("bash"), QStringList{QStringLiteral(HARNESS_SCRIPT)} + args);
        const bool ended = spin([&] { return p.state() == QProcess::NotRunning; }, 60000);
        if (!ended)
            p.kill();
        p.waitForFinished(10000);
        *output = QString::fromUtf8(p.readAll());
        return ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    QString report()
    {
        browser->SendCurrentData("test");
        return QString::fromUtf8(texts().join('\n'));
    }

    void send(const char* verb, const QJsonArray& args)
    {
        const QJsonArray instruction{QStringLiteral("u"), QString::fromLatin1(verb), args};
        browser->processJSON(QJsonDocument(instruction).toJson(QJsonDocument::Compact));
    }

    QList<XEvent> events() const
    {
        QFile f(observed);
        return f.open(QIODevice::ReadOnly) ? parseXev(QString::fromUtf8(f.readAll())) : QList<XEvent>();
    }

    // A session logged in on the peer's desktop with keyboard `layout`.
    void connect(unsigned layout)
    {
        std::string error;
        const auto port = portavo::test::peerPort(&error);
        const auto user = portavo::test::peerSetting("user", &error);
        const auto password = portavo::test::peerSetting("password", &error);
        ASSERT_TRUE(port && user && password) << error;
        RdpSessionServices services;
        services.makeBulkDecompressor = [] { return std::make_shared<RdpBulkDecompressor>(); };
        makeBrowserSession(services);
        hello();
        configure(QStringLiteral("full address:s:127.0.0.1:%1\nusername:s:%2\nhtml password:s:%3\n"
                                 "ferrow acceleration:i:0\nkbd:x:%4\ndesktopwidth:i:800\ndesktopheight:i:600\n")
                      .arg(*port)
                      .arg(QString::fromStdString(*user), QString::fromStdString(*password))
                      .arg(layout, 0, 16));
        const auto settings = rdp().settings();
        settings->Domain = QString::fromStdString(portavo::test::peerSetting("backend").value_or("Xorg"));
        ASSERT_TRUE(spin([&] { return machine().currentState()->objectName() == QLatin1String("Connected")
                                      || machine().isCancelled(); },
                         30000))
            << report().toStdString();
        ASSERT_FALSE(machine().isCancelled()) << report().toStdString();
        browser->processJSON(R"(["p","s",["user_logged_in"]])");

        // Connected is before xrdp has logged the connection in to its
        // desktop session, and what the connection sends until then goes to
        // xrdp's own screen: the step waits for xrdp to join this connection
        // (the client port it sees is the connection's local port) to the
        // desktop it observes.
        ASSERT_NE(hostClientPort(), 0);
        QString output;
        ASSERT_TRUE(step({QStringLiteral("observe"), QStringLiteral("--dir"),
                          QString::fromLocal8Bit(qgetenv("PORTAVO_XRDP_DIR")), QStringLiteral("--at"),
                          QStringLiteral("+380+380"), QStringLiteral("--client-port"),
                          QString::number(hostClientPort())},
                         &output))
            << output.toStdString();
        // The observer stays on the desktop after the test, so it sits
        // below and right of the terminal other tests type into.
        // The step gave the observer the keyboard focus. The pointer goes
        // into it straight, over no other window: twm gives the terminal
        // the focus when the pointer enters it, and hands it on only after
        // the observer has seen the pointer arrive, so a key sent on that
        // sight went to the terminal. Two points inside, so that the
        // observer sees a move even where an earlier run left the pointer;
        // then the focus must still be the observer's (twm gives it to the
        // pointer on the crossing: a FocusOut, then a FocusIn).
        send("m", {520, 450});
        send("m", {530, 460});
        ASSERT_TRUE(spin([&] {
            const QList<XEvent> all = events();
            bool arrived = false;
            for (const XEvent& e : all)
                arrived = arrived || (e.type == QLatin1String("MotionNotify") && e.root == QPoint(530, 460));
            return arrived && focused(all);
        }, 15000)) << "the observer saw no move to (530,460), or lost the focus: " << trace(events()).toStdString();
    }

    // Whether the observer holds the keyboard focus: its last focus event
    // is a FocusIn.
    static bool focused(const QList<XEvent>& all)
    {
        for (int i = all.size() - 1; i >= 0; --i) {
            if (all[i].type == QLatin1String("FocusIn"))
                return true;
            if (all[i].type == QLatin1String("FocusOut"))
                return false;
        }
        return false;
    }

    // The events, one word each, for failure messages.
    static QString trace(const QList<XEvent>& all, int from = 0)
    {
        QStringList out;
        for (int i = from; i < all.size(); ++i) {
            const XEvent& e = all[i];
            QString word = e.type;
            if (!e.keysym.isEmpty())
                word += QLatin1Char('(') + e.keysym + QLatin1Char(')');
            else if (e.type == QLatin1String("MotionNotify"))
                word += QStringLiteral("(%1,%2)").arg(e.root.x()).arg(e.root.y());
            else if (!e.detail.isEmpty())
                word += QLatin1Char('(') + e.detail + QLatin1Char(')');
            else if (!e.held.isEmpty()) {
                QStringList codes;
                for (int code : e.held)
                    codes << QString::number(code);
                word += QStringLiteral("(held ") + codes.join(QLatin1Char(' ')) + QLatin1Char(')');
            }
            out << word;
        }
        return out.join(QLatin1Char(' '));
    }

    void type(const QString& text)
    {
        for (QChar c : text)
            send("u", {int(c.unicode())});
    }

    // The text of the key presses (not the modifiers') since `from`.
    static QString typed(const QList<XEvent>& events, int from = 0)
    {
        QString out;
        for (int i = from; i < events.size(); ++i)
            if (events[i].type == QLatin1String("KeyPress"))
                out += events[i].text;
        return out;
    }

    QString observed;
};

TEST_F(TypingPeer, CharactersArriveAsTheirKeysymsWithShiftOnlyAroundTheShiftedOnes)
{
    ASSERT_NO_FATAL_FAILURE(connect(0x409));
    const QString text = QStringLiteral("Hello, World! 123");
    type(text);
    // Keys pressed and not yet released, by keycode.
    const auto held = [](const QList<XEvent>& all) {
        QMap<int, int> down;
        for (const XEvent& e : all) {
            if (e.type == QLatin1String("KeyPress") && e.keycode > 0)
                ++down[e.keycode];
            else if (e.type == QLatin1String("KeyRelease") && e.keycode > 0 && --down[e.keycode] == 0)
                down.remove(e.keycode);
        }
        return down;
    };
    ASSERT_TRUE(spin([&] { return typed(events()) == text && held(events()).isEmpty(); }, 15000))
        << typed(events()).toStdString() << ", held " << held(events()).size() << "; seen "
        << trace(events()).toStdString();

    // Each character's press sees Shift down exactly when the character
    // needs it; no key is left down (checked above).
    const QString shifted = QStringLiteral("HW!");
    for (const XEvent& e : events()) {
        if (e.type == QLatin1String("KeyPress") && !e.text.isEmpty() && e.text != QLatin1String(" ")
            && !e.keysym.startsWith(QLatin1String("Shift")))
            EXPECT_EQ((e.state & 1) != 0, shifted.contains(e.text)) << e.text.toStdString() << " state " << e.state;
    }

    // With Caps Lock on, "A" goes without Shift; a keypad digit switches
    // Num Lock on first, so it arrives as the digit.
    const int locks = events().size();
    send("s", {0, 20, 0});
    send("s", {0x8000, 20, 0});
    type(QStringLiteral("A"));
    send("S", {0, 97, 3});
    send("S", {0x8000, 97, 3});
    send("s", {0, 20, 0});
    send("s", {0x8000, 20, 0});
    const auto pressOf = [&](const char* keysym) {
        const QList<XEvent> all = events();
        for (int i = locks; i < all.size(); ++i)
            if (all[i].type == QLatin1String("KeyPress") && all[i].keysym == QLatin1String(keysym))
                return all[i];
        return XEvent();
    };
    ASSERT_TRUE(spin([&] { return pressOf("KP_1").keycode > 0 && pressOf("Caps_Lock").keycode > 0; }, 15000))
        << typed(events(), locks).toStdString();
    const XEvent a = pressOf("A");
    ASSERT_GT(a.keycode, 0);
    EXPECT_EQ(a.state & 0x3, 0x2) << "Lock, no Shift";
    EXPECT_NE(pressOf("KP_1").state & 0x10, 0) << "Num Lock (Mod2) on";

    // A click lands where it was sent.
    send("b", {580, 480, 0x1000, true});
    send("b", {580, 480, 0x1000, false});
    ASSERT_TRUE(spin([&] {
        for (const XEvent& e : events())
            if (e.type == QLatin1String("ButtonRelease"))
                return true;
        return false;
    }, 15000));
    int presses = 0;
    for (const XEvent& e : events()) {
        if (e.type == QLatin1String("ButtonPress")) {
            ++presses;
            EXPECT_EQ(e.button, 1);
            EXPECT_EQ(e.root, QPoint(580, 480));
        }
    }
    EXPECT_EQ(presses, 1);
    EXPECT_FALSE(machine().isCancelled()) << report().toStdString();
    browser->CloseHTML5Session();
}

TEST_F(TypingPeer, OnTheGermanLayoutAnAccentedLetterArrivesAsItsDeadKeyThenTheLetter)
{
    ASSERT_NO_FATAL_FAILURE(connect(0x407));
    // The desktop runs the layout the connection announced before the
    // first key: the X server loads it from the client information, which
    // comes before any of the connection's input, the moves above included.
    QString query;
    ASSERT_TRUE(step({QStringLiteral("desktop"), QStringLiteral("--dir"),
                      QString::fromLocal8Bit(qgetenv("PORTAVO_XRDP_DIR")), QStringLiteral("--"),
                      QStringLiteral("setxkbmap"), QStringLiteral("-query")},
                     &query))
        << query.toStdString();
    ASSERT_TRUE(query.contains(QRegularExpression(QStringLiteral("^layout:\\s+de$"),
                                                  QRegularExpression::MultilineOption)))
        << query.toStdString();
    const int from = events().size();
    type(QStringLiteral("\u00E9z"));
    const auto keysyms = [&] {
        QStringList out;
        const QList<XEvent> all = events();
        for (int i = from; i < all.size(); ++i)
            if (all[i].type == QLatin1String("KeyPress") && !all[i].keysym.startsWith(QLatin1String("Shift")))
                out << all[i].keysym;
        return out;
    };
    const QStringList expected = {QStringLiteral("dead_acute"), QStringLiteral("e"), QStringLiteral("eacute"),
                                  QStringLiteral("z")};
    ASSERT_TRUE(spin([&] { return keysyms().size() >= expected.size(); }, 15000))
        << keysyms().join(' ').toStdString() << "; seen " << trace(events()).toStdString();
    // The keys are the dead acute and "e"; the window's input method
    // composes them and hands it "eacute" as an event of no key (keycode
    // 0). "z" is where German keyboards have it (the US "y" key).
    EXPECT_EQ(keysyms(), expected);
    for (const XEvent& e : events())
        if (e.keysym == QLatin1String("eacute"))
            EXPECT_EQ(e.keycode, 0) << "composed, not sent as a key of its own";
    browser->CloseHTML5Session();
}

} // namespace
