/*
 * Finds the port of a test peer and talks to it over a loopback TCP socket with bounded waits. The
 * port comes from an environment variable or, failing that, from a key=value file under the peer's
 * directory. The socket is non-blocking: each transfer tries the system call first and polls only
 * when it would block, against one deadline fixed at the start of the call. Failures come back as
 * an IoResult with a text kept in the client, which the next connect, send or read clears.
 */
#include "harness/PeerConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

namespace portavo::test {

namespace {

using Clock = std::chrono::steady_clock;

// Reads errno, so it has to run before any other call that may change it, such as close().
std::string systemError(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// Milliseconds left until `deadline`, for poll(); never negative. Rounded
// up, so that a wait never ends before the deadline.
int remainingMs(Clock::time_point deadline)
{
    // Rounding down would turn the last 0.4 ms into 0, and poll() would return at once instead of
    // sleeping; rounded up it waits 1 ms.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return 0;
    return left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
}

// Waits until `fd` is ready for `events` or the deadline passes. Returns
// 1 ready, 0 timed out, -1 error (errno set). Retries after signals.
int waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        // The time left is worked out anew on each turn, so a run of signals can't stretch the
        // wait past the deadline.
        int n = ::poll(&p, 1, remainingMs(deadline));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n;
        // An error or hang-up on the descriptor counts as ready too; the caller's next socket call
        // then reports what happened.
        return 1;
    }
}

}  // namespace

const char* toString(IoResult result)
{
    switch (result) {
    case IoResult::Ok: return "ok";
    case IoResult::Timeout: return "timeout";
    case IoResult::Closed: return "closed by peer";
    case IoResult::Error: return "error";
    }
    // Reached only by a value that matches none of the cases.
    return "?";
}

// Splits at the first '=' of each line, so "a=b=c" gives key "a" and value "b=c". Lines with no
// '=' or with an empty key are skipped, an empty value is kept, and a repeated key takes its last
// value. A trailing '\r' is dropped, and the last line needs no newline.
std::map<std::string, std::string> parsePeerSettings(std::string_view text)
{
    std::map<std::string, std::string> out;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0)
            continue;
        out[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
    }
    return out;
}

// Accepts decimal digits only, with no sign or blanks, from 1 to 65535. The limit of five
// characters keeps the sum at 99999 or less, so it can't overflow before the range check; "00080"
// still gives 80.
std::optional<std::uint16_t> parsePort(std::string_view text)
{
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// An empty map can mean a failure or a file with no settings; *error is written only on failure,
// which is how peerSetting tells the two apart.
std::map<std::string, std::string> peerSettings(std::string* error)
{
    const char* dir = std::getenv(kPeerDirVariable);
    if (dir == nullptr || *dir == '\0') {
        if (error)
            *error = std::string(kPeerDirVariable) + " is not set (run the test through ctest)";
        return {};
    }
    std::string path = std::string(dir) + "/run/peer.env";
    std::ifstream in(path);
    if (!in) {
        if (error)
            *error = "cannot read " + path + " (is the peer running?)";
        return {};
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parsePeerSettings(text.str());
}

std::optional<std::string> peerSetting(const std::string& key, std::string* error)
{
    std::string why;
    auto settings = peerSettings(&why);
    auto it = settings.find(key);
    if (it != settings.end())
        return it->second;
    // An empty reason means that the file was read but lacks the key.
    if (error)
        *error = why.empty() ? "the peer recorded no " + key : why;
    return std::nullopt;
}

std::optional<std::uint16_t> peerPort(std::string* error)
{
    // A non-empty variable wins outright: if it doesn't parse, the result is nullopt and the
    // recorded port is not tried.
    if (const char* fixed = std::getenv(kPeerPortVariable); fixed != nullptr && *fixed != '\0') {
        auto port = parsePort(fixed);
        if (!port && error)
            *error = std::string(kPeerPortVariable) + "='" + fixed + "' is not a port";
        return port;
    }
    std::string why;
    auto text = peerSetting("port", &why);
    if (!text) {
        if (error)
            *error = why;
        return std::nullopt;
    }
    auto port = parsePort(*text);
    if (!port && error)
        *error = "the peer recorded port '" + *text + "', which is not a port";
    return port;
}

TcpClient::~TcpClient()
{
    close();
}

// Leaves -1 behind, so that only one object closes the descriptor.
TcpClient::TcpClient(TcpClient&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_error(std::move(other.m_error))
{
}

TcpClient& TcpClient::operator=(TcpClient&& other) noexcept
{
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_error = std::move(other.m_error);
    }
    return *this;
}

void TcpClient::close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

// Stores the text and hands the result back, so that callers can record and return in one
// statement.
IoResult TcpClient::fail(IoResult result, std::string text)
{
    m_error = std::move(text);
    return result;
}

// Drops any earlier connection first. On every failure after the socket is made the descriptor is
// closed again, so the client is then in its closed state.
IoResult TcpClient::connect(std::uint16_t port, Timeout timeout)
{
    close();
    m_error.clear();
    const auto deadline = Clock::now() + timeout;
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0)
        return fail(IoResult::Error, systemError("socket"));
    // Small request/response PDUs: do not let Nagle hold them back.
    int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS) {
            // The text is taken before close(), which may overwrite errno.
            std::string why = systemError("connect");
            close();
            return fail(IoResult::Error, why + " (127.0.0.1:" + std::to_string(port) + ")");
        }
        int ready = waitFor(m_fd, POLLOUT, deadline);
        if (ready <= 0) {
            std::string why = ready == 0 ? "connect timed out" : systemError("poll");
            close();
            return fail(ready == 0 ? IoResult::Timeout : IoResult::Error,
                        why + " (127.0.0.1:" + std::to_string(port) + ")");
        }
        // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
        int soError = 0;
        socklen_t len = sizeof soError;
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
            // A refused connection arrives in soError, not errno, so it is copied there for
            // systemError; if getsockopt itself failed, soError is still 0 and errno stands.
            errno = soError != 0 ? soError : errno;
            std::string why = systemError("connect");
            close();
            return fail(IoResult::Error, why + " (127.0.0.1:" + std::to_string(port) + ")");
        }
    }
    return IoResult::Ok;
}

