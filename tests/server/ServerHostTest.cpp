// The running server's host connections that fail or record, seen from a
// scripted WebSocket client: a refused port and a name that does not
// resolve end with the connect text; a host that hangs up after the
// connection request or after MCS ends with the connect text, then Close;
// the recording header reaches the host first and byte-exact, then the
// whole connection request.

#include "ServerClient.h"
#include "ServerProcessFixture.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace servertest;

namespace {

// A host on a loopback port of its own, served on a thread (the test's
// thread blocks on its WebSocket client): it takes one connection, reads
// `skip` bytes, then the connection request by its TPKT length, and then
// does what its script says.
class ScriptedHost {
public:
    enum Script { CloseAfterRequest, CloseAfterMcs };

    ScriptedHost(Script script, int skip = 0) : m_script(script), m_skip(skip)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(m_listener, 4) == 0) {
            socklen_t size = sizeof address;
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size);
            m_port = ntohs(address.sin_port);
        }
        m_thread = std::thread([this] { serve(); });
    }
    ~ScriptedHost()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    quint16 port() const { return m_port; }
    QByteArray received() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    // The bytes of the connection request after the skipped ones, whole.
    QByteArray request() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_request;
    }

private:
    // Reads exactly n bytes within 20 s in all; false on close or time out.
    bool readExact(int fd, int n, QByteArray* out)
    {
        while (n > 0 && !m_stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20000) <= 0)
                return false;
            char buffer[4096];
            const ssize_t got = ::recv(fd, buffer, size_t(qMin(n, int(sizeof buffer))), 0);
            if (got <= 0)
                return false;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received += QByteArray(buffer, int(got));
            if (out)
                *out += QByteArray(buffer, int(got));
            n -= int(got);
        }
        return n == 0;
    }
    bool readTpkt(int fd, QByteArray* out)
    {
        QByteArray header;
        if (!readExact(fd, 4, &header))
            return false;
        const int length = (uchar(header[2]) << 8) | uchar(header[3]);
        QByteArray body;
        if (length < 4 || !readExact(fd, length - 4, &body))
            return false;
        if (out)
            *out = header + body;
        return true;
    }
    void serve()
    {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0)
            return;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        QByteArray request;
        if (readExact(fd, m_skip, nullptr) && readTpkt(fd, &request)) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_request = request;
            }
            if (m_script == CloseAfterMcs) {
                // MS-RDPBCGR 2.2.1.2: X.224 Connection Confirm with an
                // RDP_NEG_RSP choosing standard RDP security.
                static const unsigned char confirm[] = {0x03, 0x00, 0x00, 0x13, 0x0e, 0xd0, 0x00, 0x00, 0x12, 0x34,
                                                        0x00, 0x02, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00};
                if (::send(fd, confirm, sizeof confirm, MSG_NOSIGNAL) == ssize_t(sizeof confirm))
                    readTpkt(fd, nullptr); // the MCS Connect Initial
            }
        }
        ::close(fd);
    }

    Script m_script;
    int m_skip;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    QByteArray m_received;
    QByteArray m_request;
    std::thread m_thread;
};

// A port nothing listens on.
quint16 refusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

class ServerHost : public ServerProcess {
protected:
    quint16 startServer()
    {
        const quint16 port = freePort();
        EXPECT_NE(port, 0);
        writeIni(QStringLiteral("[General]\nManagedModeOnly=false\n"), port);
        start({QStringLiteral("-exec")});
        EXPECT_TRUE(waitForListening(port)) << logLines().join('\n').toStdString();
        return port;
    }

    // A browser's session with `setup`: every text it is sent until the
    // server closes the WebSocket, `until` is among them, or 30 s pass.
    QList<QByteArray> session(quint16 port, const QString& setup, const QByteArray& until)
    {
        WsClient client(port);
        EXPECT_TRUE(client.upgrade());
        EXPECT_TRUE(client.helloAnswered());
        const QJsonArray configure{QStringLiteral("c"), QStringLiteral("c"), QJsonArray{setup}};
        client.sendText(QJsonDocument(configure).toJson(QJsonDocument::Compact));
        QList<QByteArray> texts;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 30000) {
            const WsClient::Frame f = client.readFrame();
            if (f.opcode < 0 || f.opcode == 8)
                break;
            if (f.opcode == 1)
                texts << f.payload;
            if (f.payload.contains(until))
                break;
        }
        return texts;
    }
};

