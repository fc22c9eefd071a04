// The session's connection to its host over loopback TCP: the receive
// buffer, the recording header, read_bytes, what the browser sees of a
// connect that fails or ends early, the header as the first bytes on the
// wire, the socket options, the socket timer, the further gateways, the
// pass-through client, a cancel that drops the connection, and the receive
// path with a parked connection step.

#include "SessionProgram.h"
#include "SessionTestSupport.h"

#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "session/HostConnection.h"
#include "session/SessionStates.h"
#include "shell/HallmoorSetup.h"

#include "harness/EventLoopWait.h"
#include <QCoreApplication>
#include <QSignalBlocker>
#include <QTcpServer>
#include <QTcpSocket>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <functional>
#include <vector>

namespace {

using session_program::app;
using session_program::spin;

// A loopback host: accepts connections and keeps what they sent.
class ListeningHost {
public:
    ListeningHost()
    {
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                peer = s;
                QObject::connect(s, &QTcpSocket::readyRead, [this, s] { received += s->readAll(); });
                QObject::connect(s, &QTcpSocket::disconnected, [this] { ++closedByClient; });
            }
        });
    }
    quint16 port() const { return server.serverPort(); }

    QTcpServer server;
    QTcpSocket* peer = nullptr;
    QByteArray received;
    int closedByClient = 0;
};

