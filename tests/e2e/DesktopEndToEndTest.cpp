// The whole system as a user meets it: the built server program, run as
// scripts/run.sh runs it (`-exec`, its .ini beside it, a free loopback
// port), between headless Chromium on a small browser client page and the
// harness's xrdp desktop. The page draws what the server sends on a canvas;
// the canvas must show the X server's framebuffer (`xwd -root`), keys typed
// into the page must reach a terminal there, plain text must cross the
// clipboard both ways, a resize request must leave the session up, and
// closing the page must end the session. The server's logs must hold
// neither the password nor the typed text.
//
// The page, the setup and the password stay in the test's private folder
// (QTemporaryDir: mode 0700).

#include "ServerClient.h"
#include "ServerProcessFixture.h"
#include "WebDriver.h"
#include "XwdImage.h"

#include "harness/PeerConnection.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUrl>

#include <cmath>
#include <iostream>
#include <cstdlib>

using namespace servertest;

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;

struct Peer {
    quint16 port = 0;
    QString user;
    QString password;
    QString sessionDir;
};

Peer peer(std::string* error)
{
    Peer p;
    const auto port = portavo::test::peerPort(error);
    const auto user = portavo::test::peerSetting("user", error);
    const auto password = portavo::test::peerSetting("password", error);
    const auto sessionDir = portavo::test::peerSetting("session_dir", error);
    if (port && user && password && sessionDir) {
        p.port = *port;
        p.user = QString::fromStdString(*user);
        p.password = QString::fromStdString(*password);
        p.sessionDir = QString::fromStdString(*sessionDir);
    }
    return p;
}

QString peerDir()
{
    const char* dir = std::getenv(portavo::test::kPeerDirVariable);
    return dir ? QString::fromLocal8Bit(dir) : QString();
}

// One step of the harness script, run to its end within `boundMs`.
struct StepResult {
    bool ok = false;
    QByteArray output;
};

StepResult harness(const QStringList& args, int boundMs = 40000)
{
    StepResult r;
    QProcess step;
    step.setProcessChannelMode(QProcess::MergedChannels);
    step.start(QStringLiteral("bash"), QStringList{QStringLiteral(HARNESS_SCRIPT)} + args);
    if (!step.waitForStarted(10000)) {
        r.output = "the harness script did not start";
        return r;
    }
    if (!step.waitForFinished(boundMs)) {
        step.kill();
        step.waitForFinished(5000);
        r.output = step.readAll() + "\n(no end within the bound)";
        return r;
    }
    r.output = step.readAll();
    r.ok = step.exitStatus() == QProcess::NormalExit && step.exitCode() == 0;
    return r;
}

// A desktop user's command on the session's display.
StepResult onDesktop(const QStringList& command, const QString& input = QString(), int boundSeconds = 30)
{
    QStringList args{QStringLiteral("desktop"), QStringLiteral("--dir"), peerDir(), QStringLiteral("--bound"),
                     QString::number(boundSeconds)};
    if (!input.isEmpty())
        args << QStringLiteral("--input") << input;
    args << QStringLiteral("--") << command;
    return harness(args, (boundSeconds + 10) * 1000);
}

// How far the canvas is from the framebuffer: the mean absolute error of
// each channel over the whole picture, and the worst mean absolute error of
// one channel over one 16 x 16 block.
struct Difference {
    bool sameSize = false;
    double mean[3] = {0, 0, 0};
    double worstBlock = 0;
    QPoint worstAt;
    int differing = 0;

    bool exact() const { return sameSize && differing == 0; }
    bool withinJpegTolerance() const
    {
        return sameSize && mean[0] <= 3 && mean[1] <= 3 && mean[2] <= 3 && worstBlock <= 40;
    }
    QString text() const
    {
        if (!sameSize)
            return QStringLiteral("sizes differ");
        return QStringLiteral("MAE r %1 g %2 b %3, worst 16x16 block %4 at (%5,%6), %7 pixels differ")
            .arg(mean[0], 0, 'f', 2)
            .arg(mean[1], 0, 'f', 2)
            .arg(mean[2], 0, 'f', 2)
            .arg(worstBlock, 0, 'f', 1)
            .arg(worstAt.x())
            .arg(worstAt.y())
            .arg(differing);
    }
};

