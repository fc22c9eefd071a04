// What idle browser connections cost the server: each connection is
// accepted by a listener, gets its own connection thread and ServerWebSocket
// and is upgraded, then nothing more happens on it. The process's CPU time
// over a stretch of wall time, divided by the connections, is the cost of
// one idle connection (target: at most 0.02 % of a core each).

#include "gateway/Listener.h"
#include "gateway/websocket/ServerWebSocket.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "bench_idle_connections";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

// The listener lives on a thread with an event loop of its own, so that the
// benchmark's clients can block.
class ListenerThread : public QThread {
public:
    quint16 port() const { return m_port.load(); }

protected:
    void run() override
    {
        TcpServer server(nullptr, 0, false);
        server.setConnectionFactory([](qintptr descriptor, TcpServer* listener, const QString& name) -> QObject* {
            return new ServerWebSocket(qint64(descriptor), listener, name, BrowserSessionFactory());
        });
        m_port = server.serverPort();
        exec();
    }

private:
    std::atomic<quint16> m_port{0};
};

// A blocking loopback client that upgrades and then stays idle.
int idleClient(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return -1;
    const char request[] = "GET /portavo HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) != ssize_t(sizeof request - 1))
        return -1;
    std::string reply;
    char buffer[512];
    while (reply.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return -1;
        reply.append(buffer, size_t(got));
    }
    return reply.compare(0, 12, "HTTP/1.1 101") == 0 ? fd : -1;
}

double processCpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void BM_IdleConnections(benchmark::State& state)
{
    app();
    qInstallMessageHandler(quiet);
    const int connections = int(state.range(0));
    ListenerThread listener;
    listener.start();
    while (listener.port() == 0)
        std::this_thread::yield();

    std::vector<int> clients;
    for (int i = 0; i < connections; ++i) {
        const int fd = idleClient(listener.port());
        if (fd < 0) {
            state.SkipWithError("a client could not upgrade");
            break;
        }
        clients.push_back(fd);
    }

    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const double cpuBefore = processCpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        cpu += processCpuSeconds() - cpuBefore;
        wall += seconds;
        state.SetIterationTime(seconds);
    }
    if (wall > 0 && !clients.empty()) {
        // Percent of one core per idle connection.
        state.counters["core_pct_per_conn"] = cpu / wall * 100.0 / double(clients.size());
        state.counters["core_pct_all"] = cpu / wall * 100.0;
    }

    for (int fd : clients)
        ::close(fd);
    listener.quit();
    listener.wait();
}

} // namespace

BENCHMARK(BM_IdleConnections)->Arg(100)->Arg(500)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);
