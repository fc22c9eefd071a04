// The browsers of the density benchmark (scripts/density-bench.sh): N
// scripted browsers, one thread each, against a running server, each logged
// on to its own desktop user of an xrdp on loopback. Every browser goes to
// the host through a forwarder of its own in this program, so that the
// program sees, on one clock, when a key left the browser, when its input
// reached the host, when the host answered and when the answer reached the
// browser:
//   input side  = key sent by the browser -> first bytes to the host after it
//   host        = those bytes             -> first bytes from the host after them
//   output side = the host's bytes        -> first WebSocket frame after them
// Every "PacketSize" the server sends is acknowledged at once.
//
// Phases: all sessions log on and settle; an idle span with nothing typed;
// an active span in which every browser types lines ("echo" and letters at
// a fixed rate, Enter at the end of each line, so its terminal scrolls);
// then all sessions end, and the server's resident size is read again after
// a pause. The server's CPU comes from its threads' schedstat (ns on the
// CPU), its size from VmRSS.
//
// Usage: density_client --server-port P --host-port X --users FILE
//          --server-pid PID [--idle S] [--active S] [--keys-per-second R]
//          [--settle S] [--after S] [--keys scancode|unicode]
// FILE holds "user password" lines; one session per line.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int64_t nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// ---- the server process

int64_t serverCpuNs(int pid)
{
    // Threads come and go with the sessions; the process's own figure
    // (utime + stime of /proc/PID/stat) keeps what ended threads used, so
    // the spans are measured in ticks there and refined by schedstat where
    // the threads live on.
    int64_t sum = 0;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return -1;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream f(dir + "/" + e->d_name + "/schedstat");
        int64_t ns = 0;
        if (f >> ns)
            sum += ns;
    }
    closedir(d);
    return sum;
}

int64_t serverRssKiB(int pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atoll(line.c_str() + 6);
    }
    return -1;
}

