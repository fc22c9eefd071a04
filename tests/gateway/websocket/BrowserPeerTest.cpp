#include "LoopbackSupport.h"

#include <QDir>
#include <QProcess>
#include <QUrl>

using namespace wstest;

namespace {

// A page that opens ws:// and wss:// to the test server, sends one text
// frame on each, and answers what it receives with "got:<text>", so the
// server side sees that the browser received its frame. It also writes the
// results into its DOM.
const char* const kPage = R"(<!DOCTYPE html>
<html><body><div id="out">pending</div><script>
function run(url) {
  return new Promise(function (done) {
    var ws = new WebSocket(url);
    ws.onopen = function () { ws.send('["p","k",[]]'); };
    ws.onmessage = function (e) {
      ws.send('got:' + url.split(':')[0] + ':' + e.data);
      done(url.split(':')[0] + '=' + e.data);
    };
    ws.onerror = function () { done(url.split(':')[0] + '=error'); };
  });
}
Promise.all([run('ws://127.0.0.1:PORT/portavo'), run('wss://127.0.0.1:PORT/portavo')]).then(function (r) {
  document.getElementById('out').textContent = r.join(';');
});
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
    installFakeSessions();
    Server server;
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
                    QStringLiteral("--virtual-time-budget=20000"), QStringLiteral("--dump-dom"),
                    QUrl::fromLocalFile(pagePath).toString()});
    ASSERT_TRUE(chromium.waitForStarted(10000));

    const QList<QByteArray> expected = {"got:ws:echo:[\"p\",\"k\",[]]", "got:wss:echo:[\"p\",\"k\",[]]"};
    const bool both = spinUntil(
        [&] {
            QMutexLocker lock(&recorder().mutex);
            return recorder().texts.contains(expected[0]) && recorder().texts.contains(expected[1]);
        },
        60000);
    spinUntil([&] { return chromium.state() == QProcess::NotRunning; }, 30000);
    const QByteArray dom = chromium.readAllStandardOutput();
    if (chromium.state() != QProcess::NotRunning) {
        chromium.kill();
        chromium.waitForFinished(5000);
    }
    {
        QMutexLocker lock(&recorder().mutex);
        EXPECT_TRUE(both) << "server saw: " << recorder().texts.size() << " texts; stderr: "
                          << chromium.readAllStandardError().right(2000).constData();
        EXPECT_EQ(recorder().texts.count("[\"p\",\"k\",[]]"), 2);
    }
    EXPECT_TRUE(dom.contains("ws=echo:[\"p\",\"k\",[]];wss=echo:[\"p\",\"k\",[]]")) << dom.constData();
    ServerWebSocket::setTlsFileDirectory(QString());
}

} // namespace
