// Two copies of the built server behind HAProxy in HTTP mode, as an operator
// runs several: HAProxy forwards the field names of the upgrade request in
// lower case and adds the client-address header, checks each server with
// "GET /astatus", and gives each new connection to the server with the
// fewest. Headless Chromium opens its WebSockets through it.
#include "RequiredTool.h"
#include "ServerProcessFixture.h"
#include "harness/EventLoopWait.h"

#include <QLocalSocket>
#include <QUrl>

#include <algorithm>
#include <map>

using namespace servertest;

namespace {

const char* const kHaproxy = "/usr/sbin/haproxy";
const char* const kChromium = "/usr/bin/chromium";

// The configuration of the load-balancing example in the README, with the
// test's own ports, stats socket and log.
const char* const kHaproxyConfig = R"(global
    log stderr format raw local0
    stats socket STATS mode 600 level user

defaults
    mode http
    log global
    option log-health-checks
    timeout connect 5s
    timeout client 60s
    timeout server 60s
    timeout tunnel 1h

frontend portavo
    bind 127.0.0.1:FRONT
    default_backend portavo_servers

backend portavo_servers
    balance leastconn
    option httpchk GET /astatus
    http-request set-header Corvan-Nimbrel-Client-Address %[src]
    server one 127.0.0.1:ONE check inter 500ms
    server two 127.0.0.1:TWO check inter 500ms
)";

// Two WebSockets, the second opened once the first has its answer, so that
// the first is still open when the second connects: leastconn then sends it
// to the other server. Each reports the first message it got in a second
// hello, which the server that took it logs.
const char* const kPage = R"(<!DOCTYPE html>
<html><body><script>
function hello(name) {
  return JSON.stringify(['p', 'h', [name, 8, 0, 0, 0, 'chromium-test', 0, 0, '']]);
}
function run(tag, then) {
  var ws = new WebSocket('ws://127.0.0.1:FRONT/portavo');
  var reported = false;
  ws.onopen = function () { ws.send(hello(tag + ':open')); };
  ws.onmessage = function (e) {
    if (reported) return;
    reported = true;
    ws.send(hello(tag + '|' + e.data));
    if (then) then();
  };
}
run('first', function () { run('second'); });
</script></body></html>
)";

class ProxiedServers : public ServerProcess {
protected:
    void TearDown() override
    {
        // Every process of ours ends by its own pid. Headless Chromium
        // keeps its page open until it is ended (its helpers end with it).
        for (QProcess* p : {&m_chromium, &m_haproxy, &m_second}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->kill();
            p->waitForFinished(10000);
        }
        ServerProcess::TearDown();
    }

    // Ports free now, distinct from each other.
    static bool freePorts(quint16* ports, int count)
    {
        for (int i = 0; i < count; ++i) {
            for (int attempt = 0; attempt < 20 && ports[i] == 0; ++attempt) {
                const quint16 port = freePort();
                if (std::find(ports, ports + i, port) == ports + i)
                    ports[i] = port;
            }
            if (ports[i] == 0)
                return false;
        }
        return true;
    }

    static QString serverIni(const QString& log, quint16 port)
    {
        // The session logs the hellos it gets at the debug level. The proxy
        // runs on this machine, so it may name the browser's address.
        return QStringLiteral("[Logging]\nlogFilename=%1\nLogLevel=0\n"
                              "[Communication]\nPort=%2\nTrustedProxyAddresses=127.0.0.1,::1\n")
            .arg(log)
            .arg(port);
    }

