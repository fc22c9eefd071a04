// The browser's keyboard, mouse and touch input: what reaches the RDP session
// and its keyboard locale mapper, the ignore lists, the caps-lock state, the
// key mappings by client type, the input timers and the F8 debug sequence,
// against a recording RDP session and a test clock.

#include "SessionFakes.h"

#include "shell/ServerConfiguration.h"

#include <QFile>
#include <QMap>
#include <QPair>
#include <QTemporaryDir>

using namespace sessiontest;

namespace {

using Events = QStringList;

// Pads to at least four lower-case digits, so 0x278 reads "0x0278"; a wider value is printed
// whole, not cut. The expected strings in the tests depend on this exact form.
QString hex4(unsigned int value)
{
    return QStringLiteral("0x%1").arg(value, 4, 16, QLatin1Char('0'));
}

// The same form with two digits, for scan codes: 0x3 reads "0x03".
QString hex2(unsigned int value)
{
    return QStringLiteral("0x%1").arg(value, 2, 16, QLatin1Char('0'));
}

// Stands in for the locale mapper. It answers from tables the test fills and writes characters to
// the same event list as RecordingRdp, so the order of calls across both objects can be checked.
class RecordingMapper : public IKeyboardMapper {
public:
    explicit RecordingMapper(std::shared_ptr<Events> events) : m_events(std::move(events)) {}
    void sendUnicodeChar(unsigned short character, int flags, int capsLock) override
    {
        *m_events << QStringLiteral("char %1 %2 %3").arg(character).arg(flags).arg(capsLock);
    }
    // The key is the pair of key code and location, so one key code can convert differently on the
    // keypad. A pair the test did not enter yields 0.
    int htmlToWinScanCode(unsigned short keyCode, unsigned int location) override
    {
        return html.value(qMakePair(int(keyCode), int(location)), 0);
    }
    // Clears both output arguments on every call, so callers see no shift and no modifiers
    // whatever they passed in. A character without an entry yields 0.
    int getScancode(unsigned short character, bool& shift, int& modifiers, bool) override
    {
        shift = false;
        modifiers = 0;
        return scancodes.value(character, 0);
    }

    // (key code, location) -> scan code; the high byte is noise the caller
    // must drop.
    QMap<QPair<int, int>, int> html;
    // Character to scan code, as getScancode returns it; the debug sequence tests use it for a
    // typed command.
    QMap<unsigned short, int> scancodes;

private:
    // Shared with the RecordingRdp that created this mapper, not a list of its own.
    std::shared_ptr<Events> m_events;
};

// Every input call as one line, in order.
class RecordingRdp : public FakeRdpSession {
public:
    // Hands the list it was given to the mapper as well, so "locale" lines from this class and
    // "char" lines from the mapper land in one sequence.
    explicit RecordingRdp(std::shared_ptr<Events> events)
        : events(events), mapper(std::make_shared<RecordingMapper>(events))
    {
    }
    void rdpMouseMoveEvent(const QPoint& pos, const QPoint& offset) override
    {
        *events << QStringLiteral("move %1,%2 +%3,%4").arg(pos.x()).arg(pos.y()).arg(offset.x()).arg(offset.y());
    }
    // Writes flags, position, offset and event kind in that order. Flags and kind are in hex
    // because the tests compare them bit by bit.
    void rdpMouseEvent(unsigned short flags, const QPoint& pos, const QPoint& offset, unsigned short kind) override
    {
        *events << QStringLiteral("mouse %1 %2,%3 +%4,%5 %6")
                       .arg(hex4(flags))
                       .arg(pos.x())
                       .arg(pos.y())
                       .arg(offset.x())
                       .arg(offset.y())
                       .arg(hex4(kind));
    }
    void rdp_send_scancode(unsigned short flags, unsigned char scanCode) override
    {
        *events << QStringLiteral("scan %1 %2").arg(hex4(flags), hex2(scanCode));
    }
    void rdp_send_unicode(unsigned short code) override { *events << QStringLiteral("unicode %1").arg(code); }
    void rdpSynchronizeEvent(unsigned int flags) override { *events << QStringLiteral("sync %1").arg(flags); }
    void rdpFocusInEvent(short toggleStates, unsigned short x, unsigned short y) override
    {
        *events << QStringLiteral("focus %1 %2 %3").arg(toggleStates).arg(x).arg(y);
    }
    void rdpTouchBeginEvent(short id, short x, short y) override { touch("begin", id, x, y); }
    void rdpTouchUpdateEvent(short id, short x, short y) override { touch("update", id, x, y); }
    void rdpTouchEndEvent(short id, short x, short y) override { touch("end", id, x, y); }
    // Recorded because a typed character is reported here before it goes to the mapper, even if it
    // is then ignored.
    void AutoDetectLocale(unsigned short character) override
    {
        *events << QStringLiteral("locale %1").arg(character);
    }
    // Gives the connection's list only while hasContext is set, so a test can take the context
    // away and see that just the configured list still applies.
    QList<unsigned short> unicodesToIgnore() const override
    {
        return hasContext ? connectionUnicodes : QList<unsigned short>();
    }
    QList<unsigned short> scancodesToIgnore() const override
    {
        return hasContext ? connectionScancodes : QList<unsigned short>();
    }
    // Returns null when withMapper is off, which is how the tests play a session without a locale
    // mapper.
    std::shared_ptr<IKeyboardMapper> keyboardMapper() const override { return withMapper ? mapper : nullptr; }

