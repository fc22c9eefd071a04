// Headless Chromium pages against the running server: each page's WebSocket
// meets a real browser session, which answers the page's hello.
#include "RequiredTool.h"
#include "ServerProcessFixture.h"

#include <QUrl>

using namespace servertest;

namespace {

// Three WebSockets: one offering no subprotocol, one offering one and one
// offering two. Each sends the hello of a web browser; the first message it
// receives is reported back in a second hello whose client name carries the
// page's tag, the subprotocol the browser agreed and that message, so the
// server's own log shows what the page got.
const char* const kPage = R"(<!DOCTYPE html>
<html><body><script>
function hello(name) {
  return JSON.stringify(['p', 'h', [name, 8, 0, 0, 0, 'chromium-test', 0, 0, '']]);
}
function run(tag, protocols) {
  var url = 'ws://127.0.0.1:PORT/portavo';
  var ws = protocols === undefined ? new WebSocket(url) : new WebSocket(url, protocols);
  var reported = false;
  ws.onopen = function () { ws.send(hello(tag + ':open')); };
  ws.onmessage = function (e) {
    if (reported) return;
    reported = true;
    ws.send(hello(tag + '|' + ws.protocol + '|' + e.data));
  };
}
run('none');
run('one', 'corvan');
run('two', ['corvan', 'nbx']);
</script></body></html>
)";

} // namespace

TEST_F(ServerProcess, ChromiumPagesOfferingNoneOneOrTwoSubprotocolsReceiveTheSessionsHello)
{
    PORTAVO_REQUIRE_TOOL("/usr/bin/chromium");
    const quint16 port = freePort();
    ASSERT_NE(port, 0);
    // The session writes the hello it got as a debug line.
    writeIni(QStringLiteral("LogLevel=0\n"), port);
    start({QStringLiteral("-exec")});
    ASSERT_TRUE(waitForListening(port));

    const QString pagePath = m_dir.filePath(QStringLiteral("page.html"));
    {
        QFile page(pagePath);
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write(QByteArray(kPage).replace("PORT", QByteArray::number(port)));
    }
    QDir(m_dir.path()).mkdir(QStringLiteral("profile"));
    QProcess chromium;
    chromium.setProcessChannelMode(QProcess::SeparateChannels);
    chromium.start(QStringLiteral("/usr/bin/chromium"),
                   {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                    QStringLiteral("--disable-quic"), QStringLiteral("--no-first-run"),
                    QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
                    QStringLiteral("--disable-sync"),
                    QStringLiteral("--user-data-dir=") + m_dir.filePath(QStringLiteral("profile")),
                    QUrl::fromLocalFile(pagePath).toString()});
    ASSERT_TRUE(chromium.waitForStarted(10000));

    const QString hello = QStringLiteral("[\"P\",\"H\",[\"Corvan Portavo\",9,2,2,59404,\"RemoteApp,NSC,RFX\"],\"!\"]");
    const QStringList expected = {
        QStringLiteral("Hello from client: none||%1 8.0.0.0 chromium-test").arg(hello),
        QStringLiteral("Hello from client: one|corvan|%1 8.0.0.0 chromium-test").arg(hello),
        QStringLiteral("Hello from client: two|corvan|%1 8.0.0.0 chromium-test").arg(hello),
    };
    const bool all = waitFor(
        [&] {
            const QStringList lines = logLines();
            for (const QString& line : expected) {
                if (indexOf(lines, line) < 0)
                    return false;
            }
            return true;
        },
        60000);
    // Headless Chromium keeps the page open until it is ended.
    chromium.kill();
    chromium.waitForFinished(10000);
    const QStringList lines = logLines();
    for (const QString& line : expected)
        EXPECT_GE(indexOf(lines, line), 0) << line.toStdString();
    if (!all) {
        QStringList hellos;
        for (const QString& line : lines) {
            if (line.contains(QLatin1String("Hello from client")))
                hellos << line;
        }
        ADD_FAILURE() << "hellos in the log:\n" << hellos.join('\n').toStdString() << "\nChromium: "
                      << chromium.readAllStandardError().right(3000).constData();
    }
}
