// Browser input through the real gateway instruction path, the real RDP
// session with its keyboard mapper, and the real RDP core, whose input PDUs
// land in a recording layer below the session's main socket layer.

#include "SessionTestSupport.h"

#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Routing.h"
#include "session/HostConnection.h"
#include "session/keyboard/LocaleMapper.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Takes every byte the session sends towards the host.
class RecordingLayer : public IComLayer {
public:
    RecordingLayer() : IComLayer(QStringLiteral("recording")) {}
    int Send(const QByteArray& data) override
    {
        sent << data;
        return data.size();
    }
    bool DataReceived(const QByteArray&) override { return true; }
    void LowerLayerConnected() override {}

    QList<QByteArray> sent;
};

// Fast-path input PDUs (MS-RDPBCGR 2.2.8.1.2) as readable events: "key 1E",
// "key 1E up", "key 3A ext", "uni 20AC", "mouse 0800 0 7", "mousex …",
// "sync 5".
QStringList decode(const QList<QByteArray>& pdus)
{
    QStringList out;
    for (const QByteArray& pdu : pdus) {
        const auto* p = reinterpret_cast<const unsigned char*>(pdu.constData());
        int n = pdu.size();
        if (n < 2) {
            out << QStringLiteral("short PDU");
            continue;
        }
        const int events = (p[0] >> 2) & 0x0F;
        int i = (p[1] & 0x80) ? 3 : 2;
        for (int e = 0; e < events && i < n; ++e) {
            const int flags = p[i] & 0x1F;
            const int code = p[i] >> 5;
            ++i;
            auto u16 = [&](int at) { return at + 1 < n ? p[at] | (p[at + 1] << 8) : -1; };
            switch (code) {
            case 0: {
                QString s = QStringLiteral("key ") + QString::number(p[i], 16).rightJustified(2, QLatin1Char('0')).toUpper();
                if (flags & 1)
                    s += QStringLiteral(" up");
                if (flags & 2)
                    s += QStringLiteral(" ext");
                if (flags & 4)
                    s += QStringLiteral(" ext1");
                out << s;
                i += 1;
                break;
            }
            case 1:
            case 2:
                out << QStringLiteral("%1 %2 %3 %4")
                           .arg(code == 1 ? "mouse" : "mousex")
                           .arg(u16(i), 4, 16, QLatin1Char('0'))
                           .arg(u16(i + 2))
                           .arg(u16(i + 4));
                i += 6;
                break;
            case 3:
                out << QStringLiteral("sync %1").arg(flags);
                break;
            case 4:
                out << QStringLiteral("uni %1%2").arg(QString::number(u16(i), 16).rightJustified(4, QLatin1Char('0')).toUpper()).arg((flags & 1) ? " up" : "");
                i += 2;
                break;
            default:
                out << QStringLiteral("event %1").arg(code);
                i = n;
                break;
            }
        }
    }
    return out;
}

class InputTest : public SessionTest {
public:
    using SessionTest::rdp;
    void SetUp() override
    {
        SessionTest::SetUp();
        made = std::make_shared<MadeParts>();
        makeBrowserSession(recordingServices(made));
        hello();
        configure(QStringLiteral("full address:s:host1\nusername:s:bob\nkbd:x:%1\n").arg(layout(), 0, 16));
        ASSERT_FALSE(machine().isCancelled());
        auto context = rdp().context();
        ASSERT_TRUE(context && context->rdp());
        rdpRdp* engine = context->rdp();
        if (!engine->routesInstalled())
            engine->rdp_install_routes(engine->rdp_default_routes());
        engine->registerInputCallbacks();
        recorder.AddBelowComLayer(rdp().hostConnection().mainSocket());
        rdp().input().setSleep([this](int ms) { waits << ms; });
        connect();
    }
    void TearDown() override
    {
        recorder.RemoveComLayer();
        recorder.unlink();
        SessionTest::TearDown();
    }
    virtual unsigned layout() const { return 0x409; }

    void connect(bool on = true)
    {
        rdp().record().connectionState =
            on ? SessionConnectionRecord::Connected : SessionConnectionRecord::ConfiguringRemoteSession;
        rdp().record().browserReported = on;
    }
    void send(const char* verb, const QJsonArray& args)
    {
        const QJsonArray instruction{QStringLiteral("u"), QString::fromLatin1(verb), args};
        browser->processJSON(QJsonDocument(instruction).toJson(QJsonDocument::Compact));
    }
    void key(int flags, int code, int location = 0) { send("S", {flags, code, location}); }
    void type(const QString& text)
    {
        for (QChar c : text)
            send("u", {int(c.unicode())});
    }
    // The events sent since the last call.
    QStringList events()
    {
        const QStringList out = decode(recorder.sent);
        recorder.sent.clear();
        return out;
    }

    std::shared_ptr<MadeParts> made;
    RecordingLayer recorder;
    QList<int> waits;
};

