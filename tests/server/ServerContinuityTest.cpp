// What the browser is shown across the host's continuity events, through
// the server's own wiring: scripted hosts on loopback run the connection
// sequence under standard RDP security, the real RDP session draws on the
// display's surface, and a model browser applies what the browser session
// sends. The 20 ms pass of the server's WebSocket is run by hand (tick), so
// that a test sees exactly which pass sent a picture.

#include "BrowserPackets.h"
#include "HostFaultFixture.h"
#include "ScriptedHostServer.h"
#include "SessionTestSupport.h"

#include "ModelBrowser.h"
#include "ScriptedHost.h"

#include "harness/EventLoopWait.h"
#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "gateway/session/IDrawingSurface.h"
#include "server/ServerContext.h"
#include "session/SessionStates.h"
#include "shell/IHostLink.h"

#include <QCoreApplication>

#include <functional>

namespace {

using hostfault::solidBitmapUpdate;
using scripted::Plan;
using scripted::ScriptedHostServer;

// The Demand Active's sets with the desktop size of the bitmap set.
QVector<QByteArray> setsAt(int width, int height)
{
    QVector<QByteArray> sets = host::minimalSets();
    sets[1] = host::bitmapSet(uint16_t(width), uint16_t(height));
    return sets;
}

class ServerContinuity : public SessionTest {
protected:
    void SetUp() override
    {
        portavo::test::testApplication("server_continuity_test");
        SessionTest::SetUp();
        makeServerContext();
    }
    void TearDown() override
    {
        browser.reset();
        SessionTest::TearDown();
    }

    // A desktop in a window of its own (screen mode 1), whose view follows
    // the host's desktop size; `more` setup lines.
    void start(const ScriptedHostServer& host, const QString& more = QString())
    {
        m_model = model_browser::ModelBrowser();
        makeBrowserSession(makeRdpSessionServices(), {}, &makeBrowserImageCompressor);
        hello();
        configure(QStringLiteral("full address:s:127.0.0.1:%1\nusername:s:bob\nferrow acceleration:i:0\n"
                                 "session bpp:i:32\nscreen mode id:i:1\n%2")
                      .arg(host.port())
                      .arg(more));
        // Lossless images, so that the pictures compare exactly.
        browser->profile().setImageQuality(100, 2);
    }
    QString state() const
    {
        SessionState* s = machine().currentState();
        return s ? s->objectName() : QString();
    }
    bool connected() const { return state() == QLatin1String("Connected"); }
    // The event loop runs (the host's bytes reach the session through its
    // receive path) and what the browser was sent is delivered; no tick.
    bool spin(const std::function<bool()>& done, int boundMs = 8000)
    {
        return portavo::test::spinUntil(done, boundMs, 5, [this] { deliver(); });
    }
    // The browser session's 20 ms pass, as the server's WebSocket runs it.
    void tick()
    {
        if (const std::shared_ptr<IHostLink> link = browser->lockHostLink())
            browser->OnRdpData(false, link->bytes_available());
        deliver();
    }
    bool tickUntil(const std::function<bool()>& done)
    {
        return spin([&] {
            tick();
            return done();
        });
    }
    // Every frame goes to the browser's picture, and to the second picture
    // once one is started.
    void deliver()
    {
        const QList<sessiontest::SentFrame> frames = socketLog->written + socketLog->pending;
        socketLog->written.clear();
        socketLog->pending.clear();
        for (const sessiontest::SentFrame& frame : frames) {
            m_model.receive(frame.binary, frame.bytes);
            if (m_fresh)
                m_fresh->receive(frame.binary, frame.bytes);
            if (frame.binary)
                continue;
            m_texts << frame.bytes;
            browserpackets::acknowledge(*browser, frame.bytes);
        }
    }
    QList<QByteArray> desktopSizes() const
    {
        QList<QByteArray> out;
        for (const QByteArray& t : m_texts)
            if (t.startsWith("[\"C\",\"DS\","))
                out << t;
        return out;
    }
    QString report() const
    {
        QString out = QStringLiteral("state %1\n").arg(state());
        for (const QByteArray& t : m_texts)
            out += QString::fromUtf8(t.left(160)) + QLatin1Char('\n');
        return out;
    }
    static bool shows(const model_browser::ModelBrowser& b, int x, int y, uint32_t rgb)
    {
        return b.screen().valid(x, y) && b.screen().pixel(x, y) == (0xFF000000u | rgb);
    }
    // Connected to the host's latest connection, which went active.
    bool activeOn(ScriptedHostServer& host, int connections)
    {
        return spin([&] {
            return (connected() && host.accepted() == connections && host.last().active) || machine().isCancelled();
        }) && connected();
    }

