/*
 * Runs a real listener and its clients inside one test process and records what the connections
 * do. A Server builds a TcpServer whose factory wraps each accepted descriptor in a
 * ServerWebSocket, and that socket drives a FakeSession, which obeys text commands and notes calls
 * in the shared Recorder. The main thread must keep serving events for connections to be accepted,
 * so the Client reads wait through spinUntil instead of blocking. Recorder and captured log lines
 * are process-wide and mutex-guarded, since connection threads write them while the test reads.
 * Call configure() before building a Server, because its limits are read in the constructor.
 */
#include "LoopbackSupport.h"

#include "harness/EventLoopWait.h"

#include "gateway/BrowserBudget.h"
#include "gateway/ServerLimits.h"
#include "shell/IHostLink.h"

#include <QMutexLocker>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

// GLib, beneath Qt's event dispatcher, keeps a few blocks per thread that
// it never frees. OpenSSL, loaded by Qt's TLS back end on first use, keeps
// per-thread error state and provider tables that it frees only on its own
// clean-up, which Qt does not run at exit. Neither is this program's.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libglib-2.0.so\nleak:libcrypto.so\nleak:libssl.so\n";
}

namespace wstest {

QCoreApplication& app()
{
    // QCoreApplication keeps a reference to argc and uses argv for its whole life, so both are
    // static. The instance is made on the first call and is not deleted.
    static int argc = 1;
    static char name[] = "gateway_ws_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

bool spinUntil(const std::function<bool()>& condition, int timeoutMs)
{
    // The connections' threads change what the condition reads: look again
    // every millisecond while the main thread's events are served.
    return portavo::test::spinUntil(condition, timeoutMs, 1);
}

namespace {
// Guards both lists below. They grow together, so index i in one belongs to index i in the other;
// clear or append both under the same lock.
QMutex s_messageMutex;
QStringList s_messages;
QList<QtMsgType> s_messageTypes;

// Runs on whichever thread logs. Messages are stored and not passed on, so nothing is printed
// while this handler is installed.
void captureHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    QMutexLocker lock(&s_messageMutex);
    s_messages << message;
    s_messageTypes << type;
}
} // namespace

QStringList capturedMessages(QtMsgType type)
{
    QMutexLocker lock(&s_messageMutex);
    QStringList out;
    for (int i = 0; i < s_messages.size(); ++i) {
        if (s_messageTypes[i] == type)
            out << s_messages[i];
    }
    return out;
}

// Can be called again in the middle of a test to forget what was logged so far and count from
// here. The handler stays installed until someone installs another.
void captureMessages()
{
    {
        QMutexLocker lock(&s_messageMutex);
        s_messages.clear();
        s_messageTypes.clear();
    }
    qInstallMessageHandler(captureHandler);
}

QStringList capturedMessages()
{
    QMutexLocker lock(&s_messageMutex);
    // Returns a copy, so the caller can walk the list without the lock while other threads go on
    // logging.
    return s_messages;
}

bool waitForMessage(const QString& part, int timeoutMs)
{
    // Each look searches the whole capture from its start, so a message logged before this call
    // counts as well. Call captureMessages() first if an older match must not satisfy the wait.
    return spinUntil(
        [&] {
            for (const QString& m : capturedMessages())
                if (m.contains(part))
                    return true;
            return false;
        },
        timeoutMs);
}

Recorder& recorder()
{
    static Recorder r;
    return r;
}

void resetRecorder()
{
    // The fields are reset one by one because the mutex makes Recorder unassignable. A field added
    // to Recorder needs a line here, or its value carries over into the next test.
    Recorder& r = recorder();
    QMutexLocker lock(&r.mutex);
    r.texts.clear();
    r.binaries.clear();
    r.errors.clear();
    r.pendingCallbacks.clear();
    r.rdpData.clear();
    r.created = r.destroyed = r.closed = 0;
    r.throwOnTick = false;
    r.upstream.clear();
    r.hostClosed = 0;
    r.turnFailures.clear();
    r.withHost = false;
    r.lookupsWithoutHost = 0;
}

namespace {

// Host connection that delivers no data and takes everything written to it. Its calls end up in
// the Recorder, not in the object, so they can still be checked after a session has dropped its
// host.
class FakeHost : public IHostLink {
public:
    int read_bytes(char*, int) override { return 0; }
    // A fixed, recognisable count: the tick test looks for 42 in rdpData to see that this value
    // reached OnRdpData.
    int bytes_available() const override { return 42; }
    qint64 Send(const QByteArray&) override { return -1; }
    int writeUpstream(const char* bytes, int length) override
    {
        QMutexLocker lock(&recorder().mutex);
        recorder().upstream << QByteArray(bytes, length);
        return length;
    }
    void close() override
    {
        QMutexLocker lock(&recorder().mutex);
        ++recorder().hostClosed;
    }
    void turnFailed(std::exception_ptr failure) override
    {
        // The exception is rethrown to get at its text. One that does not derive from
        // std::exception leaves the text empty but is still recorded, so the number of failures
        // stays right.
        QString what;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            what = QString::fromUtf8(e.what());
        } catch (...) {
        }
        QMutexLocker lock(&recorder().mutex);
        recorder().turnFailures << what;
    }
};

// Scripted session. Its methods hold the recorder's mutex just long enough to note a call and
// release it before calling the socket: the mutex is not recursive, and a socket call that came
// back into the session would lock it a second time.
class FakeSession : public IBrowserSessionEndpoint {
public:
    explicit FakeSession(ServerWebSocket& socket) : m_socket(socket)
    {
        QMutexLocker lock(&recorder().mutex);
        ++recorder().created;
        // Read once, at construction, so a test that wants a host from the start must set withHost
        // before its client upgrades. Later, the "host" command attaches one.
        if (recorder().withHost)
            m_host = std::make_shared<FakeHost>();
    }
    ~FakeSession() override
    {
        QMutexLocker lock(&recorder().mutex);
        ++recorder().destroyed;
    }
    void init() override {}

