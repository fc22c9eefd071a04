/*
 * Runs chromedriver and Chromium as child processes and turns method calls into blocking HTTP
 * requests with JSON bodies to the driver. start() has to succeed first, since it sets the port,
 * the network manager and the session id that later requests are built from. Requests go through
 * command(), which spins a local event loop until the reply finishes or its time bound runs out.
 * start() and navigate() report failure through fail(), which keeps the text for error(), while
 * the script and key methods hand theirs back in the reply. stop(), which the destructor also
 * calls, ends the session before the processes.
 */
#include "WebDriver.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTimer>

namespace e2e {

namespace {

const char kDriver[] = "/usr/bin/chromedriver";
const char kBrowser[] = "/usr/bin/chromium";

} // namespace

// Listening on port 0 makes the system pick an unused port. The probe closes when it goes out of
// scope, after its number has been read, which leaves the port free for the driver to bind. A
// result of 0 means that listening failed, and start() treats it as an error.
quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

WebDriver::WebDriver(const QString& folder) : m_folder(folder)
{
    QDir().mkpath(m_folder);
    m_log = QDir(m_folder).filePath(QStringLiteral("chromedriver.log"));
}

// Defined here, where QNetworkAccessManager is a complete type: the header merely forward-declares
// it, and destroying the unique_ptr needs the full definition.
WebDriver::~WebDriver()
{
    stop();
}

// The result is always false, so callers can write `return fail(...)` or `reply.ok || fail(...)`.
// The log tail is taken at this moment, while the output that explains the failure is still at
// hand.
bool WebDriver::fail(const QString& reason)
{
    m_error = reason + QStringLiteral("\n--- driver log (tail) ---\n") + logTail();
    return false;
}

// Joins the log file, the driver's output and the browser's output in that order, then keeps the
// last `lines` entries, so browser output pushes out the older log lines. With 100 log lines, no
// driver output, 10 browser lines and the default of 40, the heading and the 10 lines stay and 29
// log lines remain before them.
QString WebDriver::logTail(int lines) const
{
    QStringList all;
    QFile log(m_log);
    if (log.open(QIODevice::ReadOnly))
        all = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'));
    // readAll() is not const, hence the cast, and it empties the process's buffer: text returned
    // by this call is not there for the next one. What start() gathered in m_browserOutput is kept
    // and shows up again.
    const QString output = QString::fromUtf8(const_cast<QProcess&>(m_driver).readAll());
    if (!output.isEmpty())
        all << QStringLiteral("--- driver output ---") << output.split(QLatin1Char('\n'));
    const QByteArray browser = m_browserOutput + const_cast<QProcess&>(m_browser).readAll();
    if (!browser.isEmpty())
        all << QStringLiteral("--- browser output ---") << QString::fromUtf8(browser).split(QLatin1Char('\n'));
    return all.mid(qMax(0, all.size() - lines)).join(QLatin1Char('\n'));
}

// Brings things up in a fixed order: driver, browser, session, because the session request needs
// the driver listening and the browser's debugging address known. `boundMs` applies to each of the
// three waits separately, not to the whole call. A failure part way leaves the processes already
// started running until stop() or the destructor ends them.
bool WebDriver::start(int boundMs)
{
    if (!QFile::exists(QLatin1String(kDriver)) || !QFile::exists(QLatin1String(kBrowser)))
        return fail(QStringLiteral("%1 or %2 is missing (scripts/install-deps.sh installs them)")
                        .arg(QLatin1String(kDriver), QLatin1String(kBrowser)));
    m_port = freeLoopbackPort();
    if (m_port == 0)
        return fail(QStringLiteral("no free loopback port for the driver"));

    m_driver.setProcessChannelMode(QProcess::MergedChannels);
    m_driver.start(QLatin1String(kDriver),
                   {QStringLiteral("--port=%1").arg(m_port), QStringLiteral("--allowed-ips=127.0.0.1"),
                    QStringLiteral("--log-path=") + m_log, QStringLiteral("--verbose")});
    if (!m_driver.waitForStarted(10000))
        return fail(QStringLiteral("chromedriver did not start: ") + m_driver.errorString());

    // The driver says on its output when it listens; wait for that line or
    // its end, nothing else.
    {
        QEventLoop loop;
        QByteArray seen;
        bool ready = false;
        QObject::connect(&m_driver, &QProcess::readyRead, &loop, [&] {
            // peek() leaves the output in the process's buffer, so logTail() can still print it
            // after a failure.
            seen += m_driver.peek(m_driver.bytesAvailable());
            if (seen.contains("started successfully")) {
                ready = true;
                loop.quit();
            }
        });
        QObject::connect(&m_driver, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop,
                         &QEventLoop::quit);
        QTimer::singleShot(boundMs, &loop, &QEventLoop::quit);
        // A driver that has already ended sent its finished signal before the connection above was
        // made, and the loop would then sit until the timer. Checking the state first skips that
        // wait and goes straight to the exit status.
        if (m_driver.state() == QProcess::Running)
            loop.exec();
        if (!ready)
            return fail(m_driver.state() == QProcess::Running
                            ? QStringLiteral("chromedriver did not report its start within %1 ms").arg(boundMs)
                            : QStringLiteral("chromedriver ended with status %1").arg(m_driver.exitCode()));
    }

    // Chromium is started here and the driver attaches to it: a browser the
    // driver starts is reached through the name "localhost", which a machine
    // without /etc/hosts does not resolve ("unable to connect to renderer"),
    // while an attached one is reached at the address given.
    const QString profile = QDir(m_folder).filePath(QStringLiteral("profile"));
    QDir().mkpath(profile);
    // With both streams merged, the line with the debugging port is seen whichever stream Chromium
    // writes it to.
    m_browser.setProcessChannelMode(QProcess::MergedChannels);
    // Debugging port 0 lets Chromium choose a free port itself, which is why the number has to be
    // read back from its output below.
    m_browser.start(QLatin1String(kBrowser),
                    {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                     QStringLiteral("--disable-dev-shm-usage"), QStringLiteral("--no-first-run"),
                     QStringLiteral("--disable-quic"), QStringLiteral("--disable-background-networking"),
                     QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                     QStringLiteral("--disable-default-apps"), QStringLiteral("--disable-popup-blocking"),
                     QStringLiteral("--disable-hang-monitor"), QStringLiteral("--enable-automation"),
                     QStringLiteral("--password-store=basic"), QStringLiteral("--use-mock-keychain"),
                     QStringLiteral("--remote-debugging-address=127.0.0.1"), QStringLiteral("--remote-debugging-port=0"),
                     QStringLiteral("--user-data-dir=") + profile, QStringLiteral("about:blank")});
    if (!m_browser.waitForStarted(10000))
        return fail(QStringLiteral("chromium did not start: ") + m_browser.errorString());
    // It names its debugging port on its output once it listens.
    QString debugger;
    {
        QEventLoop loop;
        // The captured group is the host:port pair that debuggerAddress takes. The slash after the
        // digits matters because output arrives in pieces: without it, a piece that stops after
        // ":41" of ":41235" would already match and give the wrong port.
        const QRegularExpression listening(QStringLiteral("DevTools listening on ws://(127\\.0\\.0\\.1:[0-9]+)/"));
        QObject::connect(&m_browser, &QProcess::readyRead, &loop, [&] {
            // Matching runs over all the output so far, since the line may be split between two
            // reads.
            m_browserOutput += m_browser.readAll();
            const QRegularExpressionMatch m = listening.match(QString::fromUtf8(m_browserOutput));
            if (m.hasMatch()) {
                debugger = m.captured(1);
                loop.quit();
            }
        });
        QObject::connect(&m_browser, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop,
                         &QEventLoop::quit);
        QTimer::singleShot(boundMs, &loop, &QEventLoop::quit);
        if (m_browser.state() == QProcess::Running)
            loop.exec();
        // The browser outlives this block, while the handler refers to locals of it. Output that
        // comes later stays in the process's buffer until logTail() reads it.
        QObject::disconnect(&m_browser, nullptr, &loop, nullptr);
        if (debugger.isEmpty())
            return fail(m_browser.state() == QProcess::Running
                            ? QStringLiteral("chromium did not report its debugging port within %1 ms").arg(boundMs)
                            : QStringLiteral("chromium ended with status %1").arg(m_browser.exitCode()));
    }

    // Made once both processes are up; until then command() answers that the driver is not
    // running.
    m_network = std::make_unique<QNetworkAccessManager>();
    const QJsonObject options{{QStringLiteral("debuggerAddress"), debugger}};
    const QJsonObject always{{QStringLiteral("browserName"), QStringLiteral("chrome")},
                             {QStringLiteral("goog:chromeOptions"), options}};
    const QJsonObject capabilities{{QStringLiteral("alwaysMatch"), always}};
    const WebDriverReply reply = command("POST", QStringLiteral("/session"),
                                         QJsonObject{{QStringLiteral("capabilities"), capabilities}}, boundMs);
    // An error reply has no sessionId, so m_session stays empty and stop() will not try to delete
    // a session that was never opened.
    m_session = reply.value.toObject().value(QStringLiteral("sessionId")).toString();
    if (!reply.ok || m_session.isEmpty())
        return fail(QStringLiteral("no browser session: ") + reply.error);
    return true;
}

bool WebDriver::navigate(const QString& url)
{
    const WebDriverReply reply =
        command("POST", QStringLiteral("/session/%1/url").arg(m_session), QJsonObject{{QStringLiteral("url"), url}}, 30000);
    return reply.ok || fail(QStringLiteral("navigation to %1 failed: %2").arg(url, reply.error));
}

// Two requests: the first sets the session's script timeout, the second runs the script. A bound
// of 60000 ms gives the script 60 seconds and the HTTP wait 70. If the timeout cannot be set, that
// reply is returned and the script is not run.
WebDriverReply WebDriver::executeAsync(const QString& script, int boundMs)
{
    const QJsonObject timeouts{{QStringLiteral("script"), boundMs}};
    WebDriverReply set = command("POST", QStringLiteral("/session/%1/timeouts").arg(m_session), timeouts, 10000);
    if (!set.ok)
        return set;
    // The driver ends the script at its own bound; the HTTP wait is a
    // little longer so that its answer, not ours, says what happened.
    return command("POST", QStringLiteral("/session/%1/execute/async").arg(m_session),
                   QJsonObject{{QStringLiteral("script"), script}, {QStringLiteral("args"), QJsonArray()}},
                   boundMs + 10000);
}

WebDriverReply WebDriver::execute(const QString& script)
{
    return command("POST", QStringLiteral("/session/%1/execute/sync").arg(m_session),
                   QJsonObject{{QStringLiteral("script"), script}, {QStringLiteral("args"), QJsonArray()}}, 30000);
}

// Builds one keyboard source whose steps the driver performs in sequence, and sends it as a single
// request. For "a" followed by an emoji, three UTF-16 units, the loop runs twice and yields four
// steps: down and up for "a", then down and up for the pair.
WebDriverReply WebDriver::typeKeys(const QString& keys)
{
    QJsonArray steps;
    for (int i = 0; i < keys.size(); ++i) {
        // A character outside the BMP is one key of two UTF-16 units.
        const int units = keys.at(i).isHighSurrogate() && i + 1 < keys.size() ? 2 : 1;
        const QString key = keys.mid(i, units);
        i += units - 1;
        steps.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("keyDown")}, {QStringLiteral("value"), key}});
        steps.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("keyUp")}, {QStringLiteral("value"), key}});
    }
    const QJsonObject keyboard{{QStringLiteral("type"), QStringLiteral("key")},
                               {QStringLiteral("id"), QStringLiteral("keyboard")},
                               {QStringLiteral("actions"), steps}};
    return command("POST", QStringLiteral("/session/%1/actions").arg(m_session),
                   QJsonObject{{QStringLiteral("actions"), QJsonArray{keyboard}}}, 30000);
}

