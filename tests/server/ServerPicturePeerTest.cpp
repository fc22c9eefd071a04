// Pictures of a browser session wired as the server program wires it
// (makeRdpSessionServices), against xrdp on loopback with the session's own
// drawing orders announced, the browser session at image quality 100 with
// LZ4 as its lossless form (every image exact):
// - logged in: the server's screen image equals the peer's X framebuffer
//   (xwd -root) exactly, settled, with a known picture shown (twice, at two
//   places), after a terminal's output and after the picture's window was
//   moved over it (xdotool); the model browser, applying what the browser
//   was sent, has the same picture each time;
// - through a relay of the test's own that is cut while connected, the
//   desktop changed while no one is connected, and the reconnect: the
//   browser, still there, shows the framebuffer again, and a command typed
//   into a terminal runs;
// - xrdp's own login screen (no credentials), drawn by xrdp with orders:
//   the orders are counted by the display instructions they became, and the
//   model browser's picture equals the server's screen image.

#include "SessionTestSupport.h"

#include "PeerPictureTest.h"
#include "PeerSessionSetup.h"
#include "ModelBrowser.h"
#include "PeerRelay.h"
#include "KnownPicture.h"
#include "XwdImage.h"
#include "gateway/session/DisplayContract.h"
#include "harness/EventLoopWait.h"
#include "harness/HarnessStep.h"
#include "harness/PeerConnection.h"
#include "server/ServerContext.h"
#include "session/SessionStates.h"
#include "shell/IHostLink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;

QCoreApplication& app()
{
    return portavo::test::testApplication("server_picture_peer_test");
}

using peersession::peerDir;

// The first pixel where two pictures differ, with the number of differing
// pixels; empty when they are equal.
QString difference(const QImage& a, const std::function<uint32_t(int, int)>& b, int width, int height)
{
    if (a.width() != width || a.height() != height)
        return QStringLiteral("size %1 x %2 instead of %3 x %4").arg(a.width()).arg(a.height()).arg(width).arg(height);
    int wrong = 0;
    QString first;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t p = a.pixel(x, y) | 0xFF000000u, q = b(x, y) | 0xFF000000u;
            if (p == q)
                continue;
            if (wrong++ == 0)
                first = QStringLiteral("(%1, %2): %3 instead of %4")
                            .arg(x)
                            .arg(y)
                            .arg(p, 8, 16, QLatin1Char('0'))
                            .arg(q, 8, 16, QLatin1Char('0'));
        }
    return wrong ? QStringLiteral("%1 pixels differ, first %2").arg(wrong).arg(first) : QString();
}

class ServerPicturePeer : public PeerPictureTest {
protected:
    ServerPicturePeer() : PeerPictureTest(QSize(kWidth, kHeight)) {}

    void SetUp() override
    {
        app();
        SessionTest::SetUp();
        ASSERT_TRUE(m_files.isValid());
    }

    // Starts the session: with the peer's test user, or with no
    // credentials (xrdp's login screen); to `through` when given (a relay),
    // else to the peer's port.
    void connect(bool logIn, quint16 through = 0)
    {
        std::string error;
        auto port = portavo::test::peerPort(&error);
        ASSERT_TRUE(port) << error;
        if (through)
            port = through;
        QString credentials;
        if (logIn) {
            const auto login = peersession::login(&error);
            ASSERT_TRUE(login) << error;
            credentials = peersession::credentials(login->user, login->password);
        }
        makeBrowserSession(makeRdpSessionServices(), {}, &makeBrowserImageCompressor);
        startTick();
        hello();
        configure(peersession::setup(*port, credentials, kWidth, kHeight) + QStringLiteral("session bpp:i:32\n"));
        // Quality 100 with LZ4 as the lossless form: every image reaches the
        // browser exactly. (The setup's own quality keys are the accelerated
        // client's, which is reached another way, not on the host's port.)
        browser->profile().setImageQuality(100, 2);
        if (logIn)
            rdp().settings()->Domain = peersession::backend();
        ASSERT_TRUE(spin([&] { return machine().currentState()->objectName() == QLatin1String("Connected")
                                      || machine().isCancelled(); },
                         30000))
            << report();
        ASSERT_FALSE(machine().isCancelled()) << report();
        if (logIn)
            browser->processJSON(R"(["p","s",["user_logged_in"]])");
    }

    // The browser session's 20 ms pass, as the server's WebSocket runs it
    // while a host connection exists: frames that end by age, the flow
    // control's requests and the collapsed frames leave only on it once
    // the host has gone quiet.
    void startTick() { peersession::startTick(m_tick, browser, socketLog); }