Difference compare(const xwd::Picture& framebuffer, const QImage& canvas)
{
    Difference d;
    const QImage c = canvas.convertToFormat(QImage::Format_RGB32);
    if (c.width() != framebuffer.width || c.height() != framebuffer.height)
        return d;
    d.sameSize = true;
    const int w = c.width(), h = c.height();
    double total[3] = {0, 0, 0};
    for (int by = 0; by < h; by += 16) {
        for (int bx = 0; bx < w; bx += 16) {
            double block[3] = {0, 0, 0};
            int count = 0;
            for (int y = by; y < qMin(by + 16, h); ++y) {
                const auto* row = reinterpret_cast<const uint32_t*>(c.constScanLine(y));
                for (int x = bx; x < qMin(bx + 16, w); ++x) {
                    const uint32_t a = row[x] & 0xFFFFFFu, b = framebuffer.at(x, y) & 0xFFFFFFu;
                    if (a != b)
                        ++d.differing;
                    for (int k = 0; k < 3; ++k) {
                        const int e = std::abs(int((a >> (16 - 8 * k)) & 0xFF) - int((b >> (16 - 8 * k)) & 0xFF));
                        block[k] += e;
                        total[k] += e;
                    }
                    ++count;
                }
            }
            for (double& e : block) {
                e /= count;
                if (e > d.worstBlock) {
                    d.worstBlock = e;
                    d.worstAt = QPoint(bx, by);
                }
            }
        }
    }
    for (int k = 0; k < 3; ++k)
        d.mean[k] = total[k] / (double(w) * h);
    return d;
}

class DesktopEndToEnd : public ServerProcess {
protected:
    void SetUp() override
    {
        ServerProcess::SetUp();
        std::string error;
        m_peer = peer(&error);
        ASSERT_NE(m_peer.port, 0) << error;
    }

    void TearDown() override
    {
        if (m_browser)
            m_browser->stop();
        m_browser.reset();
        ServerProcess::TearDown();
    }

    QString setupText() const
    {
        return QStringLiteral(
                   "full address:s:127.0.0.1:%1\nusername:s:%2\nhtml password:s:%3\nferrow acceleration:i:0\n"
                   "desktopwidth:i:%4\ndesktopheight:i:%5\nsession bpp:i:32\n")
            .arg(m_peer.port)
            .arg(m_peer.user, m_peer.password)
            .arg(kWidth)
            .arg(kHeight);
    }

    // The server, Chromium on the page, and the session logged in; false
    // (with the reason recorded as a failure) when any of them did not start.
    bool open()
    {
        const quint16 port = freePort();
        if (port == 0) {
            ADD_FAILURE() << "no free loopback port";
            return false;
        }
        writeIni(QStringLiteral("LogLevel=0\n[General]\nManagedModeOnly=false\n"), port);
        start({QStringLiteral("-exec")});
        if (!waitForListening(port)) {
            ADD_FAILURE() << "the server did not listen:\n" << logTail();
            return false;
        }
        m_port = port;

        QFile source(QStringLiteral(PORTAVO_E2E_DESKTOP_PAGE));
        if (!source.open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << "no page at " PORTAVO_E2E_DESKTOP_PAGE;
            return false;
        }
        QByteArray html = source.readAll();
        html.replace("__PORT__", QByteArray::number(port));
        html.replace("__SETUP__",
                     QJsonDocument(QJsonArray{setupText()}).toJson(QJsonDocument::Compact).mid(1).chopped(1));
        m_page = m_dir.filePath(QStringLiteral("desktop-page.html"));
        QFile page(m_page);
        if (!page.open(QIODevice::WriteOnly) || page.write(html) != html.size()) {
            ADD_FAILURE() << "cannot write the page";
            return false;
        }
        page.close();

        m_browser = std::make_unique<e2e::WebDriver>(m_dir.filePath(QStringLiteral("chromium")));
        if (!m_browser->start() || !m_browser->navigate(QUrl::fromLocalFile(m_page).toString())) {
            ADD_FAILURE() << m_browser->error().toStdString();
            return false;
        }
        const QString outcome = waitInPage(
            QStringLiteral("function (s) { return s.texts.some(function (t) {"
                           " return t.indexOf('[\"C\",\"S\",[\"Logged in\",') >= 0 || t.indexOf('[\"C\",\"M\",') >= 0; }); }"),
            60000);
        if (outcome != QLatin1String("ok")) {
            ADD_FAILURE() << "the session did not log in (" << outcome.toStdString() << "):\n"
                          << pageTexts().toStdString() << "\n"
                          << QJsonDocument(pageState()).toJson().toStdString() << "\n" << logTail();
            return false;
        }
        return true;
    }