    std::shared_ptr<Events> events;
    std::shared_ptr<RecordingMapper> mapper;
    bool withMapper = true;
    QList<unsigned short> connectionUnicodes;
    QList<unsigned short> connectionScancodes;
    // Weak, like the browser reference below, so the recorder keeps neither object alive. A test
    // that resets its session must not find it held here.
    std::weak_ptr<RdpApi> api;
    std::weak_ptr<PortavoSession> browser;

private:
    // One format for the three touch calls. Coordinates are signed, so a position such as -2 must
    // come out as -2.
    void touch(const char* what, short id, short x, short y)
    {
        *events << QStringLiteral("touch %1 %2 %3 %4").arg(QLatin1String(what)).arg(id).arg(x).arg(y);
    }
};

// Keyboard flags as the tests pass them: a first press has neither bit, kDown marks a repeat and
// kRelease a release. Both bits travel on to the host unchanged in the sent flags.
constexpr unsigned long kDown = 0x4000;
constexpr unsigned long kRelease = 0x8000;
constexpr unsigned short kF8 = 0x42;

// Puts the recorder in place of the fixture's RDP session, writes a configuration file for each
// test and runs the input on a settable clock. Tests call input(), then compare take() with the
// expected lines.
class UserInput : public SessionFixture {
protected:
    UserInput()
    {
        // The event list has an initializer in the class, so it already exists when this body
        // passes it on.
        recording = std::make_shared<RecordingRdp>(events);
        rdp = recording;
    }

    void SetUp() override
    {
        // The input's settings are read once per process. They must be forgotten before the
        // session is set up, or the test would run with the lists and switches of an earlier one.
        RdpApi::UserInput::forgetProcessSettings();
        // Called here and not in the constructor, where the virtual configuration() would not
        // reach a derived fixture's override. It also comes before the base SetUp, so the file is
        // in place when the session is made.
        configure(configuration());
        SessionFixture::SetUp();
        // These three references can be taken only after the base SetUp, which provides the
        // session.
        recording->api = session->rdpApi();
        recording->browser = session;
        // A strong reference, so input() stays valid after a test has reset the session itself.
        api = session->rdpApi();
        // The lambda reads the member at each call, so a test moves time by assigning to now,
        // without installing the clock again.
        input().setClock([this] { return now; });
        input().setDebugCommandSink([this](unsigned char code) { debugCommands << code; });
    }

    // The configuration file name and the cached settings are process-wide and outlive the
    // fixture, while the temporary directory goes with it. Both are dropped so later tests do not
    // inherit them.
    void TearDown() override
    {
        ServerConfiguration::SetFilename(QString());
        ServerConfiguration::Reset();
        RdpApi::UserInput::forgetProcessSettings();
    }

    // The default is an empty file rather than no file; derived fixtures return their own text.
    virtual QByteArray configuration() const { return QByteArray(); }