// A port nothing listens on.
quint16 refusedPort()
{
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// A connection step parked in the session's slot: each resume reads `take`
// bytes through the host link and parks the step again while `repark`.
struct ParkedStep {
    SocketWrapper* socket = nullptr;
    int take = 4;
    bool repark = true;
    int calls = 0;
    QByteArray got;

    static void resume(void* object, StateJumper& slot)
    {
        ParkedStep& step = *static_cast<ParkedStep*>(object);
        ++step.calls;
        char buffer[16];
        const int n = step.take > 0 ? step.socket->read_bytes(buffer, step.take) : 0;
        if (n > 0)
            step.got += QByteArray(buffer, n);
        if (step.repark)
            slot.park(object, &ParkedStep::resume);
    }
};

class HostConnectionTest : public SessionTest {
protected:
    void SetUp() override
    {
        app();
        SessionTest::SetUp();
    }
    void TearDown() override
    {
        own.reset();
        SessionTest::TearDown();
    }
    // A configured browser session connecting to 127.0.0.1:port.
    void connectBrowser(quint16 port, const QString& more = QString())
    {
        makeBrowserSession();
        hello();
        configure(QStringLiteral("full address:s:127.0.0.1:%1\nusername:s:bob\nferrow acceleration:i:0\n").arg(port) + more);
        browser->SendCurrentData("test");
    }
    QList<QByteArray> allTexts()
    {
        browser->SendCurrentData("test");
        return texts();
    }
    int indexOf(const QByteArray& text)
    {
        return allTexts().indexOf(text);
    }
    // A machine of the test's own whose session has a context for the
    // address but does not start the RDP core when the socket connects.
    SocketWrapper& rawConnection(quint16 port)
    {
        own = makeMachine();
        RdpSession& s = *own->session();
        EXPECT_TRUE(s.createContext(connectionArguments({QStringLiteral("/v:127.0.0.1:%1").arg(port)})));
        SocketWrapper& socket = *s.hostConnection().mainSocket();
        EXPECT_TRUE(socket.connect_to_host());
        s.setRdpContext(nullptr);
        return socket;
    }

    std::shared_ptr<SessionStateMachine> own;
};

TEST_F(HostConnectionTest, TheReceiveBufferGrowsWrapsAndDrops)
{
    CyclicBuffer b(8);
    EXPECT_EQ(b.append("abcdefgh", 8), 8);
    char out[32] = {};
    EXPECT_EQ(b.take(out, 6), 6);
    EXPECT_EQ(b.append("123", 3), 3);
    ASSERT_EQ(b.count(), 5);
    ASSERT_EQ(b.readPosition(), 6);
    // 5 held of 8 from position 6, 10 more: exactly 15, in order, from 0.
    EXPECT_EQ(b.append("ABCDEFGHIJ", 10), 10);
    EXPECT_EQ(b.capacity(), 15);
    EXPECT_EQ(b.readPosition(), 0);
    EXPECT_EQ(b.take(out, 32), 15);
    EXPECT_EQ(QByteArray(out, 15), QByteArray("gh123ABCDEFGHIJ"));
    EXPECT_EQ(b.readPosition(), 0) << "an emptied buffer starts over";

    // A fixed buffer takes what fits and drops the rest; taking wraps.
    CyclicBuffer fixed(4, false);
    EXPECT_EQ(fixed.append("abcdef", 6), 4);
    EXPECT_EQ(fixed.take(out, 3), 3);
    EXPECT_EQ(fixed.append("xyz", 3), 3);
    EXPECT_EQ(fixed.take(out, 10), 4);
    EXPECT_EQ(QByteArray(out, 4), QByteArray("dxyz"));
    EXPECT_EQ(fixed.take(out, 10), 0);
}

TEST_F(HostConnectionTest, RecordingHeaderBytes)
{
    const QByteArray nul(1, '\0');
    struct Case {
        const char* name;
        uint32_t mode;
        QString recording;
        uint32_t timeout;
        QByteArray bytes;
    };
    const std::vector<Case> cases = {
        {"record", 1, QStringLiteral("demo"), 60,
         QByteArray("FrwRec") + nul + "demo" + QByteArray(28, '\0') + "60" + QByteArray(2, '\0')},
        {"play has no NUL in its mode", 2, QStringLiteral("demo"), 7,
         QByteArray("FrwPlay") + "demo" + QByteArray(28, '\0') + "7" + QByteArray(3, '\0')},
        {"a 32-byte name fills its field", 1, QString(32, QLatin1Char('n')), 1234,
         QByteArray("FrwRec") + nul + QByteArray(32, 'n') + "1234"},
        {"a 40-byte name and a 5-digit timeout are cut", 1, QString(40, QLatin1Char('n')), 12345,
         QByteArray("FrwRec") + nul + QByteArray(32, 'n') + "1234"},
    };
    for (const Case& c : cases) {
        const QByteArray h = sessionRecordingHeader(c.mode, c.recording, c.timeout);
        EXPECT_EQ(h.size(), 43) << c.name;
        EXPECT_EQ(h, c.bytes) << c.name;
    }
    // No name, no recording: no header and no recording layer.
    auto m = makeMachine();
    ASSERT_TRUE(m->session()->createContext(
        connectionArguments({QStringLiteral("/v:host1"), QStringLiteral("/record:")})));
    EXPECT_TRUE(m->session()->hostConnection().session_recording_data().isEmpty());
    EXPECT_FALSE(m->session()->hostConnection().mainSocket()->recordSession().IsInRecordSessionMode());
}

TEST_F(HostConnectionTest, ReadBytesRefillsOnceAndTellsAClosedConnection)
{
    ListeningHost host;
    SocketWrapper& socket = rawConnection(host.port());
    ASSERT_TRUE(spin([&] { return host.peer && socket.tcpSocket().state() == QAbstractSocket::ConnectedState; }));
    char out[64];
    EXPECT_EQ(socket.read_bytes(out, 8), 0) << "nothing buffered on a connected socket";

    // What arrives while the socket's signals are held stays in the socket.
    {
        const QSignalBlocker hold(&socket.tcpSocket());
        host.peer->write("0123456789");
        host.peer->flush();
        ASSERT_TRUE(socket.tcpSocket().waitForReadyRead(5000));
        EXPECT_EQ(socket.readToBuffer(), 10);
        EXPECT_EQ(socket.read_bytes(out, 4), 4);
        EXPECT_EQ(QByteArray(out, 4), QByteArray("0123"));
        host.peer->write("abcde");
        host.peer->flush();
        ASSERT_TRUE(socket.tcpSocket().waitForReadyRead(5000));
        // 6 held, 8 asked: one refill first, then what the buffer holds.
        EXPECT_EQ(socket.read_bytes(out, 8), 8);
        EXPECT_EQ(QByteArray(out, 8), QByteArray("456789ab"));
        EXPECT_EQ(socket.bytes_available(), 3);
    }
    EXPECT_EQ(socket.read_bytes(out, 8), 3);
    host.peer->disconnectFromHost();
    ASSERT_TRUE(spin([&] { return socket.tcpSocket().state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(socket.read_bytes(out, 8), -1);
}

TEST_F(HostConnectionTest, AHostThatCannotBeReachedEndsWithTheConnectText)
{
    // A refused port, and a name that does not resolve (RFC 6761 keeps
    // ".invalid" from ever resolving).
    // The state text leaves out the standard port; the error names it.
    const QString refused = QStringLiteral("127.0.0.1:%1").arg(refusedPort());
    const std::pair<QString, QString> hosts[] = {{refused, refused},
                                                 {QStringLiteral("nohost.invalid:3389"), QStringLiteral("nohost.invalid")}};
    for (const auto& [host, shown] : hosts) {
        SCOPED_TRACE(host.toStdString());
        makeBrowserSession();
        hello();
        configure(QStringLiteral("full address:s:%1\nusername:s:bob\nferrow acceleration:i:0\n").arg(host));
        ASSERT_TRUE(spin([&] { return machine().isCancelled(); }));
        const QByteArray connecting = QStringLiteral(R"(["C","S",["Connecting","%1","0"],"!"])").arg(shown).toUtf8();
        const QByteArray error =
            QStringLiteral(R"(["C","M",["Unable to connect to host \"%1\"",true],"!"])").arg(host).toUtf8();
        const int c = indexOf(connecting);
        const int e = indexOf(error);
        ASSERT_GE(c, 0) << allTexts().join('|').toStdString();
        ASSERT_GE(e, 0) << allTexts().join('|').toStdString();
        EXPECT_LT(c, e);
        EXPECT_EQ(controlMessages().size(), 1);
        const QByteArray title = QStringLiteral(R"(["C","T",["%1 -  Corvan Nimbrel Client  -  Not Accelerated"],"!"])")
                                     .arg(host.section(QLatin1Char(':'), 0, 0))
                                     .toUtf8();
        EXPECT_GE(indexOf(title), 0) << allTexts().join('|').toStdString();
    }
}

TEST_F(HostConnectionTest, AHostThatClosesAfterTheRequestEndsWithTheConnectTextThenClose)
{
    ListeningHost host;
    connectBrowser(host.port());
    // The connection request (TPKT, X.224 CR) arrives; the host hangs up.
    ASSERT_TRUE(spin([&] { return host.received.size() >= 11; }));
    EXPECT_EQ(host.received.left(2), QByteArray("\x03\x00", 2));
    EXPECT_EQ(uchar(host.received.at(5)), 0xE0);
    host.peer->disconnectFromHost();
    ASSERT_TRUE(spin([&] { return machine().isCancelled(); }));
    // The connect text, and below it where and how the host left.
    const QByteArray error = QStringLiteral(R"(["C","M",["Unable to connect to host \"127.0.0.1:%1\"\nThe host )"
                                            R"(closed the connection at the X.224 Connection Confirm (The remote host )"
                                            R"(closed the connection).",true],"!"])")
                                 .arg(host.port())
                                 .toUtf8();
    const int e = indexOf(error);
    const int close = indexOf(QByteArray(R"(["P","C",[""],"!"])"));
    ASSERT_GE(e, 0) << allTexts().join('|').toStdString();
    ASSERT_GE(close, 0) << allTexts().join('|').toStdString();
    EXPECT_LT(e, close);
}