    // Runs `test` (a function of the page's state) until it holds or the
    // page's socket closed: "ok", "closed", or the WebDriver error.
    QString waitInPage(const QString& test, int boundMs)
    {
        const e2e::WebDriverReply reply = m_browser->executeAsync(
            QStringLiteral("var done = arguments[arguments.length - 1]; window.whenState(%1, done);").arg(test),
            boundMs);
        return reply.ok ? reply.value.toString() : reply.error + QLatin1Char('\n') + m_browser->logTail();
    }

    QJsonObject pageState()
    {
        const e2e::WebDriverReply reply = m_browser->execute(QStringLiteral(
            "return {errors: state.errors, applied: state.applied, seen: state.seen, clipboard: state.clipboard, closed: state.closed,"
            " width: state.width, height: state.height, acked: state.acked};"));
        return reply.value.toObject();
    }

    QString pageTexts()
    {
        const e2e::WebDriverReply reply = m_browser->execute(QStringLiteral("return state.texts.join('\\n');"));
        return reply.value.toString().left(4000);
    }

    std::string logTail() const
    {
        const QStringList lines = logLines();
        return lines.mid(qMax(0, int(lines.size()) - 40)).join(QLatin1Char('\n')).toStdString();
    }

    // Compares the canvas with the framebuffer once the page has drawn
    // everything and nothing new has come for a while; the host may still
    // be painting, so a mismatch is looked at again after the next quiet
    // spell, a bounded number of times.
    Difference settledDifference()
    {
        Difference d;
        for (int attempt = 0; attempt < 10; ++attempt) {
            const e2e::WebDriverReply quiet = m_browser->executeAsync(
                QStringLiteral("var done = arguments[arguments.length - 1]; window.whenQuiet(800, done);"), 30000);
            if (!quiet.ok || quiet.value.toString() != QLatin1String("ok")) {
                ADD_FAILURE() << "the page did not settle: " << quiet.error.toStdString() << quiet.value.toString().toStdString();
                return d;
            }
            const QString xwdPath = m_dir.filePath(QStringLiteral("grab.xwd"));
            const StepResult grab =
                harness({QStringLiteral("grab"), QStringLiteral("--dir"), peerDir(), QStringLiteral("--out"), xwdPath});
            if (!grab.ok) {
                ADD_FAILURE() << "grab failed: " << grab.output.toStdString();
                return d;
            }
            QFile file(xwdPath);
            xwd::Picture framebuffer;
            QString error;
            if (!file.open(QIODevice::ReadOnly) || !xwd::read(file.readAll(), framebuffer, &error)) {
                ADD_FAILURE() << "the grab does not read: " << error.toStdString();
                return d;
            }
            const e2e::WebDriverReply shot = m_browser->executeAsync(
                QStringLiteral("var done = arguments[arguments.length - 1]; window.picture(done);"), 30000);
            const QByteArray url = shot.value.toString().toLatin1();
            const int comma = url.indexOf(',');
            const QImage canvas = QImage::fromData(QByteArray::fromBase64(url.mid(comma + 1)), "PNG");
            if (!shot.ok || canvas.isNull()) {
                ADD_FAILURE() << "no canvas picture: " << shot.error.toStdString();
                return d;
            }
            d = compare(framebuffer, canvas);
            std::cout << "canvas against the framebuffer: " << d.text().toStdString() << std::endl;
            if (d.withinJpegTolerance())
                return d;
            // A desktop that was already running when the session logged on
            // may have painted before the session took its pictures: a
            // full-screen window of one colour comes and goes, so every
            // pixel changes and then paints again.
            const StepResult refresh =
                onDesktop({QStringLiteral("xrefresh"), QStringLiteral("-solid"), QStringLiteral("#204060")});
            if (!refresh.ok) {
                ADD_FAILURE() << "xrefresh failed: " << refresh.output.toStdString();
                return d;
            }
        }
        return d;
    }

    // The page goes; the server cancels the session and drops its host
    // connection.
    void closeAndExpectTheSessionEnded()
    {
        ASSERT_TRUE(m_browser->execute(QStringLiteral("window.closePage();")).ok);
        const auto cancelled = [&] {
            const QStringList lines = logLines();
            const int left = indexOf(lines, QStringLiteral("Session state exit: Connected"));
            return left >= 0 && indexOf(lines, QStringLiteral("Session state entry: Cancelled"), left) >= 0;
        };
        EXPECT_TRUE(waitFor(cancelled, 20000)) << logTail();
    }

