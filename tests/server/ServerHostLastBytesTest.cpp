// A host's last PDUs and its close in one write: whatever it sent before it
// closed takes effect before the close is acted on. A scripted host drives
// the real RDP session and browser session over loopback; the PDUs and the
// FIN are both in the client's socket before the client reads anything,
// which is how a host that ends a session looks to a client whose thread
// was busy elsewhere.

#include "HostFaultFixture.h"

namespace {

using hostfault::HostFaultTest;

class HostLastBytes : public HostFaultTest {
protected:
    // The host writes its last PDUs and closes its sending side at once:
    // nothing of the client runs in between.
    void hostEndsWith(const QVector<HostPdu>& pdus)
    {
        hostSends(pdus);
        hostLeaves(Leave::HalfClose);
    }
    // Every state the session entered since the log was last cleared.
    QStringList statesEntered() const
    {
        QStringList out;
        for (const QString& line : log.others)
            if (line.startsWith(QLatin1String("Session state entry: ")))
                out << line.mid(21);
        return out;
    }
};

// A host that announces its end by error info (the user's log-off, an
// idle or active session limit, another connection taking
// the session) and closes: the session ends as after the ultimatum, with
// the code's text (none for the user's own log-off) and the Close, and no
// reconnect is begun. Before, the close was sometimes acted on before the
// error info was read, and the session reconnected, which with the setup's
// credentials logs the user on again.
TEST_F(HostLastBytes, AnEndAnnouncedByErrorInfoIsNotReconnected)
{
    const struct {
        const char* name;
        uint32_t code;
        const char* text;  // in the browser's error message; null: none
    } cases[] = {
        {"the user logged off", 0x0C, nullptr},
        {"the user disconnected", 0x0B, nullptr},
        {"idle timeout", 0x03, "The idle session limit timer on the server has elapsed."},
        {"active session limit", 0x04, "The active session limit timer on the server has elapsed."},
        {"another connection took the session", 0x05, "The session was replaced."},
    };
    for (int round = 0; round < 8; ++round) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", round " << round);
            activeAndDrawn();
            log.others.clear();
            hostEndsWith({ScriptedHost::setErrorInfo(c.code)});
            ASSERT_TRUE(spin([&] { return machine().isCancelled() || machine().isReconnecting(); }))
                << report().toStdString();
            settle();
            EXPECT_TRUE(machine().isCancelled()) << report().toStdString();
            EXPECT_EQ(statesEntered(), QStringList{QStringLiteral("Cancelled")}) << report().toStdString();
            const QList<QByteArray> errors = errorTexts();
            if (c.text) {
                ASSERT_EQ(errors.size(), 1) << report().toStdString();
                EXPECT_TRUE(errors.front().contains(c.text)) << report().toStdString();
            } else {
                EXPECT_TRUE(errors.isEmpty()) << report().toStdString();
            }
            const QList<QByteArray> texts = browserTexts();
            ASSERT_FALSE(texts.isEmpty());
            EXPECT_TRUE(isClose(texts.last())) << report().toStdString();
            EXPECT_TRUE(log.warningsWith(QStringLiteral("Socket disconnected")).isEmpty()) << report().toStdString();
            browser.reset();
        }
    }
}

// The same when the client writes to the host after the host closed and
// before the client read what the host sent: keys the user typed meet a
// connection the host has closed whole, and the socket fails the write
// and closes itself under the session. What the host sent before it
// closed still decides (before, the socket dropped those bytes with
// itself, and the session reconnected as after a close nothing announced).
TEST_F(HostLastBytes, AnEndAnnouncedBeforeAFailedWriteIsNotReconnected)
{
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        activeAndDrawn();
        log.others.clear();
        hostSends(ScriptedHost::setErrorInfo(0x0C));
        hostLeaves(Leave::Close);
        for (int key = 0; key < 4; ++key)
            browser->processJSON(R"(["u","S",[0,17,0]])");
        ASSERT_TRUE(spin([&] { return machine().isCancelled() || machine().isReconnecting(); }))
            << report().toStdString();
        settle();
        EXPECT_EQ(statesEntered(), QStringList{QStringLiteral("Cancelled")}) << report().toStdString();
        EXPECT_TRUE(errorTexts().isEmpty()) << report().toStdString();
        browser.reset();
    }
}

// The host's last updates reach the browser's picture before its Close,
// whether the host ends with the ultimatum or closes with nothing said;
// a close that nothing announced is still reconnected.
TEST_F(HostLastBytes, TheLastUpdatesReachTheBrowserBeforeTheEnd)
{
    const QByteArray ultimatum = x224Data(bytes({0x21, 0x80}));
    const struct {
        const char* name;
        bool announced;  // the ultimatum follows the updates
    } cases[] = {
        {"updates, the ultimatum and the close", true},
        {"updates and the close", false},
    };
    for (int round = 0; round < 8; ++round) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", round " << round);
            activeAndDrawn();
            const uint32_t colour = 0x102030u + uint32_t(round) * 0x010101u;
            QVector<HostPdu> last;
            for (int row = 0; row < 4; ++row)
                last.append(ScriptedHost::io(hostfault::solidBitmapUpdate(40, 40 + row * 8, 32, 8, colour)));
            if (c.announced)
                last.append(HostPdu(ultimatum));
            hostEndsWith(last);
            ASSERT_TRUE(spin([&] { return machine().isCancelled() || machine().isReconnecting(); }))
                << report().toStdString();
            settle();
            if (c.announced) {
                EXPECT_TRUE(machine().isCancelled()) << report().toStdString();
                const QList<QByteArray> texts = browserTexts();
                ASSERT_FALSE(texts.isEmpty());
                EXPECT_TRUE(isClose(texts.last())) << report().toStdString();
            } else {
                EXPECT_TRUE(machine().isReconnecting()) << report().toStdString();
                EXPECT_TRUE(spin([&] { return hostDialledAgain(); })) << report().toStdString();
            }
            for (int row = 0; row < 4; ++row)
                EXPECT_EQ(picture().screen().pixel(50, 44 + row * 8), 0xFF000000u | colour)
                    << "row " << row << "\n" << report().toStdString();
            browser.reset();
        }
    }
}

} // namespace
