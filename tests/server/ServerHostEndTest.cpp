// How a session ends for the browser when its host ends it, is slow, or
// sends what the client must refuse: a scripted host drives the real RDP
// session and browser session over loopback, and each test looks at what
// the browser is told, whether the 20 ms pass stops, and what the log
// holds at the default level.

#include "HostFaultFixture.h"

#include <QElapsedTimer>

namespace {

using hostfault::HostFaultTest;

class HostEnds : public HostFaultTest {
protected:
    // The session is active and has drawn a bitmap for the browser.
    void activeAndDrawn()
    {
        connect();
        ASSERT_TRUE(activate()) << report().toStdString();
        hostSends(ScriptedHost::io(hostfault::solidBitmapUpdate(8, 8, 16, 16, 0x3366CC)));
        ASSERT_TRUE(spin([&] {
            tick();
            return picture().screen().pixel(12, 12) == 0xFF3366CCu;
        })) << report().toStdString();
    }
    // The protocol's Close instruction with an empty reason.
    static bool isClose(const QByteArray& text) { return text == "[\"P\",\"C\",[\"\"],\"!\"]"; }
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
        const uint32_t before = rdp().bytesReceived();
        hostWrites(QByteArray(1, byte));
        ASSERT_TRUE(spin([&] { return rdp().bytesReceived() != before; })) << report().toStdString();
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
                rdp().hostWaitExpired();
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
        ASSERT_TRUE(spin([&] { return rdp().hostWaitTimer().isActive(); })) << report().toStdString();
        EXPECT_EQ(rdp().hostWaitTimer().interval(), 7000);
        for (int i = 0; i < c.steps; ++i) {
            now += c.stepMs;
            rdp().hostWaitExpired();
            ASSERT_FALSE(machine().isCancelled()) << "step " << i << "\n" << report().toStdString();
            hostDrips('\x05');
            // The bound is never overrun: the timer runs out at it.
            EXPECT_EQ(rdp().hostWaitTimer().interval(), std::min<qint64>(7000, 70000 - (i + 1) * qint64(c.stepMs)))
                << "step " << i;
        }
        now += c.stepMs == 6999 ? 7000 : c.stepMs;
        rdp().hostWaitExpired();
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
        ASSERT_TRUE(rdp().hostWaitTimer().isActive()) << report().toStdString();
        EXPECT_EQ(rdp().hostWaitTimer().interval(), c.intervalMs);
        browser.reset();
    }
}

} // namespace