TEST_F(HostConnectionTest, AHostThatStopsReadingEndsTheConnectionAtTheUnsentLimit)
{
    ListeningHost host;
    connectBrowser(host.port());
    ASSERT_TRUE(spin([&] { return host.received.size() >= 11; }));
    // The host takes nothing more: its socket holds 4 KiB and nobody reads
    // it, so the kernel's buffers fill and then the session's socket holds
    // what it is given.
    QObject::disconnect(host.peer, &QTcpSocket::readyRead, nullptr, nullptr);
    host.peer->setReadBufferSize(4096);
    LogCapture log;
    SocketWrapper& main = *rdp().hostConnection().mainSocket();
    const QByteArray chunk(1 << 20, 'x');
    qint64 taken = 0;
    int refused = 0;
    for (int i = 0; i < 128 && refused == 0; ++i) {
        const int n = main.Send(chunk);
        if (n < 0)
            ++refused;
        else
            taken += n;
        EXPECT_LE(main.tcpSocket().bytesToWrite(), FerrowSocket::kMaxUnsentBytes);
    }
    ASSERT_EQ(refused, 1) << taken << " bytes taken";
    // Refused only once the next chunk would pass the limit.
    EXPECT_GT(taken + chunk.size(), FerrowSocket::kMaxUnsentBytes);
    EXPECT_TRUE(log.contains(QStringLiteral("ended: the host has not taken"))) << log.all().toStdString();
    // The drop waits for the end of the caller's turn, as the host's other
    // ends do: the state is not changed under the writer, and what the
    // writer sends in the rest of its turn is refused without a word.
    EXPECT_EQ(machine().currentState()->objectName(), QStringLiteral("Connecting"));
    EXPECT_EQ(main.Send(QByteArray(16, 'y')), -1);
    EXPECT_EQ(log.messages().filter(QStringLiteral("ended: the host has not taken")).size(), 1);
    // Then the connection is gone, and the state heard of it as of any end
    // of the host's in the sequence: a failed connect, shown to the browser.
    ASSERT_TRUE(spin([&] { return machine().isCancelled(); }));
    EXPECT_FALSE(main.socketOpen());
    const QByteArray error = QStringLiteral(R"(["C","M",["Unable to connect to host \"127.0.0.1:%1\"\nThe )"
                                            R"(connection to the host ended at the X.224 Connection Confirm.",true],"!"])")
                                 .arg(host.port())
                                 .toUtf8();
    EXPECT_GE(indexOf(error), 0) << allTexts().join('|').toStdString();
}

