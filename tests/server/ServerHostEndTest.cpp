// How a session ends for the browser when its host ends it, is slow, or
// sends what the client must refuse: a scripted host drives the real RDP
// session and browser session over loopback, and each test looks at what
// the browser is told, whether the 20 ms pass stops, and what the log
// holds at the default level.

#include "HostFaultFixture.h"

#include "session/SessionReconnectRetryState.h"

#include <QElapsedTimer>

namespace {

using hostfault::HostFaultTest;

class HostEnds : public HostFaultTest {
protected:
    int closes()
    {
        int n = 0;
        for (const QByteArray& t : browserTexts())
            n += isClose(t) ? 1 : 0;
        return n;
    }

    // The session's clock from here on is `now`, moved by hand; it starts
    // where the system's monotonic clock stands, which the session used
    // until now.
    void ownClock()
    {
        QElapsedTimer clock;
        clock.start();
        now = clock.msecsSinceReference();
        rdp().useMonotonicClock([this] { return now; });
    }
    // One byte of the host, read by the client.
    void hostDrips(char byte)
    {
        const uint32_t before = rdp().record().bytesReceived;
        hostWrites(QByteArray(1, byte));
        ASSERT_TRUE(spin([&] { return rdp().record().bytesReceived != before; })) << report().toStdString();
    }

    // The reconnect's state, while it is current.
    SessionReconnectRetryState* retryState() const
    {
        return qobject_cast<SessionReconnectRetryState*>(machine().currentState());
    }
    // An attempt failed: the state waits out its pause before the next.
    bool waitsForTheNextAttempt()
    {
        return spin([&] { return retryState() && retryState()->retryTimer().isActive(); });
    }
    // The reconnect's window runs out at the next attempt due: the
    // browser's error texts once the session has ended.
    QList<QByteArray> reconnectWindowRunsOut()
    {
        now += SessionReconnectRetryState::kReconnectWindowMs + 1000;
        if (SessionReconnectRetryState* retry = retryState())
            retry->RetryDue();
        EXPECT_TRUE(spin([&] { return machine().isCancelled(); })) << report().toStdString();
        settle();
        return errorTexts();
    }

