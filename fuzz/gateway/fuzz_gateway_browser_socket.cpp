// What a browser connection sends, before and after its upgrade, through the
// real socket glue on a real loopback TCP connection: the first-byte choice
// of plain or TLS, the request reader and the three replies or the refusal,
// the client-address header of a trusted or an untrusted proxy, both frame
// loops with the message limit and the connection budget, the closing
// paths, and the plain connection that only reads and discards. The browser
// session is a small one that drives the socket's sending services.
//
// Every reply to a request that starts with "G" is an HTTP status line of
// one of the server's replies; a plain connection never writes; every
// connection ends once the client has closed.
//
// Input: a settings byte (bit 0: a plain connection; bit 1: the client
// address is not from a trusted proxy; bit 2: TLS key and certificate files
// exist; bit 3: a connection budget), then records of one kind byte, a
// 16-bit little-endian length and that many bytes (GatewayFuzzSupport.h).
// Kind 0: the bytes as they are; 1: a masked frame, the first byte its
// first header byte (FIN and opcode), the rest its payload; 2: the client
// shuts its sending side; 3: the bytes (at most 512) in pieces of one to
// eight bytes, the server reading between them.
#include "gateway/BrowserBudget.h"
#include "gateway/BudgetExceeded.h"
#include "gateway/PlainConnection.h"
#include "gateway/websocket/ServerWebSocket.h"
#include "GatewayFuzzSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "fuzz_gateway_browser_socket";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

// The limits are small so that inputs of a few KiB reach them.
const QByteArray kLimits = "[Communication]\nMaxHandshakeSize=2048\nMaxWebSocketMessageSize=4096\n";

void useConfiguration(bool trusted)
{
    static int current = -1;
    if (current == int(trusted))
        return;
    current = int(trusted);
    gateway_fuzz::useQuietConfiguration(
        scratch().filePath(trusted ? QStringLiteral("trusted.ini") : QStringLiteral("untrusted.ini")),
        kLimits + (trusted ? "" : "TrustedProxyAddresses=192.0.2.1,10.0.0.0/8\n"));
}

// A folder with "Portavo.key" and "Portavo.crt" (made once with openssl;
// without it the TLS start fails as with missing files), and one without.
QString tlsFolder(bool withFiles)
{
    static const QString with = [] {
        const QString dir = scratch().filePath(QStringLiteral("tls"));
        QDir().mkpath(dir);
        const QByteArray command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout '"
            + QFile::encodeName(dir) + "/Portavo.key' -out '" + QFile::encodeName(dir)
            + "/Portavo.crt' >/dev/null 2>&1";
        if (std::system(command.constData()) != 0)
            QFile::remove(dir + QStringLiteral("/Portavo.key"));
        return dir;
    }();
    static const QString without = [] {
        const QString dir = scratch().filePath(QStringLiteral("no-tls"));
        QDir().mkpath(dir);
        return dir;
    }();
    return withFiles ? with : without;
}

// The loopback listener every connection of the run comes through.
int listener()
{
    static const int fd = [] {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 16) != 0)
            std::abort();
        return s;
    }();
    return fd;
}

// A connected pair: the client's end (non-blocking) and the server's.
bool connectPair(int& client, int& server)
{
    sockaddr_in a{};
    socklen_t length = sizeof a;
    if (::getsockname(listener(), reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return false;
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0)
        return false;
    if (::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(client);
        return false;
    }
    server = ::accept4(listener(), nullptr, nullptr, SOCK_CLOEXEC);
    if (server < 0) {
        ::close(client);
        return false;
    }
    ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) | O_NONBLOCK);
    return true;
}

class FuzzSession : public IBrowserSessionEndpoint {
public:
    explicit FuzzSession(ServerWebSocket& socket) : m_socket(socket) {}
    void init() override {}
    // The first byte of a text message picks a service of the socket.
    void processJSON(const QByteArray& text) override
    {
        switch (text.isEmpty() ? 0 : text[0]) {
        case 'c':
            m_socket.CloseSocket();
            return;
        case 't':
            throw std::runtime_error("the message could not be handled");
        case 'b':
            throw BudgetExceeded(QStringLiteral("over the budget"));
        case 'z':
            m_socket.DoEnableLZ4();
            return;
        case 'p':
            m_socket.AddTextPacket(text.constData(), text.size(), false);
            m_socket.DoFlushDownstream();
            return;
        case 'i': {
            const QByteArray id = m_socket.GetClientID().toUtf8() + m_socket.GetWebSocketUserAgent().toUtf8();
            m_socket.AddTextPacket(id.constData(), id.size(), true);
            return;
        }
        default:
            m_socket.AddTextPacket(text.constData(), text.size(), true);
        }
    }
    void processBinary(const QByteArray& bytes) override { m_socket.AddBinaryPacket(bytes, bytes.size() % 2); }
    void OnPendingSendCallback(long) override {}
    void OnRdpData(bool, int) override {}
    void CloseHTML5Session() override {}
    void controlError(const QString& text) override
    {
        const QByteArray bytes = text.toUtf8();
        m_socket.AddTextPacket(bytes.constData(), bytes.size(), true);
    }
    std::shared_ptr<IHostLink> lockHostLink() const override { return nullptr; }

private:
    ServerWebSocket& m_socket;
};