    // Every log the server wrote into its folder.
    void expectLogsWithout(const QStringList& secrets)
    {
        QDirIterator it(m_dir.path(), QDir::Files, QDirIterator::Subdirectories);
        int logs = 0;
        while (it.hasNext()) {
            const QString path = it.next();
            if (!path.endsWith(QLatin1String(".log")) || path.startsWith(m_dir.filePath(QStringLiteral("chromium"))))
                continue;
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
            const QByteArray text = f.readAll();
            ++logs;
            for (const QString& secret : secrets)
                EXPECT_FALSE(text.contains(secret.toUtf8())) << path.toStdString() << " holds " << secret.toStdString();
        }
        EXPECT_GT(logs, 0);
    }

    Peer m_peer;
    quint16 m_port = 0;
    QString m_page;
    std::unique_ptr<e2e::WebDriver> m_browser;
};

TEST_F(DesktopEndToEnd, TheCanvasShowsTheDesktopAndTypedKeysReachATerminalThere)
{
    ASSERT_TRUE(open());
    const QJsonObject first = pageState();
    EXPECT_EQ(first.value(QStringLiteral("width")).toInt(), kWidth);
    EXPECT_EQ(first.value(QStringLiteral("height")).toInt(), kHeight);

    // A plain browser session has image quality 100 with the default
    // lossless form, JPEG at quality 100: within the JPEG tolerance.
    const Difference settled = settledDifference();
    const QJsonObject drawn = pageState();
    EXPECT_TRUE(settled.withinJpegTolerance())
        << settled.text().toStdString() << "\n" << QJsonDocument(drawn).toJson().toStdString();
    EXPECT_EQ(drawn.value(QStringLiteral("errors")).toArray(), QJsonArray()) << pageTexts().toStdString();
    EXPECT_GT(drawn.value(QStringLiteral("acked")).toInt(), 0);

    // A terminal of the test's own, with the X pointer in it (twm gives the
    // focus to the window under the pointer); the page's pointer never moves.
    const QString title = QStringLiteral("portavo-e2e-typing");
    QProcess terminal;
    terminal.start(QStringLiteral("bash"),
                   {QStringLiteral(HARNESS_SCRIPT), QStringLiteral("desktop"), QStringLiteral("--dir"), peerDir(),
                    QStringLiteral("--bound"), QStringLiteral("120"), QStringLiteral("--"), QStringLiteral("xterm"),
                    QStringLiteral("-geometry"), QStringLiteral("60x8+480+500"), QStringLiteral("-T"), title,
                    QStringLiteral("-e"), QStringLiteral("sh")});
    ASSERT_TRUE(terminal.waitForStarted(10000));
    const StepResult mapped = onDesktop({QStringLiteral("xdotool"), QStringLiteral("search"), QStringLiteral("--sync"),
                                         QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                         QLatin1Char('^') + title + QLatin1Char('$')},
                                        QString(), 20);
    ASSERT_TRUE(mapped.ok) << mapped.output.toStdString();
    const StepResult pointer =
        onDesktop({QStringLiteral("xdotool"), QStringLiteral("mousemove"), QStringLiteral("600"), QStringLiteral("560")});
    ASSERT_TRUE(pointer.ok) << pointer.output.toStdString();

    const QString name = QStringLiteral("typed-%1").arg(QFileInfo(m_dir.path()).fileName());
    const QString target = m_peer.sessionDir + QLatin1Char('/') + name;
    QFile::remove(target);
    const e2e::WebDriverReply typed = m_browser->typeKeys(QStringLiteral("touch ") + target + QChar(0xE007));
    ASSERT_TRUE(typed.ok) << typed.error.toStdString();
    EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(target); }, 20000, {m_peer.sessionDir}))
        << "the typed command made no " << target.toStdString();

    // The echo of the command in the terminal is on the canvas too.
    const Difference echoed = settledDifference();
    EXPECT_TRUE(echoed.withinJpegTolerance()) << echoed.text().toStdString();

    // The terminal ends by the same way in.
    EXPECT_TRUE(m_browser->typeKeys(QStringLiteral("exit") + QChar(0xE007)).ok);
    EXPECT_TRUE(terminal.waitForFinished(20000)) << "the terminal did not end";
    QFile::remove(target);

    closeAndExpectTheSessionEnded();
    expectLogsWithout({m_peer.password, name});
}