QByteArray connecting(const QString& host)
{
    return QStringLiteral(R"(["C","S",["Connecting","%1","0"],"!"])").arg(host).toUtf8();
}

QByteArray connectText(const QString& host, const QString& details = QString())
{
    return QStringLiteral(R"(["C","M",["Unable to connect to host \"%1\"%2",true],"!"])")
        .arg(host, details.isEmpty() ? QString() : QStringLiteral("\\n") + details)
        .toUtf8();
}

const QByteArray kClose = R"(["P","C",[""],"!"])";

TEST_F(ServerHost, AHostThatCannotBeReachedEndsWithTheConnectText)
{
    const quint16 port = startServer();
    // The state text leaves out the standard port; the error names it.
    const QString refused = QStringLiteral("127.0.0.1:%1").arg(refusedPort());
    const std::pair<QString, QString> hosts[] = {{refused, refused},
                                                 {QStringLiteral("nohost.invalid:3389"), QStringLiteral("nohost.invalid")}};
    for (const auto& [host, shown] : hosts) {
        SCOPED_TRACE(host.toStdString());
        const QList<QByteArray> texts =
            session(port, QStringLiteral("full address:s:%1\nusername:s:bob\nferrow acceleration:i:0\n").arg(host),
                    connectText(host));
        const int c = texts.indexOf(connecting(shown));
        const int e = texts.indexOf(connectText(host));
        EXPECT_GE(c, 0) << texts.join('\n').toStdString();
        EXPECT_GT(e, c) << texts.join('\n').toStdString();
    }
}

TEST_F(ServerHost, AHostThatHangsUpDuringTheSequenceEndsWithTheConnectTextThenClose)
{
    const quint16 port = startServer();
    for (const ScriptedHost::Script script : {ScriptedHost::CloseAfterRequest, ScriptedHost::CloseAfterMcs}) {
        SCOPED_TRACE(script == ScriptedHost::CloseAfterMcs ? "after MCS" : "after the connection request");
        ScriptedHost host(script);
        const QString name = QStringLiteral("127.0.0.1:%1").arg(host.port());
        const QList<QByteArray> texts =
            session(port, QStringLiteral("full address:s:%1\nusername:s:bob\nferrow acceleration:i:0\n").arg(name),
                    kClose);
        // Below the connect text, where and how the host left.
        const QString step = script == ScriptedHost::CloseAfterMcs ? QStringLiteral("MCS Connect Response")
                                                                   : QStringLiteral("X.224 Connection Confirm");
        const int c = texts.indexOf(connecting(name));
        const int e = texts.indexOf(connectText(
            name, QStringLiteral("The host closed the connection at the %1 (The remote host closed the connection).")
                      .arg(step)));
        const int close = texts.indexOf(kClose);
        EXPECT_GE(c, 0) << texts.join('\n').toStdString();
        EXPECT_GT(e, c) << texts.join('\n').toStdString();
        EXPECT_GT(close, e) << texts.join('\n').toStdString();
        if (script == ScriptedHost::CloseAfterMcs) {
            // The MCS Connect Initial came after the confirm: the host hung
            // up in the middle of the sequence, not at its start.
            EXPECT_GT(host.received().size(), host.request().size() + 100);
        }
    }
}

TEST_F(ServerHost, TheRecordingHeaderIsTheFirstDataAndTheRequestFollowsWhole)
{
    const quint16 port = startServer();
    ScriptedHost host(ScriptedHost::CloseAfterRequest, 43);
    const QString name = QStringLiteral("127.0.0.1:%1").arg(host.port());
    session(port,
            QStringLiteral("full address:s:%1\nusername:s:bob\nferrow acceleration:i:0\n"
                           "session recording mode:s:Rec\nsession recording name:s:demo\n"
                           "session recording timeout:i:60\n")
                .arg(name),
            kClose);
    const QByteArray header = QByteArray("FrwRec", 7) + "demo" + QByteArray(28, '\0') + "60" + QByteArray(2, '\0');
    const QByteArray got = host.received();
    ASSERT_GE(got.size(), 43);
    EXPECT_EQ(got.left(43).toHex(' '), header.toHex(' '));
    const QByteArray request = host.request();
    ASSERT_GE(request.size(), 11);
    EXPECT_EQ(uchar(request.at(5)), 0xE0) << "an X.224 Connection Request";
    EXPECT_EQ(got.mid(43), request) << "exactly the request, nothing before or lost";
}

} // namespace