IoResult TcpClient::sendAll(const std::uint8_t* data, std::size_t size, Timeout timeout)
{
    m_error.clear();
    if (m_fd < 0)
        return fail(IoResult::Error, "send on a closed connection");
    const auto deadline = Clock::now() + timeout;
    std::size_t done = 0;
    while (done < size) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE rather than raise SIGPIPE,
        // which would end the test process by default.
        ssize_t n = ::send(m_fd, data + done, size - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            int ready = waitFor(m_fd, POLLOUT, deadline);
            if (ready == 0)
                return fail(IoResult::Timeout, "send timed out after " + std::to_string(done) + " of " +
                                                   std::to_string(size) + " bytes");
            if (ready < 0)
                return fail(IoResult::Error, systemError("poll"));
            continue;
        }
        if (n < 0 && (errno == EPIPE || errno == ECONNRESET))
            return fail(IoResult::Closed, systemError("send"));
        return fail(IoResult::Error, systemError("send"));
    }
    return IoResult::Ok;
}

// On success out holds exactly count bytes; on failure it holds just those that arrived, so a test
// can still inspect a partial reply. With a count of 0 it returns Ok without touching the socket.
IoResult TcpClient::readExact(std::size_t count, std::vector<std::uint8_t>& out, Timeout timeout)
{
    m_error.clear();
    out.clear();
    if (m_fd < 0)
        return fail(IoResult::Error, "read on a closed connection");
    const auto deadline = Clock::now() + timeout;
    // Sized up front so recv can write in place; each failure path trims it back to done, or zero
    // bytes never received would look like data.
    out.resize(count);
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::recv(m_fd, out.data() + done, count - done, 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        auto partial = [&] { return " after " + std::to_string(done) + " of " + std::to_string(count) + " bytes"; };
        if (n == 0) {
            out.resize(done);
            return fail(IoResult::Closed, "peer closed the connection" + partial());
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            int ready = waitFor(m_fd, POLLIN, deadline);
            if (ready > 0)
                continue;
            std::string why = ready == 0 ? "read timed out" + partial() : systemError("poll");
            out.resize(done);
            return fail(ready == 0 ? IoResult::Timeout : IoResult::Error, why);
        }
        std::string why = systemError("recv") + partial();
        out.resize(done);
        return fail(errno == ECONNRESET ? IoResult::Closed : IoResult::Error, why);
    }
    return IoResult::Ok;
}

// Appends what still arrives to discarded without clearing it first. Both an orderly end and a
// reset count as closed, and the client's own descriptor stays open until close().
IoResult TcpClient::waitForClose(std::vector<std::uint8_t>& discarded, Timeout timeout)
{
    m_error.clear();
    if (m_fd < 0)
        return fail(IoResult::Error, "wait on a closed connection");
    const auto deadline = Clock::now() + timeout;
    std::uint8_t buffer[4096];
    for (;;) {
        ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            discarded.insert(discarded.end(), buffer, buffer + n);
            continue;
        }
        if (n == 0)
            return IoResult::Ok;
        if (errno == EINTR)
            continue;
        if (errno == ECONNRESET)
            return IoResult::Ok;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return fail(IoResult::Error, systemError("recv"));
        int ready = waitFor(m_fd, POLLIN, deadline);
        if (ready == 0)
            return fail(IoResult::Timeout, "the peer kept the connection open");
        if (ready < 0)
            return fail(IoResult::Error, systemError("poll"));
    }
}

std::string hexBytes(const std::vector<std::uint8_t>& bytes)
{
    std::string out;
    // Room for a space, two digits and the terminator; bytes 3 and 255 give "03 ff".
    char cell[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(cell, sizeof cell, i == 0 ? "%02x" : " %02x", bytes[i]);
        out += cell;
    }
    return out;
}

}  // namespace portavo::test
