// Host faults through the running server's wiring: a scripted host drives
// the real RDP session and browser session over loopback, and each test
// looks at what the browser is told, what the log holds at the default
// level, and whether the connection ends or the PDU is refused.

#include "HostFaultFixture.h"

#include <QElapsedTimer>

namespace {

using hostfault::HostFaultTest;

class HostFaults : public HostFaultTest {};

TEST_F(HostFaults, ASessionActivatesAndDrawsTheHostsBitmap)
{
    activeAndDrawn();
}

} // namespace

// Deactivate All, then the host activates the connection again (a new
// Demand Active and its finalization): the browser's picture follows the
// host's bitmaps after it as before. Also with a Deactivate All whose
// source descriptor length runs far past the PDU.
TEST_F(HostFaults, AReactivatedSessionDrawsAgain)
{
    const struct {
        const char* name;
        QByteArray deactivate;
    } cases[] = {
        {"Deactivate All", host::deactivateAllData()},
        {"huge source descriptor length", shareControl(6, le32(host::kShareId) + le16(0xFFF0) + bytes({0}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connect();
        ASSERT_TRUE(activate()) << report().toStdString();
        hostSends(ScriptedHost::io(hostfault::solidBitmapUpdate(8, 8, 16, 16, 0x3366CC)));
        ASSERT_TRUE(spin([&] {
            tick();
            return picture().screen().pixel(12, 12) == 0xFF3366CCu;
        })) << report().toStdString();

        const int confirms = clientPdus().size();
        // Each PDU in its own turn: the re-activation parks between them.
        hostSends(ScriptedHost::io(c.deactivate));
        settle();
        hostSends(script.demandActive(sets()));
        settle();
        hostSends(ScriptedHost::serverFinalization());
        settle();
        hostSends(ScriptedHost::io(hostfault::solidBitmapUpdate(40, 40, 16, 16, 0xCC6633)));
        EXPECT_TRUE(spin([&] {
            tick();
            return picture().screen().pixel(44, 44) == 0xFFCC6633u;
        })) << report().toStdString();
        EXPECT_GT(clientPdus().size(), confirms) << "the client answered the second activation";
        EXPECT_EQ(state(), QStringLiteral("Connected"));
        EXPECT_EQ(picture().screen().pixel(12, 12), 0xFF3366CCu) << "what the host drew before stays";
        EXPECT_TRUE(picture().errors().isEmpty()) << picture().errors().join('\n').toStdString();
        int sizes = 0;
        for (const QByteArray& t : browserTexts())
            sizes += t.startsWith("[\"C\",\"DS\",") ? 1 : 0;
        EXPECT_EQ(sizes, 1) << "the desktop size is told once, at the first activation";
        browser.reset();
    }
}

// After activation, a host stream that can no longer be cut into PDUs ends
// the session with its reason: the browser is told, the connection is
// dropped, and the fault is one line at the default level, the end's, and
// the core's own line once at debug level, however often the 20 ms pass
// comes round afterwards (before, the same header was parsed again on
// every pass, and every fragment past the limit warned).
TEST_F(HostFaults, ABrokenStreamAfterActivationEndsTheSessionOnce)
{
    // A valid PDU behind the bad one keeps bytes waiting for every pass.
    const QByteArray behind = hostfault::fastPathUpdates(hostfault::fastPathUpdate(3, 0, QByteArray()));
    QByteArray chain = hostfault::fastPathUpdates(hostfault::fastPathUpdate(1, 2, QByteArray(16000, '\x11')));
    for (int i = 0; i < 12; ++i)
        chain += hostfault::fastPathUpdates(hostfault::fastPathUpdate(1, 3, QByteArray(16000, '\x22')));
    const struct {
        const char* name;
        QByteArray bytes;
        const char* warning;  // the core's line for the fault
        const char* reason;   // what the browser and the log are told
    } cases[] = {
        {"fast-path length 0", QByteArray(4, '\0') + behind, "PDU length 0 shorter than its header",
         "the PDU length 0 is shorter than its header"},
        {"fast-path length below its header", bytes({0, 3, 0, 0}) + behind, "PDU length 3 shorter than its header",
         "the PDU length 3 is shorter than its header"},
        {"TPKT length below its header", bytes({3, 0, 0, 2}) + behind, "PDU length 2 shorter than its header",
         "the PDU length 2 is shorter than its header"},
        {"fragment chain past the limit", chain, "bytes beyond the limit",
         "a fragmented fast-path update runs past 65535 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connect();
        ASSERT_TRUE(activate()) << report().toStdString();
        log.warnings.clear();
        log.others.clear();
        hostWrites(c.bytes);
        EXPECT_TRUE(spin([&] { return machine().isCancelled(); })) << report().toStdString();
        for (int pass = 0; pass < 50; ++pass)
            tick();
        settle();

        const QString reason = QStringLiteral("RDP connection failed in the active state: %1").arg(c.reason);
        EXPECT_EQ(log.warnings, QStringList{reason + QStringLiteral("; the connection ends")}) << report().toStdString();
        EXPECT_EQ(log.others.filter(QString::fromLatin1(c.warning)).size(), 1) << report().toStdString();
        EXPECT_EQ(log.others.filter(QStringLiteral("Unexpected FASTPATH_FRAGMENT")).size(), 0);
        const QList<QByteArray> errors = errorTexts();
        ASSERT_EQ(errors.size(), 1) << report().toStdString();
        EXPECT_TRUE(errors[0].contains(reason.toUtf8())) << errors[0].toStdString();
        EXPECT_TRUE(errors[0].contains("has been disconnected")) << errors[0].toStdString();
        EXPECT_TRUE(spin([&] { return hostSawClose(); })) << "the connection is dropped";
    }
}

// The host's answers to the negotiation that it gets wrong, and an empty
// Disconnect Provider Ultimatum in the sequence: the browser is told the
// reason the log holds (before, the transport's close stored its own
// reason first and the browser saw nothing), and the connection ends.
TEST_F(HostFaults, AFailedSequenceTellsTheBrowserItsReason)
{
    const QByteArray confirm = host::connectionConfirm();
    const struct {
        const char* name;
        int before;  // PDUs of the host's road sent first
        QByteArray fault;
        const char* browser;  // in the browser's error text
        const char* warning;  // in the log at the default level
    } cases[] = {
        {"wrong Connection Confirm code", 0, tpkt(bytes({0x0E, 0xE0, 0, 0, 0x12, 0x34, 0, 2, 0, 8, 0, 0, 0, 0, 0})),
         "not a Connection Confirm", "security negotiation failed"},
        {"garbage before the Connection Confirm", 0, bytes({0x17, 0x03, 0x03, 0x00}) + confirm,
         "the PDU length 3 is shorter than its header", "security negotiation failed"},
        {"unknown negotiation type", 0, tpkt(bytes({0x0E, 0xD0, 0, 0, 0x12, 0x34, 0, 5, 0, 8, 0, 0, 0, 0, 0})),
         "unknown type 0x05", "security negotiation failed"},
        {"negotiation response cut short", 0, tpkt(bytes({0x0A, 0xD0, 0, 0, 0x12, 0x34, 0, 2, 0, 8, 0})),
         "RDP Negotiation Response is cut short", "security negotiation failed"},
        {"length indicator past the packet", 0, tpkt(bytes({0x40, 0xD0, 0, 0, 0x12, 0x34, 0})),
         "runs past the", "security negotiation failed"},
        {"empty Disconnect Provider Ultimatum at the licensing", -1, x224Data(bytes({0x21, 0x80})),
         "The host ended the connection at the licensing with an MCS Disconnect Provider Ultimatum",
         "RDP Disconnect reason"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connect();
        QVector<HostPdu> road = sequence(sets());
        // -1: up to the licensing (the road less the licence, the Demand
        // Active and the finalization).
        const int before = c.before >= 0 ? c.before : road.size() - 6;
        hostSends(road.mid(0, before));
        hostWrites(c.fault);
        EXPECT_TRUE(spin([&] { return machine().isCancelled(); })) << report().toStdString();
        settle();
        const QList<QByteArray> errors = errorTexts();
        ASSERT_EQ(errors.size(), 1) << report().toStdString();
        EXPECT_TRUE(errors[0].contains(c.browser)) << errors[0].toStdString();
        EXPECT_FALSE(log.warningsWith(QString::fromLatin1(c.warning)).isEmpty()) << report().toStdString();
        EXPECT_TRUE(spin([&] { return hostSawClose(); })) << "the connection is dropped";
    }
}

// A host that stops in the middle of the sequence (nothing more, or a PDU
// begun and never completed) is ended by the wait for its next PDU, of the
// configured seconds, with the step and the cause, instead of the 300 s
// socket timer and the connect text; in a re-activation the connection
// goes into the reconnect path as a failed sequence does.
TEST_F(HostFaults, AHostThatStopsInTheSequenceIsEndedWithTheStep)
{
    useConfiguration(QStringLiteral("[General]\nManagedModeOnly=false\n[Server]\nHostPduTimeoutSeconds=7\n"));
    const QByteArray confirm = host::connectionConfirm();
    // The session's clock, moved on by hand: the wait counts from the
    // host's last bytes by it.
    // The clock outlives the test's body with the last session.
    const auto clock = std::make_shared<qint64>(0);
    qint64& now = *clock;
    const auto ownClock = [&] {
        QElapsedTimer system;
        system.start();
        now = system.msecsSinceReference();
        rdp().useMonotonicClock([clock] { return *clock; });
    };
    const struct {
        const char* name;
        int before;  // PDUs of the road sent whole; -1 the whole road
        QByteArray rest;
        const char* reason;
    } cases[] = {
        {"Connection Confirm cut and held", 0, confirm.left(8),
         "RDP connection sequence failed at the X.224 Connection Confirm: the host sent no whole PDU for 7 s"},
        {"host stops after the Connect Response", 2, QByteArray(),
         "RDP connection sequence failed at the MCS Attach User Confirm: the host sent no whole PDU for 7 s"},
        {"TPKT length past the data in the licensing", -2, bytes({3, 0, 0, 0x60}) + QByteArray(20, '\x01'),
         "RDP connection sequence failed at the licensing: the host left its PDU unfinished for 7 s "
         "(24 bytes of it arrived)"},
        {"huge TPKT length at the Demand Active", -3, bytes({3, 0, 0xFF, 0xFF}) + QByteArray(100, '\x02'),
         "RDP connection sequence failed at the Demand Active: the host left its PDU unfinished for 7 s "
         "(104 bytes of it arrived)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connect();
        ownClock();
        QVector<HostPdu> road = sequence(sets());
        // -2: up to the licensing; -3: up to the Demand Active.
        const int before = c.before >= 0 ? c.before : road.size() - (c.before == -2 ? 6 : 5);
        hostSends(road.mid(0, before));
        hostWrites(c.rest);
        settle();
        ASSERT_EQ(state(), QStringLiteral("Connecting")) << report().toStdString();
        ASSERT_TRUE(rdp().hostConnection().hostWaitTimer().isActive()) << "the step's wait runs";
        EXPECT_EQ(rdp().hostConnection().hostWaitTimer().interval(), 7000);
        // The wait runs out.
        now += 7000;
        rdp().hostConnection().hostWaitExpired();
        settle();
        EXPECT_TRUE(machine().isCancelled()) << report().toStdString();
        const QList<QByteArray> errors = errorTexts();
        ASSERT_EQ(errors.size(), 1) << report().toStdString();
        EXPECT_TRUE(errors[0].contains(QByteArray(c.reason))) << errors[0].toStdString();
        EXPECT_EQ(log.warningsWith(QString::fromLatin1(c.reason)).size(), 1) << report().toStdString();
        EXPECT_TRUE(spin([&] { return hostSawClose(); })) << "the connection is dropped";
        // A wait that outlives its connection ends nothing more.
        rdp().hostConnection().hostWaitExpired();
        settle();
        EXPECT_EQ(errorTexts().size(), 1) << report().toStdString();
    }

    // Active: a PDU the host begins and never completes is waited for as
    // long, then the session ends with the reason.
    connect();
    ownClock();
    ASSERT_TRUE(activate()) << report().toStdString();
    hostWrites(bytes({0x00, 0x80, 0x64}) + QByteArray(7, '\x03'));
    settle();
    ASSERT_TRUE(rdp().hostConnection().hostWaitTimer().isActive()) << "a PDU begun is waited for";
    now += 7000;
    rdp().hostConnection().hostWaitExpired();
    settle();
    EXPECT_TRUE(machine().isCancelled()) << report().toStdString();
    const QByteArray unfinished =
        "RDP connection failed in the active state: the host left a PDU unfinished for 7 s (10 bytes of it arrived)";
    EXPECT_TRUE(errorTexts().value(0).contains(unfinished)) << report().toStdString();
    EXPECT_EQ(log.warningsWith(QString::fromUtf8(unfinished)).size(), 1) << report().toStdString();

    // Active and quiet: nothing is waited for. A re-activation that stops
    // after the Deactivate All is waited for, and its end is a failed
    // sequence in the connected state: the reconnect path.
    connect();
    ownClock();
    ASSERT_TRUE(activate()) << report().toStdString();
    settle();
    EXPECT_FALSE(rdp().hostConnection().hostWaitTimer().isActive()) << "a quiet active host is no fault";
    hostSends(ScriptedHost::io(host::deactivateAllData()));
    settle();
    ASSERT_TRUE(rdp().hostConnection().hostWaitTimer().isActive()) << "the re-activation's Demand Active is waited for";
    now += 7000;
    rdp().hostConnection().hostWaitExpired();
    settle();
    EXPECT_TRUE(machine().isReconnecting()) << report().toStdString();
    EXPECT_EQ(log.warningsWith(QStringLiteral("RDP connection sequence failed at the Demand Active of the "
                                              "re-activation: the host sent no whole PDU for 7 s"))
                  .size(),
              1)
        << report().toStdString();
}

// A host that closes, resets, half-closes or cuts a PDU short in the
// middle of the sequence: a line at the default level names the state and
// the step (before, only a debug line did), and the browser gets the
// connect text.
TEST_F(HostFaults, AHostLeavingMidSequenceIsLoggedWithTheState)
{
    using Leave = HostFaultTest::Leave;
    const struct {
        const char* name;
        int before;
        QByteArray part;
        Leave how;
    } cases[] = {
        {"close after the Connect Response", 2, QByteArray(), Leave::Close},
        {"reset after the Connect Response", 2, QByteArray(), Leave::Reset},
        {"half-close after the Connect Response", 2, QByteArray(), Leave::HalfClose},
        {"Attach User Confirm cut short", 2, host::attachUserConfirm().left(5), Leave::Close},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connect();
        log.warnings.clear();
        hostLeavesAfter(c.before, c.part, c.how);
        EXPECT_TRUE(spin([&] { return machine().isCancelled(); })) << report().toStdString();
        EXPECT_EQ(log.warningsWith(QStringLiteral("Socket disconnected at state Connecting (at the MCS Attach User "
                                                  "Confirm)"))
                      .size(),
                  1)
            << report().toStdString();
        const QList<QByteArray> errors = errorTexts();
        ASSERT_EQ(errors.size(), 1) << report().toStdString();
        EXPECT_TRUE(errors[0].contains("Unable to connect to host")) << errors[0].toStdString();
    }
}

// The browser side's contract in the running server: the connection's own
// lists of codes to ignore hold back those keys and characters; a native
// client's whole PDUs and data PDUs, and its frame acknowledgements, reach
// the host (before, each of these fell on a null object).
TEST_F(HostFaults, TheGatewaySideReachesTheConnection)
{
    connect(QStringLiteral("scancodes to ignore:s:0x10\nunicodes to ignore:s:0x61\n"));
    ASSERT_TRUE(activate(sets({hostfault::frameAcknowledgeSet()}))) << report().toStdString();
    SessionHostConnection* side = &rdp().hostConnection();
    EXPECT_EQ(rdp().input().scancodesToIgnore(), QList<unsigned short>{0x10});
    EXPECT_EQ(rdp().input().unicodesToIgnore(), QList<unsigned short>{0x61});

    // Keys: an ignored scancode and character reach nothing; the others do.
    const auto keysAfter = [&](const QByteArray& instruction) {
        const int before = clientKeyEvents().size();
        browser->processJSON(instruction);
        settle();
        return clientKeyEvents().mid(before);
    };
    EXPECT_TRUE(keysAfter(R"(["u","S",[0,16,0]])").isEmpty()) << "scancode 0x10 is ignored";
    const auto q = keysAfter(R"(["u","S",[0,17,0]])");
    ASSERT_EQ(q.size(), 1);
    EXPECT_EQ(q[0].first, 0);
    EXPECT_EQ(q[0].second, bytes({0x11}));
    EXPECT_TRUE(keysAfter(R"(["u","u",[97]])").isEmpty()) << "'a' is ignored";
    EXPECT_FALSE(keysAfter(R"(["u","u",[98]])").isEmpty()) << "'b' is typed";

    // A whole share control PDU and a share data PDU as a native client
    // builds them: room for the headers, then the body.
    const QByteArray marker("\xA5\x5A\xC3\x3C", 4);
    const auto reached = [&] {
        for (const ClientPdu& p : clientPdus())
            if (p.raw.contains(marker) || p.body.contains(marker))
                return true;
        return false;
    };
    EXPECT_TRUE(side->rdp_send_pdu(0x0A, QByteArray(15 + 6, '\0') + marker));
    EXPECT_TRUE(spin(reached)) << "the PDU reached the host";
    const QByteArray second("\x01\x02\x03\x04", 4);
    EXPECT_TRUE(side->rdp_send_data_pdu(0x21, QByteArray(15 + 6 + 12, '\0') + second));
    EXPECT_TRUE(spin([&] {
        for (const ClientPdu& p : clientPdus())
            if (p.raw.contains(second) || p.body.contains(second))
                return true;
        return false;
    })) << "the data PDU reached the host";
    EXPECT_FALSE(side->rdp_send_data_pdu(0x121, QByteArray(40, '\0'))) << "a type beyond its byte";

    // A frame acknowledgement: TS_FRAME_ACKNOWLEDGE_PDU (type 56) with the id.
    side->SurfaceFrameAcknowledge(42);
    EXPECT_TRUE(spin([&] { return clientDataPdus(56).contains(le32(42)); })) << report().toStdString();
}

// A re-activation whose next PDU breaks the stream, in the same read as
// the Deactivate All (so inside the browser session's run of the core):
// the failed sequence reaches the state, which reconnects, as a failure of
// a parked step does (before, the browser session's turn swallowed it).
TEST_F(HostFaults, ABrokenReactivationTakesTheReconnectPath)
{
    connect();
    ASSERT_TRUE(activate()) << report().toStdString();
    QByteArray both = script.wire(ScriptedHost::io(host::deactivateAllData()));
    both += bytes({3, 0, 0, 2}) + QByteArray(8, '\0');
    hostWrites(both);
    EXPECT_TRUE(spin([&] { return machine().isReconnecting(); })) << report().toStdString();
    EXPECT_EQ(log.warningsWith(QStringLiteral("RDP connection sequence failed at the Demand Active of the "
                                              "re-activation: the PDU length 2 is shorter than its header"))
                  .size(),
              1)
        << report().toStdString();
}

// A Demand Active whose Bitmap Capability Set announces a desktop the
// screen image cannot be (a side of 0 or beyond 8192) ends the connection
// with the size named and is not confirmed: at the first activation the
// session ends; in a re-activation the connection takes the reconnect path
// as any failed sequence does. Before, the size was taken: the screen kept
// its old one, and the frame detector sized its maps for the announced
// desktop on every pass of the host's data.
TEST_F(HostFaults, ADesktopNoScreenCanBeIsRefusedAtTheDemandActive)
{
    const auto refusal = [](const QSize& size) {
        return QStringLiteral("the Bitmap Capability Set announces a desktop of %1 x %2 pixels, outside 1 to 8192 "
                              "a side")
            .arg(size.width())
            .arg(size.height());
    };
    const auto announcing = [&](const QSize& size) {
        QVector<QByteArray> out = sets();
        out[1] = host::bitmapSet(uint16_t(size.width()), uint16_t(size.height()));
        return out;
    };
    // The client's Confirm Active PDUs (share control type 3).
    const auto confirms = [&] {
        int count = 0;
        for (const ClientPdu& p : clientPdus())
            count += p.channelId == 1003 && p.body.size() >= 4 && (uchar(p.body[2]) & 0x0F) == 3 ? 1 : 0;
        return count;
    };
    for (const QSize& size : {QSize(0, 768), QSize(1024, 0), QSize(8193, 768), QSize(1024, 8193), QSize(29184, 29541)}) {
        SCOPED_TRACE(refusal(size).toStdString());
        connect();
        hostSends(sequence(announcing(size)));
        EXPECT_TRUE(spin([&] { return machine().isCancelled(); })) << report().toStdString();
        settle();
        const QString reason = QStringLiteral("RDP connection sequence failed at the Demand Active: ") + refusal(size);
        EXPECT_EQ(log.warningsWith(reason).size(), 1) << report().toStdString();
        const QList<QByteArray> errors = errorTexts();
        ASSERT_EQ(errors.size(), 1) << report().toStdString();
        EXPECT_TRUE(errors[0].contains(reason.toUtf8())) << errors[0].toStdString();
        EXPECT_EQ(confirms(), 0);
        EXPECT_TRUE(spin([&] { return hostSawClose(); })) << "the connection is dropped";
    }

    connect();
    ASSERT_TRUE(activate()) << report().toStdString();
    const int confirmed = confirms();
    hostSends(ScriptedHost::io(host::deactivateAllData()));
    settle();
    hostSends(script.demandActive(announcing(QSize(29184, 29541))));
    EXPECT_TRUE(spin([&] { return machine().isReconnecting(); })) << report().toStdString();
    EXPECT_EQ(log.warningsWith(QStringLiteral("RDP connection sequence failed at the Demand Active of the "
                                              "re-activation: ") +
                               refusal(QSize(29184, 29541)))
                  .size(),
              1)
        << report().toStdString();
    EXPECT_EQ(confirms(), confirmed) << "the re-activation is not confirmed";
}