TEST_F(DesktopEndToEnd, PlainTextCrossesTheClipboardBothWays)
{
    ASSERT_TRUE(open());

    // Host to page: the desktop's clipboard owner changes, the page is told
    // of "text/plain", asks for it and gets the text.
    const QString fromHost = QStringLiteral("Grüße aus dem Host – Ωmega ✓");
    const QString input = m_dir.filePath(QStringLiteral("clip.txt"));
    {
        QFile f(input);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(fromHost.toUtf8());
    }
    const StepResult set = onDesktop({QStringLiteral("xclip"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                      QStringLiteral("-i")},
                                     input);
    ASSERT_TRUE(set.ok) << set.output.toStdString();
    const QString jsText = QString::fromUtf8(QJsonDocument(QJsonArray{fromHost}).toJson(QJsonDocument::Compact));
    EXPECT_EQ(waitInPage(QStringLiteral("function (s) { return s.clipboard.indexOf(%1[0]) >= 0; }").arg(jsText), 20000),
              QStringLiteral("ok"))
        << QJsonDocument(pageState()).toJson().toStdString();

    // Page to host: the page offers "text/plain"; the desktop reads it
    // through the clipboard channel once the channel owns the selection.
    const QString fromPage = QStringLiteral("Vom Browser: żółć – ☕ 42");
    const QString pageText = QString::fromUtf8(QJsonDocument(QJsonArray{fromPage}).toJson(QJsonDocument::Compact));
    ASSERT_TRUE(m_browser->execute(QStringLiteral("window.offerClipboard(%1[0]);").arg(pageText)).ok);
    QByteArray read;
    for (int attempt = 0; attempt < 20 && read != fromPage.toUtf8(); ++attempt) {
        const StepResult out = onDesktop(
            {QStringLiteral("xclip"), QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")},
            QString(), 10);
        read = out.output;
    }
    EXPECT_EQ(QString::fromUtf8(read), fromPage);

    closeAndExpectTheSessionEnded();
    expectLogsWithout({m_peer.password, fromPage, fromHost});
}

TEST_F(DesktopEndToEnd, AResizeRequestIsTakenAndTheHostKeepsItsSize)
{
    ASSERT_TRUE(open());
    const Difference before = settledDifference();
    EXPECT_TRUE(before.withinJpegTolerance()) << before.text().toStdString();

    // The browser session cannot resize a running desktop: the request is
    // stored for a later connection, and the session goes on at its size.
    ASSERT_TRUE(m_browser->execute(QStringLiteral("window.resizeDesktop(800, 600);")).ok);
    // The server reads the page's messages in order: a frame painted after
    // the request, acknowledged by the page, shows the session went on.
    const int acked = pageState().value(QStringLiteral("acked")).toInt();
    const StepResult paint = onDesktop({QStringLiteral("xsetroot"), QStringLiteral("-solid"), QStringLiteral("#406080")});
    ASSERT_TRUE(paint.ok) << paint.output.toStdString();
    EXPECT_EQ(waitInPage(QStringLiteral("function (s) { return s.acked > %1; }").arg(acked), 20000),
              QStringLiteral("ok"));

    const StepResult info = onDesktop({QStringLiteral("xdpyinfo")});
    ASSERT_TRUE(info.ok) << info.output.toStdString();
    EXPECT_TRUE(info.output.contains(QByteArray("dimensions:    ") + QByteArray::number(kWidth) + "x"
                                     + QByteArray::number(kHeight)))
        << info.output.toStdString();

    const QJsonObject after = pageState();
    EXPECT_FALSE(after.value(QStringLiteral("closed")).toBool());
    EXPECT_EQ(after.value(QStringLiteral("width")).toInt(), kWidth);
    EXPECT_EQ(after.value(QStringLiteral("height")).toInt(), kHeight);
    // No close, no message to the user, no second desktop size.
    const e2e::WebDriverReply told = m_browser->execute(QStringLiteral(
        "return state.texts.filter(function (t) { return t.indexOf('[\"P\",\"C\",') >= 0"
        " || t.indexOf('[\"C\",\"M\",') >= 0 || t.indexOf('[\"C\",\"DS\",') >= 0; });"));
    ASSERT_TRUE(told.ok) << told.error.toStdString();
    EXPECT_EQ(told.value.toArray().size(), 1) << QJsonDocument(told.value.toArray()).toJson().toStdString();
    const Difference resized = settledDifference();
    EXPECT_TRUE(resized.withinJpegTolerance()) << resized.text().toStdString();

    // The desktop's own background again, for the tests after this one.
    onDesktop({QStringLiteral("xsetroot"), QStringLiteral("-solid"), QStringLiteral("#336699")});
    closeAndExpectTheSessionEnded();
}

} // namespace