    // Notes the text, then tries the commands in turn. A branch that returns ends the message; one
    // that doesn't falls through to the echo at the end. Since the text is noted first, a message
    // that throws is recorded too.
    void processJSON(const QByteArray& text) override
    {
        {
            QMutexLocker lock(&recorder().mutex);
            recorder().texts << text;
        }
        if (text == "throw")
            throw std::runtime_error("bad instruction list");
        // No return here: the message goes on to the echo, so "echo:lz4" is the first output after
        // packing is turned on.
        if (text == "lz4")
            m_socket.DoEnableLZ4();
        // The prefix is 8 characters, so "pending:xyz" queues "xyz". It is queued without the
        // urgent flag that reply() sets, then pushed out by the explicit flush.
        if (text.startsWith("pending:")) {
            const QByteArray t = text.mid(8);
            m_socket.AddTextPacket(t.constData(), t.size(), false);
            m_socket.DoFlushDownstream();
            return;
        }
        if (text == "id")
            return reply(m_socket.GetClientID().toUtf8());
        if (text == "agent")
            return reply(m_socket.GetWebSocketUserAgent().toUtf8());
        // Answers "sent" whether or not a host took the bytes; the recorder's upstream list tells
        // the two apart.
        if (text.startsWith("upstream:")) {
            m_socket.DoSendUpstream(text.constData() + 9, text.size() - 9);
            return reply("sent");
        }
        if (text == "goodbye") {
            m_socket.OnGoodbye("bye");
            return reply("gone");
        }
        if (text == "drop-host") {
            m_host.reset();
            return reply("dropped");
        }
        if (text == "host") {
            m_host = std::make_shared<FakeHost>();
            return reply("hosted");
        }
        // "burst:5" gives n = 5 and the answers part:0 to part:4. Text that is not a number
        // converts to 0 and sends nothing.
        if (text.startsWith("burst:")) {
            for (int i = 0, n = text.mid(6).toInt(); i < n; ++i)
                reply("part:" + QByteArray::number(i));
            return;
        }
        if (text == "socket?") {
            // Starts at -1 so that a failed getsockopt shows as "nodelay:-1" and cannot pass for a
            // real setting. The write count is taken before this answer is queued, so the answer
            // does not count itself.
            int nodelay = -1;
            socklen_t size = sizeof nodelay;
            ::getsockopt(int(m_socket.socketDescriptor()), IPPROTO_TCP, TCP_NODELAY, &nodelay, &size);
            return reply("nodelay:" + QByteArray::number(nodelay) + " writes:"
                         + QByteArray::number(m_socket.outputWrites()));
        }
        if (text == "tick?")
            return reply(m_socket.tickRunning() ? "tick:on" : "tick:off");
        if (text == "quiet" || text == "busy") {
            // Remembered as well as applied now, because OnRdpData repeats the value after each
            // pass and would otherwise undo the command.
            m_passPending = text == "busy";
            m_socket.setTickWanted(m_passPending);
            return reply(text);
        }
        reply("echo:" + text);
    }
    void processBinary(const QByteArray& bytes) override
    {
        {
            QMutexLocker lock(&recorder().mutex);
            recorder().binaries << bytes;
        }
        m_socket.AddBinaryPacket(bytes, true);
    }
    void OnPendingSendCallback(long bytes) override
    {
        QMutexLocker lock(&recorder().mutex);
        recorder().pendingCallbacks << bytes;
    }
    void OnRdpData(bool, int available) override
    {
        bool throwNow = false;
        {
            QMutexLocker lock(&recorder().mutex);
            recorder().rdpData << available;
            // The size is tested after the append, so the throw hits the first pass recorded since
            // the last reset, over all sessions. Later passes run normally, which lets a test see
            // that the tick outlives the failure.
            throwNow = recorder().throwOnTick && recorder().rdpData.size() == 1;
        }
        if (throwNow)
            throw std::runtime_error("tick failed");
        // After each pass, as the browser session does: whether another one
        // is pending.
        m_socket.setTickWanted(m_passPending);
    }
    void CloseHTML5Session() override
    {
        {
            // The late write below is deliberate: the close test waits for the log line it causes.
            QMutexLocker lock(&recorder().mutex);
            ++recorder().closed;
        }
        // The socket is closed by now: this must write nothing.
        m_socket.AddTextPacket("late", 4, true);
    }
    void controlError(const QString& text) override
    {
        {
            QMutexLocker lock(&recorder().mutex);
            recorder().errors << text;
        }
        reply("error:" + text.toUtf8());
    }
    std::shared_ptr<IHostLink> lockHostLink() const override
    {
        // Counting the empty lookups lets a test see that the socket asked for a host and got
        // none. The returned copy shares ownership, so the host lives on while the caller uses it.
        if (!m_host) {
            QMutexLocker lock(&recorder().mutex);
            ++recorder().lookupsWithoutHost;
        }
        return m_host;
    }

private:
    void reply(const QByteArray& text) { m_socket.AddTextPacket(text.constData(), text.size(), true); }