// Success means HTTP status 200 and nothing else. When no HTTP answer came, the status attribute
// is unset and reads as 0, so a refused connection also ends as a failure, with the transport's
// text in `error`.
WebDriverReply WebDriver::command(const QByteArray& method, const QString& path, const QJsonObject& body, int boundMs)
{
    WebDriverReply result;
    if (!m_network) {
        result.error = QStringLiteral("the driver is not running");
        return result;
    }
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json; charset=utf-8"));
    const QByteArray payload = method == "DELETE" ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
    QNetworkReply* reply = m_network->sendCustomRequest(request, method, payload);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(boundMs, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    // Still unfinished here means the timer ended the loop. The request is aborted so that it does
    // not linger in the network manager.
    if (!reply->isFinished()) {
        reply->abort();
        result.error = QStringLiteral("%1 %2: no answer within %3 ms").arg(QString::fromLatin1(method), path).arg(boundMs);
        reply->deleteLater();
        return result;
    }
    const QByteArray bytes = reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString transport = reply->error() == QNetworkReply::NoError ? QString() : reply->errorString();
    // The caller owns the reply; deleteLater() frees it once control is back in an event loop,
    // after its body, status and error text have been copied out.
    reply->deleteLater();
    const QJsonObject answer = QJsonDocument::fromJson(bytes).object();
    result.value = answer.value(QStringLiteral("value"));
    result.ok = status == 200;
    if (!result.ok) {
        const QJsonObject v = result.value.toObject();
        result.error = QStringLiteral("%1 %2: HTTP %3 %4 %5 %6")
                           .arg(QString::fromLatin1(method), path)
                           .arg(status)
                           .arg(v.value(QStringLiteral("error")).toString(), v.value(QStringLiteral("message")).toString(),
                                transport);
    }
    return result;
}

// The session is deleted first, while the driver can still answer. Clearing the id, dropping the
// manager and checking the process state make a second call do nothing. At worst this blocks for
// about 60 seconds: 20 for the request, then for each process 10 after terminate() and 10 after
// kill().
void WebDriver::stop()
{
    if (!m_session.isEmpty()) {
        command("DELETE", QStringLiteral("/session/%1").arg(m_session), QJsonObject(), 20000);
        m_session.clear();
    }
    m_network.reset();
    // The driver leaves a browser it attached to running.
    for (QProcess* p : {&m_driver, &m_browser}) {
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(10000)) {
                p->kill();
                p->waitForFinished(10000);
            }
        }
    }
}

} // namespace e2e
