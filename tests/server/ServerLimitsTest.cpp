// The running server under many or hostile connections: memory budgets,
// the connection maximum and the listen backlog.
#include "ServerClient.h"
#include "ServerProcessFixture.h"

#include <lz4.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <vector>

using namespace servertest;

namespace {

// A packed binary item ("Z4", the unpacked length, an LZ4 block).
QByteArray packedItem(const QByteArray& data)
{
    QByteArray block(LZ4_compressBound(data.size()), '\0');
    block.resize(LZ4_compress_default(data.constData(), block.data(), data.size(), block.size()));
    QByteArray item("Z4");
    for (int i = 0; i < 4; ++i)
        item += char((quint32(data.size()) >> (8 * i)) & 0xFF);
    return item + block;
}

int count(const QStringList& lines, const QString& part)
{
    int n = 0;
    for (const QString& line : lines)
        n += line.contains(part) ? 1 : 0;
    return n;
}

const char kClosed[] = "| Warning: Browser connection from 127.0.0.1 closed (1009): ";

} // namespace

// Connections that have configured no session may hold little: large binary
// messages and packed items that declare far more than they send are
// refused with 1009 (one warning each), other browsers go on, and the
// server's resident size does not take the attack in.
TEST_F(ServerProcess, ConnectionsWithoutASessionCannotTakeTheServersMemory)
{
    const quint16 port = freePort();
    writeIni(QString(), port);
    QProcess* server = start({QStringLiteral("-exec")});
    ASSERT_TRUE(waitForListening(port));

    std::vector<std::unique_ptr<WsClient>> browsers;
    for (int i = 0; i < 5; ++i) {
        browsers.emplace_back(new WsClient(port));
        ASSERT_TRUE(browsers.back()->upgrade());
        ASSERT_TRUE(browsers.back()->helloAnswered());
    }
    const qint64 before = residentKiB(server->processId());
    ASSERT_GT(before, 0);

    const QByteArray sixtyMiB = clientFrame(2, QByteArray(60 << 20, 'x'), true, QByteArray(4, '\0'));
    const QByteArray z4 = clientFrame(2, packedItem(QByteArray(64 << 20, '\0')), true, QByteArray(4, '\0'));
    ASSERT_LT(z4.size(), 300 * 1024);
    const struct {
        const char* name;
        QByteArray message;
        int times;
    } attacks[] = {
        {"five 60 MiB binary messages", sixtyMiB, 5},
        {"three packed items declaring 64 MiB each", z4, 3},
    };
    for (const auto& attack : attacks) {
        WsClient attacker(port);
        ASSERT_TRUE(attacker.upgrade()) << attack.name;
        for (int i = 0; i < attack.times && attacker.sendUnlessAnswered(attack.message); ++i) {
        }
        const WsClient::Frame close = attacker.readFrame();
        EXPECT_EQ(close.opcode, 8) << attack.name;
        EXPECT_EQ(close.payload, QByteArray("\x03\xF1", 2)) << attack.name;
        EXPECT_TRUE(attacker.waitClosed()) << attack.name;
    }
    for (auto& browser : browsers)
        EXPECT_TRUE(browser->helloAnswered());
    const qint64 after = residentKiB(server->processId());
    EXPECT_LT(after - before, 64 * 1024) << "resident KiB before " << before << ", after " << after;
    ASSERT_TRUE(waitFor([&] { return count(logLines(), QLatin1String(kClosed)) >= 2; }));
    EXPECT_EQ(count(logLines(), QLatin1String(kClosed)), 2);
    EXPECT_EQ(count(logLines(), QLatin1String("UnconfiguredConnectionBudgetKiB")), 2);
}

// All connections together hold at most the server's budget: a connection
// whose message would pass it is closed with 1009 while the one that holds
// the rest goes on.
TEST_F(ServerProcess, AllConnectionsTogetherHoldAtMostTheServersBudget)
{
    const quint16 port = freePort();
    writeIni(QStringLiteral("[Server]\nBrowserMemoryBudgetMiB=8\nUnconfiguredConnectionBudgetKiB=6144\n"), port);
    start({QStringLiteral("-exec")});
    ASSERT_TRUE(waitForListening(port));

    // An item of 2.9 MiB waits in the pool of the first connection (while it
    // is handed over, the message and the item count twice: 5.8 MiB).
    WsClient holder(port);
    ASSERT_TRUE(holder.upgrade());
    holder.sendBinary(QByteArray(2900 * 1024, 'h'));
    ASSERT_TRUE(holder.helloAnswered());

    // 5.5 MiB is within the second connection's own budget, not within
    // what is left of the server's.
    WsClient other(port);
    ASSERT_TRUE(other.upgrade());
    other.sendUnlessAnswered(clientFrame(2, QByteArray(5632 * 1024, 'o'), true, QByteArray(4, '\0')));
    const WsClient::Frame close = other.readFrame();
    EXPECT_EQ(close.opcode, 8);
    EXPECT_EQ(close.payload, QByteArray("\x03\xF1", 2));
    EXPECT_TRUE(other.waitClosed());
    EXPECT_TRUE(holder.helloAnswered());
    ASSERT_TRUE(waitForLog(QLatin1String(kClosed)));
    EXPECT_EQ(count(logLines(), QLatin1String("\"Server\"/\"BrowserMemoryBudgetMiB\"")), 1);
}