    // HAProxy's statistics of the two servers, by server name: its CSV
    // columns by their header names.
    std::map<QString, std::map<QString, QString>> serverStats() const
    {
        QLocalSocket socket;
        socket.connectToServer(m_statsSocket);
        if (!socket.waitForConnected(5000))
            return {};
        socket.write("show stat\n");
        socket.flush();
        QByteArray text;
        while (socket.state() == QLocalSocket::ConnectedState && socket.waitForReadyRead(5000))
            text += socket.readAll();
        text += socket.readAll();
        const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (lines.isEmpty() || !lines.first().startsWith(QLatin1String("# ")))
            return {};
        const QStringList names = lines.first().mid(2).split(QLatin1Char(','));
        std::map<QString, std::map<QString, QString>> out;
        for (const QString& line : lines.mid(1)) {
            const QStringList values = line.split(QLatin1Char(','));
            if (values.size() < 2 || values[0] != QLatin1String("portavo_servers"))
                continue;
            if (values[1] != QLatin1String("one") && values[1] != QLatin1String("two"))
                continue;
            std::map<QString, QString>& row = out[values[1]];
            for (int i = 0; i < names.size() && i < values.size(); ++i)
                row[names[i]] = values[i];
        }
        return out;
    }

    QProcess m_second;
    QProcess m_haproxy;
    QProcess m_chromium;
    QString m_statsSocket;
};

} // namespace

