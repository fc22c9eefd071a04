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
#include <QElapsedTimer>

#include <functional>

namespace {

using hostfault::solidBitmapUpdate;
using scripted::Plan;
using scripted::ScriptedHostServer;

// The Demand Active's sets with the desktop size of the bitmap set and its
// desktop-resize flag.
QVector<QByteArray> setsAt(int width, int height, uint16_t desktopResizeFlag = 1)
{
    QVector<QByteArray> sets = host::minimalSets();
    sets[1] = host::bitmapSet(uint16_t(width), uint16_t(height), desktopResizeFlag);
    return sets;
}

class ServerContinuity : public SessionTest {
protected:
    void SetUp() override
    {
        portavo::test::testApplication("server_wiring_test");
        SessionTest::SetUp();
        makeServerContext();
    }
    void TearDown() override
    {
        browser.reset();
        SessionTest::TearDown();
    }

    // A desktop in a window of its own (screen mode 1), whose view follows
    // the host's desktop size, or in full screen (screen mode 2), whose
    // view keeps its size; `more` setup lines.
    void start(const ScriptedHostServer& host, const QString& more = QString(), int screenMode = 1)
    {
        m_model = model_browser::ModelBrowser();
        makeBrowserSession(makeRdpSessionServices(), {}, &makeBrowserImageCompressor);
        hello();
        configure(QStringLiteral("full address:s:127.0.0.1:%1\nusername:s:bob\nferrow acceleration:i:0\n"
                                 "session bpp:i:32\nscreen mode id:i:%3\n%2")
                      .arg(host.port())
                      .arg(more)
                      .arg(screenMode));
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

    // The server's screen image as the browser's pictures hold it.
    QImage screenImage() const
    {
        const std::shared_ptr<IDrawingSurface> surface = rdp().drawingSurface();
        return surface && surface->screenImage() ? surface->screenImage()->convertToFormat(QImage::Format_RGB32)
                                                 : QImage();
    }
    // A Deactivate All, then a Demand Active of the sets and the host's
    // finalization, on the active connection.
    bool reactivate(ScriptedHostServer& host, ScriptedHostServer::Connection& link, const QVector<QByteArray>& sets)
    {
        bool sent = host.send(link, ScriptedHost::deactivateAll()) && host.send(link, link.host.demandActive(sets));
        for (const HostPdu& p : ScriptedHost::serverFinalization())
            sent = sent && host.send(link, p);
        return sent;
    }
    // Draws a block on the host's active connection and waits until the
    // browser shows its last pixel.
    bool drawn(ScriptedHostServer& host, ScriptedHostServer::Connection& link, const QRect& block, uint32_t rgb)
    {
        return host.send(link, ScriptedHost::io(solidBitmapUpdate(block.x(), block.y(), block.width(),
                                                                  block.height(), rgb))) &&
               tickUntil([&] { return shows(m_model, block.right(), block.bottom(), rgb); });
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

// Whatever ended a connection, once the next one is active the browser
// shows what the server's screen image holds: what the first connection
// drew and what the new one draws. The new connection's first activation
// tells the browser its desktop, which the browser starts blank; before,
// the whole screen followed only when the host had closed the connection,
// and after the other ends the browser lacked what the first connection
// drew.
TEST_F(ServerContinuity, AfterEveryEndOfAConnectionTheBrowserShowsTheScreenImage)
{
    enum class End { HostClose, RefusedReactivation, BrokenReactivation, StalledReactivation, Redirect };
    const struct {
        const char* name;
        End end;
    } cases[] = {
        {"the host closes", End::HostClose},
        {"a re-activation announces a desktop beyond the limit", End::RefusedReactivation},
        {"the PDU after a Deactivate All breaks the stream", End::BrokenReactivation},
        {"the host stalls after a Deactivate All", End::StalledReactivation},
        {"the host redirects the session", End::Redirect},
    };
    const QRect before(8, 8, 16, 16);
    const QRect after(40, 40, 16, 16);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useConfiguration(QStringLiteral("[General]\nManagedModeOnly=false\n[Server]\nHostPduTimeoutSeconds=7\n"));
        ScriptedHostServer host;
        ASSERT_TRUE(host.listening());
        // A redirect's target: the same port on another loopback address.
        ScriptedHostServer target(QHostAddress(QStringLiteral("127.0.0.2")), host.port());
        ASSERT_TRUE(target.listening());
        m_texts.clear();
        start(host);
        // The session's clock, moved on by hand for the wait for the host.
        const auto clock = std::make_shared<qint64>(0);
        if (c.end == End::StalledReactivation) {
            QElapsedTimer system;
            system.start();
            *clock = system.msecsSinceReference();
            rdp().useMonotonicClock([clock] { return *clock; });
        }
        ASSERT_TRUE(activeOn(host, 1)) << report().toStdString();
        ASSERT_TRUE(drawn(host, host.last(), before, 0x3366CC)) << report().toStdString();

        ScriptedHostServer::Connection& first = host.last();
        switch (c.end) {
        case End::HostClose:
            first.socket->abort();
            break;
        case End::RefusedReactivation:
            ASSERT_TRUE(host.send(first, ScriptedHost::deactivateAll()));
            ASSERT_TRUE(host.send(first, first.host.demandActive(setsAt(8193, 768))));
            break;
        case End::BrokenReactivation:
            ASSERT_TRUE(host.send(first, HostPdu(first.host.wire(ScriptedHost::deactivateAll()) +
                                                 bytes({3, 0, 0, 2}) + QByteArray(8, '\0'))));
            break;
        case End::StalledReactivation:
            ASSERT_TRUE(host.send(first, ScriptedHost::deactivateAll()));
            ASSERT_TRUE(spin([&] { return rdp().hostConnection().hostWaitTimer().isActive(); }))
                << "the re-activation's Demand Active is waited for";
            *clock += 7000;
            rdp().hostConnection().hostWaitExpired();
            break;
        case End::Redirect:
            ASSERT_TRUE(host.send(first, scripted::redirection(scripted::RedirectForm::Enhanced,
                                                               scripted::redirectionPacket(
                                                                   QStringLiteral("127.0.0.2"), QStringLiteral("bob")))));
            break;
        }
        ScriptedHostServer& next = c.end == End::Redirect ? target : host;
        const int connections = c.end == End::Redirect ? 1 : 2;
        ASSERT_TRUE(activeOn(next, connections)) << report().toStdString();
        ASSERT_TRUE(drawn(next, next.last(), after, 0xCC6633)) << report().toStdString();

        EXPECT_TRUE(shows(m_model, before.x() + 4, before.y() + 4, 0x3366CC))
            << "what the first connection drew\n" << report().toStdString();
        EXPECT_EQ(m_model.screen(), screenImage()) << "the browser's picture is the server's";
        EXPECT_TRUE(m_model.errors().isEmpty()) << m_model.errors().join('\n').toStdString();
        browser->CloseHTML5Session();
        browser.reset();
    }
}

// The desktop a host's Demand Active announces is the one it draws on: the
// screen image, the browser's desktop and its picture follow it whatever
// the desktop-resize flag says, at the first activation and at a
// re-activation. Before, with the flag 0 the browser stayed at the size it
// asked for, and the host's picture was clipped to it or drawn beyond a
// desktop of one pixel.
TEST_F(ServerContinuity, TheBrowsersDesktopIsTheOneTheHostAnnounces)
{
    const struct {
        QSize size;
        uint16_t flag;
        bool reactivation;  // announced by a re-activation after a first one at the size asked for
    } cases[] = {
        {QSize(1280, 1024), 0, false}, {QSize(1280, 1024), 1, false}, {QSize(800, 600), 0, false},
        {QSize(800, 600), 1, false},   {QSize(8192, 8192), 0, false}, {QSize(8192, 8192), 1, false},
        {QSize(1, 1), 0, false},       {QSize(1, 1), 1, false},       {QSize(1280, 1024), 0, true},
        {QSize(1280, 1024), 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width() << " x " << c.size.height() << ", resize flag " << c.flag
                                        << (c.reactivation ? ", at a re-activation" : ", at the first activation"));
        hostfault::LogCapture log;
        ScriptedHostServer host;
        ASSERT_TRUE(host.listening());
        if (!c.reactivation)
            host.setDemandSets(setsAt(c.size.width(), c.size.height(), c.flag));
        m_texts.clear();
        start(host, QStringLiteral("desktopwidth:i:1024\ndesktopheight:i:768\n"));
        ASSERT_TRUE(activeOn(host, 1)) << report().toStdString();
        if (c.reactivation)
            ASSERT_TRUE(reactivate(host, host.last(), setsAt(c.size.width(), c.size.height(), c.flag)));
        // A block in the corner of the host's desktop, as far in as it goes.
        const QRect block = QRect(QPoint(c.size.width() - 16, c.size.height() - 16), QSize(16, 16))
                                .intersected(QRect(QPoint(0, 0), c.size));
        EXPECT_TRUE(drawn(host, host.last(), block, 0xCC6633)) << report().toStdString();
        EXPECT_TRUE(connected()) << report().toStdString();
        EXPECT_EQ(host.accepted(), 1);

        const QList<QByteArray> sizes = desktopSizes();
        ASSERT_FALSE(sizes.isEmpty());
        EXPECT_TRUE(sizes.last().startsWith(
            QStringLiteral("[\"C\",\"DS\",[%1,%2]").arg(c.size.width()).arg(c.size.height()).toUtf8()))
            << sizes.last().toStdString();
        EXPECT_EQ(screenImage().size(), c.size);
        EXPECT_EQ(m_model.screen().size(), c.size);
        EXPECT_TRUE(m_model.screen() == screenImage()) << "the browser's picture is the server's";
        EXPECT_TRUE(m_model.errors().isEmpty()) << m_model.errors().join('\n').toStdString();
        EXPECT_TRUE(log.warnings.isEmpty()) << log.warnings.join('\n').toStdString();
        browser->CloseHTML5Session();
        browser.reset();
    }
}

// A session in full screen keeps the size the browser has; a host that
// announces another desktop is told the difference once in the log, not at
// every re-activation that announces it again.
TEST_F(ServerContinuity, AFullScreenSessionKeepsItsSizeAndLogsTheHostsOnce)
{
    hostfault::LogCapture log;
    ScriptedHostServer host;
    ASSERT_TRUE(host.listening());
    host.setDemandSets(setsAt(1280, 1024, 0));
    start(host, QStringLiteral("desktopwidth:i:1024\ndesktopheight:i:768\n"), 2);
    ASSERT_TRUE(activeOn(host, 1)) << report().toStdString();
    ScriptedHostServer::Connection& link = host.last();
    for (int reactivation = 0; reactivation < 2; ++reactivation) {
        ASSERT_TRUE(reactivate(host, link, setsAt(1280, 1024, 1)));
        const uint32_t colour = 0x102030u + uint32_t(reactivation) * 0x101010u;
        ASSERT_TRUE(drawn(host, link, QRect(8, 8 + reactivation * 20, 16, 16), colour)) << report().toStdString();
    }
    EXPECT_TRUE(connected()) << report().toStdString();

    EXPECT_EQ(desktopSizes(), QList<QByteArray>{"[\"C\",\"DS\",[1024,768],\"!\"]"}) << report().toStdString();
    EXPECT_EQ(screenImage().size(), QSize(1024, 768));
    EXPECT_TRUE(m_model.screen() == screenImage()) << "the browser's picture is the server's";
    EXPECT_EQ(log.warnings,
              QStringList{QStringLiteral("bool rdpRdp::rdp_recv_demand_active(wStream*) the Bitmap Capability Set "
                                         "announces a desktop of 1280 x 1024 pixels; the local screen, which does "
                                         "not follow the host's size, keeps 1024 x 768")})
        << log.warnings.join('\n').toStdString();
    browser->CloseHTML5Session();
}

} // namespace