    qint64 now = 0;
};

// The host ends the active session the normal way (a log-off: the error
// info, then the ultimatum; or an ultimatum or X.224 Disconnect Request
// alone): the browser gets no error text for the ordinary end, but the
// protocol's Close, once, as the last thing it is sent, and the 20 ms pass
// is stopped (before, nothing at all reached the browser, and its page
// kept a frozen desktop).
TEST_F(HostEnds, AnActiveSessionTheHostEndsIsClosedForTheBrowser)
{
    const QByteArray ultimatum = x224Data(bytes({0x21, 0x80}));
    const QByteArray disconnectRequest = tpkt(bytes({6, 0x80, 0, 0, 0x12, 0x34, 0}));
    const struct {
        const char* name;
        QVector<HostPdu> pdus;
    } cases[] = {
        {"Disconnect Provider Ultimatum", {HostPdu(ultimatum)}},
        {"X.224 Disconnect Request", {HostPdu(disconnectRequest)}},
        {"log-off: error info 0x0C, then the ultimatum", {ScriptedHost::setErrorInfo(0x0C), HostPdu(ultimatum)}},
        {"disconnect: error info 0x0B, then the request", {ScriptedHost::setErrorInfo(0x0B), HostPdu(disconnectRequest)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        activeAndDrawn();
        const int stopsBefore = socketLog->timerStops;
        hostSends(c.pdus);
        ASSERT_TRUE(spin([&] { return machine().isCancelled(); })) << report().toStdString();
        settle();
        EXPECT_TRUE(errorTexts().isEmpty()) << "an ordinary end has no error text\n" << report().toStdString();
        const QList<QByteArray> after = browserTexts();
        ASSERT_FALSE(after.isEmpty());
        EXPECT_TRUE(isClose(after.last())) << report().toStdString();
        EXPECT_EQ(closes(), 1) << report().toStdString();
        EXPECT_GT(socketLog->timerStops, stopsBefore) << "the 20 ms pass is stopped";
        EXPECT_TRUE(browser->isClosed());
        // Nothing is sent after the Close, however often a pass comes.
        const int sent = browserTexts().size();
        for (int pass = 0; pass < 20; ++pass)
            tick();
        settle();
        EXPECT_EQ(browserTexts().size(), sent) << report().toStdString();
        EXPECT_TRUE(spin([&] { return hostSawClose(); })) << "the host connection is dropped";
        browser.reset();
    }
}

// A session that ends with a reason the user is told: the error text first,
// then the Close. One that never reached the browser (ended in the
// connection sequence) gets its text and no Close, as before.
TEST_F(HostEnds, TheTextComesBeforeTheCloseAndAnUnshownSessionGetsNoClose)
{
    activeAndDrawn();
    // A stream the client can no longer cut into PDUs: a fault with its text.
    hostWrites(bytes({3, 0, 0, 2}) + QByteArray(8, '\0'));
    ASSERT_TRUE(spin([&] { return machine().isCancelled(); })) << report().toStdString();
    settle();
    const QList<QByteArray> texts = browserTexts();
    ASSERT_GE(texts.size(), 2);
    EXPECT_TRUE(isClose(texts.last())) << report().toStdString();
    EXPECT_TRUE(texts[texts.size() - 2].startsWith("[\"C\",\"M\",")) << report().toStdString();
    EXPECT_TRUE(texts[texts.size() - 2].contains("has been disconnected")) << report().toStdString();

    connect();
    QVector<HostPdu> road = sequence(sets());
    hostSends(road.mid(0, road.size() - 6));
    hostWrites(x224Data(bytes({0x21, 0x80})));
    ASSERT_TRUE(spin([&] { return machine().isCancelled(); })) << report().toStdString();
    settle();
    EXPECT_EQ(errorTexts().size(), 1) << report().toStdString();
    EXPECT_EQ(closes(), 0) << report().toStdString();
}

// The wait for the host counts its bytes as progress: a host that sends
// every PDU of the sequence, and a bitmap after it, one byte per 100 ms
// reaches Connected and draws, although each of the larger PDUs takes
// longer than the timeout (before, the wait counted only whole PDUs, and
// its first expiry inside one ended the connection). The timer is fired
// at every timeout's length of the session's clock, as often as it could
// fire if the bytes did not restart it.
TEST_F(HostEnds, AHostSendingOneByteAtATimeCompletes)
{
    useConfiguration(QStringLiteral("[General]\nManagedModeOnly=false\n[Server]\nHostPduTimeoutSeconds=7\n"));
    connect();
    ownClock();
    QVector<HostPdu> road = sequence(sets());
    road.append(ScriptedHost::io(hostfault::solidBitmapUpdate(4, 4, 4, 4, 0x3366CC)));
    qint64 lastFired = now;
    for (const HostPdu& pdu : road) {
        ASSERT_TRUE(spin([&] { return script.ready(pdu); })) << report().toStdString();
        const QByteArray raw = script.wire(pdu);
        for (char b : raw) {
            now += 100;
            if (now - lastFired >= 7000) {
                rdp().hostConnection().hostWaitExpired();
                lastFired = now;
            }
            hostDrips(b);
            ASSERT_FALSE(machine().isCancelled()) << report().toStdString();
        }
    }
    ASSERT_TRUE(spin([&] {
        tick();
        return state() == QLatin1String("Connected") && picture().screen().pixel(5, 5) == 0xFF3366CCu;
    })) << report().toStdString();
    EXPECT_TRUE(log.warnings.filter(QStringLiteral("RDP connection")).isEmpty()) << report().toStdString();
}

// Active, inside a PDU the host began: 6.999 s without a byte is no fault,
// 7 s is (the session ends with the cause); a host that keeps dripping a
// byte every 5 s is ended when the PDU has taken ten times the timeout,
// with that cause, and the timer is never set past that bound.
TEST_F(HostEnds, ASilentOrDrippingHostIsEndedWithItsCause)
{
    useConfiguration(QStringLiteral("[General]\nManagedModeOnly=false\n[Server]\nHostPduTimeoutSeconds=7\n"));
    const struct {
        const char* name;
        int stepMs;     // the time between the host's bytes
        int steps;      // bytes after the PDU's header before the end
        const char* reason;
    } cases[] = {
        {"silent for the timeout", 6999, 1,
         "RDP connection failed in the active state: the host left a PDU unfinished for 7 s (4 bytes of it "
         "arrived)"},
        {"a byte every 5 s", 5000, 13,
         "RDP connection failed in the active state: the host took more than 70 s over one PDU (16 bytes of it "
         "arrived)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connect();
        ownClock();
        ASSERT_TRUE(activate()) << report().toStdString();
        log.warnings.clear();
        // A fast-path PDU of 1024 bytes, begun.
        hostWrites(bytes({0x00, 0x84, 0x00}));
        ASSERT_TRUE(spin([&] { return rdp().hostConnection().hostWaitTimer().isActive(); })) << report().toStdString();
        EXPECT_EQ(rdp().hostConnection().hostWaitTimer().interval(), 7000);
        for (int i = 0; i < c.steps; ++i) {
            now += c.stepMs;
            rdp().hostConnection().hostWaitExpired();
            ASSERT_FALSE(machine().isCancelled()) << "step " << i << "\n" << report().toStdString();
            hostDrips('\x05');
            // The bound is never overrun: the timer runs out at it.
            EXPECT_EQ(rdp().hostConnection().hostWaitTimer().interval(), std::min<qint64>(7000, 70000 - (i + 1) * qint64(c.stepMs)))
                << "step " << i;
        }
        now += c.stepMs == 6999 ? 7000 : c.stepMs;
        rdp().hostConnection().hostWaitExpired();
        ASSERT_TRUE(spin([&] { return machine().isCancelled(); })) << report().toStdString();
        settle();
        EXPECT_EQ(log.warningsWith(QString::fromLatin1(c.reason)).size(), 1) << report().toStdString();
        const QList<QByteArray> errors = errorTexts();
        ASSERT_EQ(errors.size(), 1) << report().toStdString();
        EXPECT_TRUE(errors[0].contains(c.reason)) << errors[0].toStdString();
        EXPECT_TRUE(spin([&] { return hostSawClose(); })) << "the connection is dropped";
    }
}

// The setting's seconds are taken from 1 to 3600; 0, a negative number and
// text give the default, a larger number the largest (before, a value past
// about 2.1 million overflowed the timer's milliseconds).
TEST_F(HostEnds, TheHostWaitSettingIsBounded)
{
    const struct {
        const char* value;
        int intervalMs;
    } cases[] = {
        {"7", 7000}, {"1", 1000}, {"3600", 3600000}, {"3601", 3600000}, {"2200000", 3600000},
        {"0", 30000}, {"-5", 30000}, {"soon", 30000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        useConfiguration(QStringLiteral("[General]\nManagedModeOnly=false\n[Server]\nHostPduTimeoutSeconds=%1\n")
                             .arg(QLatin1String(c.value)));
        connect();
        ASSERT_TRUE(rdp().hostConnection().hostWaitTimer().isActive()) << report().toStdString();
        EXPECT_EQ(rdp().hostConnection().hostWaitTimer().interval(), c.intervalMs);
        browser.reset();
    }
}

// A Demand Active whose lengthSourceDescriptor runs one byte past "RDP\0"
// makes the count come from the pad (0) while lengthCombinedCapabilities
// declares the sets: it is refused with one warning and the browser is told
// why (before, every set went unread and the session ran on the client's
// defaults without a word).
TEST_F(HostEnds, ADemandActiveWhoseCountComesFromThePadIsRefused)
{
    connect();
    QVector<HostPdu> road = sequence(sets());
    const int demand = road.size() - 5;
    QByteArray data = road[demand].data;
    ASSERT_EQ(data.mid(10, 2), le16(4)) << "lengthSourceDescriptor behind the share control header";
    data.replace(10, 2, le16(5));
    road[demand] = ScriptedHost::io(data);
    hostSends(road.mid(0, demand + 1));
    ASSERT_TRUE(spin([&] { return machine().isCancelled(); })) << report().toStdString();
    settle();
    const QString cause = QStringLiteral("the Demand Active's lengthCombinedCapabilities %1 does not match the 4 bytes "
                                         "of its 0 capability sets")
                              .arg(uchar(data[12]) | (uchar(data[13]) << 8));
    EXPECT_EQ(log.warningsWith(QStringLiteral("RDP connection sequence failed at the Demand Active: ") + cause).size(), 1)
        << report().toStdString();
    const QList<QByteArray> errors = errorTexts();
    ASSERT_EQ(errors.size(), 1) << report().toStdString();
    EXPECT_TRUE(errors[0].contains(("RDP connection sequence failed at the Demand Active: " + cause).toUtf8()))
        << errors[0].toStdString();
    EXPECT_FALSE(rdp().context() && rdp().context()->rdp() &&
                 rdp().context()->rdp()->connectionState() == CS_ACTIVE);
}

// Pointer masks whose lengths do not describe the masks there, in a
// slow-path pointer PDU of an active session: each pointer is refused with
// one warning naming the lengths, and the session goes on (before, a
// length of 0 had the AND mask read from the XOR bytes, a length one past
// took a byte of the next field, and nothing was logged).
TEST_F(HostEnds, PointerMasksOfTheWrongLengthAreRefusedWithOneWarning)
{
    // TS_COLORPOINTERATTRIBUTE of a 32 x 32 pointer at 24 bpp, with the
    // lengths given and the masks of their true sizes behind them.
    const auto colour = [](int andLength, int xorLength) {
        return le16(1) + le16(0) + le16(0) + le16(32) + le16(32) + le16(uint32_t(andLength)) +
               le16(uint32_t(xorLength)) + QByteArray(3072, '\x11') + QByteArray(128, '\x22') + bytes({0});
    };
    const struct {
        const char* name;
        QByteArray record;
        const char* warning;
    } cases[] = {
        {"XOR mask length 0", colour(128, 0),
         "pointer refused: masks of 0 (XOR) and 128 (AND) bytes leave 3072 bytes of the update unread"},
        {"XOR mask length one past", colour(128, 3073),
         "pointer refused: 32 x 32 at 24 bpp needs an XOR mask of 3072 and an AND mask of 128 bytes; the update "
         "has 3073 and 128"},
        {"AND mask length 0", colour(0, 3072),
         "pointer refused: masks of 3072 (XOR) and 0 (AND) bytes leave 128 bytes of the update unread"},
        {"AND mask length one past", colour(129, 3072),
         "pointer refused: 32 x 32 at 24 bpp needs an XOR mask of 3072 and an AND mask of 128 bytes; the update "
         "has 3072 and 129"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        activeAndDrawn();
        log.warnings.clear();
        // TS_POINTER_PDU (PDUTYPE2_POINTER): TS_PTRMSGTYPE_COLOR.
        hostSends(ScriptedHost::io(host::dataPdu(27, le16(6) + le16(0) + c.record)));
        settle();
        for (int pass = 0; pass < 5; ++pass)
            tick();
        EXPECT_EQ(log.warnings.size(), 1) << report().toStdString();
        EXPECT_EQ(log.warningsWith(QString::fromLatin1(c.warning)).size(), 1) << report().toStdString();
        EXPECT_EQ(state(), QStringLiteral("Connected"));
        // The next pointer, of the right lengths, is taken without a word.
        hostSends(ScriptedHost::io(host::dataPdu(27, le16(6) + le16(0) + colour(128, 3072))));
        settle();
        EXPECT_EQ(log.warnings.size(), 1) << report().toStdString();
        browser.reset();
    }
}

// A host that repeats a refused pointer gets one warning for the run, and
// the next pointer taken ends it (before, each refused pointer wrote its
// line, so a host could fill the log at the rate of its pointer PDUs).
TEST_F(HostEnds, ARunOfRefusedPointersIsOneWarning)
{
    const auto colour = [](int xorLength) {
        return le16(1) + le16(0) + le16(0) + le16(32) + le16(32) + le16(128) + le16(uint32_t(xorLength)) +
               QByteArray(3072, '\x11') + QByteArray(128, '\x22') + bytes({0});
    };
    const auto pointer = [&](int xorLength) {
        hostSends(ScriptedHost::io(host::dataPdu(27, le16(6) + le16(0) + colour(xorLength))));
        settle();
    };
    activeAndDrawn();
    log.warnings.clear();
    for (int i = 0; i < 40; ++i)
        pointer(3073);
    EXPECT_EQ(log.warningsWith(QStringLiteral("pointer refused")).size(), 1) << report().toStdString();
    EXPECT_EQ(log.warningsWith(QStringLiteral("further refused pointers are not logged until one is taken")).size(),
              1)
        << report().toStdString();
    pointer(3072);
    for (int i = 0; i < 40; ++i)
        pointer(3073);
    EXPECT_EQ(log.warningsWith(QStringLiteral("pointer refused")).size(), 2) << report().toStdString();
    EXPECT_EQ(state(), QStringLiteral("Connected"));
}

// A logon that goes right logs nothing at the default level: the host's
// Demand Active (its pointer set in the 8-byte form, without
// pointerCacheSize, or with it) and the client's Confirm Active are read
// and dumped without a word (before, the dump warned
// "PointerCapabilitySet (length 8): expecting 10." on every activation).
TEST_F(HostEnds, AValidLogonLogsNothingAtTheDefaultLevel)
{
    for (const QByteArray& pointer : {capset(8, le16(1) + le16(25)), capset(8, le16(1) + le16(25) + le16(25))}) {
        SCOPED_TRACE(pointer.size());
        log.warnings.clear();
        connect();
        QVector<QByteArray> demand = sets();
        demand[3] = pointer;
        ASSERT_TRUE(activate(demand)) << report().toStdString();
        hostSends(ScriptedHost::io(hostfault::solidBitmapUpdate(8, 8, 16, 16, 0x3366CC)));
        ASSERT_TRUE(spin([&] {
            tick();
            return picture().screen().pixel(12, 12) == 0xFF3366CCu;
        })) << report().toStdString();
        EXPECT_TRUE(log.warnings.isEmpty()) << report().toStdString();
    }
}

// A host that repeats a slow-path PDU the client refuses costs one log line
// a run at the default level, the first refusal's own text: before, each
// refused PDU wrote two (its cause, then "rdp_decrypt failed" or the share
// control loop's "failed", which also followed every refused update). The
// next PDU taken ends the run, so a later run is reported again; a run of
// refusals of different kinds is one run as well. The session goes on.
TEST_F(HostEnds, ARunOfRefusedSlowPathPdusIsOneWarning)
{
    const QByteArray corp = utf16z(QStringLiteral("CORP"));
    // Save Session Info, logon info version 1 (MS-RDPBCGR 2.2.10.1.1.1),
    // whose cbUserName is 0.
    const QByteArray noUserName = host::dataPdu(
        38, le32(0) + le32(uint32_t(corp.size())) + corp + zeros(52 - corp.size()) + le32(0) + zeros(512 + 4));
    // A compressed share data PDU whose compressedLength does not even
    // cover the headers it counts.
    const QByteArray shortCompressed = shareData(2, zeros(8), 0x20, 10);
    // A pointer position PDU without its y.
    const QByteArray shortPointer = host::dataPdu(27, le16(3) + le16(0) + le16(5));
    // A protected PDU whose MAC does not match its data: the data decrypts,
    // so the host's and the client's keys stay in step.
    const auto badMac = [this](const QByteArray& pdu) {
        QByteArray wire = script.wire(ScriptedHost::io(pdu));
        const int macEnd = wire.size() - pdu.size();
        wire[macEnd - 1] = char(wire[macEnd - 1] ^ 0x01);
        return HostPdu(wire);
    };
    const QByteArray macData = host::dataPdu(27, le16(3) + le16(0) + le16(5) + le16(6));
    const QString generic = QStringLiteral("int rdpRouting::recv_share_control(wStream *, StateJumper &) failed");
    const struct {
        const char* name;
        std::function<HostPdu(int)> refused;  // the i-th PDU of a run
        QString warning;                      // the run's one line
    } cases[] = {
        {"Save Session Info refused", [&](int) { return ScriptedHost::io(noUserName); },
         QStringLiteral("Save Session Info refused: the logon info's cbUserName is 0")},
        {"compressed length that does not read", [&](int) { return ScriptedHost::io(shortCompressed); },
         QStringLiteral("int rdpRouting::rdp_recv_data_pdu(wStream *) decompress_rdp: not enough bytes for "
                        "compressed_len 10")},
        {"MAC mismatch", [&](int) { return badMac(macData); },
         QStringLiteral("bool rdpRdp::rdp_decrypt(wStream *, int, uint16_t) MAC mismatch")},
        {"refused bitmap update", [&](int) { return ScriptedHost::io(host::dataPdu(2, le16(1) + le16(50))); },
         QStringLiteral("bool rdpUpdate::update_recv(wStream*) bitmap update does not read: 50 rectangles cannot "
                        "fit in its 0 bytes")},
        {"pointer PDU cut short (no line of its reader)", [&](int) { return ScriptedHost::io(shortPointer); },
         generic},
        {"refusals of different kinds",
         [&](int i) {
             switch (i % 4) {
             case 0: return ScriptedHost::io(noUserName);
             case 1: return badMac(macData);
             case 2: return ScriptedHost::io(shortCompressed);
             default: return ScriptedHost::io(shortPointer);
             }
         },
         QStringLiteral("Save Session Info refused: the logon info's cbUserName is 0")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        activeAndDrawn();
        log.warnings.clear();
        // 20 refused PDUs, then a bitmap that is drawn: the PDUs are read
        // in order, so all 20 were handled once it shows.
        const auto run = [&](int x, uint32_t rgb) {
            for (int i = 0; i < 20; ++i)
                hostSends(c.refused(i));
            hostSends(ScriptedHost::io(hostfault::solidBitmapUpdate(x, 40, 16, 16, rgb)));
            ASSERT_TRUE(spin([&] {
                tick();
                return picture().screen().pixel(x + 4, 44) == (0xFF000000u | rgb);
            })) << report().toStdString();
        };
        run(40, 0xCC6633);
        EXPECT_EQ(log.warnings, QStringList{c.warning}) << report().toStdString();
        run(80, 0x33CC66);
        EXPECT_EQ(log.warnings, QStringList({c.warning, c.warning})) << report().toStdString();
        EXPECT_EQ(state(), QStringLiteral("Connected"));
    }
}

// The same for fast-path PDUs whose MAC does not match: one line a run (before,
// the decryption's "MAC mismatch" for every PDU, and "rdp_decrypt failed"
// behind the first), until a fast-path update is read again.
TEST_F(HostEnds, ARunOfFastPathPdusWithAWrongMacIsOneWarning)
{
    // A fast-path update PDU (MS-RDPBCGR 2.2.9.1.2) protected with the host's
    // keys, its MAC changed: its sealed bytes are those the host makes for
    // any PDU, behind a fast-path header that says they are encrypted (and
    // carry the salted MAC when the host's PDUs do).
    const auto badMac = [this] {
        const QByteArray updates = hostfault::fastPathUpdate(3, 0, QByteArray());  // a synchronize
        const QByteArray wire = script.wire(ScriptedHost::io(updates));
        QByteArray sealed = wire.right(updates.size() + 8);
        const int flags = uchar(wire[wire.size() - sealed.size() - 3]) << 8;
        sealed[7] = char(sealed[7] ^ 0x01);
        const int length = 3 + sealed.size();
        const int encryption = 0x80 | ((flags & 0x0800) ? 0x40 : 0);  // FASTPATH_OUTPUT_ENCRYPTED, SECURE_CHECKSUM
        return HostPdu(bytes({encryption, 0x80 | (length >> 8), length & 0xFF}) + sealed);
    };
    const auto run = [&](int x, uint32_t rgb) {
        for (int i = 0; i < 20; ++i)
            hostSends(badMac());
        // A fast-path bitmap in the clear, read once the 20 are.
        const QByteArray bitmap = hostfault::solidBitmapUpdate(x, 40, 16, 16, rgb).mid(18);
        hostWrites(hostfault::fastPathUpdates(hostfault::fastPathUpdate(1, 0, bitmap)));
        ASSERT_TRUE(spin([&] {
            tick();
            return picture().screen().pixel(x + 4, 44) == (0xFF000000u | rgb);
        })) << report().toStdString();
    };
    activeAndDrawn();
    log.warnings.clear();
    const QString mismatch = QStringLiteral("bool rdpRdp::rdp_decrypt(wStream *, int, uint16_t) MAC mismatch");
    run(40, 0xCC6633);
    EXPECT_EQ(log.warnings, QStringList{mismatch}) << report().toStdString();
    run(80, 0x33CC66);
    EXPECT_EQ(log.warnings, QStringList({mismatch, mismatch})) << report().toStdString();
    EXPECT_EQ(state(), QStringLiteral("Connected"));
}

// What the browser is told when the connection sequence goes wrong names
// the true cause: a host that leaves mid-way (the step and how, on the line
// below the connect text; before, only the connect text), an X.224
// Disconnect Request in place of the MCS Connect Response (before, "no
// X.224 Data TPDU"), and an encryption method outside the client's offer,
// refused at the Connect Response (before, a stalling host made it "the
// host sent no whole PDU" at the Attach User Confirm).
TEST_F(HostEnds, TheSequencesFailuresNameTheirCause)
{
    using Leave = HostFaultTest::Leave;
    const struct {
        const char* name;
        int before;
        QByteArray part;
        Leave how;
        const char* details;
    } leaving[] = {
        {"close", 2, QByteArray(), Leave::Close,
         "The host closed the connection at the MCS Attach User Confirm (The remote host closed the connection)."},
        {"reset", 2, QByteArray(), Leave::Reset,
         "The host closed the connection at the MCS Attach User Confirm (The remote host closed the connection)."},
        {"half-close", 2, QByteArray(), Leave::HalfClose,
         "The host closed the connection at the MCS Attach User Confirm (The remote host closed the connection)."},
        {"truncate", 2, host::attachUserConfirm().left(5), Leave::Close,
         "The host closed the connection at the MCS Attach User Confirm, 5 bytes into a PDU (The remote host closed "
         "the connection)."},
    };
    for (const auto& c : leaving) {
        SCOPED_TRACE(c.name);
        connect();
        hostLeavesAfter(c.before, c.part, c.how);
        ASSERT_TRUE(spin([&] { return machine().isCancelled(); })) << report().toStdString();
        const QList<QByteArray> errors = errorTexts();
        ASSERT_EQ(errors.size(), 1) << report().toStdString();
        const QByteArray expected = QStringLiteral("Unable to connect to host \\\"127.0.0.1:%1\\\"\\n%2")
                                        .arg(rdp().hostFacts().GetFerrowConnectPort())
                                        .arg(QLatin1String(c.details))
                                        .toUtf8();
        EXPECT_TRUE(errors[0].contains(expected)) << errors[0].toStdString() << "\n" << expected.toStdString();
    }

    const struct {
        const char* name;
        QVector<HostPdu> road;
        const char* text;
    } refused[] = {
        {"X.224 Disconnect Request for the Connect Response",
         {host::connectionConfirm(), HostPdu(tpkt(bytes({6, 0x80, 0, 0, 0x12, 0x34, 0})))},
         "The host ended the connection at the MCS Connect Response with an X.224 Disconnect Request (reason 0)."},
        {"X.224 Disconnect Request for the Channel Join Confirm",
         {host::connectionConfirm(), HostPdu(QByteArray()), host::attachUserConfirm(),
          HostPdu(tpkt(bytes({6, 0x80, 0, 0, 0x12, 0x34, 3})))},
         "The host ended the connection at the MCS Channel Join Confirm with an X.224 Disconnect Request (reason 3)."},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        connect();
        QVector<HostPdu> road = c.road;
        if (road.size() > 1 && road[1].data.isEmpty())
            road[1] = script.connectResponse({});
        hostSends(road);
        ASSERT_TRUE(spin([&] { return machine().isCancelled(); })) << report().toStdString();
        settle();
        const QList<QByteArray> errors = errorTexts();
        ASSERT_EQ(errors.size(), 1) << report().toStdString();
        EXPECT_TRUE(errors[0].contains(c.text)) << errors[0].toStdString();
        EXPECT_FALSE(errors[0].contains("no X.224 Data TPDU")) << errors[0].toStdString();
    }

    // 56-bit RC4, which the client does not offer, and a host that then
    // waits for the client's next PDU: the one line at the default level
    // is the sequence's (before, the security data's reader wrote the cause
    // too).
    log.warnings.clear();
    connect();
    ScriptedHost::Options weak;
    weak.method = 0x08;
    script = ScriptedHost(weak);
    hostSends({host::connectionConfirm(), script.connectResponse({})});
    ASSERT_TRUE(spin([&] { return machine().isCancelled(); })) << report().toStdString();
    settle();
    const QList<QByteArray> errors = errorTexts();
    ASSERT_EQ(errors.size(), 1) << report().toStdString();
    EXPECT_TRUE(errors[0].contains("RDP connection sequence failed at the MCS Connect Response: the host chose the "
                                   "encryption method 0x00000008, which the client did not offer"))
        << errors[0].toStdString();
    ASSERT_EQ(log.warnings.size(), 1) << report().toStdString();
    EXPECT_TRUE(log.warnings[0].endsWith(QStringLiteral("RDP connection sequence failed at the MCS Connect Response: "
                                                        "the host chose the encryption method 0x00000008, which the "
                                                        "client did not offer (0x00000013)")))
        << log.warnings[0].toStdString();
}

// A re-activation whose Demand Active never comes: the connection is lost
// and reconnected, and when the reconnect fails too, the browser's text
// says why the session was lost (before, the reconnect's own text was all
// it got; the re-activation's cause was only in the log).
TEST_F(HostEnds, AFailedReactivationsCauseReachesTheBrowser)
{
    useConfiguration(QStringLiteral("[General]\nManagedModeOnly=false\n[Server]\nHostPduTimeoutSeconds=7\n"));
    activeAndDrawn();
    ownClock();
    hostSends(ScriptedHost::io(host::deactivateAllData()));
    settle();
    ASSERT_TRUE(rdp().hostConnection().hostWaitTimer().isActive()) << report().toStdString();
    now += 7000;
    rdp().hostConnection().hostWaitExpired();
    ASSERT_TRUE(spin([&] { return state() == QLatin1String("ReconnectRetry"); })) << report().toStdString();
    const QList<QByteArray> errors = reconnectWindowRunsOut();
    ASSERT_EQ(errors.size(), 1) << report().toStdString();
    EXPECT_TRUE(errors[0].contains("has been unable to reconnect for 5 minutes")) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].contains("\\nRDP connection sequence failed at the Demand Active of the re-activation: "
                                   "the host sent no whole PDU for 7 s"))
        << errors[0].toStdString();
}

// The browser session's tick, not the receive path, runs the core over a
// Deactivate All whose re-activation fails at once: the failure reaches the
// state, which reconnects (before, the tick's catch dropped it, and the
// session stayed Connected on a connection in the middle of its sequence).
TEST_F(HostEnds, AReactivationFailingInTheTickReachesTheState)
{
    activeAndDrawn();
    const std::shared_ptr<IHostLink> link = browser->lockHostLink();
    ASSERT_TRUE(link);
    try {
        throw rdpSequenceError("RDP connection sequence failed at the Demand Active of the re-activation: test");
    } catch (...) {
        link->turnFailed(std::current_exception());
    }
    EXPECT_TRUE(spin([&] { return machine().isReconnecting(); })) << report().toStdString();
}

// The sets with a Bitmap Capability Set that announces a desktop of `size`.
QVector<QByteArray> withBitmap(QVector<QByteArray> sets, QSize size)
{
    sets[1] = host::bitmapSet(uint16_t(size.width()), uint16_t(size.height()));
    return sets;
}
// Why the client refuses a desktop no screen image can be.
QString desktopRefusal(QSize size)
{
    return QStringLiteral("the Bitmap Capability Set announces a desktop of %1 x %2 pixels, outside 1 to 8192 a side")
        .arg(size.width())
        .arg(size.height());
}

// A Server License Request (MS-RDPELE 2.2.2.1): the server random, the
// product info as given, an empty key exchange list, the certificate blob
// and one scope.
HostPdu licenceRequest(const QByteArray& productInfo, const QByteArray& certificate)
{
    const QByteArray body = QByteArray(32, '\x5A') + productInfo + le16(0x0D) + le16(0) + le16(3) +
                            le16(uint32_t(certificate.size())) + certificate + le32(1) + le16(0x0E) + le16(4) +
                            QByteArray("x.y", 4);
    return HostPdu::licensing(bytes({0x01, 0x03}) + le16(uint32_t(body.size() + 4)) + body);
}
// A product info (MS-RDPELE 2.2.2.1.1) of these company name and product id.
QByteArray productInfo(const QByteArray& company, const QByteArray& product)
{
    return le32(0x00060000) + le32(uint32_t(company.size())) + company + le32(uint32_t(product.size())) + product;
}

// A step of the connection sequence that the client refuses is one line at
// the default level, the sequence's own (the negotiation's, at the X.224
// Connection Confirm), with the step and the cause; the reader that found
// the fault and the readers that gave up after it write theirs at debug
// level, and a lower reader's cause (a PER, BER, X.224, certificate or
// licensing field cut short) follows the step's. Before, one refused Demand
// Active wrote three warnings, two with the same cause, and most refused
// steps two: the lower reader's own, then the sequence's. The same holds for
// the data PDUs of the active state that arrive before it (Save Session
// Info, Set Error Info, slow-path and fast-path updates): the PDU's kind,
// then its reader's cause (before, the reader's warning, and for a
// fast-path update a line that it is dropped, beside a sequence line that
// named no cause).
TEST_F(HostEnds, ARefusedStepIsOneWarningWithTheStepAndTheCause)
{
    // The Demand Active of the minimal sets with lengthCombinedCapabilities
    // two short of its sets.
    const auto combinedShort = [this] {
        QByteArray data = host::demandActiveData(sets());
        const int combined = uchar(data[12]) | (uchar(data[13]) << 8);
        data.replace(12, 2, le16(uint32_t(combined - 2)));
        return ScriptedHost::io(data);
    };
    const QString at = QStringLiteral("RDP connection sequence failed at the ");
    const QString negotiation = QStringLiteral("security negotiation failed: ");
    // The host's certificate cut inside its public key blob.
    const QByteArray certificateCut = host::proprietaryCertificate().left(40);
    const QString keyBlobCut = QStringLiteral("the proprietary certificate needs 92 bytes, 24 are left");
    // An X.509 chain of two certificates, each cut inside its first length.
    const QByteArray chainCut = le32(0x80000002) + le32(2) + le32(3) + bytes({0x30, 0x82, 0x01}) + le32(3) +
                                bytes({0x30, 0x82, 0x01});
    // Save Session Info with logon info version 1 (MS-RDPBCGR 2.2.10.1.1.1)
    // whose cbUserName is 0, and with extended logon info (2.2.10.1.1.4)
    // whose auto-reconnect cookie's cbLen is 20.
    const QByteArray corp = utf16z(QStringLiteral("CORP"));
    const QByteArray noUserName = host::dataPdu(
        38, le32(0) + le32(uint32_t(corp.size())) + corp + zeros(52 - corp.size()) + le32(0) + zeros(512 + 4));
    const QByteArray cookieOf20 = host::dataPdu(38, le32(3) + le16(0) + le32(1) + le32(28) + le32(20) + le32(1) +
                                                        le32(7) + QByteArray(16, 'r') + zeros(570));
    // A fast-path bitmap update whose one rectangle announces 16 bytes of
    // data and carries 4.
    const QByteArray rectangleCut = le16(1) + le16(1) + le16(0) + le16(0) + le16(1) + le16(1) + le16(2) + le16(2) +
                                    le16(32) + le16(0) + le16(16) + QByteArray(4, '\x40');
    const auto fastPath = [](int code, const QByteArray& data) {
        return HostPdu(hostfault::fastPathUpdates(hostfault::fastPathUpdate(code, 0, data)));
    };
    const QString finalization = at + "finalization: ";
    // The static channels the client announces, for a host that lists one
    // id for each.
    connect();
    const int statics = int(rdp().context()->channels->staticChannels().size());
    // The host's data blocks with this security block.
    const auto blocksWith = [statics](const QByteArray& security) {
        QVector<int> ids;
        for (int i = 0; i < statics; ++i)
            ids.append(1004 + i);
        return host::serverCore() + security + host::serverNetwork(ids);
    };
    const struct {
        const char* name;
        // The host's road: the PDUs of its sequence before the fault (-1:
        // up to the Demand Active; -2: up to the finalization; -3: up to
        // the licensing), then the fault.
        int before;
        std::function<HostPdu()> fault;
        QString line;
        // The fault stands for the road's PDU at `before`, and the rest of
        // the road follows it.
        bool inRoad = false;
    } cases[] = {
        {"a desktop beyond the limit", -1, [&] { return script.demandActive(withBitmap(sets(), QSize(8193, 768))); },
         at + "Demand Active: " + desktopRefusal(QSize(8193, 768))},
        {"a desktop side of 0", -1, [&] { return script.demandActive(withBitmap(sets(), QSize(1024, 0))); },
         at + "Demand Active: " + desktopRefusal(QSize(1024, 0))},
        {"a set shorter than its reader's minimum", -1,
         [&] { return script.demandActive(sets({capset(1, QByteArray(8, '\0'))})); },
         at + "Demand Active: the Demand Active's capability set of type 1 (12 bytes) could not be read"},
        {"a set longer than the bytes left", -1,
         [&] { return script.demandActive(sets({capsetLying(9, 0x400, le32(0))})); },
         at + "Demand Active: the Demand Active's capability set of type 9 declares 1024 bytes, 12 are left in the PDU"},
        {"a set shorter than its header", -1, [&] { return script.demandActive(sets({capsetLying(9, 2, le32(0))})); },
         at + "Demand Active: the Demand Active's capability set of type 9 declares 2 bytes, 12 are left in the PDU"},
        {"lengthCombinedCapabilities short of the sets", -1, combinedShort,
         at + "Demand Active: the Demand Active's lengthCombinedCapabilities 238 does not match the 240 bytes of its 5 "
              "capability sets"},
        {"a Demand Active cut short", -1, [] { return ScriptedHost::io(shareControl(1, le32(host::kShareId))); },
         at + "Demand Active: the Demand Active ends before its shareId and lengths"},
        {"a TPKT length below its header at the Demand Active", -1,
         [] { return HostPdu(bytes({3, 0, 0, 2}) + QByteArray(8, '\0')); },
         at + "Demand Active: the PDU length 2 is shorter than its header"},
        {"a join confirmed for a channel not asked for", 3, [] { return HostPdu(host::channelJoinConfirm(1003)); },
         at + QStringLiteral("MCS Channel Join Confirm: the host confirmed channel 1003, the client asked to join %1")
                  .arg(host::kUserId)},
        {"an Attach User Confirm cut short", 2, [] { return HostPdu(x224Data(bytes({0x2C}))); },
         at + "MCS Attach User Confirm: the Attach-User-Confirm could not be read: the PER enumerated needs 1 byte, 0 "
              "are left"},
        {"a licensing message of an unknown type", -3,
         [] { return HostPdu::licensing(bytes({0x09, 0x03}) + le16(20) + QByteArray(16, '\0')); },
         at + "licensing: the licensing message type 9 is unknown"},
        {"an unknown negotiation type", 0,
         [] { return HostPdu(tpkt(bytes({0x0E, 0xD0, 0, 0, 0x12, 0x34, 0, 5, 0, 8, 0, 0, 0, 0, 0}))); },
         "unknown type 0x05"},
        {"a share data PDU cut short in the finalization", -2,
         [] { return ScriptedHost::io(shareControl(7, le32(host::kShareId))); },
         at + "finalization: the share data header needs 12 bytes, 4 are left"},
        // The lower layers, each with a PDU cut short inside one of its
        // fields, whatever the lengths around it say.
        {"a Connection Confirm cut inside its X.224 header", 0,
         [] { return HostPdu(bytes({3, 0, 0, 7, 0x0E, 0xD0, 0})); },
         negotiation + "the Connection Confirm's length indicator 14 runs past the 7 bytes of its packet"},
        {"an RDP Negotiation Response cut short", 0,
         [] { return HostPdu(tpkt(bytes({9, 0xD0, 0, 0, 0x12, 0x34, 0, 0x02, 0x00, 0x08}))); },
         negotiation + "the RDP Negotiation Response is cut short"},
        {"a Connect-Response cut inside a BER integer", 1,
         [] { return HostPdu(x224Data(bytes({0x7f, 0x66, 5, 0x0a, 0x01, 0, 0x02, 0x01}))); },
         at + "MCS Connect Response: the Connect-Response's fields could not be read: the BER integer needs 1 byte, 0 "
              "are left"},
        {"a GCC Conference Create Response cut behind its object identifier", 1,
         [] { return HostPdu(host::connectResponseAround(host::conferenceCreateResponse({}).left(10))); },
         at + "MCS Connect Response: the GCC Conference Create Response could not be read: the PER integer needs 2 "
              "bytes, 1 is left"},
        {"a network block cut inside its channel ids", 1,
         [&] {
             const QByteArray security =
                 host::serverSecurity(host_security::kMethod128Bit, 3, host::proprietaryCertificate());
             const QByteArray network = block(0x0C03, le16(1003) + le16(uint32_t(statics)) + le16(1004));
             return HostPdu(host::connectResponseWith(host::serverCore() + security + network));
         },
         at + QStringLiteral("MCS Connect Response: the host's SC_NET block could not be read: the SC_NET block's "
                             "channel id list needs %1 x 2 bytes, 2 are left")
                  .arg(statics)},
        {"a server certificate cut inside its key", 1,
         [&] {
             return HostPdu(host::connectResponseWith(
                 blocksWith(host::serverSecurity(host_security::kMethod128Bit, 3, certificateCut))));
         },
         at + "MCS Connect Response: the host's server certificate was refused: " + keyBlobCut},
        {"an X.509 certificate chain cut inside a certificate", 1,
         [&] {
             const QByteArray security = host::serverSecurity(host_security::kMethod128Bit, 3, chainCut);
             return HostPdu(host::connectResponseWith(blocksWith(security)));
         },
         at + "MCS Connect Response: the host's server certificate was refused: the BER length needs 2 bytes, 1 is "
              "left"},
        {"a host that offers no encryption", 1,
         [&] { return HostPdu(host::connectResponseWith(blocksWith(block(0x0C02, le32(0) + le32(0))))); },
         at + "MCS Channel Join Confirm: the host chose the encryption method 0x00000000, which the client did not "
              "offer",
         true},
        {"an Attach User Confirm cut inside its X.224 header", 2, [] { return HostPdu(bytes({3, 0, 0, 6, 2, 0xF0})); },
         at + "MCS Attach User Confirm: the host's PDU is no X.224 Data TPDU, not an Attach-User-Confirm (11): the "
              "X.224 header needs 3 bytes, 2 are left"},
        {"a Send-Data-Indication cut before its length", -3,
         [] { return HostPdu(x224Data(bytes({26 << 2, 0, 6, 0x03, 0xeb, 0x70}))); },
         at + "licensing: the Send-Data-Indication's length runs past the PDU: the PER length needs 1 byte, 0 are "
              "left"},
        {"a licence request whose product info runs past it", -3,
         [] { return licenceRequest(productInfo(QByteArray(0x1000, 'M'), QByteArray()).left(12), QByteArray()); },
         at + "licensing: the host's licensing PDU was refused: the licence product info needs 4096 bytes, 24 are "
              "left"},
        {"a licence request whose certificate is cut inside its key", -3,
         [&] { return licenceRequest(productInfo("M\0S\0\0\0", "A\0\0\0"), certificateCut); },
         at + "licensing: there is no usable public key for the licensing pre-master secret: " + keyBlobCut},
        {"a licensing error message whose blob is cut short", -3,
         [] {
             return HostPdu::licensing(bytes({0xFF, 0x03}) + le16(18) + le32(7) + le32(2) + le16(4) + le16(6) +
                                       QByteArray("ab", 2));
         },
         at + "licensing: the host's licensing PDU was refused: the licensing binary blob needs 6 bytes, 2 are left"},
        {"a Server Redirection cut inside its packet at the Demand Active", -1,
         [] { return ScriptedHost::io(shareControl(10, le16(0) + le16(0x0400) + le16(16) + le32(1))); },
         at + "Demand Active: share control PDU type 10 is neither a Demand Active nor a PDU that may precede it: the "
              "server redirection packet needs 12 bytes, 8 are left"},
        {"a fast-path update that runs past its PDU in the finalization", -2,
         [] { return HostPdu(hostfault::fastPathUpdates(bytes({0x01}) + le16(100) + QByteArray(4, '\0'))); },
         at + "finalization: the fast-path update's size 100 runs past the 4 bytes left"},
        // The data PDUs of the active state.
        {"a Save Session Info whose logon info is cut short in the finalization", -2,
         [] { return ScriptedHost::io(host::dataPdu(38, le32(0) + zeros(10))); },
         finalization + "the host's Save Session Info PDU was refused: the logon info needs 576 bytes, 10 are left"},
        {"a Save Session Info without a user name in the finalization", -2,
         [&] { return ScriptedHost::io(noUserName); },
         finalization + "the host's Save Session Info PDU was refused: the logon info's cbUserName is 0"},
        {"an auto-reconnect cookie of cbLen 20 in the finalization", -2, [&] { return ScriptedHost::io(cookieOf20); },
         finalization + "the host's Save Session Info PDU was refused: the auto-reconnect cookie's cbLen is 20, not 28"},
        {"a Set Error Info cut short in the finalization", -2,
         [] { return ScriptedHost::io(host::dataPdu(47, bytes({0x0C, 0, 0}))); },
         finalization + "the host's Set Error Info PDU was refused: the errorInfo needs 4 bytes, 3 are left"},
        {"a Set Error Info cut short before the Demand Active", -1,
         [] { return ScriptedHost::io(host::dataPdu(47, bytes({0x0C, 0, 0}))); },
         at + "Demand Active: the host's Set Error Info PDU was refused: the errorInfo needs 4 bytes, 3 are left"},
        {"a bitmap update whose rectangles cannot fit in the finalization", -2,
         [] { return ScriptedHost::io(host::dataPdu(2, le16(1) + le16(50))); },
         finalization + "the host's Update PDU was refused: bitmap update does not read: 50 rectangles cannot fit in "
                        "its 0 bytes"},
        {"a palette update cut inside its colours in the finalization", -2,
         [] { return ScriptedHost::io(host::dataPdu(2, le16(2) + le16(0) + le32(2) + bytes({1, 2, 3}))); },
         finalization + "the host's Update PDU was refused: palette update does not read: its colours run past its "
                        "23 bytes"},
        {"an orders update with an undefined primary order in the finalization", -2,
         [] {
             return ScriptedHost::io(
                 host::dataPdu(2, le16(0) + le16(0) + le16(1) + le16(0) + bytes({0x09, 0x33, 0x01, 0x02})));
         },
         finalization + "the host's Update PDU was refused: the primary drawing order type 51 is not defined"},
        {"a fast-path bitmap update cut inside its rectangle in the finalization", -2,
         [&] { return fastPath(1, rectangleCut); },
         finalization + "the fast-path update of code 1 (26 bytes) could not be read: bitmap update does not read: "
                        "rectangle 0 of 1 runs past its 22 bytes"},
        {"a fast-path orders update without its order count in the finalization", -2,
         [&] { return fastPath(0, bytes({1})); },
         finalization + "the fast-path update of code 0 (1 byte) could not be read: the fast-path orders update's "
                        "numberOrders needs 2 bytes, 1 is left"},
        {"an unknown surface command in the finalization", -2,
         [&] { return fastPath(4, le16(9) + le16(0) + le32(1)); },
         finalization + "the fast-path update of code 4 (8 bytes) could not be read: the surface command type 9 is "
                        "unknown"},
        {"a fast-path pointer position cut short in the finalization", -2, [&] { return fastPath(8, le16(5)); },
         finalization + "the fast-path update of code 8 (2 bytes) could not be read"},
        {"a compressed data PDU whose compressedLength does not cover its headers in the finalization", -2,
         [] { return ScriptedHost::io(shareData(2, zeros(8), 0x20, 10)); },
         finalization + "the compressed share data PDU's compressedLength 10 lies outside 18 to 26, its headers to "
                        "its whole length"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connect();
        const QVector<HostPdu> road = sequence(sets());
        const int before = c.before >= 0 ? c.before : road.size() - (c.before == -1 ? 5 : c.before == -2 ? 4 : 6);
        hostSends(road.mid(0, before));
        hostSends(c.fault());
        if (c.inRoad)
            hostSends(road.mid(before + 1));
        ASSERT_TRUE(spin([&] { return machine().isCancelled(); })) << report().toStdString();
        settle();
        ASSERT_EQ(log.warnings.size(), 1) << report().toStdString();
        EXPECT_TRUE(log.warnings[0].endsWith(c.line)) << log.warnings[0].toStdString();
        log.warnings.clear();
    }
}

// Every cut of a data PDU of the active state (Set Error Info, extended
// logon info with its cookie and logon errors, a slow-path and a
// fast-path bitmap update), arriving in the finalization, ends the
// sequence with one line at the default level, the sequence's, which
// names the PDU; the whole PDU is taken without a line. Before, most cuts
// also left their reader's warning, and a fast-path update the line that
// it is dropped.
TEST_F(HostEnds, EveryCutOfADataPduInTheFinalizationIsOneLine)
{
    // One 1 x 1 rectangle of 32 bits.
    const QByteArray rectangle = le16(0) + le16(0) + le16(0) + le16(0) + le16(1) + le16(1) + le16(32) + le16(0) +
                                 le16(4) + QByteArray(4, '\x40');
    const QByteArray cookie = le32(28) + le32(1) + le32(7) + QByteArray(16, 'r');
    const QByteArray extended = le32(3) + le16(0) + le32(3) + le32(uint32_t(cookie.size())) + cookie + le32(8) +
                                le32(1) + le32(2) + zeros(570);
    const QString at = QStringLiteral("RDP connection sequence failed at the finalization: ");
    const struct {
        const char* name;
        bool fastPath;
        int type;  // pduType2, or the fast-path update code
        QByteArray data;
        int cuts;  // the lengths tried: those below `cuts`, and the whole data
        QString line;
    } kinds[] = {
        {"Set Error Info", false, 47, le32(0x0C), 4, at + "the host's Set Error Info PDU was refused"},
        // The cuts up to its padding, which the last one cuts.
        {"extended logon info", false, 38, extended, int(extended.size()) - 568,
         at + "the host's Save Session Info PDU was refused"},
        {"slow-path bitmap update", false, 2, le16(1) + le16(1) + rectangle, 26,
         at + "the host's Update PDU was refused"},
        {"fast-path bitmap update", true, 1, le16(1) + le16(1) + rectangle, 26,
         at + "the fast-path update of code 1 "},
    };
    for (const auto& k : kinds) {
        QVector<int> lengths;
        for (int n = 0; n < k.cuts; ++n)
            lengths << n;
        lengths << int(k.data.size());
        for (const int n : lengths) {
            const bool whole = n == k.data.size();
            SCOPED_TRACE(QStringLiteral("%1 cut to %2 bytes").arg(QLatin1String(k.name)).arg(n).toStdString());
            const QByteArray data = k.data.left(n);
            const HostPdu pdu = k.fastPath
                                    ? HostPdu(hostfault::fastPathUpdates(hostfault::fastPathUpdate(k.type, 0, data)))
                                    : ScriptedHost::io(host::dataPdu(uint8_t(k.type), data));
            connect();
            log.warnings.clear();
            const QVector<HostPdu> road = sequence(sets());
            hostSends(road.mid(0, road.size() - 4));
            hostSends(pdu);
            hostSends(road.mid(road.size() - 4));
            ASSERT_TRUE(spin([&] { return state() == QLatin1String("Connected") || machine().isCancelled(); }))
                << report().toStdString();
            settle();
            if (whole) {
                EXPECT_EQ(state(), QStringLiteral("Connected"));
                EXPECT_TRUE(log.warnings.isEmpty()) << report().toStdString();
                continue;
            }
            EXPECT_TRUE(machine().isCancelled()) << report().toStdString();
            ASSERT_EQ(log.warnings.size(), 1) << report().toStdString();
            EXPECT_TRUE(log.warnings[0].contains(k.line)) << log.warnings[0].toStdString();
        }
    }
}

// A data PDU of the re-activation's finalization names its cause also while
// a run of refusals of its kind, which the active session opened, is open:
// that run keeps the reader's line quiet, not the cause (before, the
// sequence's line then named none).
TEST_F(HostEnds, AFaultInTheReactivationsFinalizationIsNamedWhileARunIsOpen)
{
    const QString at = QStringLiteral("RDP connection sequence failed at the finalization of the re-activation: ");
    const struct {
        const char* name;
        HostPdu refused;  // the same in the active session and in the finalization
        QString active;   // the warning of the run it opens in the active session
        QString line;
    } cases[] = {
        {"a Save Session Info whose logon info is cut short", ScriptedHost::io(host::dataPdu(38, le32(0) + zeros(10))),
         QStringLiteral("logon info: stream too short: 576 bytes needed, 10 available"),
         at + "the host's Save Session Info PDU was refused: the logon info needs 576 bytes, 10 are left"},
        // A compressed fast-path update whose size is cut after one byte.
        {"a fast-path update cut inside its size", HostPdu(hostfault::fastPathUpdates(bytes({0x81, 0x00, 0x05}))),
         QStringLiteral("fast-path update size: stream too short: 2 bytes needed, 1 available"),
         at + "the host's PDU could not be handled: the fast-path update size needs 2 bytes, 1 is left"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        activeAndDrawn();
        log.warnings.clear();
        hostSends(c.refused);
        ASSERT_TRUE(spin([&] { return !log.warnings.isEmpty(); })) << report().toStdString();
        settle();
        ASSERT_EQ(log.warnings, QStringList{c.active}) << report().toStdString();
        hostSends({ScriptedHost::io(host::deactivateAllData()), script.demandActive(sets()), c.refused});
        ASSERT_TRUE(spin([&] { return machine().isReconnecting(); })) << report().toStdString();
        settle();
        ASSERT_EQ(log.warnings.size(), 2) << report().toStdString();
        EXPECT_TRUE(log.warnings[1].endsWith(c.line)) << log.warnings[1].toStdString();
    }
}

// A re-activation whose Demand Active the client refuses: one line at the
// default level, with the step and the cause, and the connection takes
// the reconnect path.
TEST_F(HostEnds, ARefusedReactivationIsOneWarningWithTheStepAndTheCause)
{
    const QString at = QStringLiteral("RDP connection sequence failed at the Demand Active of the re-activation: ");
    const struct {
        const char* name;
        std::function<HostPdu()> demandActive;
        QString cause;
    } cases[] = {
        {"0 x 768", [&] { return script.demandActive(withBitmap(sets(), QSize(0, 768))); }, desktopRefusal(QSize(0, 768))},
        {"8193 x 768", [&] { return script.demandActive(withBitmap(sets(), QSize(8193, 768))); },
         desktopRefusal(QSize(8193, 768))},
        {"29184 x 29541", [&] { return script.demandActive(withBitmap(sets(), QSize(29184, 29541))); },
         desktopRefusal(QSize(29184, 29541))},
        {"a set longer than the bytes left", [&] { return script.demandActive(sets({capsetLying(9, 0x400, le32(0))})); },
         "the Demand Active's capability set of type 9 declares 1024 bytes, 12 are left in the PDU"},
        {"a TPKT length below its header", [] { return HostPdu(bytes({3, 0, 0, 2}) + QByteArray(8, '\0')); },
         "the PDU length 2 is shorter than its header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        activeAndDrawn();
        log.warnings.clear();
        hostSends(ScriptedHost::io(host::deactivateAllData()));
        settle();
        hostSends(c.demandActive());
        ASSERT_TRUE(spin([&] { return machine().isReconnecting(); })) << report().toStdString();
        settle();
        ASSERT_EQ(log.warnings.size(), 1) << report().toStdString();
        EXPECT_TRUE(log.warnings[0].endsWith(at + c.cause)) << log.warnings[0].toStdString();
    }
}

// A reconnect attempt that the host left half-made (the client's channels
// loaded, none of them joined or opened) is cleared by the next attempt
// without a line at the default level: closing a channel that never opened
// is no fault (before, each of the static channels wrote "not open").
TEST_F(HostEnds, TheNextAttemptClearsAHalfMadeOneSilently)
{
    activeAndDrawn();
    hostSends(ScriptedHost::io(host::deactivateAllData()));
    settle();
    hostSends(script.demandActive(withBitmap(sets(), QSize(8193, 768))));
    ASSERT_TRUE(spin([&] { return state() == QLatin1String("ReconnectRetry"); })) << report().toStdString();
    ASSERT_TRUE(hostTakesReconnect()) << report().toStdString();
    const int channels = int(rdp().context()->channels->staticChannels().size());
    ASSERT_GT(channels, 0) << "the attempt has loaded the client's channels";
    hostSends(sequence(sets()).mid(0, 2));
    settle();
    hostLeaves(Leave::Close);
    ASSERT_TRUE(waitsForTheNextAttempt()) << report().toStdString();
    log.warnings.clear();
    log.others.clear();
    retryState()->RetryDue();
    settle();
    ASSERT_TRUE(retryState()) << report().toStdString();
    EXPECT_EQ(retryState()->attempts(), 2);
    EXPECT_TRUE(log.warnings.isEmpty()) << report().toStdString();
    EXPECT_EQ(log.others.filter(QStringLiteral("not open")).size(), channels) << "each close is still seen";
}

// A re-activation the client refuses, or one whose Deactivate All does not
// read and whose host then says nothing, takes the reconnect path; the
// attempts fail too, each with a cause of its own, until the reconnect's
// window runs out. The browser's last text is the reconnect's own, then
// the cause of the last attempt that failed (before, the browser learnt of
// none of the attempts' causes, only of the loss's). An attempt whose
// connect is refused, or that the host closes in the middle of its
// sequence, has the cause a first connection would end with (before, such
// an attempt kept the cause before it, so the text named an older one).
TEST_F(HostEnds, WhenTheReconnectsEndTheBrowserGetsTheLastCause)
{
    useConfiguration(QStringLiteral("[General]\nManagedModeOnly=false\n[Server]\nHostPduTimeoutSeconds=7\n"));
    // A Deactivate All whose lengthSourceDescriptor runs past its bytes.
    const QByteArray unreadDeactivate = shareControl(6, le32(host::kShareId) + le16(40) + bytes({0}));
    const QString silent = QStringLiteral("RDP connection sequence failed at the X.224 Connection Confirm: the host "
                                          "sent no whole PDU for 7 s");
    const QString refused = QStringLiteral("RDP connection sequence failed at the Demand Active: ");
    // How an attempt fails: the host takes it and refuses its Demand
    // Active, says nothing, closes it behind its Connect Response, or denies
    // it with an error info before its Demand Active and closes it; or the
    // host's port is closed.
    enum class Attempt { Refused, Silent, Closed, Denied, NotTaken };
    const struct {
        const char* name;
        bool silentHost;  // the loss: a Deactivate All that does not read, then silence
        QSize size;       // the desktop the host announces
        Attempt first;
        Attempt second;
        // The last cause, behind the text of a failed connect when it is a
        // failed connect's.
        bool failedConnect;
        QString last;
    } cases[] = {
        {"0 x 768", false, QSize(0, 768), Attempt::Refused, Attempt::Refused, false,
         refused + desktopRefusal(QSize(0, 768))},
        {"8193 x 768", false, QSize(8193, 768), Attempt::Refused, Attempt::Refused, false,
         refused + desktopRefusal(QSize(8193, 768))},
        {"29184 x 29541", false, QSize(29184, 29541), Attempt::Refused, Attempt::Refused, false,
         refused + desktopRefusal(QSize(29184, 29541))},
        {"a Deactivate All that does not read, then silence", true, QSize(), Attempt::Silent, Attempt::Silent, false,
         silent},
        {"an attempt whose connect is refused", false, QSize(8193, 768), Attempt::Refused, Attempt::NotTaken, true,
         QString()},
        {"attempts the host closes behind the Connect Response", false, QSize(8193, 768), Attempt::Closed,
         Attempt::Closed, true,
         QStringLiteral("The host closed the connection at the MCS Attach User Confirm (The remote host closed the "
                        "connection).")},
        {"an attempt the host denies with an error info", false, QSize(8193, 768), Attempt::Refused, Attempt::Denied,
         false, QStringLiteral("The server denied the connection.")},
    };
    // The text as the browser gets it, inside a JSON string.
    const auto quoted = [](QString text) {
        return text.replace(QLatin1Char('"'), QLatin1String("\\\"")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        activeAndDrawn();
        ownClock();
        if (c.silentHost) {
            hostSends(ScriptedHost::io(unreadDeactivate));
            ASSERT_TRUE(spin([&] { return rdp().hostConnection().hostWaitTimer().isActive(); }))
                << report().toStdString();
            now += 7000;
            rdp().hostConnection().hostWaitExpired();
        } else {
            hostSends(ScriptedHost::io(host::deactivateAllData()));
            settle();
            hostSends(script.demandActive(withBitmap(sets(), c.size)));
        }
        ASSERT_TRUE(spin([&] { return state() == QLatin1String("ReconnectRetry"); })) << report().toStdString();
        // Two attempts, each failing as the case says.
        const Attempt attempts[] = {c.first, c.second};
        for (int i = 0; i < 2; ++i) {
            const Attempt attempt = attempts[i];
            if (attempt != Attempt::NotTaken) {
                ASSERT_TRUE(hostTakesReconnect()) << report().toStdString();
                if (attempt == Attempt::Silent) {
                    settle();
                    now += 7000;
                    rdp().hostConnection().hostWaitExpired();
                } else if (attempt == Attempt::Closed) {
                    hostSends(sequence(sets()).mid(0, 2));
                    settle();
                    hostLeaves(Leave::Close);
                } else if (attempt == Attempt::Denied) {
                    const QVector<HostPdu> road = sequence(sets());
                    hostSends(road.mid(0, road.size() - ScriptedHost::serverFinalization().size() - 1));
                    hostSends(ScriptedHost::setErrorInfo(7));
                    settle();
                    hostLeaves(Leave::Close);
                } else {
                    hostSends(sequence(withBitmap(sets(), c.size)));
                }
            }
            ASSERT_TRUE(waitsForTheNextAttempt()) << report().toStdString();
            if (i == 0) {
                if (attempts[1] == Attempt::NotTaken)
                    hostStopsListening();
                retryState()->RetryDue();
            }
        }
        const QList<QByteArray> errors = reconnectWindowRunsOut();
        ASSERT_EQ(errors.size(), 1) << report().toStdString();
        const QByteArray own = "has been unable to reconnect for 5 minutes.\\n";
        const int ownAt = errors[0].indexOf(own);
        EXPECT_GE(ownAt, 0) << errors[0].toStdString();
        QString last = c.last;
        if (c.failedConnect) {
            const int port = rdp().hostFacts().GetFerrowConnectPort();
            const QString connect = QStringLiteral("Unable to connect to host \"127.0.0.1:%1\"").arg(port);
            last = last.isEmpty() ? connect : connect + QLatin1Char('\n') + last;
        }
        const QByteArray expected = quoted(QLatin1Char('\n') + last).toUtf8();
        EXPECT_GT(errors[0].indexOf(expected), ownAt) << errors[0].toStdString() << "\n" << expected.toStdString();
        EXPECT_FALSE(errors[0].contains("of the re-activation")) << "the loss's cause gave way to the last one";
    }
}

} // namespace