QByteArray maskedFrame(const QByteArray& record)
{
    QByteArray frame;
    frame.append(record.isEmpty() ? char(0x81) : record[0]);
    const QByteArray payload = record.mid(1);
    const int n = payload.size();
    if (n <= 125) {
        frame.append(char(0x80 | n));
    } else {
        frame.append(char(0x80 | 126));
        frame.append(char(n >> 8));
        frame.append(char(n & 0xFF));
    }
    const char key[4] = {0x37, char(0xFA), 0x21, 0x3D};
    frame.append(key, 4);
    for (int i = 0; i < n; ++i)
        frame.append(char(payload[i] ^ key[i % 4]));
    return frame;
}

class Connection {
public:
    Connection(int client, int serverFd, QObject* server) : m_client(client), m_serverFd(serverFd), m_server(server)
    {
    }
    ~Connection()
    {
        if (m_client >= 0)
            ::close(m_client);
        delete m_server.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Runs the server's events until it has read what was sent and what it
    // answered has been taken.
    void pump(int rounds = 64)
    {
        int quiet = 0;
        for (int round = 0; round < rounds && quiet < 3 && m_server; ++round) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            const bool took = take();
            int unread = 0;
            if (m_server && ::ioctl(m_serverFd, FIONREAD, &unread) != 0)
                unread = 0;
            quiet = took || unread > 0 ? 0 : quiet + 1;
        }
    }

    void send(const QByteArray& bytes)
    {
        if (m_client < 0 || m_shut)
            return;
        int at = 0;
        for (int tries = 0; at < bytes.size() && tries < 64; ++tries) {
            const ssize_t n = ::send(m_client, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
            if (n > 0)
                at += int(n);
            else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return;
            pump();
        }
        pump();
    }

    void shut()
    {
        if (m_client >= 0)
            ::shutdown(m_client, SHUT_WR);
        m_shut = true;
        pump();
    }

    // Closes the client's end; the server must then end the connection.
    bool closeAndWait()
    {
        ::close(m_client);
        m_client = -1;
        for (int round = 0; round < 1000 && m_server; ++round)
            pump(1);
        return !m_server;
    }

    bool sentFirst(char c) const { return m_first == c; }
    void noteFirst(const QByteArray& bytes)
    {
        if (m_first == 0 && !bytes.isEmpty())
            m_first = bytes[0] == 0 ? 1 : bytes[0];
    }
    const QByteArray& receivedStart() const { return m_start; }
    qint64 received() const { return m_received; }

private:
    bool take()
    {
        if (m_client < 0)
            return false;
        bool took = false;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(m_client, buffer, sizeof buffer, 0);
            if (n <= 0)
                return took;
            took = true;
            m_received += n;
            if (m_start.size() < 64)
                m_start.append(buffer, int(std::min<ssize_t>(n, 64 - m_start.size())));
        }
    }

    int m_client;
    int m_serverFd;
    QPointer<QObject> m_server;
    bool m_shut = false;
    char m_first = 0;
    QByteArray m_start;
    qint64 m_received = 0;
};

bool isServerReply(const QByteArray& start)
{
    return start.startsWith("HTTP/1.1 101 ") || start.startsWith("HTTP/1.1 200 OK\r\n")
        || start.startsWith("HTTP/1.1 400 Bad Request\r\n");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    app();
    const uint8_t settings = data[0];
    const bool plain = settings & 1;
    useConfiguration(!(settings & 2));
    ServerWebSocket::setTlsFileDirectory(tlsFolder(settings & 4));
    const std::shared_ptr<BrowserBudget> budget =
        settings & 8 ? std::make_shared<BrowserBudget>(1 << 20, 8, 8192) : nullptr;

    int client = -1, serverFd = -1;
    if (!connectPair(client, serverFd))
        return 0;
    QObject* server = nullptr;
    if (plain) {
        server = new PlainConnection(serverFd, nullptr);
    } else {
        const BrowserSessionFactory sessions = [](const QString&, ServerWebSocket& socket) {
            return std::make_shared<FuzzSession>(socket);
        };
        server = new ServerWebSocket(serverFd, nullptr, QStringLiteral("fuzz"), sessions, budget);
    }
    Connection connection(client, serverFd, server);
    connection.pump();

    gateway_fuzz::forEachRecord(data + 1, size - 1, [&](unsigned kind, const QByteArray& bytes) {
        switch (kind % 4) {
        case 0:
            connection.noteFirst(bytes);
            connection.send(bytes);
            break;
        case 1: {
            const QByteArray frame = maskedFrame(bytes);
            connection.noteFirst(frame);
            connection.send(frame);
            break;
        }
        case 2:
            connection.shut();
            break;
        case 3:
            connection.noteFirst(bytes);
            for (int at = 0, piece = 1; at < std::min(bytes.size(), 512); at += piece, piece = 1 + at % 8)
                connection.send(bytes.mid(at, piece));
            break;
        }
    });

    if (plain && connection.received() != 0)
        std::abort();
    if (!plain && connection.sentFirst('G') && connection.received() > 0 && !isServerReply(connection.receivedStart()))
        std::abort();
    if (!connection.closeAndWait())
        std::abort();
    return 0;
}