TEST_F(InputTest, BrowserInputReachesTheHostAsItsEvents)
{
    struct Case {
        const char* what;
        std::function<void(InputTest&)> input;
        QStringList sent;
    };
    const Case cases[] = {
        {"a key press and its release", [](InputTest& t) { t.key(0, 0x1E); t.key(0x8000, 0x1E); },
         {"key 1E", "key 1E up"}},
        {"a release of a key never pressed", [](InputTest& t) { t.key(0x8000, 0x30); }, {"key 30 up"}},
        {"an extended key by bit 7", [](InputTest& t) { t.key(0, 0xC8); t.key(0x8000, 0xC8); },
         {"key 48 ext", "key 48 up ext"}},
        {"a lower-case letter", [](InputTest& t) { t.type("a"); }, {"key 1E", "key 1E up"}},
        {"an upper-case letter with Shift around it", [](InputTest& t) { t.type("A"); },
         {"key 2A", "key 1E", "key 1E up", "key 2A up"}},
        {"a character no key gives", [](InputTest& t) { t.type(QStringLiteral("\u20AC")); }, {"uni 20AC"}},
        {"a keypad digit syncs Num Lock first", [](InputTest& t) { t.key(0, 97, 3); },
         {"sync 2", "key 4F"}},
        {"the browser's synchronize", [](InputTest& t) { t.send("syn", {5}); }, {"sync 5"}},
        {"a pointer move", [](InputTest& t) { t.send("m", {120, 45}); }, {"mouse 0800 120 45"}},
        {"a move left of the desktop is sent at x 0",
         [](InputTest& t) { t.rdp().input().rdpMouseMoveEvent(QPoint(-3, 7), QPoint(0, 0)); },
         {"mouse 0800 0 7"}},
        {"a standard and an extended button event",
         [](InputTest& t) {
             t.rdp().input().rdpMouseEvent(0x9000, QPoint(10, 20), QPoint(1, 2), 0x8001);
             t.rdp().input().rdpMouseEvent(0x8001, QPoint(10, 20), QPoint(0, 0), 0x8002);
         },
         {"mouse 9000 11 22", "mousex 8001 10 20"}},
        {"touch without the touch channel", [](InputTest& t) { t.send("tb", {1, 5, 5}); t.send("te", {1, 5, 5}); },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.input(*this);
        EXPECT_EQ(events(), c.sent);
    }
}

TEST_F(InputTest, TheGatesDropWhatTheHostMayNotGetYet)
{
    // Before Connected no scancode goes and none is counted as held;
    // before the browser was told, no pointer, synchronize or focus event.
    connect(false);
    key(0, 0x2A);
    send("m", {10, 10});
    send("syn", {1});
    rdp().input().rdpFocusInEvent(0, 1, 1);
    EXPECT_FALSE(rdp().input().is_remote_key_pressed(0x2A));
    // A Unicode event has no gate.
    rdp().input().rdp_send_unicode(0x41);
    EXPECT_EQ(events(), QStringList{"uni 0041"});

    // Connection state Connected alone lets keys through.
    rdp().record().connectionState = SessionConnectionRecord::Connected;
    key(0, 0x2A);
    send("m", {10, 10});
    EXPECT_EQ(events(), QStringList{"key 2A"});
    EXPECT_TRUE(rdp().input().is_remote_key_pressed(0x2A));
}

TEST_F(InputTest, ARepeatedModifierStaysHeldForTheCharactersTyped)
{
    // The user holds Shift; the browser repeats it. A lower-case letter
    // typed meanwhile needs Shift up around it and back down after.
    key(0, 0x2A);
    key(0x4000, 0x2A);
    EXPECT_TRUE(rdp().input().is_remote_key_pressed(0x2A));
    EXPECT_EQ(events(), (QStringList{"key 2A", "key 2A"}));
    type("a");
    EXPECT_EQ(events(), (QStringList{"key 2A up", "key 1E", "key 1E up", "key 2A"}));
    key(0x8000, 0x2A);
    EXPECT_FALSE(rdp().input().is_remote_key_pressed(0x2A));
    // The key-up delay of the setup, once per synthesized key.
    EXPECT_EQ(waits, QList<int>{30});
}

// Without a wait hook the key-up delay pauses the input, not the thread:
// the press goes and the call returns, so the host's echo of the key is
// handled while the key is down; the release, and whatever came meanwhile,
// follow in their order when the pause ends.
TEST_F(InputTest, TheKeyUpDelayHoldsTheInputBehindItNotTheThread)
{
    rdp().input().setSleep(nullptr);
    QList<int> pauses;
    rdp().input().setInputPauseScheduler([&](int ms) { pauses << ms; });
    // Shift held: each letter needs it up around itself.
    key(0, 0x2A);
    EXPECT_EQ(events(), QStringList{"key 2A"});
    type("ab");
    rdp().input().rdpMouseMoveEvent(QPoint(10, 10), QPoint(0, 0));
    EXPECT_EQ(events(), (QStringList{"key 2A up", "key 1E"}));
    EXPECT_EQ(pauses, QList<int>{30});
    ASSERT_TRUE(rdp().input().inputHeld());
    rdp().input().resumeInput();
    EXPECT_EQ(events(), (QStringList{"key 1E up", "key 2A", "key 2A up", "key 30"}));
    EXPECT_EQ(pauses, (QList<int>{30, 30}));
    rdp().input().resumeInput();
    EXPECT_EQ(events(), (QStringList{"key 30 up", "key 2A", "mouse 0800 10 10"}));
    EXPECT_FALSE(rdp().input().inputHeld());
    // The picture of the keys held follows the calls, not the sends.
    EXPECT_TRUE(rdp().input().is_remote_key_pressed(0x2A));

    // A browser that outruns the delays: beyond the bound everything held
    // goes at once, in order, and the pauses are dropped.
    rdp().input().pauseInput(30);
    for (int i = 0; i < SessionInput::kMaxHeldInput; ++i)
        rdp().input().rdp_send_unicode(0x41);
    EXPECT_TRUE(events().isEmpty());
    sessiontest::MessageCapture capture;
    rdp().input().rdp_send_unicode(0x42);
    const QStringList sent = events();
    ASSERT_EQ(sent.size(), SessionInput::kMaxHeldInput + 1);
    EXPECT_EQ(sent.first(), QStringLiteral("uni 0041"));
    EXPECT_EQ(sent.last(), QStringLiteral("uni 0042"));
    EXPECT_FALSE(rdp().input().inputHeld());
    EXPECT_TRUE(capture.messages().join('|').contains(QLatin1String("the delays are skipped")));
}

TEST_F(InputTest, LockStatesFollowTheLockKeysSent)
{
    // The extended Caps Lock byte toggles Caps Lock; a repeat toggles nothing.
    key(0, 0xBA);
    key(0x4000, 0x3A);
    key(0xC000, 0x3A);
    EXPECT_TRUE(rdp().input().remoteLock(20));
    key(0, 0x46);
    EXPECT_TRUE(rdp().input().remoteLock(145));
    EXPECT_EQ(rdp().input().ui_get_kbd_locks_state(), 5);
    EXPECT_EQ(events(), (QStringList{"key 3A ext", "key 3A", "key 3A up", "key 46"}));

    // Only a change is synchronized, with the whole picture.
    rdp().input().syncLock(144, true);
    rdp().input().syncLock(144, true);
    EXPECT_EQ(events(), QStringList{"sync 7"});
    rdp().input().syncLock(144, false);
    EXPECT_EQ(events(), QStringList{"sync 5"});
    // Other virtual keys have no state.
    rdp().input().setRemoteLock(21, true);
    EXPECT_FALSE(rdp().input().remoteLock(21));

    // Caps Lock pressed as the browser's key code: "A" then goes without
    // Shift, "a" with it.
    send("s", {0, 20, 0});
    send("s", {0x8000, 20, 0});
    type("Aa");
    EXPECT_EQ(events(), (QStringList{"key 3A", "key 3A up", "key 1E", "key 1E up", "key 2A", "key 1E", "key 1E up",
                                     "key 2A up"}));
}

TEST_F(InputTest, AMoveIsRememberedAsSentAndAdjusted)
{
    rdp().input().rdpMouseMoveEvent(QPoint(-5, 7), QPoint(2, -1));
    EXPECT_EQ(rdp().input().lastMousePosition(), QPoint(-5, 7));
    EXPECT_EQ(rdp().input().lastMouseOffset(), QPoint(2, -1));
    EXPECT_EQ(events(), QStringList{"mouse 0800 2 6"});
    EXPECT_EQ(SessionInput::AdjustPoint(QPoint(5, -7)), QPoint(5, -7));
}

class GermanInputTest : public InputTest {
public:
    unsigned layout() const override { return 0x407; }
};

TEST_F(GermanInputTest, TheSetupsLayoutIsTheMappersAndDetectionTellsTheAgent)
{
    ASSERT_TRUE(rdp().input().localeMapper());
    EXPECT_EQ(rdp().input().localeMapper()->layoutId(), 0x407u);
    // "z" is where the US layout has "y"; "é" goes as the dead acute and e.
    type(QStringLiteral("z\u00E9"));
    EXPECT_EQ(events(), (QStringList{"key 15", "key 15 up", "key 0D", "key 0D up", "key 12", "key 12 up"}));

    // A detectable language switches the mapper and the agent once.
    auto settings = rdp().settings();
    settings->DetectLanguages = {LanguageParams{0x419, 0x400, 0x4FF}};
    waits.clear();
    type(QStringLiteral("\u0444\u0444"));
    EXPECT_EQ(rdp().input().localeMapper()->layoutId(), 0x419u);
    EXPECT_EQ(made->seamless->locale, 0x419u);
    EXPECT_EQ(waits.count(500), 1);
    EXPECT_EQ(events(), (QStringList{"key 1E", "key 1E up", "key 1E", "key 1E up"}));
}

} // namespace