// Beyond the maximum a connection is closed at once, with a warning; once
// one ends, a new one is served.
TEST_F(ServerProcess, ConnectionsBeyondTheMaximumAreClosedAtOnce)
{
    const quint16 port = freePort();
    writeIni(QStringLiteral("[Server]\nMaxConnections=3\n"), port);
    start({QStringLiteral("-exec")});
    ASSERT_TRUE(waitForListening(port));
    std::vector<std::unique_ptr<WsClient>> open;
    for (int i = 0; i < 3; ++i) {
        open.emplace_back(new WsClient(port));
        ASSERT_TRUE(open.back()->upgrade());
    }
    {
        WsClient refused(port);
        ASSERT_TRUE(refused.connected());
        EXPECT_TRUE(refused.waitClosed());
    }
    ASSERT_TRUE(waitForLog(QStringLiteral("| Warning: Connection refused: 3 connections are open, the most "
                                          "\"Server\"/\"MaxConnections\" allows")));
    open.pop_back();
    // The ended connection's thread gives its place back when it is done.
    // Each try waits on its own socket until the server serves or closes
    // it, so the tries follow the server's pace.
    bool served = false;
    QElapsedTimer tries;
    tries.start();
    for (int attempt = 0; attempt < 500 && !served && tries.elapsed() < 20000; ++attempt) {
        WsClient next(port);
        served = next.upgrade() && next.helloAnswered();
    }
    EXPECT_TRUE(served);
    for (auto& client : open)
        EXPECT_TRUE(client->helloAnswered());
}

namespace {

// The backlog of the listening socket on the port (the Send-Q that ss shows
// for a listener).
int listenBacklog(quint16 port, const QString& address)
{
    QProcess ss;
    ss.start(QStringLiteral("ss"), {QStringLiteral("-Hltn"), QStringLiteral("sport = :%1").arg(port)});
    if (!ss.waitForFinished(10000))
        return -1;
    for (const QString& line : QString::fromLatin1(ss.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() >= 4 && fields[3] == address + QStringLiteral(":%1").arg(port))
            return fields[2].toInt();
    }
    return -1;
}

int systemMaxBacklog()
{
    QFile file(QStringLiteral("/proc/sys/net/core/somaxconn"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : -1;
}

} // namespace

TEST_F(ServerProcess, TheListenBacklogIsASettingWithTheSystemsMaximumAsDefault)
{
    const struct {
        const char* setting;
        int backlog;
    } cases[] = {
        {"", systemMaxBacklog()},
        {"[Server]\nListenBacklog=77\n", 77},
    };
    for (const auto& c : cases) {
        const quint16 port = freePort();
        writeIni(QLatin1String(c.setting), port);
        QFile::remove(m_log);
        QProcess* server = start({QStringLiteral("-exec")});
        ASSERT_TRUE(waitForListening(port));
        EXPECT_EQ(listenBacklog(port, QStringLiteral("0.0.0.0")), c.backlog) << c.setting;
        EXPECT_EQ(listenBacklog(port, QStringLiteral("[::]")), c.backlog) << c.setting;
        server->kill();
        server->waitForFinished(10000);
    }
}

// While the server does not accept (it is stopped), a burst of connections
// waits in the backlog instead of being dropped: every connect completes.
TEST_F(ServerProcess, ABurstOfConnectionsWaitsInTheBacklog)
{
    const quint16 port = freePort();
    writeIni(QString(), port);
    QProcess* server = start({QStringLiteral("-exec")});
    ASSERT_TRUE(waitForListening(port));
    const pid_t pid = pid_t(server->processId());
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);

    constexpr int kBurst = 300;
    std::vector<int> sockets;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < kBurst; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockets.push_back(fd);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    // A connect the backlog took completes at once; a dropped one would be
    // retried only after a second, and dropped again while the server stays
    // stopped.
    int completed = 0;
    QElapsedTimer timer;
    timer.start();
    std::vector<bool> done(kBurst, false);
    while (completed < kBurst && timer.elapsed() < 5000) {
        for (int i = 0; i < kBurst; ++i) {
            if (done[i])
                continue;
            pollfd p{sockets[i], POLLOUT, 0};
            if (::poll(&p, 1, 0) == 1) {
                int error = 0;
                socklen_t length = sizeof error;
                ::getsockopt(sockets[i], SOL_SOCKET, SO_ERROR, &error, &length);
                done[i] = true;
                completed += error == 0 ? 1 : 0;
            }
        }
    }
    ::kill(pid, SIGCONT);
    for (int fd : sockets)
        ::close(fd);
    EXPECT_EQ(completed, kBurst);
}