    // A plain reference: the socket has to outlive the session, which still writes to it from
    // CloseHTML5Session.
    ServerWebSocket& m_socket;
    std::shared_ptr<IHostLink> m_host;
    // True by default, so the tick keeps running for a session with a host until "quiet" is
    // received.
    bool m_passPending = true;
};

} // namespace

BrowserSessionFactory fakeSessions()
{
    return [](const QString&, ServerWebSocket& socket) { return std::make_shared<FakeSession>(socket); };
}

void configure(QTemporaryDir& dir, const QStringList& lines)
{
    // The lines follow a "[Communication]" heading, but one of them may itself be a heading such
    // as "[Server]" and start another section. The file is closed, and so flushed, before the
    // configuration is pointed at it. A failed ASSERT leaves this function, not the calling test.
    const QString path = dir.filePath(QStringLiteral("test.ini"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Communication]\n");
    for (const QString& line : lines)
        file.write(line.toUtf8() + "\n");
    file.close();
    ServerConfiguration::SetFilename(path);
    ServerConfiguration::Reset();
}

Server::Server(BrowserSessionFactory sessions)
{
    app();
    // The budget of the test's "Server" settings, as the server makes it.
    const auto budget = std::make_shared<BrowserBudget>(
        ServerLimits::processBudgetBytes(), ServerLimits::maxConnections(), ServerLimits::unconfiguredBudgetBytes());
    // Port 0 lets the system choose a free port, which port() reports. The factory captures the
    // session maker and the budget by value because it is called long after this constructor
    // returns; listener and connections share the one budget object.
    m_server.reset(new TcpServer(
        nullptr, 0, false,
        [sessions, budget](qintptr descriptor, TcpServer* listener, const QString& name) -> QObject* {
            return new ServerWebSocket(qint64(descriptor), listener, name, sessions, budget);
        },
        budget));
}

Server::~Server()
{
    m_server.reset();
}

// ---------------------------------------------------------------------------

Client::Client(quint16 port, bool tls)
{
    if (tls) {
        m_ssl = new QSslSocket;
        // Verification is off because a certificate from makeCertificate() is self-signed and no
        // authority vouches for it.
        m_ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
        m_ssl->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        // The wait also ends when the attempt is given up, so its result alone doesn't mean
        // success; isEncrypted() is asked again to decide.
        m_connected = spinUntil([&] {
            return m_ssl->isEncrypted() || m_ssl->state() == QAbstractSocket::UnconnectedState;
        }) && m_ssl->isEncrypted();
        return;
    }
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A blocking connect works although the listener accepts on this same thread: the kernel
    // completes the connection into the listen queue, and the accept follows when events are next
    // served.
    m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

Client::~Client()
{
    close();
}

void Client::close()
{
    // Both handles are cleared after use, so the destructor can follow an explicit close(). Bytes
    // already buffered stay available through rest().
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (m_ssl) {
        m_ssl->abort();
        delete m_ssl;
        m_ssl = nullptr;
    }
}

bool Client::send(const QByteArray& bytes)
{
    if (m_ssl) {
        const bool ok = m_ssl->write(bytes) == bytes.size();
        m_ssl->flush();
        return ok;
    }
    // MSG_NOSIGNAL turns a write to a connection the server has closed into a false result;
    // without it SIGPIPE would end the test process.
    return ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
}

void Client::sendInPieces(const QByteArray& bytes, int piece)
{
    // 20 bytes in pieces of 9 go out as 9, 9 and 2. The piece size must be above zero or the loop
    // makes no progress.
    for (int i = 0; i < bytes.size(); i += piece) {
        send(bytes.mid(i, piece));
        // Give the server's thread a chance to read each piece on its own;
        // the result must not depend on it.
        QElapsedTimer t;
        t.start();
        spinUntil([&] { return t.elapsed() >= 2; });
    }
}

bool Client::pump()
{
    // One step that doesn't wait: takes what has arrived and returns false once the end was seen.
    // On TLS, data is looked at before the state, so bytes that came ahead of a disconnect are
    // kept.
    if (m_eof)
        return false;
    if (m_ssl) {
        if (m_ssl->bytesAvailable() > 0)
            m_buffer.append(m_ssl->readAll());
        else if (m_ssl->state() == QAbstractSocket::UnconnectedState)
            m_eof = true;
        return !m_eof;
    }
    struct pollfd p = {m_fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
        char buf[65536];
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        // Zero is an orderly end and a negative result an error such as a reset; both count as
        // closed.
        if (n <= 0)
            m_eof = true;
        else
            m_buffer.append(buf, int(n));
    }
    return !m_eof;
}

QByteArray Client::readUntil(const QByteArray& marker)
{
    // Stops at the marker, the end of the connection or the time limit. Bytes behind the marker
    // stay buffered for the next read, and without a marker the result is empty and the buffer is
    // left alone.
    spinUntil([&] { return !pump() || m_buffer.contains(marker); });
    const int at = m_buffer.indexOf(marker);
    if (at < 0)
        return QByteArray();
    const QByteArray out = m_buffer.left(at + marker.size());
    m_buffer.remove(0, out.size());
    return out;
}

QByteArray Client::readExact(int count)
{
    // If the connection ends or the time runs out first, the result is shorter than count.
    spinUntil([&] { return !pump() || m_buffer.size() >= count; });
    pump();
    const QByteArray out = m_buffer.left(count);
    m_buffer.remove(0, out.size());
    return out;
}

Frame Client::readFrame()
{
    Frame f;
    // Looks at the buffer before the socket, so a frame that came just ahead of the close is still
    // returned. The size is checked again because the wait also ends on a close. Nothing is
    // removed until the frame is whole, so an incomplete one stays visible in rest().
    auto need = [&](int n) {
        spinUntil([&] { return m_buffer.size() >= n || !pump(); });
        return m_buffer.size() >= n;
    };
    if (!need(2))
        return f;
    const quint8 b0 = quint8(m_buffer[0]);
    const quint8 b1 = quint8(m_buffer[1]);
    EXPECT_EQ(b1 & 0x80, 0) << "server frames are not masked";
    qint64 length = b1 & 0x7F;
    int header = 2;
    if (length == 126) {
        if (!need(4))
            return f;
        // Two bytes, high one first: 300 arrives as 0x01 0x2C, and (1 << 8) | 0x2C is 300 again.
        length = (quint8(m_buffer[2]) << 8) | quint8(m_buffer[3]);
        header = 4;
    } else if (length == 127) {
        if (!need(10))
            return f;
        length = 0;
        // Eight bytes, high one first: 70000 ends in 0x01 0x11 0x70, which builds up as 1, 273,
        // 70000.
        for (int i = 0; i < 8; ++i)
            length = (length << 8) | quint8(m_buffer[2 + i]);
        header = 10;
    }
    if (!need(header + int(length)))
        return f;
    f.fin = (b0 & 0x80) != 0;
    f.opcode = b0 & 0x0F;
    f.payload = m_buffer.mid(header, int(length));
    m_buffer.remove(0, header + int(length));
    return f;
}

bool Client::waitClosed()
{
    return spinUntil([&] { return !pump(); });
}

QByteArray rfcRequest(const QByteArray& extraHeaders, const QByteArray& key)
{
    // Each extra header must bring its own line end; the last "\r\n" is the blank line that
    // finishes the request. The default key is the sample from RFC 6455, so the matching accept
    // value is known.
    return "GET /portavo HTTP/1.1\r\n"
           "Host: 127.0.0.1\r\n"
           "Upgrade: websocket\r\n"
           "Connection: Upgrade\r\n"
           "Sec-WebSocket-Key: " + key + "\r\n"
           "Sec-WebSocket-Version: 13\r\n" + extraHeaders + "\r\n";
}

void upgrade(Client& client, const QByteArray& extraHeaders)
{
    // These ASSERTs leave this function, not the calling test, which goes on with a client that
    // isn't upgraded.
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(rfcRequest(extraHeaders)));
    const QByteArray reply = client.readUntil("\r\n\r\n");
    ASSERT_TRUE(reply.startsWith("HTTP/1.1 101 Switching Protocols\r\n")) << reply.constData();
}

bool makeCertificate(const QString& directory)
{
    QProcess openssl;
    openssl.setWorkingDirectory(directory);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-keyout"), QStringLiteral("Portavo.key"),
                   QStringLiteral("-out"), QStringLiteral("Portavo.crt"), QStringLiteral("-days"), QStringLiteral("2"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=localhost")});
    // False when the openssl tool can't be started, takes more than a minute or reports an error.
    // "-nodes" leaves the key without a passphrase, so it can be loaded unattended.
    return openssl.waitForFinished(60000) && openssl.exitCode() == 0;
}

} // namespace wstest
