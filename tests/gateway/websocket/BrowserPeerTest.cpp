#include "LoopbackSupport.h"

#include <QDir>
#include <QProcess>
#include <QUrl>

using namespace wstest;

namespace {

// A page that opens ws:// and wss:// to the test server (naming a
// subprotocol; pages that offer none or two meet the real server in
// tests/server), sends one text frame on each, and answers what it receives
// with "got:<text>", so the server side sees that the browser received its
// frame.
const char* const kPage = R"(<!DOCTYPE html>
<html><body><script>
function run(url) {
  var ws = new WebSocket(url, 'corvan');
  ws.onopen = function () { ws.send('["p","k",[]]'); };
  ws.onmessage = function (e) { ws.send('got:' + url.split(':')[0] + ':' + e.data); };
}
run('ws://127.0.0.1:PORT/portavo');
run('wss://127.0.0.1:PORT/portavo');
</script></body></html>
)";

TEST(BrowserPeer, ChromiumTalksOverWsAndWssOnOnePort)
{
    if (!QFile::exists(QStringLiteral("/usr/bin/chromium")))
        GTEST_SKIP() << "no /usr/bin/chromium";
    app();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    configure(dir, {});
    ASSERT_TRUE(makeCertificate(dir.path()));
    ServerWebSocket::setTlsFileDirectory(dir.path());
    resetRecorder();
    captureMessages();
    Server server(fakeSessions());
    ASSERT_TRUE(server.listener()->isListeningOk());

    const QString pagePath = dir.filePath(QStringLiteral("page.html"));
    {
        QFile page(pagePath);
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write(QByteArray(kPage).replace("PORT", QByteArray::number(server.port())));
    }
    QDir(dir.path()).mkdir(QStringLiteral("profile"));

    QProcess chromium;
    chromium.setProcessChannelMode(QProcess::SeparateChannels);
    chromium.start(QStringLiteral("/usr/bin/chromium"),
                   {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                    QStringLiteral("--disable-quic"), QStringLiteral("--no-first-run"),
                    QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
                    QStringLiteral("--disable-sync"), QStringLiteral("--ignore-certificate-errors"),
                    QStringLiteral("--user-data-dir=") + dir.filePath(QStringLiteral("profile")),
                    QUrl::fromLocalFile(pagePath).toString()});
    ASSERT_TRUE(chromium.waitForStarted(10000));

    const QList<QByteArray> expected = {"got:ws:echo:[\"p\",\"k\",[]]", "got:wss:echo:[\"p\",\"k\",[]]"};
    const bool both = spinUntil(
        [&] {
            QMutexLocker lock(&recorder().mutex);
            return recorder().texts.contains(expected[0]) && recorder().texts.contains(expected[1]);
        },
        60000);
    // Headless Chromium keeps the page open until it is ended.
    chromium.kill();
    chromium.waitForFinished(10000);
    {
        QMutexLocker lock(&recorder().mutex);
        EXPECT_TRUE(both) << "server saw: " << recorder().texts.size() << " texts, " << recorder().created
                          << " connections; log: " << capturedMessages().join(QLatin1Char('|')).toStdString() << "; stderr: "
                          << chromium.readAllStandardError().right(2000).constData();
        EXPECT_EQ(recorder().texts.count("[\"p\",\"k\",[]]"), 2);
    }
    ServerWebSocket::setTlsFileDirectory(QString());
}

} // namespace