int serverThreads(int pid)
{
    int n = 0;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return -1;
    while (dirent* e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

// ---- sockets

int connectLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

int listenLoopback(int* port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t size = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    *port = ntohs(a.sin_port);
    return fd;
}

bool sendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// A masked client frame (RFC 6455) with a zero mask.
std::string clientFrame(int opcode, const std::string& payload)
{
    std::string f;
    f += char(0x80 | opcode);
    if (payload.size() < 126) {
        f += char(0x80 | payload.size());
    } else if (payload.size() < 65536) {
        f += char(0x80 | 126);
        f += char(payload.size() >> 8);
        f += char(payload.size() & 0xFF);
    } else {
        f += char(0x80 | 127);
        for (int i = 7; i >= 0; --i)
            f += char((uint64_t(payload.size()) >> (8 * i)) & 0xFF);
    }
    f += std::string(4, '\0');
    return f + payload;
}

// Set-1 scan codes of the characters typed.
int scanCode(char c)
{
    static const char* rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static const int first[] = {0x10, 0x1E, 0x2C};
    for (int r = 0; r < 3; ++r) {
        if (const char* at = std::strchr(rows[r], c))
            return first[r] + int(at - rows[r]);
    }
    if (c == ' ')
        return 0x39;
    if (c == '\n')
        return 0x1C;
    return -1;
}

// ---- one browser

// Characters typed as Unicode key events instead of scan codes.
bool s_unicode = false;

struct Figures {
    std::vector<double> input, host, output, total;  // ms
    int64_t bytesIdle = 0, bytesActive = 0;
    bool loggedOn = false;
    std::string failure;
};

enum class Phase { Settle, Idle, Active, End };

class Browser {
public:
    Browser(int index, int serverPort, int hostPort, std::string user, std::string password)
        : m_index(index), m_serverPort(serverPort), m_hostPort(hostPort), m_user(std::move(user)),
          m_password(std::move(password))
    {
    }

    void run(const std::atomic<Phase>& phase, double keysPerSecond)
    {
        if (!open()) {
            m_figures.failure = "session " + std::to_string(m_index) + ": could not connect";
            return;
        }
        int64_t nextKey = 0;
        size_t typed = 0;
        bool focused = false;
        const std::string line = "echo quick brown fox jumps over the lazy dog\n";
        const int64_t keyGap = int64_t(1e9 / keysPerSecond);
        while (phase.load() != Phase::End) {
            const int64_t now = nowNs();
            const Phase p = phase.load();
            if (p == Phase::Active && m_figures.loggedOn && !focused) {
                // The pointer out of and into the terminal: twm gives it the
                // keyboard once it has seen the pointer arrive.
                text(R"(["u","m",[5,5]])");
                text(R"(["u","m",[200,150]])");
                text(R"(["u","m",[210,160]])");
                focused = true;
                nextKey = now + 500000000;
            }
            if (p == Phase::Active && focused && now >= nextKey) {
                const char c = line[typed++ % line.size()];
                pressKey(c, c != '\n');
                nextKey = now + keyGap;
            }
            const int wait = p == Phase::Active ? int(std::max<int64_t>(0, (nextKey - now) / 1000000)) + 1 : 100;
            if (!serve(std::min(wait, 100), p))
                break;
        }
        ::close(m_ws);
        if (m_hostSide >= 0)
            ::close(m_hostSide);
        if (m_serverSide >= 0)
            ::close(m_serverSide);
    }

    const Figures& figures() const { return m_figures; }

private:
    bool open()
    {
        m_listener = listenLoopback(&m_forwardPort);
        m_ws = connectLoopback(m_serverPort);
        if (m_listener < 0 || m_ws < 0)
            return false;
        const std::string upgrade = "GET /portavo HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                    "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                    "Sec-WebSocket-Version: 13\r\n\r\n";
        if (!sendAll(m_ws, upgrade.data(), upgrade.size()))
            return false;
        // The upgrade's answer, up to its blank line.
        std::string reply;
        char c;
        while (reply.find("\r\n\r\n") == std::string::npos) {
            if (::recv(m_ws, &c, 1, 0) != 1)
                return false;
            reply += c;
        }
        if (reply.rfind("HTTP/1.1 101", 0) != 0)
            return false;
        text(R"j(["p","h",["Nimbrel",8,0,0,0,"Mozilla/5.0 (X11)",0,0,""]])j");
        const std::string setup = "full address:s:127.0.0.1:" + std::to_string(m_forwardPort) + "\\nusername:s:" + m_user
                                  + "\\nhtml password:s:" + m_password
                                  + "\\nferrow acceleration:i:0\\ndesktopwidth:i:1024\\ndesktopheight:i:768"
                                    "\\nsession bpp:i:32\\n";
        text(R"(["c","c",[")" + setup + R"("]])");
        return true;
    }

    void text(const std::string& payload)
    {
        const std::string f = clientFrame(1, payload);
        sendAll(m_ws, f.data(), f.size());
    }

    void pressKey(char c, bool measured)
    {
        const int code = scanCode(c);
        if (code < 0)
            return;
        if (measured && m_keySent == 0)
            m_keySent = nowNs();
        if (s_unicode && c != '\n') {
            text(R"(["u","u",[)" + std::to_string(int(c)) + "]]");
            return;
        }
        text(R"(["u","S",[0,)" + std::to_string(code) + ",0]]");
        text(R"(["u","S",[32768,)" + std::to_string(code) + ",0]]");
    }

    // One poll over the browser's WebSocket, the forwarder's listener and
    // its two sides.
    bool serve(int timeoutMs, Phase phase)
    {
        pollfd fds[3];
        int n = 0;
        fds[n++] = {m_ws, POLLIN, 0};
        const bool forwarding = m_hostSide >= 0;
        fds[n++] = {forwarding ? m_serverSide : m_listener, POLLIN, 0};
        if (forwarding)
            fds[n++] = {m_hostSide, POLLIN, 0};
        if (::poll(fds, nfds_t(n), timeoutMs) < 0)
            return errno == EINTR;
        const int64_t now = nowNs();
        // What one poll finds readable was sent before anything this poll
        // forwards: an answer counts from the next poll on.
        ++m_polls;
        if (!forwarding && (fds[1].revents & POLLIN)) {
            m_serverSide = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            m_hostSide = connectLoopback(m_hostPort);
            const int one = 1;
            setsockopt(m_serverSide, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ::close(m_listener);
            m_listener = -1;
            if (m_serverSide < 0 || m_hostSide < 0) {
                m_figures.failure = "forwarder could not connect";
                return false;
            }
        } else if (forwarding) {
            if ((fds[1].revents & (POLLIN | POLLHUP)) && !forward(m_serverSide, m_hostSide)) {
                m_figures.failure = "server closed the host connection";
                return false;
            }
            if (m_keySent && !m_inputAt && (fds[1].revents & POLLIN)) {
                m_inputAt = now;
                m_inputPoll = m_polls;
            }
            if ((fds[2].revents & (POLLIN | POLLHUP)) && !forward(m_hostSide, m_serverSide)) {
                m_figures.failure = "host closed";
                return false;
            }
            if (m_inputAt && !m_hostAt && m_polls > m_inputPoll && (fds[2].revents & POLLIN)) {
                m_hostAt = now;
                m_hostPoll = m_polls;
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char buffer[65536];
            const ssize_t got = ::recv(m_ws, buffer, sizeof buffer, 0);
            if (got <= 0) {
                m_figures.failure = "server closed the WebSocket";
                return false;
            }
            (phase == Phase::Active ? m_figures.bytesActive : m_figures.bytesIdle) += phase == Phase::Settle ? 0 : got;
            if (m_hostAt && m_polls > m_hostPoll) {
                const int64_t done = nowNs();
                m_figures.input.push_back(double(m_inputAt - m_keySent) / 1e6);
                m_figures.host.push_back(double(m_hostAt - m_inputAt) / 1e6);
                m_figures.output.push_back(double(done - m_hostAt) / 1e6);
                m_figures.total.push_back(double(done - m_keySent) / 1e6);
                m_keySent = m_inputAt = m_hostAt = 0;
            }
            m_frames.append(buffer, size_t(got));
            frames();
        }
        return true;
    }

    bool forward(int from, int to)
    {
        char buffer[65536];
        const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
        return got > 0 && sendAll(to, buffer, size_t(got));
    }

    // Whole server frames: every PacketSize is acknowledged; the first
    // display data means the session is on.
    void frames()
    {
        size_t at = 0;
        while (m_frames.size() - at >= 2) {
            const auto* p = reinterpret_cast<const unsigned char*>(m_frames.data() + at);
            size_t header = 2;
            uint64_t length = p[1] & 0x7F;
            if (length == 126)
                header = 4;
            else if (length == 127)
                header = 10;
            if (m_frames.size() - at < header)
                break;
            if (header == 4)
                length = (uint64_t(p[2]) << 8) | p[3];
            else if (header == 10) {
                length = 0;
                for (int i = 0; i < 8; ++i)
                    length = (length << 8) | p[2 + i];
            }
            if (m_frames.size() - at < header + length)
                break;
            const std::string payload = m_frames.substr(at + header, size_t(length));
            at += header + size_t(length);
            if ((p[0] & 0x0F) != 1)
                continue;
            if (std::getenv("DENSITY_TRACE"))
                std::fprintf(stderr, "%d < %.200s\n", m_index, payload.c_str());
            static const std::string kPacket = R"(["C","PS",[)";
            for (size_t ps = payload.find(kPacket); ps != std::string::npos; ps = payload.find(kPacket, ps + 1)) {
                const size_t start = ps + kPacket.size();
                const size_t end = payload.find(',', start);
                text(R"(["c","s",[)" + payload.substr(start, end - start) + ",0,0,0]]");
                if (!m_figures.loggedOn) {
                    m_figures.loggedOn = true;
                    text(R"(["p","s",["user_logged_in"]])");
                }
            }
        }
        m_frames.erase(0, at);
    }

    int m_index; // for failure texts
    int m_serverPort, m_hostPort;
    std::string m_user, m_password;
    int m_ws = -1, m_listener = -1, m_serverSide = -1, m_hostSide = -1;
    int m_forwardPort = 0;
    std::string m_frames;
    int64_t m_keySent = 0, m_inputAt = 0, m_hostAt = 0;
    uint64_t m_polls = 0, m_inputPoll = 0, m_hostPoll = 0;
    Figures m_figures;
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

} // namespace

int main(int argc, char** argv)
{
    int serverPort = 0, hostPort = 0, pid = 0;
    double idle = 10, active = 20, rate = 5, settle = 8, after = 5;
    std::string usersFile;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const char* v = argv[i + 1];
        if (a == "--server-port")
            serverPort = std::atoi(v);
        else if (a == "--host-port")
            hostPort = std::atoi(v);
        else if (a == "--server-pid")
            pid = std::atoi(v);
        else if (a == "--users")
            usersFile = v;
        else if (a == "--idle")
            idle = std::atof(v);
        else if (a == "--active")
            active = std::atof(v);
        else if (a == "--keys-per-second")
            rate = std::atof(v);
        else if (a == "--settle")
            settle = std::atof(v);
        else if (a == "--after")
            after = std::atof(v);
        else if (a == "--keys")
            s_unicode = std::string(v) == "unicode";
    }
    std::vector<std::pair<std::string, std::string>> users;
    {
        std::ifstream f(usersFile);
        std::string user, password;
        while (f >> user >> password)
            users.emplace_back(user, password);
    }
    if (!serverPort || !hostPort || !pid || users.empty()) {
        std::fprintf(stderr, "usage: %s --server-port P --host-port X --server-pid PID --users FILE\n", argv[0]);
        return 2;
    }
    const int n = int(users.size());
    const int64_t rssBefore = serverRssKiB(pid);
    std::atomic<Phase> phase{Phase::Settle};
    std::vector<std::unique_ptr<Browser>> browsers;
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        browsers.push_back(std::make_unique<Browser>(i, serverPort, hostPort, users[size_t(i)].first,
                                                     users[size_t(i)].second));
        threads.emplace_back([&, i] { browsers[size_t(i)]->run(phase, rate); });
    }
    const auto sleepFor = [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); };
    sleepFor(settle);

    phase = Phase::Idle;
    const int64_t idleStart = nowNs(), idleCpu = serverCpuNs(pid);
    sleepFor(idle);
    const double idleCore = double(serverCpuNs(pid) - idleCpu) / double(nowNs() - idleStart);
    const int64_t rssIdle = serverRssKiB(pid);
    const int threadsIdle = serverThreads(pid);

    phase = Phase::Active;
    const int64_t activeStart = nowNs(), activeCpu = serverCpuNs(pid);
    sleepFor(active);
    const double activeCore = double(serverCpuNs(pid) - activeCpu) / double(nowNs() - activeStart);
    const int64_t rssActive = serverRssKiB(pid);

    phase = Phase::End;
    for (std::thread& t : threads)
        t.join();
    sleepFor(after);
    const int64_t rssAfter = serverRssKiB(pid);

    Figures all;
    int on = 0;
    for (const auto& b : browsers) {
        const Figures& f = b->figures();
        on += f.loggedOn;
        if (!f.failure.empty())
            std::fprintf(stderr, "session: %s\n", f.failure.c_str());
        for (auto [from, to] : {std::make_pair(&f.input, &all.input), std::make_pair(&f.host, &all.host),
                                std::make_pair(&f.output, &all.output), std::make_pair(&f.total, &all.total)})
            to->insert(to->end(), from->begin(), from->end());
        all.bytesActive += f.bytesActive;
        all.bytesIdle += f.bytesIdle;
    }
    std::printf("sessions %d (on %d), threads while idle %d\n", n, on, threadsIdle);
    std::printf("server CPU, %% of a core per session: idle %.4f, active %.4f (all: idle %.3f, active %.3f)\n",
                100 * idleCore / n, 100 * activeCore / n, 100 * idleCore, 100 * activeCore);
    std::printf("server RSS MiB: before %.1f, idle %.1f, active %.1f, %.0f s after the end %.1f; per session %.2f\n",
                rssBefore / 1024.0, rssIdle / 1024.0, rssActive / 1024.0, after, rssAfter / 1024.0,
                (rssActive - rssBefore) / 1024.0 / n);
    std::printf("bytes/s per session: idle %.0f, active %.0f\n", double(all.bytesIdle) / idle / n,
                double(all.bytesActive) / active / n);
    std::printf("key -> echo ms, %zu keys, p50 / p95: total %.1f / %.1f; server input side %.2f / %.2f; host %.1f / %.1f; "
                "server output side %.1f / %.1f\n",
                all.total.size(), percentile(all.total, 0.5), percentile(all.total, 0.95), percentile(all.input, 0.5),
                percentile(all.input, 0.95), percentile(all.host, 0.5), percentile(all.host, 0.95),
                percentile(all.output, 0.5), percentile(all.output, 0.95));
    return on == n ? 0 : 1;
}