    // Can be called again in the middle of a test to replace the file. A failing ASSERT leaves
    // only this function, so the calling test goes on and the earlier configuration stays in
    // force.
    void configure(const QByteArray& text)
    {
        ASSERT_TRUE(m_dir.isValid());
        const QString path = m_dir.filePath(QStringLiteral("input.ini"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        // Closed before the reset, so the whole text is written out by the time the configuration
        // is read again.
        file.close();
        ServerConfiguration::SetFilename(path);
        ServerConfiguration::Reset();
    }

    RdpApi::UserInput& input() { return api->userInput; }

    // Returns what was recorded since the last call and empties the list in place. The recorder
    // and the mapper hold the same list, so replacing the pointer here would cut them off from the
    // test.
    Events take()
    {
        const Events out = *events;
        events->clear();
        return out;
    }

    // Sends the browser's greeting with the client type after the user agent string: hello(1)
    // gives ["p","h",["n",8,0,0,0,"UA",1,0,""]]. It can be repeated on one session to change the
    // type.
    void hello(int clientType)
    {
        const QByteArray frame =
            QByteArray(R"(["p","h",["n",8,0,0,0,"UA",)") + QByteArray::number(clientType) + R"(,0,""]])";
        session->processJSON(frame);
        ASSERT_EQ(session->clientType(), clientType);
    }

    std::shared_ptr<Events> events = std::make_shared<Events>();
    std::shared_ptr<RecordingRdp> recording;
    std::shared_ptr<RdpApi> api;
    // Milliseconds, read by the input through the clock set in SetUp.
    qint64 now = 50000;
    QList<unsigned char> debugCommands;

private:
    QTemporaryDir m_dir;
};

// ---------------------------------------------------------------------------
// Mouse

TEST_F(UserInput, WheelRotationIsNineBitTwosComplementClampedTo255)
{
    // The flags are 0x0200 plus the rotation in the low nine bits. 120 is 0x078 and gives 0x0278;
    // -120 is 512 - 120 = 0x188 and gives 0x0388. The clamp is symmetric: -256 would fit into nine
    // bits but is still sent as -255, which is 0x101 and gives 0x0301.
    const struct {
        int delta;
        unsigned short flags;
    } cases[] = {
        {120, 0x0278},  {-120, 0x0388}, {600, 0x02FF}, {-600, 0x0301}, {0, 0x0200},     {1, 0x0201},
        {-1, 0x03FF},   {255, 0x02FF},  {-255, 0x0301}, {256, 0x02FF}, {300, 0x02FF},  {-256, 0x0301},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RdpApi::UserInput::wheelFlags(c.delta), c.flags) << c.delta;
        // Runs the same delta through the event path, so the sent flags are held to the same
        // values as the static function.
        input().OnMouseWheel(7, 9, c.delta);
        EXPECT_EQ(take(), Events{QStringLiteral("mouse %1 7,9 +0,0 0x8001").arg(hex4(c.flags))}) << c.delta;
    }
}

TEST_F(UserInput, ButtonsChooseTheEventKindByTheirValue)
{
    // Exactly 1 and 2 are sent with kind 0x8002, the others with 0x8001. The value 3 has both low
    // bits set and still goes out as 0x8001, so the choice compares values and does not test bits.
    // A press adds 0x8000, as 0x1000 becomes 0x9000; a release sends the bare button value.
    const struct {
        unsigned short button;
        bool down;
        const char* sent;
    } cases[] = {
        {1, true, "mouse 0x8001 3,4 +0,0 0x8002"},      {1, false, "mouse 0x0001 3,4 +0,0 0x8002"},
        {2, true, "mouse 0x8002 3,4 +0,0 0x8002"},      {0x1000, true, "mouse 0x9000 3,4 +0,0 0x8001"},
        {0x1000, false, "mouse 0x1000 3,4 +0,0 0x8001"}, {0x2000, true, "mouse 0xa000 3,4 +0,0 0x8001"},
        {0x4000, true, "mouse 0xc000 3,4 +0,0 0x8001"},  {3, true, "mouse 0x8003 3,4 +0,0 0x8001"},
    };
    for (const auto& c : cases) {
        input().OnMouseButton(3, 4, c.button, c.down);
        EXPECT_EQ(take(), Events{QLatin1String(c.sent)}) << c.button << " " << c.down;
    }
    // The largest 16-bit coordinate must arrive as 65535 and not turn into -1.
    input().OnMouseMove(65535, 12);
    EXPECT_EQ(take(), Events{"move 65535,12 +0,0"});
}

TEST_F(UserInput, MouseEventsRecordTheirTimeAndHoldTheWindowFor200Ms)
{
    now = 86400000 + 5000; // a day later: the timers run on the time of day
    EXPECT_FALSE(input().isDuringMouseOperation());
    EXPECT_FALSE(input().isDuringUserInput());
    EXPECT_FALSE(input().shouldForceLargeBuffer());

    input().OnMouseMove(1, 1);
    EXPECT_EQ(session->pump().lastMouseInputTime(), now);
    EXPECT_EQ(session->pump().lastKeyboardInputTime(), 0);
    const qint64 start = now;
    // The window is half open: an event at time t still counts at t + 199 and no longer at t +
    // 200.
    const struct {
        qint64 after;
        bool during;
    } window[] = {{0, true}, {199, true}, {200, false}, {5000, false}};
    for (const auto& w : window) {
        now = start + w.after;
        EXPECT_EQ(input().isDuringMouseOperation(), w.during) << w.after;
        EXPECT_EQ(input().isDuringUserInput(), w.during) << w.after;
        EXPECT_EQ(input().shouldForceLargeBuffer(), w.during) << w.after;
        EXPECT_FALSE(input().isDuringTyping());
    }

    // Wheel and button events count as well; the time of day wraps at
    // midnight without ending the window.
    now = 2 * 86400000LL - 100;
    // This event comes 100 ms before midnight. Adding 150 lands 50 ms into the next day with 150
    // ms elapsed, still inside; another 100 makes 250 ms, outside. A plain difference of two times
    // of day would be negative here.
    input().OnMouseWheel(1, 1, 120);
    EXPECT_EQ(session->pump().lastMouseInputTime(), now);
    now += 150;
    EXPECT_TRUE(input().isDuringMouseOperation());
    now += 100;
    EXPECT_FALSE(input().isDuringMouseOperation());
    input().OnMouseButton(1, 1, 0x1000, true);
    EXPECT_EQ(session->pump().lastMouseInputTime(), now);
    EXPECT_TRUE(input().isDuringMouseOperation());
}

// ---------------------------------------------------------------------------
// Keyboard

TEST_F(UserInput, ScanCodePressesForceLargeBuffersWhileTyping)
{
    now += 1000; // past the windows the family's creation opened
    input().OnKeyboardScanCode(0, 0x1E, 0, false);
    EXPECT_EQ(take(), Events{"scan 0x0000 0x1e"});
    EXPECT_EQ(session->pump().lastKeyboardInputTime(), now);
    EXPECT_TRUE(input().isDuringTyping());
    EXPECT_FALSE(input().isDuringMouseOperation());
    EXPECT_TRUE(input().shouldForceLargeBuffer());
    // Ends on the same boundary as the mouse window: 199 ms after the key is inside, 200 ms is
    // outside.
    now += 199;
    EXPECT_TRUE(input().shouldForceLargeBuffer());
    now += 1;
    EXPECT_FALSE(input().isDuringTyping());
    EXPECT_FALSE(input().shouldForceLargeBuffer());

    // A release clears the flag, although it restarts the typing window.
    input().OnKeyboardScanCode(0, 0x1E, 0, false);
    input().OnKeyboardScanCode(kRelease, 0x1E, 0, false);
    EXPECT_TRUE(input().isDuringTyping());
    EXPECT_FALSE(input().shouldForceLargeBuffer());

    // So do a typed character and a mouse event.
    input().OnKeyboardScanCode(0, 0x1E, 0, false);
    // The press just before sets the flag again, so the false result below is the typed
    // character's doing.
    input().OnKeyboardUnicode('a');
    EXPECT_FALSE(input().shouldForceLargeBuffer());
    // A repeat counts as a press.
    input().OnKeyboardScanCode(kDown, 0x1E, 0, false);
    EXPECT_TRUE(input().shouldForceLargeBuffer());
}

TEST_F(UserInput, KeypadEqualsIsSentAsTheCharacterOnPressOnly)
{
    // Both locations have a mapping to 0x0D, so "unicode 61" on the keypad shows that the equals
    // sign is chosen before the mapper's answer could be used.
    recording->mapper->html[qMakePair(187, 0)] = 0x0D;
    recording->mapper->html[qMakePair(187, 3)] = 0x0D;
    // Location 3 is the keypad and 61 is the character '='. There the release sends nothing, as
    // the character has no key-up. At location 0 the inexact path converts 187 to 0x0D, while the
    // exact path takes 187 as a scan code, 0xbb.
    const struct {
        unsigned long flags;
        unsigned long location;
        bool inexact;
        Events sent;
    } cases[] = {
        {0, 3, false, {"unicode 61"}},
        {0, 3, true, {"unicode 61"}},
        {kDown, 3, true, {"unicode 61"}},
        {kRelease, 3, false, {}},
        {kRelease, 3, true, {}},
        // Elsewhere the key code goes through the normal conversion.
        {0, 0, true, {"scan 0x0000 0x0d"}},
        {0, 0, false, {"scan 0x0000 0xbb"}},
        {kRelease, 0, true, {"scan 0x8000 0x0d"}},
    };
    for (const auto& c : cases) {
        input().OnKeyboardScanCode(c.flags, 187, c.location, c.inexact);
        EXPECT_EQ(take(), c.sent) << c.flags << " " << c.location << " " << c.inexact;
    }
}

TEST_F(UserInput, BrowserKeyCodesAreConvertedOnTheKeypadAndTheInexactPath)
{
    // The mapper's answer counts by its low byte only.
    recording->mapper->html[qMakePair(37, 3)] = 0x14B;
    // 0x21E is cut to 0x1E. The dropped high byte must not leak into the flags either: 0x14B above
    // is sent with flags 0x0000, and the 0x0100 in the second line comes from the caller.
    recording->mapper->html[qMakePair(65, 0)] = 0x21E;
    input().OnKeyboardScanCode(0, 37, 3, false);
    input().OnKeyboardScanCode(0x0100, 65, 0, true);
    // Exact and off the keypad, so the code is sent as it is. The mapper has no entry for it and
    // would have answered 0.
    input().OnKeyboardScanCode(0, 0x1E, 0, false);
    EXPECT_EQ(take(), (Events{"scan 0x0000 0x4b", "scan 0x0100 0x1e", "scan 0x0000 0x1e"}));
}

TEST_F(UserInput, CapsLockStateFollowsSynchronizeAndInexactCapsLockPresses)
{
    recording->mapper->html[qMakePair(20, 0)] = 0x3A;
    // -1 means that the state is not known yet, as neither a synchronize nor a caps-lock press has
    // been seen.
    EXPECT_EQ(input().capsLockState(), -1);

    // The rows build on each other and must stay in order: the state runs from -1 to 1, 0, 0, 0, 0
    // and back to 1, which the typed character below relies on.
    const struct {
        unsigned long flags;
        bool inexact;
        int capsAfter;
    } presses[] = {
        {0, true, 1},        // unknown becomes on
        {0, true, 0},        // and toggles from there
        {kRelease, true, 0}, // releases and repeats do not toggle
        {kDown, true, 0},
        {0, false, 0},       // neither does the exact path
        {0, true, 1},
    };
    for (const auto& p : presses) {
        // The inexact path gets the browser's key code 20 and converts it to 0x3A; the exact path
        // gets the scan code 0x3A directly.
        input().OnKeyboardScanCode(p.flags, p.inexact ? 20 : 0x3A, 0, p.inexact);
        EXPECT_EQ(input().capsLockState(), p.capsAfter) << p.flags << " " << p.inexact;
    }
    // Drops the scan codes sent by the table, so the next check sees only the typed character.
    take();

    // The typed character carries the state to the mapper.
    input().OnKeyboardUnicode('a');
    EXPECT_EQ(take(), (Events{"locale 97", "char 97 0 1"}));

    // Synchronize sets it from its caps-lock bit, connected or not.
    ASSERT_FALSE(recording->connected);
    // 0x02 lacks the caps-lock bit 0x04 and clears the state; 0x05 below has it and sets the
    // state. The host receives the whole value in both cases.
    input().OnRdpSynchronize(0x02);
    EXPECT_EQ(input().capsLockState(), 0);
    input().OnRdpSynchronize(0x04 | 0x01);
    EXPECT_EQ(input().capsLockState(), 1);
    EXPECT_EQ(take(), (Events{"sync 2", "sync 5"}));
}

TEST_F(UserInput, BreakAndPauseAreMappedExceptForTheNativeClient)
{
    // For client types other than 1 in the table, code 3 becomes 0x46 with 0x0100 added, 0x45
    // becomes two events of which the first carries 0x0200, and 0xC5 becomes a plain 0x45. A
    // release adds 0x8000 to each event, so 0x0200 turns into 0x8200. Type 2 is there to show that
    // 1 is the exception, not 0 the only mapped type.
    const struct {
        int clientType;
        unsigned long flags;
        unsigned short code;
        Events sent;
    } cases[] = {
        {0, 0, 3, {"scan 0x0100 0x46"}},
        {0, kRelease, 3, {"scan 0x8100 0x46"}},
        {0, 0, 0x45, {"scan 0x0200 0x45", "scan 0x0000 0x45"}},
        {0, kRelease, 0x45, {"scan 0x8200 0x45", "scan 0x8000 0x45"}},
        {0, 0, 0xC5, {"scan 0x0000 0x45"}},
        {1, 0, 3, {"scan 0x0000 0x03"}},
        {1, 0, 0x45, {"scan 0x0000 0x45"}},
        {1, 0, 0xC5, {"scan 0x0000 0xc5"}},
        {2, 0, 3, {"scan 0x0100 0x46"}},
    };
    for (const auto& c : cases) {
        hello(c.clientType);
        input().OnKeyboardScanCode(c.flags, c.code, 0, false);
        EXPECT_EQ(take(), c.sent) << c.clientType << " " << c.flags << " " << c.code;
    }
}

TEST_F(UserInput, WithoutTheRdpSessionOrItsReferencesNothingIsSent)
{
    // No reference from the RDP session to the RdpApi object: the input
    // does not look for one (it uses the browser session it holds), so
    // keyboard and pointer events go all the same.
    recording->api.reset();
    input().OnKeyboardUnicode('a');
    input().OnKeyboardScanCode(0, 0x1E, 0, false);
    input().OnMouseMove(1, 2);
    EXPECT_EQ(take(), (Events{"locale 97", "char 97 0 -1", "scan 0x0000 0x1e", "move 1,2 +0,0"}));
    EXPECT_EQ(session->pump().lastKeyboardInputTime(), now);
    recording->api = api;

    // No locale mapper: conversions and characters are dropped, nothing
    // breaks.
    recording->withMapper = false;
    // The conversion has no mapper to ask, so no scan code goes out, not even 0. The typed
    // character below still reports its locale, because that call goes to the RDP session and not
    // to the mapper.
    input().OnKeyboardScanCode(0, 65, 0, true);
    input().OnKeyboardUnicode('a');
    EXPECT_EQ(take(), Events{"locale 97"});
    recording->withMapper = true;

    // The input reaches the host only through the families the browser
    // session was handed, which expire with the RDP session. Here they share
    // the life of a stand-in for it, while the recorder that plays them (and
    // that the life cycle still hands out as its RDP side) lives on: once the
    // stand-in is gone, every operation is a no-op, the caps-lock state
    // included, and any call that got through would still be heard.
    auto rdpSessionLife = std::make_shared<int>(0);
    // The aliasing constructor makes a pointer that leads to the recorder but shares ownership
    // with the integer. Resetting the integer expires every weak reference made from it, while the
    // recorder itself stays alive to hear stray calls.
    session->setRdpSession(RdpSide::of(std::shared_ptr<RecordingRdp>(rdpSessionLife, recording.get())));
    input().OnMouseMove(1, 2);
    // Without this check the empty list further down would prove nothing, since the new families
    // might never have been in use.
    ASSERT_EQ(take(), Events{"move 1,2 +0,0"}) << "the families played by the recorder are the input's";
    rdpSessionLife.reset();
    input().OnMouseMove(1, 2);
    input().OnMouseButton(1, 2, 0x1000, true);
    input().OnMouseWheel(1, 2, 120);
    input().OnKeyboardUnicode('a');
    input().OnKeyboardScanCode(0, 0x1E, 0, false);
    // The value 4 has the caps-lock bit and would set the state to 1 if the call were handled, so
    // the -1 checked below shows that it was dropped early.
    input().OnRdpSynchronize(4);
    input().OnFocusIn(1, 2, 3);
    input().OnTouchBegin(1, 2, 3);
    input().OnTouchUpdate(1, 2, 3);
    input().OnTouchEnd(1, 2, 3);
    EXPECT_TRUE(take().isEmpty());
    EXPECT_EQ(input().capsLockState(), -1);
    // Mouse times are recorded all the same.
    EXPECT_EQ(session->pump().lastMouseInputTime(), now);
}

TEST_F(UserInput, KeysStillReachTheHostWhenTheBrowserSessionIsGone)
{
    // Client type 0 would have code 3 mapped to 0x46. With the browser session gone the type
    // cannot be asked, and the code goes out as 0x03.
    session->processJSON(R"(["p","h",["n",8,0,0,0,"UA",0,0,""]])");
    recording->browser.reset();
    // The input outlives the session through the fixture's strong reference to the RdpApi object.
    session.reset();
    input().OnKeyboardScanCode(0, 3, 0, false); // sent unmapped
    input().OnKeyboardUnicode('a');
    input().OnMouseMove(4, 5);
    EXPECT_EQ(take(), (Events{"scan 0x0000 0x03", "locale 97", "char 97 0 -1", "move 4,5 +0,0"}));
}

TEST_F(UserInput, FocusAndTouchGoStraightToTheRdpSession)
{
    // Moves past any input window still open from the set-up, so that isDuringUserInput() below
    // answers for the touch events alone.
    now += 1000;
    input().OnFocusIn(3, 10, 20);
    input().OnTouchBegin(1, -2, 3);
    input().OnTouchUpdate(1, 4, 5);
    input().OnTouchEnd(1, 4, 5);
    EXPECT_EQ(take(), (Events{"focus 3 10 20", "touch begin 1 -2 3", "touch update 1 4 5", "touch end 1 4 5"}));
    // Touch is not user input for the timers.
    EXPECT_FALSE(input().isDuringUserInput());
    EXPECT_EQ(session->pump().lastMouseInputTime(), 0);
}

TEST_F(UserInput, TouchEventsAreTracedOnlyWithTheTouchDebugFlag)
{
    {
        // The capture lives in its own block and ends before the flag is switched on.
        MessageCapture capture;
        input().OnTouchBegin(1, 2, 3);
        EXPECT_FALSE(capture.contains(QStringLiteral("Touch event"))) << qPrintable(capture.messages().join('\n'));
    }
    recording->flags.debugTouch = true;
    const struct {
        // A member pointer, so one loop covers the three operations with the same arguments.
        void (RdpApi::UserInput::*operation)(short, short, short);
        const char* name;
        const char* text;
    } cases[] = {
        {&RdpApi::UserInput::OnTouchBegin, "OnTouchBegin", "Touch event begin"},
        {&RdpApi::UserInput::OnTouchUpdate, "OnTouchUpdate", "Touch event update"},
        {&RdpApi::UserInput::OnTouchEnd, "OnTouchEnd", "Touch event end"},
    };
    for (const auto& c : cases) {
        MessageCapture capture;
        (input().*c.operation)(7, -8, 9);
        const QStringList lines = capture.messages().filter(QLatin1String(c.text));
        // Exactly one line per event, which would catch a trace written twice on the way.
        ASSERT_EQ(lines.size(), 1) << qPrintable(capture.messages().join('\n'));
        EXPECT_TRUE(lines.first().contains(QLatin1String(c.name))) << qPrintable(lines.first());
        EXPECT_TRUE(lines.first().contains(QLatin1String("id 7 x -8 y 9"))) << qPrintable(lines.first());
    }
    // One untraced begin and three traced events: tracing does not keep an event from being sent.
    EXPECT_EQ(events->size(), 4);
}

// ---------------------------------------------------------------------------
// Ignore lists and the keyboard log

TEST(UserInputCodes, ScanCodeListsParseHexAndDecimalAndSkipTheRest)
{
    // Entries are trimmed, and a lower-case 0x selects hex. Skipped are empty entries, a prefix
    // without digits, trailing letters as in 12a, and values outside 16 bits such as 65536 and -1.
    // An upper-case 0X is skipped too, which is why the last row yields one code. Repeated values
    // are not merged: 0x3A and 58 are the same number and both stay.
    const struct {
        const char* text;
        QList<unsigned short> codes;
    } cases[] = {
        {"", {}},
        {"0x3A,58,0x46", {0x3A, 58, 0x46}},
        {" 0x3a , 70 ,,", {0x3A, 70}},
        {"zz,0x,12a,0xFFFF,65535,65536,0x10000,-1", {0xFFFF, 65535}},
        {"0X41,0x41", {0x41}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RdpApi::UserInput::parseScancodesString(QLatin1String(c.text)), c.codes) << c.text;
}

class ConfiguredUserInput : public UserInput {
protected:
    // Ignores 'A' (0x41) and 'b' (98) as characters and 0x3B as a scan code, and logs both kinds
    // of key. Mixing hex and decimal shows that the character list takes both.
    QByteArray configuration() const override
    {
        return "[SERVER Side]\n"
               "UnicodesToIgnore=0x41,98\n"
               "ScanCodesToIgnore=0x3B\n"
               "LogUnicode=1\n"
               "LogScancode=1\n";
    }
};

TEST_F(ConfiguredUserInput, IgnoredCharactersStillRestartTypingAndChangeTheLayout)
{
    // 'z' comes from the connection's list while 'A' and 'b' come from the configuration; either
    // list is enough to drop a character.
    recording->connectionUnicodes = {'z'};
    for (unsigned short character : {u'A', u'b', u'z'}) {
        // A second passes before each key, so the typing window found open below was opened by
        // this key and not by the one before.
        now += 1000;
        input().OnKeyboardUnicode(character);
        EXPECT_EQ(take(), Events{QStringLiteral("locale %1").arg(character)}) << character;
        EXPECT_TRUE(input().isDuringTyping()) << character;
        // An ignored character opens the typing window but is not recorded with the pump as
        // keyboard input, so the time stays 0 until 'c' is sent.
        EXPECT_EQ(session->pump().lastKeyboardInputTime(), 0) << character;
    }
    input().OnKeyboardUnicode('c');
    EXPECT_EQ(take(), (Events{"locale 99", "char 99 0 -1"}));
    EXPECT_EQ(session->pump().lastKeyboardInputTime(), now);

    // The connection's list is read only while it has its context.
    recording->hasContext = false;
    input().OnKeyboardUnicode('z');
    EXPECT_EQ(take(), (Events{"locale 122", "char 122 0 -1"}));
    // The configured list does not depend on the connection's context, so 'A' is still dropped.
    input().OnKeyboardUnicode('A');
    EXPECT_EQ(take(), Events{"locale 65"});
}

TEST_F(ConfiguredUserInput, IgnoredScanCodesAreMatchedAfterConversion)
{
    // Key code 112 is in neither list; it is dropped because its converted code 0x3B is
    // configured.
    recording->mapper->html[qMakePair(112, 0)] = 0x3B;
    // The connection's list works beside the configured one, so 0x1F and 0x3B are both dropped
    // until the context is gone.
    recording->connectionScancodes = {0x1F};
    const struct {
        unsigned short code;
        bool inexact;
        Events sent;
    } cases[] = {
        {0x3B, false, {}},
        {112, true, {}},
        {0x1F, false, {}},
        {0x1E, false, {"scan 0x0000 0x1e"}},
    };
    for (const auto& c : cases) {
        input().OnKeyboardScanCode(0, c.code, 0, c.inexact);
        EXPECT_EQ(take(), c.sent) << c.code;
    }
    recording->hasContext = false;
    input().OnKeyboardScanCode(0, 0x1F, 0, false);
    EXPECT_EQ(take(), Events{"scan 0x0000 0x1f"});
}

TEST_F(ConfiguredUserInput, KeysAreLoggedThroughTheConnectionWhenSwitchedOn)
{
    recording->mapper->html[qMakePair(65, 0)] = 0x1E;
    input().OnKeyboardUnicode('A');         // ignored, still logged
    input().OnKeyboardScanCode(0, 65, 0, true); // logged as the converted code
    input().OnKeyboardScanCode(0, 0x3B, 0, false);
    // The log has the converted code in decimal: 65 became 0x1E, which is 30. The last entry, 59,
    // is the ignored 0x3B, so logging comes before the ignore check.
    EXPECT_EQ(socketLog->logLines,
              (QStringList{"OnKeyboardUnicode:65", "OnKeyboardScanCode:30", "OnKeyboardScanCode:59"}));
}

TEST_F(ConfiguredUserInput, ConfiguredListsAndSwitchesAreReadOncePerProcess)
{
    // The first keys make sure that the settings have been read before the file changes.
    input().OnKeyboardUnicode('c');
    input().OnKeyboardScanCode(0, 0x1E, 0, false);
    take();
    socketLog->logLines.clear();

    // A new configuration is not read again, also not by a new session.
    configure("[SERVER Side]\nUnicodesToIgnore=99\nScanCodesToIgnore=0x1E\nLogUnicode=0\nLogScancode=0\n");
    makeSession();
    // The recorder and api still refer to the old session's object. Without these lines input()
    // would keep testing that one.
    recording->api = session->rdpApi();
    recording->browser = session;
    api = session->rdpApi();
    input().OnKeyboardUnicode('c');
    input().OnKeyboardUnicode('A');
    input().OnKeyboardScanCode(0, 0x1E, 0, false);
    input().OnKeyboardScanCode(0, 0x3B, 0, false);
    EXPECT_EQ(take(), (Events{"locale 99", "char 99 0 -1", "locale 65", "scan 0x0000 0x1e"}));
    EXPECT_EQ(socketLog->logLines,
              (QStringList{"OnKeyboardUnicode:99", "OnKeyboardUnicode:65", "OnKeyboardScanCode:30",
                           "OnKeyboardScanCode:59"}));
}

TEST_F(UserInput, NothingIsLoggedWithTheSwitchesOff)
{
    // The base fixture's configuration is empty, so both switches have their default, off.
    input().OnKeyboardUnicode('A');
    input().OnKeyboardScanCode(0, 0x1E, 0, false);
    EXPECT_TRUE(socketLog->logLines.isEmpty()) << qPrintable(socketLog->logLines.join('\n'));
}

// ---------------------------------------------------------------------------
// The F8 debug sequence

class DebugModeUserInput : public UserInput {
protected:
    // Switches on the debug mode that the F8 sequence needs; without it F8 is an ordinary key, as
    // a later test shows.
    QByteArray configuration() const override { return "[Debug]\nDebugModeEnabled=true\n"; }
    void SetUp() override
    {
        UserInput::SetUp();
        ASSERT_TRUE(PortavoSession::debugModeEnabled());
        // The command raised for a typed 'q' must be 0x10, so the high byte of the mapper's answer
        // has to fall away.
        recording->mapper->scancodes['q'] = 0x110; // low byte 0x10
    }
    // One key press of the script; the events it sent and the debug
    // commands it raised.
    struct Step {
        // Milliseconds from the start of the script, not from the step before.
        qint64 at;
        unsigned long flags;
        // A nonzero code takes the scan code path with the flags; zero takes the character path,
        // where the flags are not used.
        unsigned short scanCode; // 0: the character
        unsigned short character;
        Events sent;
        QList<unsigned char> commands;
    };
    void play(const std::vector<Step>& steps)
    {
        // Taken once before the loop, because the loop itself overwrites now.
        const qint64 base = now;
        int index = 0;
        for (const Step& s : steps) {
            now = base + s.at;
            // Cleared for each step, and take() empties the events, so a step is compared only
            // with what it caused itself.
            debugCommands.clear();
            if (s.scanCode)
                input().OnKeyboardScanCode(s.flags, s.scanCode, 0, false);
            else
                input().OnKeyboardUnicode(s.character);
            EXPECT_EQ(take(), s.sent) << "step " << index;
            EXPECT_EQ(debugCommands, s.commands) << "step " << index;
            ++index;
        }
    }
};

// What the host gets for an F8 press that is not consumed.
const Events kF8Sent{"scan 0x4000 0x42"};

TEST_F(DebugModeUserInput, ThreeF8PressesWithinASecondArmTheCommands)
{
    // Three presses at 0, 500 and 1000 arm the sequence; the third still reaches the host and also
    // raises 0x42. Once armed, an F8 press is held back and the next press becomes a command
    // instead of input. After the command the state is armed again, not off, so the single F8 at
    // 1700 is enough for the next one.
    play({
        {0, kDown, kF8, 0, kF8Sent, {}},
        {300, kRelease, kF8, 0, {"scan 0x8000 0x42"}, {}}, // releases do not count
        {500, kDown, kF8, 0, kF8Sent, {}},
        {1000, kDown, kF8, 0, kF8Sent, {0x42}},            // armed
        {1100, kDown, 0x1E, 0, {"scan 0x4000 0x1e"}, {}},  // armed: other keys pass
        {1200, kRelease, kF8, 0, {}, {}},                  // consumed, not counted
        {1300, kDown, kF8, 0, {}, {}},                     // next key is a command
        {1400, kRelease, 0x1F, 0, {}, {}},                 // not a press: consumed
        {1500, kDown, 0x1F, 0, {}, {0x1F}},                // the command
        {1600, kDown, 0x1F, 0, {"scan 0x4000 0x1f"}, {}},  // back to armed
        {1700, kDown, kF8, 0, {}, {}},
        {1800, 0, 0, 'q', {}, {0x10}},                     // a character: its scan code
        {1900, 0, 0, 'q', {"locale 113", "char 113 0 -1"}, {}},
    });
}

TEST_F(DebugModeUserInput, PressesSpreadOverMoreThanASecondStartTheCountAgain)
{
    // The window is fixed to the press that opened it and does not slide. The presses at 600, 1200
    // and 1500 span only 900 ms, yet nothing is raised at 1500, because 1200 lies outside the
    // window from 0 and starts a new count at 1. The presses at 1500 and 2200 then make it 3.
    play({
        {0, kDown, kF8, 0, kF8Sent, {}},
        {600, kDown, kF8, 0, kF8Sent, {}},
        {1200, kDown, kF8, 0, kF8Sent, {}}, // outside the window: count 1
        {1500, kDown, kF8, 0, kF8Sent, {}},
        {2200, kDown, kF8, 0, kF8Sent, {0x42}}, // 1000 ms after 1200: still inside
        {2300, kDown, kF8, 0, {}, {}},          // armed: this one is consumed
    });
}

TEST_F(DebugModeUserInput, AFirstPressAtSessionTimeZeroOpensAWindowLikeAnyOther)
{
    // With the clock at 0 the step times are the clock's own values. A window that starts at 0
    // must end like others: each F8 press comes 1500 ms after the last and counts as the first, so
    // the mode is never armed and 0x1E passes.
    now = 0;
    play({
        {0, kDown, kF8, 0, kF8Sent, {}},
        {1500, kDown, kF8, 0, kF8Sent, {}},
        {3000, kDown, kF8, 0, kF8Sent, {}},
        {3100, kDown, 0x1E, 0, {"scan 0x4000 0x1e"}, {}},
    });
}

TEST_F(UserInput, WithDebugModeOffF8IsAnOrdinaryKey)
{
    ASSERT_FALSE(PortavoSession::debugModeEnabled());
    // Five presses, more than the three that would arm the sequence. All of them and the key after
    // them reach the host, which makes the six events.
    for (int i = 0; i < 5; ++i)
        input().OnKeyboardScanCode(kDown, kF8, 0, false);
    input().OnKeyboardScanCode(kDown, 0x1E, 0, false);
    EXPECT_EQ(take().size(), 6);
    EXPECT_TRUE(debugCommands.isEmpty());
}

// ---------------------------------------------------------------------------
// From the browser's instructions

TEST_F(UserInput, InstructionsReachTheRdpSessionWithConvertedArguments)
{
    // Needed by the "s" instruction, which takes the inexact path. Its press of key code 20 turns
    // caps lock from unknown to on, so the character 97 later carries a 1.
    recording->mapper->html[qMakePair(20, 0)] = 0x3A;
    // One frame carries all the instructions, and they are handled in order. The numbers are
    // decimal: 4096 is button 0x1000, 16384 is the repeat flag 0x4000, and 69 is 0x45, which is
    // sent as two events for this client type.
    session->processJSON(R"(["u","m",[10,20],)"
                         R"("u","w",[10,20,-120],)"
                         R"("u","b",[1,2,4096,true],)"
                         R"("u","b",[1,2,1,false],)"
                         R"("u","s",[0,20,0],)"
                         R"("u","S",[16384,69,0],)"
                         R"("u","S",[0,187,3],)"
                         R"("u","u",[97],)"
                         R"("u","syn",[2],)"
                         R"("u","fi",[3,5,6],)"
                         R"("u","tb",[1,-2,3],"u","tu",[1,4,5],"u","te",[1,4,5]])");
    EXPECT_EQ(take(), (Events{"move 10,20 +0,0", "mouse 0x0388 10,20 +0,0 0x8001",
                              "mouse 0x9000 1,2 +0,0 0x8001", "mouse 0x0001 1,2 +0,0 0x8002",
                              "scan 0x0000 0x3a", "scan 0x4200 0x45", "scan 0x4000 0x45", "unicode 61",
                              "locale 97", "char 97 0 1", "sync 2", "focus 3 5 6", "touch begin 1 -2 3",
                              "touch update 1 4 5", "touch end 1 4 5"}));
    // The "syn" instruction with 2 came after the caps-lock press and lacks the bit 0x04, so it
    // turned the state off again.
    EXPECT_EQ(input().capsLockState(), 0);
}

} // namespace