    model_browser::ModelBrowser m_model;
    // A browser that starts from nothing at a point of the test.
    std::unique_ptr<model_browser::ModelBrowser> m_fresh;
    QList<QByteArray> m_texts;
};

TEST_F(ServerContinuity, AfterAReconnectTheWholeScreenLeavesAtOnceAsACompleteFrame)
{
    ScriptedHostServer host;
    ASSERT_TRUE(host.listening());
    start(host);
    ASSERT_TRUE(activeOn(host, 1)) << report().toStdString();
    ASSERT_TRUE(host.send(host.last(), ScriptedHost::io(solidBitmapUpdate(8, 8, 16, 16, 0x3366CC))));
    ASSERT_TRUE(tickUntil([&] { return shows(m_model, 12, 12, 0x3366CC); })) << report().toStdString();
    const QSize screen = m_model.screen().size();

    // The host drops; the reconnect reaches it again and its desktop stays
    // quiet: no update follows, and no 20 ms pass runs.
    m_fresh = std::make_unique<model_browser::ModelBrowser>(screen);
    m_fresh->receive(false, QByteArray("[\"C\",\"DS\",[") + QByteArray::number(screen.width()) + ','
                                + QByteArray::number(screen.height()) + "]]");
    host.connection(0).socket->abort();
    ASSERT_TRUE(activeOn(host, 2)) << report().toStdString();
    deliver();
    // What left since the drop draws the whole picture on a browser that
    // had nothing: the screen went out as one complete frame.
    EXPECT_TRUE(shows(*m_fresh, 12, 12, 0x3366CC)) << report().toStdString();
    EXPECT_EQ(m_fresh->screen(), m_model.screen());
    EXPECT_TRUE(m_fresh->errors().isEmpty()) << m_fresh->errors().join('\n').toStdString();
    browser->CloseHTML5Session();
}

TEST_F(ServerContinuity, AReactivationGivesTheBrowserTheHostsSizeAndThePictureAfterIt)
{
    // A Deactivate All, then a Demand Active at a size, its finalization,
    // and a bitmap in the corner of the new desktop.
    const struct {
        const char* name;
        QSize size;
    } cases[] = {
        {"at the same size", QSize(1024, 768)},
        {"at another size", QSize(800, 600)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHostServer host;
        ASSERT_TRUE(host.listening());
        m_texts.clear();
        start(host);
        ASSERT_TRUE(activeOn(host, 1)) << report().toStdString();
        ASSERT_EQ(m_model.screen().size(), QSize(1024, 768)) << "the host's Demand Active decides the size";
        ASSERT_TRUE(host.send(host.last(), ScriptedHost::io(solidBitmapUpdate(8, 8, 16, 16, 0x3366CC))));
        ASSERT_TRUE(tickUntil([&] { return shows(m_model, 12, 12, 0x3366CC); })) << report().toStdString();

        ScriptedHostServer::Connection& link = host.last();
        ASSERT_TRUE(host.send(link, ScriptedHost::deactivateAll()));
        ASSERT_TRUE(host.send(link, link.host.demandActive(setsAt(c.size.width(), c.size.height()))));
        for (const HostPdu& p : ScriptedHost::serverFinalization())
            ASSERT_TRUE(host.send(link, p));
        const int x = c.size.width() - 24;
        const int y = c.size.height() - 24;
        ASSERT_TRUE(host.send(link, ScriptedHost::io(solidBitmapUpdate(x, y, 16, 16, 0xCC6633))));
        EXPECT_TRUE(tickUntil([&] { return shows(m_model, x + 4, y + 4, 0xCC6633); })) << report().toStdString();
        EXPECT_TRUE(connected()) << report().toStdString();
        EXPECT_EQ(host.accepted(), 1) << "a re-activation is no reconnect";

        // The browser is at the host's size, and shows what the server's
        // screen holds.
        EXPECT_EQ(m_model.screen().size(), c.size);
        const QList<QByteArray> sizes = desktopSizes();
        ASSERT_FALSE(sizes.isEmpty());
        EXPECT_EQ(sizes.size(), c.size == QSize(1024, 768) ? 1 : 2) << report().toStdString();
        EXPECT_TRUE(sizes.last().startsWith(QStringLiteral("[\"C\",\"DS\",[%1,%2")
                                                .arg(c.size.width())
                                                .arg(c.size.height())
                                                .toUtf8()))
            << sizes.last().toStdString();
        const std::shared_ptr<IDrawingSurface> surface = rdp().drawingSurface();
        ASSERT_TRUE(surface && surface->screenImage());
        EXPECT_EQ(m_model.screen(), surface->screenImage()->convertToFormat(QImage::Format_RGB32))
            << "the browser's picture is the server's";
        EXPECT_TRUE(m_model.errors().isEmpty()) << m_model.errors().join('\n').toStdString();
        browser->CloseHTML5Session();
        browser.reset();
    }
}

} // namespace