    bool grab(xwd::Picture* picture, std::string* why)
    {
        const QString path = m_files.filePath(QStringLiteral("grab.xwd"));
        if (!step({"grab", "--dir", peerDir(), "--out", path.toStdString()}, why))
            return false;
        QFile f(path);
        QString error;
        if (!f.open(QIODevice::ReadOnly) || !xwd::read(f.readAll(), *picture, &error)) {
            *why = "grab unreadable: " + error.toStdString();
            return false;
        }
        return true;
    }

    const QImage* serverImage() const
    {
        const std::shared_ptr<IDrawingSurface> surface = rdp().surfaces().drawing;
        return surface ? surface->screenImage() : nullptr;
    }

    // The framebuffer and the server's screen image, compared once the
    // connection has settled (grabbed again while xrdp may still be
    // sending); then the model browser's picture against the server's.
    void expectTheFramebuffer(const char* when)
    {
        SCOPED_TRACE(when);
        xwd::Picture framebuffer;
        QString wrong = QStringLiteral("not compared");
        for (int attempt = 0; attempt < 5 && !wrong.isEmpty(); ++attempt) {
            settle();
            std::string why;
            ASSERT_TRUE(grab(&framebuffer, &why)) << why;
            const QImage* image = serverImage();
            ASSERT_TRUE(image);
            wrong = difference(*image, [&](int x, int y) { return framebuffer.at(x, y); }, framebuffer.width,
                               framebuffer.height);
        }
        EXPECT_TRUE(wrong.isEmpty()) << "server image against the framebuffer: " << wrong.toStdString();
        expectTheModelBrowser();
    }
    void expectTheModelBrowser()
    {
        deliver();
        const QImage* image = serverImage();
        ASSERT_TRUE(image);
        const QImage& model = m_model.screen();
        const QString wrong = difference(model, [&](int x, int y) { return image->pixel(x, y); }, image->width(),
                                         image->height());
        EXPECT_TRUE(wrong.isEmpty()) << "model browser against the server image: " << wrong.toStdString();
        EXPECT_TRUE(m_model.errors().isEmpty()) << m_model.errors().join('\n').toStdString();
    }

    // The display instructions applied, by short name.
    QMap<QString, int> instructionCounts() const
    {
        QMap<QString, int> counts;
        for (const QString& name : m_model.applied())
            ++counts[name];
        return counts;
    }
    using PeerPictureTest::countsText;
    std::string countsText() const { return countsText(instructionCounts()); }
};