TEST_F(ProxiedServers, ChromiumThroughHaproxyReachesBothServersWhichStayUp)
{
    PORTAVO_REQUIRE_TOOL(kHaproxy);
    PORTAVO_REQUIRE_TOOL(kChromium);
    quint16 ports[3] = {0, 0, 0};
    ASSERT_TRUE(freePorts(ports, 3));
    const quint16 front = ports[0];

    // The first server is the fixture's; the second a copy in a folder of
    // its own, with its own configuration, log and control socket.
    {
        QFile ini(m_exe + QStringLiteral(".ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(serverIni(m_log, ports[1]).toUtf8());
    }
    const QString secondDir = m_dir.filePath(QStringLiteral("second"));
    ASSERT_TRUE(QDir().mkpath(secondDir));
    const QString secondExe = secondDir + QStringLiteral("/corvan-portavo");
    const QString secondLog = secondDir + QStringLiteral("/server.log");
    ASSERT_TRUE(QFile::copy(QStringLiteral(PORTAVO_SERVER_BINARY), secondExe));
    QFile::setPermissions(secondExe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_executables << secondExe;
    {
        QFile ini(secondExe + QStringLiteral(".ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(serverIni(secondLog, ports[2]).toUtf8());
    }
    start({QStringLiteral("-exec")});
    m_second.setWorkingDirectory(secondDir);
    m_second.start(secondExe, {QStringLiteral("-exec")});
    ASSERT_TRUE(m_second.waitForStarted(10000));
    ASSERT_TRUE(waitForListening(ports[1]));
    const QString listening = QStringLiteral("Corvan Portavo is listening on ipV4 port %1.").arg(ports[2]);
    ASSERT_TRUE(waitForLog(listening, 20000, secondLog));

    m_statsSocket = m_dir.filePath(QStringLiteral("haproxy.sock"));
    const QString config = m_dir.filePath(QStringLiteral("haproxy.cfg"));
    const QString haproxyLog = m_dir.filePath(QStringLiteral("haproxy.log"));
    {
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(kHaproxyConfig)
                    .replace("STATS", m_statsSocket.toUtf8())
                    .replace("FRONT", QByteArray::number(front))
                    .replace("ONE", QByteArray::number(ports[1]))
                    .replace("TWO", QByteArray::number(ports[2])));
    }
    m_haproxy.setStandardOutputFile(haproxyLog, QIODevice::Append);
    m_haproxy.setStandardErrorFile(haproxyLog, QIODevice::Append);
    // In the foreground, one process.
    m_haproxy.start(QLatin1String(kHaproxy), {QStringLiteral("-db"), QStringLiteral("-f"), config});
    ASSERT_TRUE(m_haproxy.waitForStarted(10000));

    // A health check logs its first result; both must pass before a
    // browser comes.
    const auto passed = [&](const char* server) {
        return QStringLiteral("Health check for server portavo_servers/%1 succeeded").arg(QLatin1String(server));
    };
    ASSERT_TRUE(waitForLog(passed("one"), 20000, haproxyLog) && waitForLog(passed("two"), 20000, haproxyLog))
        << logLines(haproxyLog).join('\n').toStdString();

    const QString pagePath = m_dir.filePath(QStringLiteral("page.html"));
    {
        QFile page(pagePath);
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write(QByteArray(kPage).replace("FRONT", QByteArray::number(front)));
    }
    QDir(m_dir.path()).mkdir(QStringLiteral("profile"));
    m_chromium.start(QLatin1String(kChromium),
                     {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                      QStringLiteral("--disable-quic"), QStringLiteral("--no-first-run"),
                      QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
                      QStringLiteral("--disable-sync"),
                      QStringLiteral("--user-data-dir=") + m_dir.filePath(QStringLiteral("profile")),
                      QUrl::fromLocalFile(pagePath).toString()});
    ASSERT_TRUE(m_chromium.waitForStarted(10000));

    // Each page reports the server's hello; which server took which page
    // is HAProxy's choice, but each took one.
    const QString hello = QStringLiteral("|[\"P\",\"H\",[\"Corvan Portavo\",");
    const auto reported = [&](const QString& log) {
        QStringList tags;
        for (const QString& tag : {QStringLiteral("first"), QStringLiteral("second")}) {
            if (indexOf(logLines(log), QStringLiteral("Hello from client: ") + tag + hello) >= 0)
                tags << tag;
        }
        return tags;
    };
    const bool both = waitFor([&] { return reported(m_log).size() + reported(secondLog).size() == 2; }, 60000,
                              {secondLog});
    EXPECT_TRUE(both) << "HAProxy:\n"
                      << logLines(haproxyLog).join('\n').toStdString() << "\nChromium:\n"
                      << m_chromium.readAllStandardError().right(3000).constData();
    EXPECT_EQ(reported(m_log).size(), 1) << reported(m_log).join(',').toStdString();
    EXPECT_EQ(reported(secondLog).size(), 1) << reported(secondLog).join(',').toStdString();

    // Checked all along, both servers are still up and no check failed;
    // each holds one of the two browser connections (health checks are no
    // sessions of HAProxy's). A check in progress shows its last result
    // behind "* " and no code yet, so the statistics are taken once each
    // server's check has finished.
    std::map<QString, std::map<QString, QString>> stats;
    const auto checksFinished = [&] {
        stats = serverStats();
        for (const char* name : {"one", "two"}) {
            const auto row = stats.find(QLatin1String(name));
            if (row == stats.end())
                return false;
            const auto status = row->second.find(QStringLiteral("check_status"));
            if (status == row->second.end() || status->second.isEmpty() ||
                status->second.startsWith(QLatin1String("* ")))
                return false;
        }
        return true;
    };
    EXPECT_TRUE(portavo::test::spinUntil(checksFinished, 20000, 50)) << "no moment without a check in progress";
    for (const char* name : {"one", "two"}) {
        const auto row = stats.find(QLatin1String(name));
        ASSERT_NE(row, stats.end()) << name;
        const auto value = [&](const char* column) {
            const auto it = row->second.find(QLatin1String(column));
            return it == row->second.end() ? std::string("(none)") : it->second.toStdString();
        };
        EXPECT_EQ(value("status"), "UP") << name;
        EXPECT_EQ(value("check_status"), "L7OK") << name;
        EXPECT_EQ(value("check_code"), "200") << name;
        EXPECT_EQ(value("chkfail"), "0") << name;
        EXPECT_EQ(value("chkdown"), "0") << name;
        EXPECT_EQ(value("scur"), "1") << name;
    }
    EXPECT_EQ(indexOf(logLines(haproxyLog), QStringLiteral("failed")), -1)
        << logLines(haproxyLog).join('\n').toStdString();
}
