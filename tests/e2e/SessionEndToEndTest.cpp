// The built server program, run as scripts/run.sh runs it (`-exec`, an .ini
// beside the executable, a free loopback port, in a private temporary
// folder), against the harness's xrdp and test user: a scripted WebSocket
// client and headless Chromium on a test page each configure a session,
// are told every step of the connection, log in, and see the status page
// count them; when the browser goes, the host connection ends at once.

#include "ServerClient.h"
#include "ServerProcessFixture.h"
#include "WebDriver.h"

#include "harness/PeerConnection.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

using namespace servertest;

namespace {

struct Peer {
    quint16 port = 0;
    QString user;
    QString password;
};

// The peer's address and test user; empty port when the peer is not up.
Peer peer(std::string* error)
{
    Peer p;
    const auto port = portavo::test::peerPort(error);
    const auto user = portavo::test::peerSetting("user", error);
    const auto password = portavo::test::peerSetting("password", error);
    if (port && user && password) {
        p.port = *port;
        p.user = QString::fromStdString(*user);
        p.password = QString::fromStdString(*password);
    }
    return p;
}

QString setupText(const Peer& p)
{
    return QStringLiteral("full address:s:127.0.0.1:%1\nusername:s:%2\nhtml password:s:%3\nferrow acceleration:i:0\n")
        .arg(p.port)
        .arg(p.user, p.password);
}

// Established TCP connections to `port` on this machine, from the client
// side (/proc/net/tcp and tcp6: the remote address's port, state 01).
int establishedTo(quint16 port)
{
    int count = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f{QString::fromLatin1(table)};
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = f.readAll().split('\n');
        for (int i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> fields = lines[i].simplified().split(' ');
            if (fields.size() < 4)
                continue;
            const QByteArray remote = fields[2];
            const int colon = remote.lastIndexOf(':');
            bool ok = false;
            const uint remotePort = remote.mid(colon + 1).toUInt(&ok, 16);
            if (ok && remotePort == port && fields[3] == "01")
                ++count;
        }
    }
    return count;
}

// The status page's counters, read over a plain HTTP request.
struct Status {
    int active = -1;
    int loggedIn = -1;
    QByteArray page;
};

Status status(quint16 port)
{
    Status s;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10000))
        return s;
    socket.write("GET /astatus HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QElapsedTimer timer;
    timer.start();
    while (!s.page.contains("</CountLoggedInSessions>") && timer.elapsed() < 10000
           && socket.state() == QAbstractSocket::ConnectedState) {
        if (socket.bytesAvailable() == 0)
            socket.waitForReadyRead(int(qMax<qint64>(1, 10000 - timer.elapsed())));
        s.page += socket.readAll();
    }
    const auto number = [&](const char* tag) {
        const QRegularExpression re(QStringLiteral("<%1>(\\d+)</%1>").arg(QLatin1String(tag)));
        const QRegularExpressionMatch m = re.match(QString::fromUtf8(s.page));
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    s.active = number("CountActiveSessions");
    s.loggedIn = number("CountLoggedInSessions");
    return s;
}

// The reports of a session's start, in the order the browser must get
// them; empty when they are all there in that order, else what is wrong.
QString checkReports(const QList<QByteArray>& texts, quint16 hostPort)
{
    const QByteArray host = "127.0.0.1:" + QByteArray::number(hostPort);
    const QList<QByteArray> expected = {
        R"(["C","T",["127.0.0.1 -  Corvan Nimbrel Client  -  Not Accelerated)",
        R"(["C","S",["Connecting",")" + host + R"(","0"],"!"])",
        R"(["C","SS",[)",
        R"(["C","DS",[)",
        R"(["C","S",["Connected",")" + host + "\",",
        R"(["C","S",["Active",)",
        R"(["C","S",["Start",)",
        R"(["C","S",["Logged in",)",
    };
    const QByteArray all = texts.join('\n');
    int at = 0;
    for (const QByteArray& e : expected) {
        const int found = all.indexOf(e, at);
        if (found < 0)
            return QStringLiteral("missing, or out of order: %1\nreceived:\n%2")
                .arg(QString::fromUtf8(e), QString::fromUtf8(all));
        at = found + e.size();
    }
    if (all.contains(R"(["C","M",)"))
        return QStringLiteral("a message to the user:\n") + QString::fromUtf8(all);
    return QString();
}

class EndToEnd : public ServerProcess {
protected:
    // The server on a free port, unmanaged, logging what its sessions do.
    quint16 startServer()
    {
        const quint16 port = freePort();
        EXPECT_NE(port, 0);
        writeIni(QStringLiteral("LogLevel=0\n[General]\nManagedModeOnly=false\n"), port);
        start({QStringLiteral("-exec")});
        EXPECT_TRUE(waitForListening(port)) << logLines().join('\n').toStdString();
        return port;
    }