TEST_F(ServerPicturePeer, TheDesktopEqualsTheFramebufferSettledAndAfterItsWindowsChange)
{
    connect(true);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(spin([&] { return m_model.applied().size() > 0 || machine().isCancelled(); }, 20000)) << report();
    expectTheFramebuffer("settled");

    // A known picture in a window of its own, then the same picture at
    // another place: the first window goes, the desktop under it comes back.
    const xwd::Picture picture = knownPicture(80, 120);
    const QString picturePath = m_files.filePath(QStringLiteral("picture.xwd"));
    {
        QFile f(picturePath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(xwd::write(picture, "portavo-known-picture"));
    }
    std::string output;
    ASSERT_TRUE(step({"show", "--dir", peerDir(), "--picture", picturePath.toStdString(), "--at", "+300+200"},
                     &output))
        << output;
    expectTheFramebuffer("with the picture shown");
    ASSERT_TRUE(step({"show", "--dir", peerDir(), "--picture", picturePath.toStdString(), "--at", "+520+380"},
                     &output))
        << output;
    expectTheFramebuffer("with the picture shown again elsewhere");

    // Scripted activity: a terminal printing lines over the desktop, then
    // the picture's window dragged over it by the window manager.
    ASSERT_TRUE(step({"term", "--dir", peerDir(), "--text", "portavo lines of text", "--at", "+60+60"}, &output))
        << output;
    expectTheFramebuffer("after the terminal's output");
    ASSERT_TRUE(step({"move", "--dir", peerDir(), "--at", "+200+120"}, &output)) << output;
    expectTheFramebuffer("after the picture's window moved over the terminal");

    // xrdp's pointers over the desktop all convert: each is cached in the
    // browser, none is rejected.
    EXPECT_GT(instructionCounts().value(QStringLiteral("CC")), 0) << countsText();
    for (const QString& line : socketLog->logLines)
        EXPECT_FALSE(line.contains(QLatin1String("rejected"))) << line.toStdString();

    EXPECT_FALSE(machine().isCancelled()) << report();
    std::printf("display instructions:%s\n", countsText().c_str());
    browser->CloseHTML5Session();
}

TEST_F(ServerPicturePeer, AfterACutAndAReconnectTheBrowserShowsTheDesktopAgainAndTypingReachesIt)
{
    std::string error;
    const auto port = portavo::test::peerPort(&error);
    const auto sessionDir = portavo::test::peerSetting("session_dir", &error);
    ASSERT_TRUE(port && sessionDir) << error;
    PeerRelay relay(*port);
    connect(true, relay.port());
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(spin([&] { return m_model.applied().size() > 0 || machine().isCancelled(); }, 20000)) << report();
    expectTheFramebuffer("before the cut");

    // The host connection drops: the browser is told Close, no display
    // output follows, and the session tries the host again.
    relay.cut();
    ASSERT_TRUE(spin([&] { return machine().currentState()->objectName() == QLatin1String("ReconnectRetry")
                                  || machine().isCancelled(); },
                     10000))
        << report();
    EXPECT_TRUE(browser->isClosed());
    // The desktop changes while nobody is connected to it.
    std::string output;
    ASSERT_TRUE(step({"term", "--dir", peerDir(), "--text", "portavo while cut", "--at", "+100+90"}, &output))
        << output;
    const int applied = m_model.applied().size();
    deliver();
    EXPECT_EQ(m_model.applied().size(), applied) << "nothing is drawn while the host is away";

    // The host is reachable again: the next attempt logs on to the same
    // desktop, and the browser, still there, shows it as it is now.
    ASSERT_TRUE(relay.resume());
    ASSERT_TRUE(spin([&] { return machine().currentState()->objectName() == QLatin1String("Connected")
                                  || machine().isCancelled(); },
                     30000))
        << report();
    EXPECT_EQ(relay.accepted(), 2);
    EXPECT_FALSE(browser->isClosed());
    expectTheFramebuffer("after the reconnect");

    // Typing goes to the desktop again: a shell in a terminal of the test's
    // own, the X pointer over it (twm focuses the window under it), runs
    // the typed command.
    const QString title = QStringLiteral("portavo-reconnect-typing");
    portavo::test::HarnessStep terminal(HARNESS_SCRIPT,
                                        {"desktop", "--dir", peerDir(), "--bound", "120", "--", "xterm", "-geometry",
                                         "60x8+480+500", "-T", title.toStdString(), "-e", "sh"},
                                        m_files.filePath(QStringLiteral("terminal.log")));
    ASSERT_TRUE(step({"desktop", "--dir", peerDir(), "--bound", "20", "--", "xdotool", "search", "--sync",
                      "--onlyvisible", "--name", "^" + title.toStdString() + "$"},
                     &output))
        << output;
    ASSERT_TRUE(step({"desktop", "--dir", peerDir(), "--", "xdotool", "mousemove", "600", "560"}, &output)) << output;
    const QString target = QString::fromStdString(*sessionDir) + QStringLiteral("/typed-after-reconnect-")
                           + QFileInfo(m_files.path()).fileName();
    QFile::remove(target);
    for (const QChar c : QStringLiteral("touch ") + target)
        browser->processJSON("[\"u\",\"u\",[" + QByteArray::number(c.unicode()) + "]]");
    browser->processJSON(R"(["u","s",[0,13,0]])");
    browser->processJSON(R"(["u","s",[32768,13,0]])");
    EXPECT_TRUE(spin([&] { return QFileInfo::exists(target); }, 20000))
        << "the typed command made no " << target.toStdString();
    // The terminal's echo of the command is on the browser's picture too.
    expectTheFramebuffer("after typing");
    for (const QChar c : QStringLiteral("exit"))
        browser->processJSON("[\"u\",\"u\",[" + QByteArray::number(c.unicode()) + "]]");
    browser->processJSON(R"(["u","s",[0,13,0]])");
    browser->processJSON(R"(["u","s",[32768,13,0]])");
    EXPECT_TRUE(spin([&] { return terminal.finished(); }, 20000)) << "the terminal did not end";
    QFile::remove(target);
    EXPECT_FALSE(machine().isCancelled()) << report();
    browser->CloseHTML5Session();
}

TEST_F(ServerPicturePeer, TheLoginScreenComesAsOrdersAndTheModelBrowserReproducesIt)
{
    connect(false);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(spin([&] { return m_model.applied().size() > 0 || machine().isCancelled(); }, 20000)) << report();
    settle();
    ASSERT_FALSE(machine().isCancelled()) << report();

    // xrdp draws its login window with fills, copies and its cached
    // bitmaps; each order becomes a display instruction of its own.
    const QMap<QString, int> counts = instructionCounts();
    std::printf("display instructions:%s\n", countsText().c_str());
    const int fills = counts.value(QStringLiteral("PB")) + counts.value(QStringLiteral("DB"))
                      + counts.value(QStringLiteral("DR"));
    EXPECT_GT(fills, 0) << countsText();
    EXPECT_GT(counts.value(QStringLiteral("MB")), 0) << countsText();
    EXPECT_GT(counts.value(QStringLiteral("CI")), 0) << countsText();
    EXPECT_LE(counts.value(QStringLiteral("CI")), counts.value(QStringLiteral("MB")))
        << "an image goes to the browser's cache once" << countsText();
    expectTheModelBrowser();
    browser->CloseHTML5Session();
}

} // namespace
