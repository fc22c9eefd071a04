#pragma once

// Headless Debian Chromium driven through chromium-driver: the driver runs
// on a free loopback port, Chromium with a profile of its own in a folder
// the caller gives (the test's private temporary folder), started here with
// its debugging port on 127.0.0.1, and the driver attaches to it there. Every wait is
// bounded and woken by the event it waits for (the driver's start line, an
// HTTP reply); a failure carries the tail of the driver's and the
// browser's log.

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

class QNetworkAccessManager;

namespace e2e {

// A port on 127.0.0.1 that nothing listens on right now.
quint16 freeLoopbackPort();

// The result of one WebDriver command: `ok` when the driver answered with
// a success status, `value` the reply's "value" member, `error` the reason
// otherwise (the driver's message, or the transport's).
struct WebDriverReply {
    bool ok = false;
    QJsonValue value;
    QString error;
};

class WebDriver {
public:
    // `folder`: where the profile and the logs go (made if missing).
    explicit WebDriver(const QString& folder);
    ~WebDriver();
    WebDriver(const WebDriver&) = delete;
    WebDriver& operator=(const WebDriver&) = delete;

    // Starts the driver and opens a browser session; false with the reason
    // (and the logs' tail) in error().
    bool start(int boundMs = 30000);
    const QString& error() const { return m_error; }

    bool navigate(const QString& url);
    // Runs `script` as an asynchronous script: it ends by calling its last
    // argument with the result, within `boundMs`.
    WebDriverReply executeAsync(const QString& script, int boundMs);
    WebDriverReply execute(const QString& script);
    // Presses and releases each character of `keys` in turn on the page's
    // focused element, as a user's keyboard would (W3C key actions; U+E007
    // is Enter).
    WebDriverReply typeKeys(const QString& keys);

    // Ends the browser session and the driver (idempotent).
    void stop();

    // The last lines of the driver's log (it holds the browser's output).
    QString logTail(int lines = 40) const;

private:
    WebDriverReply command(const QByteArray& method, const QString& path, const QJsonObject& body, int boundMs);
    bool fail(const QString& reason);

    QString m_folder;
    QString m_log;
    quint16 m_port = 0;
    QProcess m_driver;
    QProcess m_browser;
    QByteArray m_browserOutput;
    std::unique_ptr<QNetworkAccessManager> m_network;
    QString m_session;
    QString m_error;
};

} // namespace e2e