TEST_F(HostConnectionTest, WhatIsSentAfterTheConnectionEndedIsDroppedWithoutALine)
{
    // Input still on its way when the connection ended reaches the socket
    // through the host link's write: each write fails, and none writes a
    // line, however the connection ended.
    struct Case {
        const char* name;
        std::function<void(ListeningHost&)> end;
    };
    const Case cases[] = {
        {"the host closes", [](ListeningHost& host) { host.peer->disconnectFromHost(); }},
        {"the host resets",
         [](ListeningHost& host) {
             const linger now{1, 0};
             ::setsockopt(int(host.peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof now);
             host.peer->abort();
         }},
        {"the browser ends the session", [this](ListeningHost&) { browser->CloseHTML5Session(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListeningHost host;
        connectBrowser(host.port());
        ASSERT_TRUE(spin([&] { return host.received.size() >= 11; }));
        c.end(host);
        ASSERT_TRUE(spin([&] { return machine().isCancelled(); }));
        SocketWrapper& main = *rdp().hostConnection().mainSocket();
        LogCapture log;
        const char input[8] = {};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(main.ferrowSocket().write(input, int(sizeof input)), -1);
        EXPECT_TRUE(log.messages().isEmpty()) << log.all().toStdString();
        browser.reset();
    }
}

TEST_F(HostConnectionTest, ASequenceTheCoreGivesUpOnEndsAtOnceWithItsReason)
{
    ListeningHost host;
    connectBrowser(host.port());
    ASSERT_TRUE(spin([&] { return host.received.size() >= 11; }));
    host.received.clear();
    // MS-RDPBCGR 2.2.1.2: the Connection Confirm choosing standard RDP
    // security; the client goes on with its MCS Connect Initial.
    host.peer->write(QByteArray::fromHex("030000130ed000001234000201080000000000"));
    const auto whole = [&] {
        return host.received.size() >= 4
               && host.received.size() >= ((uchar(host.received.at(2)) << 8) | uchar(host.received.at(3)));
    };
    ASSERT_TRUE(spin(whole));
    // An MCS PDU that is no Connect Response, and the host stays: the core
    // gives up, and the session must not wait for the socket timer.
    host.peer->write(QByteArray::fromHex("0300000c02f0807f6682ffff"));
    ASSERT_TRUE(spin([&] { return machine().isCancelled(); }, 5000)) << machine().currentState()->objectName().toStdString();
    const QList<QByteArray> messages = controlMessages();
    ASSERT_EQ(messages.size(), 1) << allTexts().join('|').toStdString();
    EXPECT_TRUE(messages.first().contains("RDP connection sequence failed at the")) << messages.first().toStdString();
    EXPECT_TRUE(spin([&] { return host.closedByClient == 1; }));
}

TEST_F(HostConnectionTest, TheRecordingHeaderComesFirstAndNoByteIsLost)
{
    ListeningHost host;
    connectBrowser(host.port(), QStringLiteral("session recording mode:s:Rec\nsession recording name:s:demo\n"
                                               "session recording timeout:i:60\n"));
    const QByteArray header = sessionRecordingHeader(1, QStringLiteral("demo"), 60);
    ASSERT_TRUE(spin([&] { return host.received.size() >= header.size() + 4; }));
    EXPECT_EQ(host.received.left(7), QByteArray("FrwRec\0", 7));
    EXPECT_EQ(host.received.left(header.size()), header);
    // Then the whole connection request, as its TPKT length says.
    const QByteArray rest = host.received.mid(header.size());
    ASSERT_EQ(rest.left(2), QByteArray("\x03\x00", 2));
    const int length = (uchar(rest.at(2)) << 8) | uchar(rest.at(3));
    ASSERT_TRUE(spin([&] { return host.received.size() >= header.size() + length; }));
    EXPECT_EQ(host.received.size(), header.size() + length);
    EXPECT_EQ(uchar(host.received.at(header.size() + 5)), 0xE0);
    EXPECT_FALSE(machine().isCancelled());
}

int socketOption(int fd, int level, int name)
{
    int value = 0;
    socklen_t size = sizeof value;
    EXPECT_EQ(getsockopt(fd, level, name, &value, &size), 0);
    return value;
}

TEST_F(HostConnectionTest, TheConnectedSocketsOptions)
{
    ListeningHost host;
    connectBrowser(host.port(), QStringLiteral("tcp keepalive time ms:i:2500\n"));
    ASSERT_TRUE(spin([&] { return !host.received.isEmpty(); }));
    const int fd = int(rdp().hostConnection().mainSocket()->tcpSocket().socketDescriptor());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(socketOption(fd, IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(socketOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    // The setup's values are milliseconds; the socket counts seconds,
    // rounded up, at least one.
    EXPECT_EQ(socketOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 3);
    EXPECT_EQ(socketOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 1);
    EXPECT_GE(socketOption(fd, SOL_SOCKET, SO_RCVBUF), 524288);
}

TEST_F(HostConnectionTest, AHostThatStaysSilentEndsWhenTheSocketTimerRunsOut)
{
    ListeningHost host;
    connectBrowser(host.port());
    ASSERT_TRUE(spin([&] { return !host.received.isEmpty(); }));
    SessionState* connecting = machine().currentState();
    ASSERT_EQ(connecting->objectName(), QStringLiteral("Connecting"));
    // The sequence waits for the host's confirm under the attempt's timer.
    ASSERT_TRUE(connecting->SocketTimerStarted());
    EXPECT_EQ(connecting->socketTimer().interval(), 300000);
    EXPECT_TRUE(connecting->socketTimer().isActive());
    // Its expiry, as the timer would deliver it.
    QMetaObject::invokeMethod(connecting, "SocketTimerExpired");
    EXPECT_TRUE(machine().isCancelled());
    const QByteArray error = QStringLiteral(R"(["C","M",["Unable to connect to host \"127.0.0.1:%1\"",true],"!"])")
                                 .arg(host.port())
                                 .toUtf8();
    EXPECT_GE(indexOf(error), 0) << allTexts().join('|').toStdString();
    // The attempt was dropped: the host sees the close.
    EXPECT_TRUE(spin([&] { return host.closedByClient == 1; }));
}

TEST_F(HostConnectionTest, FurtherGatewaysAreTriedInOrderThenTheConnectFails)
{
    for (bool gateway : {true, false}) {
        SCOPED_TRACE(gateway ? "gateway" : "direct");
        // The customer variant's record sends the session through its
        // gateway; the new context takes the mode from it.
        HallmoorSetup& record = HallmoorSetup::activeSetup();
        const HallmoorSetup saved = record;
        record.active = gateway;
        record.gatewayAddress = QStringLiteral("127.0.0.1:%1").arg(refusedPort());
        record.host = QStringLiteral("127.0.0.1");
        auto m = makeMachine();
        RdpSession& s = *m->session();
        const bool made = s.createContext(connectionArguments({QStringLiteral("/v:127.0.0.1:%1").arg(refusedPort())}));
        record = saved;
        ASSERT_TRUE(made);
        EXPECT_EQ(s.record().is_wardlink_gw_mode(), gateway);
        const auto settings = s.settings();
        if (gateway) {
            EXPECT_EQ(settings->GatewayUsageMethod, 2u);
            settings->WardlinkGatewayHostnames = QStringList{QStringLiteral("127.0.0.2:8443"), QStringLiteral("127.0.0.3")};
        }
        SessionState* connecting = m->state(QStringLiteral("Connecting"));
        m->SetCurrentState(connecting);
        connecting->ConnectToHost();
        if (gateway) {
            connecting->SocketFailure();
            EXPECT_EQ(settings->GatewayHostname, QStringLiteral("127.0.0.2"));
            EXPECT_EQ(settings->GatewayPort, 8443u);
            EXPECT_EQ(s.hostFacts().GetFerrowConnectPort(), 8443);
            EXPECT_FALSE(m->isCancelled());
            connecting->SocketFailure();
            EXPECT_EQ(settings->GatewayHostname, QStringLiteral("127.0.0.3"));
            EXPECT_EQ(settings->GatewayPort, 443u);
            EXPECT_TRUE(settings->WardlinkGatewayHostnames.isEmpty());
            EXPECT_FALSE(m->isCancelled());
        }
        LogCapture log;
        connecting->SocketFailure();
        EXPECT_TRUE(m->isCancelled());
        EXPECT_TRUE(log.contains(QStringLiteral("eConnectFailed (details: \"\", 0)")));
    }
}

TEST_F(HostConnectionTest, APassThroughClientIsConnectedAtTheTcpConnect)
{
    ListeningHost host;
    own = makeMachine();
    RdpSession& s = *own->session();
    ASSERT_TRUE(s.createContext(connectionArguments({QStringLiteral("/v:127.0.0.1:%1").arg(host.port())})));
    s.context()->rdp()->passThrough = true;
    SessionState* connecting = own->state(QStringLiteral("Connecting"));
    own->SetCurrentState(connecting);
    connecting->ConnectToHost();
    ASSERT_TRUE(spin([&] { return own->currentState()->objectName() == QLatin1String("Connected"); }));
    EXPECT_EQ(s.record().connectionState, SessionConnectionRecord::Connected);
    // The browser runs the protocol: nothing was sent to the host.
    QCoreApplication::processEvents();
    EXPECT_TRUE(host.received.isEmpty());
}

TEST_F(HostConnectionTest, ACancelDropsTheHostConnectionWithoutClosingTheBrowser)
{
    ListeningHost host;
    connectBrowser(host.port());
    ASSERT_TRUE(spin([&] { return !host.received.isEmpty(); }));
    machine().Cancel(eClosedByUser, QString(), 0);
    EXPECT_TRUE(machine().isCancelled());
    EXPECT_FALSE(rdp().hostConnection().mainSocket()->socketOpen()) << "dropped, not waited for";
    EXPECT_TRUE(spin([&] { return host.closedByClient == 1; }));
    EXPECT_LT(indexOf(QByteArray(R"(["P","C",[""],"!"])")), 0) << "our own drop is no host drop";
}

TEST_F(HostConnectionTest, ReceivePathWithAParkedStep)
{
    ListeningHost host;
    SocketWrapper& socket = rawConnection(host.port());
    ASSERT_TRUE(spin([&] { return host.peer && socket.initialized(); }));
    int queued = 0;
    socket.setRequeue([&queued] { ++queued; });
    StateJumper& slot = *own->stateJumper();

    ParkedStep step;
    step.socket = &socket;
    slot.park(&step, &ParkedStep::resume);

    // Nothing buffered: the step stays parked and nothing is queued.
    socket.dataReceived();
    EXPECT_EQ(step.calls, 0);
    EXPECT_EQ(queued, 0);
    EXPECT_FALSE(slot.empty());

    const QSignalBlocker hold(&socket.tcpSocket());
    host.peer->write("0123456789");
    host.peer->flush();
    ASSERT_TRUE(socket.tcpSocket().waitForReadyRead(5000));
    socket.dataReceived();
    EXPECT_EQ(step.calls, 1);
    EXPECT_EQ(step.got, QByteArray("0123"));
    EXPECT_EQ(queued, 1) << "progress with bytes left: queued again";
    EXPECT_FALSE(slot.empty()) << "the step parked itself again";
    socket.dataReceived();
    EXPECT_EQ(step.calls, 2);
    EXPECT_EQ(queued, 2);

    // A step that cannot go on (the rest of a PDU has not come) consumes
    // nothing: no busy re-queue, it waits for the socket.
    step.take = 0;
    for (int i = 0; i < 3; ++i)
        socket.dataReceived();
    EXPECT_EQ(step.calls, 5);
    EXPECT_EQ(queued, 2);
    EXPECT_EQ(socket.bytes_available(), 2);

    // The last bytes: consumed, nothing left, nothing queued.
    step.take = 4;
    step.repark = false;
    socket.dataReceived();
    EXPECT_EQ(step.got, QByteArray("0123456789"));
    EXPECT_TRUE(slot.empty());
    EXPECT_EQ(queued, 2);
}

} // namespace
