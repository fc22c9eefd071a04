/*
 * Tests the gateway's TcpServer over real loopback connections: its listening sockets, its pool of
 * connection threads and the way it cleans up after failures. The main thread plays both sides,
 * since it holds the blocking clients and also runs the event loop in which the listeners accept;
 * waits therefore poll through spinUntil rather than block. The fixture's server builds an
 * EchoConnection for a connection through its factory, and that object notes its thread in a
 * shared Recorder when it starts and when it ends. The fixture also points the configuration at a
 * log file in a temporary directory, so that tests can check what the server wrote there.
 */
#include "gateway/TcpServer.h"
#include "harness/EventLoopWait.h"
#include "shell/Log.h"
#include "shell/ServerConfiguration.h"
#include "shell/Trace.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <new>
#include <stdexcept>

// GLib, beneath Qt's event dispatcher, keeps a few blocks per thread that
// it never frees; they are not this program's.
extern "C" const char* __lsan_default_suppressions()
{
    // The leak checker compares this pattern with the module, file and function names in a leak's
    // stack, so a block allocated through GLib is left out of the report and other leaks still
    // fail the run.
    return "leak:libglib-2.0.so\n";
}

namespace {

QCoreApplication& app()
{
    // QCoreApplication keeps references to argc and argv for its whole life, so both have static
    // storage. The instance itself is never deleted, which keeps its destructor out of the order
    // in which statics go at exit.
    static int argc = 1;
    static char name[] = "gateway_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

// Runs the main thread's events (the listeners accept there) until the
// condition holds; the time limit only guards against a hang.
bool spinUntil(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    return portavo::test::spinUntil(condition, timeoutMs, 1);
}

int openFdCount()
{
    // The entries are links to sockets, pipes and the like, which QDir lists only with the System
    // flag. The descriptor opened to read the directory may be in the count too, so compare two
    // counts with each other and don't read one as an absolute number.
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size();
}

// A blocking loopback client on a plain socket.
class Client {
public:
    // The kernel completes a loopback connect from the listen queue, so this returns although the
    // accepting event loop runs in the same thread and has not had its turn. A failure is kept for
    // connected() and does not throw.
    Client(quint16 port, bool ipv6 = false)
    {
        if (ipv6) {
            m_fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(port);
            a.sin6_addr = in6addr_loopback;
            m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        } else {
            m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        }
    }
    ~Client() { close(); }
    bool connected() const { return m_connected; }
    void close()
    {
        // The reset to -1 makes a second call do nothing, which matters because tests close a
        // client early and the destructor closes it again.
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    // Without MSG_NOSIGNAL, writing to a connection the server has already closed would end the
    // test program with SIGPIPE. A partial send also counts as a failure.
    bool send(const QByteArray& bytes) { return ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size(); }

    // Reads what arrives until `count` bytes are there; empty on close.
    QByteArray read(int count)
    {
        QByteArray got;
        // The poll has a zero timeout, so recv runs only when it has something to report and the
        // main thread can return to its events. The result may be longer than `count`, since up to
        // 256 bytes are taken at once, or shorter after a close, an error or the time limit;
        // callers compare it with the full text they expect.
        spinUntil([&] {
            struct pollfd p = {m_fd, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0) {
                char buf[256];
                const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
                if (n <= 0)
                    return true;
                got.append(buf, int(n));
            }
            return got.size() >= count;
        });
        return got;
    }

    // True once the server has closed the connection.
    bool waitClosed()
    {
        // Unread bytes are discarded, up to 64 a round, until recv gives 0 for an orderly close or
        // -1 for a reset. Both count as closed.
        return spinUntil([&] {
            struct pollfd p = {m_fd, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0)
                return false;
            char buf[64];
            return ::recv(m_fd, buf, sizeof buf, 0) <= 0;
        });
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

// Shared by the connections of one server, which append from their own threads under the mutex. It
// belongs to the fixture and is used through a plain pointer, so it has to outlive the
// connections.
struct Recorder {
    QMutex mutex;
    QList<QThread*> served;   // thread of each connection, in order of start
    QList<QThread*> ended;    // thread of each connection, in order of end
};

// Echoes what it reads; "throw:<kind>" makes it throw from its slot, "fd?"
// answers its descriptor in 8 digits, "release:<n>" releases descriptor n
// from its thread.
class EchoConnection : public QObject {
public:
    EchoConnection(qintptr descriptor, TcpServer* listener, Recorder* recorder)
        : m_descriptor(descriptor), m_listener(listener), m_recorder(recorder), m_socket(new QTcpSocket(this))
    {
        // From here the socket owns the descriptor and closes it. If that fails, the constructor
        // throws before anything is recorded, and the base class deletes the socket as a child.
        if (!m_socket->setSocketDescriptor(descriptor))
            throw std::runtime_error("setSocketDescriptor");
        QMutexLocker lock(&m_recorder->mutex);
        m_recorder->served << QThread::currentThread();
        // Queued, so the slot runs as an event of its own once the constructor has returned. An
        // exception from it then does not unwind through the socket's own emission of readyRead.
        connect(m_socket, &QTcpSocket::readyRead, this, &EchoConnection::processReadyRead, Qt::QueuedConnection);
        connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    }
    // The order matters. The end is recorded before the listener hears of it, the socket closes
    // its descriptor before that number is released, and quit comes last to end the event loop of
    // the thread this object lived in. The inner scope drops the mutex before any of the calls
    // that follow.
    ~EchoConnection() override
    {
        {
            QMutexLocker lock(&m_recorder->mutex);
            m_recorder->ended << QThread::currentThread();
        }
        m_socket->abort();
        m_listener->releaseConnection(qint64(m_descriptor));
        QThread::currentThread()->quit();
    }

private:
    void processReadyRead()
    {
        // The commands are compared with everything read at once, so a command works only when it
        // arrives whole and alone. Two sent back to back could be taken as one text and echoed.
        const QByteArray data = m_socket->readAll();
        if (data == "throw:bad_alloc")
            throw std::bad_alloc();
        if (data == "throw:corrupted")
            throw SessionCorruptedException(QStringLiteral("session state broken"));
        if (data == "throw:runtime")
            throw std::runtime_error("bad instruction list");
        if (data == "throw:int")
            throw 42;
        if (data == "fd?") {
            // The fixed width tells the client when the answer is complete: descriptor 23 is sent
            // as 00000023. A "release:" request can carry that text as it is, because toLongLong
            // reads base 10 and ignores the leading zeros.
            m_socket->write(QByteArray::number(qint64(m_descriptor)).rightJustified(8, '0'));
            return;
        }
        if (data.startsWith("release:")) {
            // As a connection that ended does from its destructor, with the
            // number another connection got since.
            m_listener->releaseConnection(data.mid(8).toLongLong());
            m_socket->write("released");
            return;
        }
        m_socket->write(data);
    }

    // Kept apart from the socket because the destructor needs the number after abort(), when the
    // socket no longer has a descriptor.
    qintptr m_descriptor;
    TcpServer* m_listener;
    Recorder* m_recorder;
    QTcpSocket* m_socket;
};

class ListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        ASSERT_TRUE(m_dir.isValid());
        m_log = m_dir.filePath(QStringLiteral("gateway.log"));
        QFile ini(m_dir.filePath(QStringLiteral("gateway.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[Logging]\nlogFilename=%1\n").arg(m_log).toUtf8());
        ini.close();
        ServerConfiguration::SetFilename(ini.fileName());
        ServerConfiguration::Reset();
        ServerConfiguration::Load();
        // From here Qt's messages go through the program's own handler, which is how they reach
        // the log file that logText() reads.
        qInstallMessageHandler(myMessageOutput);
    }
    void TearDown() override
    {
        // Deleted while the message handler and the configuration are still in place, so messages
        // from the shutdown take the same path as the rest. The pointer is null in a test that
        // builds its own servers, and deleting it then does nothing.
        delete m_server;
        qInstallMessageHandler(nullptr);
        ServerConfiguration::SetFilename(QString());
        ServerConfiguration::Reset();
    }

    TcpServer* echoServer()
    {
        // Port 0 lets the system choose a free port, which tests read back with serverPort(); runs
        // side by side don't collide. The fixture keeps ownership of the returned server.
        m_server = new TcpServer(nullptr, 0, false);
        Recorder* recorder = &m_recorder;
        m_server->setConnectionFactory([recorder](qintptr d, TcpServer* l, const QString&) -> QObject* {
            return new EchoConnection(d, l, recorder);
        });
        return m_server;
    }

    QString logText() const
    {
        // Read anew at each call. The log grows through a test, so a test that wants one part of
        // it notes the length first and cuts there.
        QFile f(m_log);
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    }

    bool allIdle(int threads) const
    {
        // Compares for equality, so a surplus thread in the pool runs into the time limit and
        // fails the test just as a missing one does.
        return spinUntil([&] { return m_server->idleCount() == threads && m_server->connectionCount() == 0; });
    }

    QTemporaryDir m_dir;
    QString m_log;
    TcpServer* m_server = nullptr;
    Recorder m_recorder;
};

} // namespace

TEST_F(ListenerTest, OneListenerPerAddressFamilyOnTheSamePort)
{
    TcpServer v4(nullptr, 0, false);
    ASSERT_TRUE(v4.isListeningOk());
    const quint16 port = v4.serverPort();
    TcpServer v6(nullptr, port, true);
    // The same family and port while v4 still listens, so this bind has to fail. The IPv6 listener
    // before it can share the port only because it does not take IPv4 traffic as well.
    TcpServer taken(nullptr, port, false);
    EXPECT_FALSE(taken.isListeningOk());

    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Corvan Portavo is listening on ipV4 port %1.").arg(port)));
    EXPECT_TRUE(log.contains(QStringLiteral("Corvan Portavo unable to listen on ipV4 port %1.").arg(port)));
    // Placed after the IPv4 checks, so those still count on a host without IPv6.
    if (!v6.isListeningOk())
        GTEST_SKIP() << "no IPv6 on this host";
    EXPECT_TRUE(log.contains(QStringLiteral("Corvan Portavo is listening on ipV6 port %1.").arg(port)));

    Client c4(port, false), c6(port, true);
    ASSERT_TRUE(c4.connected());
    ASSERT_TRUE(c6.connected());
    // connected() is already true once the kernel has queued the connection; the counts show that
    // each listener really accepted its own.
    EXPECT_TRUE(spinUntil([&] { return v4.connectionCount() == 1 && v6.connectionCount() == 1; }));
}

TEST_F(ListenerTest, TheThreadThatWentIdleFirstServesTheNextConnection)
{
    TcpServer* server = echoServer();
    std::vector<std::unique_ptr<Client>> clients;
    // The clients stay open and each echo is awaited before the next connect, so no thread is free
    // for reuse and the pool has to grow to ten.
    for (int i = 0; i < 10; ++i) {
        clients.emplace_back(new Client(server->serverPort()));
        ASSERT_TRUE(clients.back()->send("x"));
        ASSERT_EQ(clients.back()->read(1), QByteArray("x"));
    }
    EXPECT_EQ(server->threadCount(), 10);
    EXPECT_EQ(server->connectionCount(), 10);
    // End them one at a time so that the order in which threads go idle is known.
    for (int i = 9; i >= 0; --i) {
        // Client 9 closes first and the loop waits for one idle thread, then client 8 for two,
        // down to client 0 for ten. The first entry in `ended` is therefore the thread that has
        // been idle longest.
        clients[size_t(i)]->close();
        ASSERT_TRUE(spinUntil([&] { return server->idleCount() == 10 - i; }));
    }
    QThread* firstIdle = m_recorder.ended.first();
    Client next(server->serverPort());
    ASSERT_TRUE(next.send("y"));
    ASSERT_EQ(next.read(1), QByteArray("y"));
    EXPECT_EQ(m_recorder.served.last(), firstIdle);
    EXPECT_EQ(server->threadCount(), 10);
}

TEST_F(ListenerTest, AConnectionRightAfterAnEndIsAlwaysServed)
{
    // The ended connection's thread may still be finishing its run when the
    // next connection takes it from the pool.
    TcpServer* server = echoServer();
    // Each client is destroyed at the end of its round and the next connects at once. Waiting for
    // the pool to be idle here would remove the overlap this test is about.
    for (int i = 0; i < 40; ++i) {
        Client c(server->serverPort());
        const QByteArray ping = "ping" + QByteArray::number(i);
        ASSERT_TRUE(c.send(ping));
        ASSERT_EQ(c.read(ping.size()), ping) << "connection " << i << " was not served";
    }
}

// A connection closes its descriptor before its object is gone and releases
// it; in a burst the listener has often accepted the next connection on the
// same number by then. That release must leave the new connection's entry.
TEST_F(ListenerTest, AConnectionReleasingAReusedDescriptorLeavesTheNewConnection)
{
    TcpServer* server = echoServer();
    Client first(server->serverPort()), second(server->serverPort());
    ASSERT_TRUE(second.send("fd?"));
    const QByteArray secondDescriptor = second.read(8);
    ASSERT_EQ(secondDescriptor.size(), 8);
    // The first connection's thread now releases the number that the second one holds, which
    // stands in for a late release after the number was reused.
    ASSERT_TRUE(first.send("release:" + secondDescriptor));
    ASSERT_EQ(first.read(8), QByteArray("released"));
    EXPECT_EQ(server->connectionCount(), 2);
    first.close();
    ASSERT_TRUE(spinUntil([&] { return server->connectionCount() == 1; }));
    ASSERT_TRUE(second.send("x"));
    EXPECT_EQ(second.read(1), QByteArray("x"));
    second.close();
    EXPECT_TRUE(allIdle(2));
    EXPECT_FALSE(logText().contains(QStringLiteral("releaseConnection Failed"))) << logText().toStdString();
}

TEST_F(ListenerTest, AnExceptionEndsOnlyItsOwnConnection)
{
    struct {
        const char* request;
        const char* logged;
    } cases[] = {
        {"throw:bad_alloc", "Exception std::badAlloc std::bad_alloc"},
        {"throw:corrupted", "Exception SessionCorruptedException session state broken"},
        {"throw:runtime", "Exception std::exception bad instruction list"},
        {"throw:int", "Exception unknown"},
    };
    TcpServer* server = echoServer();
    // A thread holds descriptors of its own only while it runs, so once the
    // connections are over and their threads have finished, the count is
    // back here unless a connection's descriptor leaked.
    const int fdsBefore = openFdCount();
    {
        // Makes the pool's two threads first.
        Client one(server->serverPort()), two(server->serverPort());
        // Both connections are open at the same time, so one thread cannot serve them in turn and
        // the pool ends up with two.
        ASSERT_TRUE(one.send("1") && two.send("2"));
        ASSERT_EQ(one.read(1), QByteArray("1"));
        ASSERT_EQ(two.read(1), QByteArray("2"));
    }
    ASSERT_TRUE(allIdle(2));
    for (const auto& c : cases) {
        // Cuts off what earlier cases logged, so a message from one case cannot satisfy the next.
        const int logBefore = logText().size();
        Client victim(server->serverPort());
        Client bystander(server->serverPort());
        ASSERT_TRUE(bystander.send("a"));
        ASSERT_EQ(bystander.read(1), QByteArray("a"));
        ASSERT_TRUE(victim.send(c.request));
        EXPECT_TRUE(victim.waitClosed()) << c.request;
        // The other connection goes on.
        ASSERT_TRUE(bystander.send("b"));
        EXPECT_EQ(bystander.read(1), QByteArray("b")) << c.request;
        bystander.close();
        victim.close();
        ASSERT_TRUE(allIdle(2)) << c.request;
        EXPECT_EQ(server->threadCount(), 2);
        // Polled rather than checked once, because a thread can count as idle slightly before it
        // has finished and given up its own descriptors.
        EXPECT_TRUE(spinUntil([&] { return openFdCount() == fdsBefore; })) << c.request;

        const QString log = logText().mid(logBefore);
        EXPECT_TRUE(log.contains(QLatin1String(c.logged))) << c.request;
        EXPECT_TRUE(log.contains(QLatin1String("Fatal: stack trace:"))) << c.request;
    }
    // Its thread is back in the pool and serves again.
    Client after(server->serverPort());
    ASSERT_TRUE(after.send("z"));
    EXPECT_EQ(after.read(1), QByteArray("z"));
}

TEST_F(ListenerTest, AFactoryThatFailsLeavesNoDescriptorOpen)
{
    m_server = new TcpServer(nullptr, 0, false);
    // Throws before any object has taken the descriptor, so no socket's destructor will close it
    // and the listener has to. The client sees that as the end of its connection.
    m_server->setConnectionFactory([](qintptr, TcpServer*, const QString&) -> QObject* { throw std::bad_alloc(); });
    const int fdsBefore = openFdCount();
    Client c(m_server->serverPort());
    EXPECT_TRUE(c.waitClosed());
    c.close();
    ASSERT_TRUE(allIdle(1));
    EXPECT_TRUE(spinUntil([&] { return openFdCount() == fdsBefore; }));
}

TEST_F(ListenerTest, ReleasingAnUnknownDescriptorListsTheHeldOnes)
{
    TcpServer* server = echoServer();
    Client held(server->serverPort());
    ASSERT_TRUE(held.send("h"));
    ASSERT_EQ(held.read(1), QByteArray("h"));
    // A number that no connection here holds. The call must leave the held connection counted and
    // name it in the log, with its thread as a pointer of 16 hex digits.
    server->releaseConnection(999999);
    EXPECT_EQ(server->connectionCount(), 1);
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Warning: releaseConnection Failed to find thread to release "
                                            "socketDescriptor=999999 WebSocketRdpThreadListUnused=0 "
                                            "WebSocketRdpThreadList=1")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("WebSocketRdpThreadList is holding: socketDescriptor=\\d+ "
                                                  "webSocketRdpThread=[0-9a-f]{16}"))
                    .match(log)
                    .hasMatch())
        << log.toStdString();
}
