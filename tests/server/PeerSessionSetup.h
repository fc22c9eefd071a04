#pragma once

// What the server tests against xrdp on loopback share to start a browser
// session on the peer: the peer's folder and test user, the setup lines of
// a session to it, and the browser session's 20 ms pass.

#include "SessionTestSupport.h"

#include "harness/PeerConnection.h"
#include "shell/IHostLink.h"

#include <QString>
#include <QTimer>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace peersession {

// The running peer's folder, or empty when none is named.
inline std::string peerDir()
{
    const char* dir = std::getenv(portavo::test::kPeerDirVariable);
    return dir ? dir : "";
}

// The peer's port and test user.
struct Login {
    std::uint16_t port = 0;
    QString user;
    QString password;
};
// Empty, with `error` set, when the peer's settings lack one of them.
inline std::optional<Login> login(std::string* error)
{
    const auto port = portavo::test::peerPort(error);
    const auto user = portavo::test::peerSetting("user", error);
    const auto password = portavo::test::peerSetting("password", error);
    if (!port || !user || !password)
        return std::nullopt;
    return Login{*port, QString::fromStdString(*user), QString::fromStdString(*password)};
}

// The setup lines that log on as `user`.
inline QString credentials(const QString& user, const QString& password)
{
    return QStringLiteral("username:s:%1\nhtml password:s:%2\n").arg(user, password);
}

// The setup lines of a session to 127.0.0.1:`port` with `credentials`
// (none: xrdp's login screen), not accelerated, of the given desktop size.
inline QString setup(std::uint16_t port, const QString& credentials, int width, int height)
{
    return QStringLiteral("full address:s:127.0.0.1:%1\n%2ferrow acceleration:i:0\n"
                          "desktopwidth:i:%3\ndesktopheight:i:%4\n")
        .arg(QString::number(port), credentials, QString::number(width), QString::number(height));
}
inline QString setup(const Login& login, int width, int height)
{
    return setup(login.port, credentials(login.user, login.password), width, height);
}

// The xrdp.ini section (the backend), which has no key in the setup
// format; the session's domain carries it.
inline QString backend()
{
    return QString::fromStdString(portavo::test::peerSetting("backend").value_or("Xorg"));
}

// The browser session's 20 ms pass, as the server's WebSocket runs it while
// a host connection exists; stopped by the browser side's close, run again
// by its reopen. `after` runs after each pass.
inline void startTick(QTimer& tick, const std::shared_ptr<PortavoSession>& browser,
                      const std::shared_ptr<sessiontest::SocketLog>& log, std::function<void()> after = {})
{
    tick.setInterval(20);
    QObject::connect(&tick, &QTimer::timeout, [&browser, &log, after] {
        if (!browser || log->timerStops > log->timerResumes)
            return;
        if (const std::shared_ptr<IHostLink> host = browser->lockHostLink())
            browser->OnRdpData(false, host->bytes_available());
        if (after)
            after();
    });
    tick.start();
}

} // namespace peersession
