// A burst of connections, as a port scan or a network blip makes them: N
// loopback connections opened at once against a real listener (each gets
// its connection thread and ServerWebSocket), a new browser that upgrades
// while they arrive, then all N closed at once (half with FIN, half with
// RST) and a new browser right after. Reported per iteration:
//   accept_ms        until the listener serves all N connections
//   answer_burst_ms  the new browser's upgrade answer while they arrive
//   answer_close_ms  the same right after all N were closed
//   released_ms      from the close until the process's threads and
//                    descriptors are back at their count before the burst
//   peak_threads     the most threads the process had during the burst
// Targets: a new browser answered within a second, threads and descriptors
// given back at once (well under a second). bench_connection_burst serves
// each connection with a session that does nothing (the gateway's own
// cost); bench_connection_burst_server with the browser session the server
// wires. BURST_TRACE=1 prints the threads and descriptors every 100 ms
// after the close.

#include "gateway/Listener.h"
#include "gateway/websocket/ServerWebSocket.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

// What serves each connection: bench_connection_burst_null.cpp or
// bench_connection_burst_server.cpp.
ConnectionFactory burstConnectionFactory();

namespace {

using Clock = std::chrono::steady_clock;

// How long the benchmark waits for the threads and descriptors to come back.
constexpr double kReleaseWaitMs = 30000;

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "bench_connection_burst";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

class ListenerThread : public QThread {
public:
    quint16 port() const { return m_port.load(); }
    int connections() const { return m_connections.load(); }

protected:
    void run() override
    {
        TcpServer server(nullptr, 0, false);
        server.setConnectionFactory(burstConnectionFactory());
        m_server = &server;
        m_port = server.serverPort();
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] { m_connections = server.connectionCount(); });
        poll.start(1);
        exec();
        m_server = nullptr;
    }

private:
    TcpServer* m_server = nullptr;
    std::atomic<quint16> m_port{0};
    std::atomic<int> m_connections{0};
};

int countEntries(const char* directory)
{
    DIR* dir = ::opendir(directory);
    if (!dir)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(dir);
    return count;
}

int threadCount() { return countEntries("/proc/self/task"); }
// Less the one opendir itself holds.
int fdCount() { return countEntries("/proc/self/fd") - 1; }

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int openNonBlocking(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const sockaddr_in address = loopback(port);
    if (fd >= 0)
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return fd;
}

// A browser's upgrade: milliseconds until the reply's first line, or -1.
double browserAnswerMs(quint16 port)
{
    const auto start = Clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    const char request[] = "GET /portavo HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
    std::string reply;
    char buffer[512];
    while (reply.find("\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0)
            break;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        reply.append(buffer, size_t(got));
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    ::close(fd);
    return reply.compare(0, 12, "HTTP/1.1 101") == 0 ? ms : -1;
}

void closeHalfWithReset(std::vector<int>& fds)
{
    for (size_t i = 0; i < fds.size(); ++i) {
        if (i % 2) {
            // SO_LINGER with a zero time: the close sends RST.
            linger l{1, 0};
            ::setsockopt(fds[i], SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        ::close(fds[i]);
    }
    fds.clear();
}

template <typename Condition>
bool waitFor(Condition condition, double timeoutMs)
{
    const auto start = Clock::now();
    while (!condition()) {
        if (std::chrono::duration<double, std::milli>(Clock::now() - start).count() > timeoutMs)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_ConnectionBurst(benchmark::State& state)
{
    app();
    qInstallMessageHandler(quiet);
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);

    const int burst = int(state.range(0));
    ListenerThread listener;
    listener.start();
    while (listener.port() == 0)
        std::this_thread::yield();
    // One browser first, so that what the first connection sets up once
    // (TLS library, configuration) is not counted.
    browserAnswerMs(listener.port());
    waitFor([&] { return listener.connections() == 0; }, 10000);

    double accept = 0, answerBurst = 0, answerClose = 0, released = 0;
    int peakThreads = 0;
    int iterations = 0;
    for (auto _ : state) {
        const int threadsBefore = threadCount();
        const int fdsBefore = fdCount();
        std::vector<int> clients;
        clients.reserve(size_t(burst));
        const auto start = Clock::now();
        for (int i = 0; i < burst; ++i)
            clients.push_back(openNonBlocking(listener.port()));
        const double during = browserAnswerMs(listener.port());
        std::atomic<bool> sampling{true};
        std::atomic<int> peak{0};
        std::thread sampler([&] {
            while (sampling) {
                peak = std::max(peak.load(), threadCount());
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        if (!waitFor([&] { return listener.connections() >= burst; }, 60000)) {
            sampling = false;
            sampler.join();
            state.SkipWithError("the burst was not served within a minute");
            closeHalfWithReset(clients);
            break;
        }
        const double acceptMs = msSince(start);

        const auto closed = Clock::now();
        closeHalfWithReset(clients);
        const double after = browserAnswerMs(listener.port());
        if (getenv("BURST_TRACE")) {
            fprintf(stderr, "accept %.0f ms, answer during %.0f, after %.0f\n", acceptMs, during, after);
            for (int i = 0; i < 40 && !(threadCount() <= threadsBefore + 1 && fdCount() <= fdsBefore); ++i) {
                fprintf(stderr, "%.0f ms: threads %d fds %d connections %d\n", msSince(closed), threadCount(), fdCount(),
                        listener.connections());
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        // The sampler is one thread more than before the burst.
        const bool back = waitFor([&] { return threadCount() <= threadsBefore + 1 && fdCount() <= fdsBefore; },
                                  kReleaseWaitMs);
        const double releasedMs = msSince(closed);
        sampling = false;
        sampler.join();
        state.SetIterationTime((acceptMs + releasedMs) / 1000.0);
        if (!back) {
            fprintf(stderr, "threads %d (before %d), descriptors %d (before %d), connections %d\n", threadCount(),
                    threadsBefore, fdCount(), fdsBefore, listener.connections());
            state.SkipWithError("threads or descriptors not back within 30 s");
            break;
        }
        accept += acceptMs;
        answerBurst += during;
        answerClose += after;
        released += releasedMs;
        peakThreads = std::max(peakThreads, peak.load());
        ++iterations;
    }
    if (iterations > 0) {
        state.counters["accept_ms"] = accept / iterations;
        state.counters["answer_burst_ms"] = answerBurst / iterations;
        state.counters["answer_close_ms"] = answerClose / iterations;
        state.counters["released_ms"] = released / iterations;
        state.counters["peak_threads"] = peakThreads;
    }
    listener.quit();
    listener.wait();
}

} // namespace

BENCHMARK(BM_ConnectionBurst)->Arg(1000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
