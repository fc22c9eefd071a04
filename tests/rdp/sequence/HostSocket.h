#pragma once

// The session's TCP connection to the RDP host in the tests: a plain POSIX
// socket on loopback, and a driver that moves bytes between it and the
// protocol core the way the session layer does (send what the core wrote,
// hand every received block to the receive step). Every wait is bounded.

#include "SequenceDriver.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

class HostSocket {
public:
    enum class Read { Data, Timeout, Closed, Error };

    HostSocket() = default;
    ~HostSocket() { close(); }
    HostSocket(const HostSocket&) = delete;
    HostSocket& operator=(const HostSocket&) = delete;

    // Connects to 127.0.0.1:port; false with the reason in error().
    bool connect(uint16_t port) {
        close();
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return fail("socket");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            const bool ok = fail("connect");
            close();
            return ok;
        }
        return true;
    }

    bool sendAll(const QByteArray& bytes) {
        const char* p = bytes.constData();
        size_t left = static_cast<size_t>(bytes.size());
        while (left > 0) {
            const ssize_t n = ::send(m_fd, p, left, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return fail("send");
            p += n;
            left -= static_cast<size_t>(n);
        }
        return true;
    }

    // Whatever has arrived, waiting at most `timeout` for the first byte.
    Read readSome(QByteArray& out, std::chrono::milliseconds timeout) {
        out.clear();
        pollfd p{m_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
        if (ready == 0)
            return Read::Timeout;
        if (ready < 0) {
            fail("poll");
            return Read::Error;
        }
        char buffer[65536];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n == 0)
            return Read::Closed;
        if (n < 0) {
            fail("recv");
            return errno == ECONNRESET ? Read::Closed : Read::Error;
        }
        out = QByteArray(buffer, static_cast<int>(n));
        return Read::Data;
    }

    void close() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    const std::string& error() const { return m_error; }
    // For a poll(2) over this socket and other descriptors; -1 when closed.
    int descriptor() const { return m_fd; }

private:
    bool fail(const char* what) {
        m_error = std::string(what) + ": " + std::strerror(errno);
        return false;
    }
    int m_fd = -1;
    std::string m_error;
};

// A listening socket on a free loopback port, for a host scripted in the
// test itself.
class HostListener {
public:
    HostListener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_fd, 1) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            close();
            return;
        }
        m_port = ntohs(address.sin_port);
    }
    ~HostListener() {
        closeAccepted();
        close();
    }
    HostListener(const HostListener&) = delete;
    HostListener& operator=(const HostListener&) = delete;

    uint16_t port() const { return m_port; }
    // The connection a client made (loopback connects complete through the
    // backlog, so one thread can connect first and accept after).
    bool accept() {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1)
            return false;
        m_accepted = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        return m_accepted >= 0;
    }
    // Exactly `count` bytes from the accepted connection, bounded by 5 s.
    QByteArray receive(int count) {
        QByteArray out;
        while (out.size() < count) {
            pollfd p{m_accepted, POLLIN, 0};
            if (::poll(&p, 1, 5000) != 1)
                break;
            char buffer[4096];
            const ssize_t n = ::recv(m_accepted, buffer, std::min<size_t>(sizeof buffer, size_t(count - out.size())), 0);
            if (n <= 0)
                break;
            out.append(buffer, static_cast<int>(n));
        }
        return out;
    }
    bool send(const QByteArray& bytes) {
        return ::send(m_accepted, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }
    void closeAccepted() {
        if (m_accepted >= 0)
            ::close(m_accepted);
        m_accepted = -1;
    }
    void close() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    int m_accepted = -1;
    uint16_t m_port = 0;
};

// The session around one connection over a real socket.
struct SocketSequence : SequenceDriver {
    using Clock = std::chrono::steady_clock;

    // The session's connect, then the RDP client's start. A refused
    // connect leaves the session's host link closed (the session layer
    // reports the refused connect itself); a client started over it must
    // fail its start and say why. False when the socket did not connect or
    // the start failed.
    bool connectAndStart(uint16_t port) {
        const bool connected = socket.connect(port);
        if (!connected)
            session->host.hangUp();
        start();
        return connected && flush() && failures.isEmpty();
    }

    // Moves what the core wrote to the socket. A send the host refuses
    // closes the session's link, which the core must then report.
    bool flush() {
        for (; flushed < session->host.sent.size(); ++flushed) {
            if (!socket.sendAll(session->host.sent[flushed])) {
                hostClosed();
                return false;
            }
        }
        return true;
    }

    // Moves bytes until `done` holds, the session ended or the host went
    // away; false when the time ran out first.
    template <class Done>
    bool pumpUntil(Done done, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (!done()) {
            if (!flush() || ended())
                return done();
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return false;
            QByteArray got;
            switch (socket.readSome(got, left)) {
            case HostSocket::Read::Data:
                received += got.size();
                arrive(got);
                break;
            case HostSocket::Read::Timeout:
                return done();
            case HostSocket::Read::Closed:
            case HostSocket::Read::Error:
                hostClosed();
                return done();
            }
        }
        flush();
        return true;
    }

    HostSocket socket;
    int flushed = 0;
    int received = 0;  // bytes read from the host so far
};