    // After the browser went: the connected session was cancelled, which
    // drops its host connection without waiting, so none is left once the
    // cancel's message has been written.
    void expectHostConnectionEnded(quint16 hostPort)
    {
        const auto cancelled = [&] {
            const QStringList lines = logLines();
            const int left = indexOf(lines, QStringLiteral("Session state exit: Connected"));
            const int entered = left < 0 ? -1 : indexOf(lines, QStringLiteral("Session state entry: Cancelled"), left);
            return entered >= 0 && indexOf(lines, QStringLiteral("RdpApi::Control::Message"), entered) >= 0;
        };
        EXPECT_TRUE(waitFor(cancelled, 20000)) << logLines().join('\n').toStdString();
        EXPECT_EQ(establishedTo(hostPort), 0);
    }
};

TEST_F(EndToEnd, AScriptedWebSocketClientIsToldEveryStepAndItsCloseEndsTheHostConnection)
{
    std::string error;
    const Peer p = peer(&error);
    ASSERT_NE(p.port, 0) << error;
    const quint16 port = startServer();

    auto client = std::make_unique<WsClient>(port);
    ASSERT_TRUE(client->upgrade());
    ASSERT_TRUE(client->helloAnswered());
    const QJsonArray configure{QStringLiteral("c"), QStringLiteral("c"), QJsonArray{setupText(p)}};
    client->sendText(QJsonDocument(configure).toJson(QJsonDocument::Compact));

    QList<QByteArray> texts;
    bool loggedInSent = false;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 60000) {
        const WsClient::Frame f = client->readFrame();
        if (f.opcode < 0 || f.opcode == 8)
            break;
        if (f.opcode != 1)
            continue;
        texts << f.payload;
        if (!loggedInSent && f.payload.contains(R"(["C","S",["Connected",)")) {
            loggedInSent = true;
            client->sendText(R"(["p","s",["user_logged_in"]])");
        }
        if (f.payload.contains(R"(["C","S",["Logged in",)") || f.payload.contains(R"(["C","M",)"))
            break;
    }
    EXPECT_EQ(checkReports(texts, p.port), QString()) << logLines().join('\n').toStdString();

    const Status s = status(port);
    EXPECT_EQ(s.active, 1) << s.page.toStdString();
    EXPECT_EQ(s.loggedIn, 1) << s.page.toStdString();
    EXPECT_EQ(establishedTo(p.port), 1);

    client.reset();
    expectHostConnectionEnded(p.port);
    EXPECT_EQ(status(port).active, 0);
}

TEST_F(EndToEnd, HeadlessChromiumOnTheTestPageIsToldEveryStepAndItsCloseEndsTheHostConnection)
{
    std::string error;
    const Peer p = peer(&error);
    ASSERT_NE(p.port, 0) << error;
    const quint16 port = startServer();

    // The page with the port and setup filled in stays in the private folder.
    QFile source(QStringLiteral(PORTAVO_E2E_PAGE));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    QByteArray html = source.readAll();
    html.replace("__PORT__", QByteArray::number(port));
    html.replace("__SETUP__", QJsonDocument(QJsonArray{setupText(p)}).toJson(QJsonDocument::Compact).mid(1).chopped(1));
    const QString pagePath = m_dir.filePath(QStringLiteral("session-page.html"));
    {
        QFile page(pagePath);
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write(html);
    }

    e2e::WebDriver browser(m_dir.filePath(QStringLiteral("chromium")));
    ASSERT_TRUE(browser.start()) << browser.error().toStdString();
    ASSERT_TRUE(browser.navigate(QUrl::fromLocalFile(pagePath).toString())) << browser.error().toStdString();
    const e2e::WebDriverReply reply = browser.executeAsync(
        QStringLiteral("var done = arguments[arguments.length - 1];"
                       "window.whenReceived(function (r) { return r.some(function (t) {"
                       "  return t.indexOf('[\"C\",\"S\",[\"Logged in\",') >= 0 || t.indexOf('[\"C\",\"M\",') >= 0; }); },"
                       " done);"),
        60000);
    ASSERT_TRUE(reply.ok) << reply.error.toStdString() << "\n" << browser.logTail().toStdString();
    QList<QByteArray> texts;
    for (const QJsonValue& v : reply.value.toObject().value(QStringLiteral("received")).toArray())
        texts << v.toString().toUtf8();
    EXPECT_FALSE(reply.value.toObject().value(QStringLiteral("closed")).toBool());
    EXPECT_EQ(checkReports(texts, p.port), QString()) << logLines().join('\n').toStdString();

    const Status s = status(port);
    EXPECT_EQ(s.active, 1) << s.page.toStdString();
    EXPECT_EQ(s.loggedIn, 1) << s.page.toStdString();
    EXPECT_EQ(establishedTo(p.port), 1);

    // The page closes its WebSocket.
    EXPECT_TRUE(browser.execute(QStringLiteral("window.closePage();")).ok);
    expectHostConnectionEnded(p.port);
    browser.stop();
}

} // namespace
