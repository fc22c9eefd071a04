// The browser session behind the real WebSocket server, driven by a scripted
// client over loopback.

#include "LoopbackSupport.h"

#include "gateway/session/PortavoSession.h"

#include <QMetaObject>
#include <QRegularExpression>

using namespace wstest;

namespace {

// What the sessions of the server saw, across the connection threads.
struct Seen {
    QMutex mutex;
    QList<int> acknowledged;
    QList<PacketCreationInfo> sent;
    std::weak_ptr<PortavoSession> session;
    ServerWebSocket* socket = nullptr;
};

Seen& seen()
{
    static Seen s;
    return s;
}

class RecordingFlowControl : public IOutputPacing {
public:
    void PacketSent(const PacketCreationInfo& packet) override
    {
        QMutexLocker lock(&seen().mutex);
        seen().sent << packet;
    }
    void PacketTimerInterrupt() override {}
    void PacketAcknowledged(int packetNumber) override
    {
        QMutexLocker lock(&seen().mutex);
        seen().acknowledged << packetNumber;
    }
};

class SessionLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        ASSERT_TRUE(m_dir.isValid());
        configure(m_dir, {});
        SessionServices services = SessionServices::unconnected();
        services.makeFlowControl = [](PortavoSession*) { return std::make_unique<RecordingFlowControl>(); };
        const BrowserSessionFactory real = portavoSessionFactory(services);
        m_server.reset(new Server([real](const QString& name, ServerWebSocket& socket) {
            std::shared_ptr<IBrowserSessionEndpoint> session = real(name, socket);
            QMutexLocker lock(&seen().mutex);
            seen().session = std::static_pointer_cast<PortavoSession>(session);
            seen().socket = &socket;
            return session;
        }));
        ASSERT_TRUE(m_server->listener()->isListeningOk());
        m_client.reset(new Client(m_server->port()));
        upgrade(*m_client);
    }
    void TearDown() override
    {
        m_client.reset();
        m_server.reset();
    }
    QByteArray exchange(const QByteArray& text)
    {
        EXPECT_TRUE(m_client->send(clientFrame(1, text)));
        const Frame frame = m_client->readFrame();
        EXPECT_EQ(frame.opcode, 1) << text.constData();
        return frame.payload;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<Server> m_server;
    std::unique_ptr<Client> m_client;
};

TEST_F(SessionLoopback, HelloKeepAliveAndVersionCheck)
{
    EXPECT_EQ(exchange("[\"p\",\"h\",[\"n\",7,3,0,0,\"UA\",0,0,\"\"]]"),
              QByteArray("[\"P\",\"H\",[\"Corvan Portavo\",9,2,2,59404,\"RemoteApp,NSC,RFX\"],\"!\"]"));
    EXPECT_EQ(exchange("[\"p\",\"k\",[]]"), QByteArray("[\"P\",\"K\",null,\"!\"]"));
    EXPECT_EQ(exchange("[\"p\",\"h\",[\"n\",7,2,0,0,\"UA\",0,0,\"\"]]"),
              QByteArray("[\"P\",\"C\",[\"Client version not supported. Please upgrade.\"],\"!\"]"));
}

// The server's stand-in RDP session allows no file transfer; the channel is
// looked up by its first letter, so "clipboard" is the control channel.
TEST_F(SessionLoopback, FileTransferRequestsAreAnsweredAsDisabled)
{
    const QByteArray uploadOff = "[\"C\",\"M\",[\"File upload is disabled\",false],\"!\"]";
    const QByteArray downloadOff = "[\"C\",\"M\",[\"File download is disabled\",false],\"!\"]";
    EXPECT_EQ(exchange("[\"c\",\"u\",[\"id\",5,\"n\"]]"), uploadOff);
    EXPECT_EQ(exchange("[\"c\",\"d\",[]]"), downloadOff);
    EXPECT_EQ(exchange("[\"clipboard\",\"d\",[]]"), downloadOff);
    // Instructions of unknown channels are ignored: the keep-alive after
    // them is the next answer.
    EXPECT_EQ(exchange("[\"x\",\"d\",[],\"C\",\"d\",[\"data:text/plain,x\"],\"p\",\"k\",[]]"),
              QByteArray("[\"P\",\"K\",null,\"!\"]"));
}

TEST_F(SessionLoopback, MalformedMessageGetsCloseAndEndsTheConnection)
{
    EXPECT_EQ(exchange(" [\"p\",\"k\",[]]"), QByteArray("[\"P\",\"C\",[\"\"],\"!\"]"));
    EXPECT_EQ(m_client->readFrame().opcode, 8) << "then the close frame";
    EXPECT_TRUE(m_client->waitClosed());
}

TEST_F(SessionLoopback, FramesCarryPacketNumbersAndAcknowledgementsAreTaken)
{
    // The first exchange makes sure the session is made and serving.
    exchange("[\"p\",\"k\",[]]");
    ServerWebSocket* socket = nullptr;
    {
        QMutexLocker lock(&seen().mutex);
        socket = seen().socket;
    }
    ASSERT_NE(socket, nullptr);
    for (int fps : {30, 31}) {
        // Display output is written on the connection's own thread.
        QMetaObject::invokeMethod(
            socket,
            [fps] {
                std::shared_ptr<PortavoSession> session = seen().session.lock();
                session->rdpApi()->protocol.FramesPerSecond(fps);
                session->frameCompleted(true);
            },
            Qt::QueuedConnection);
        const Frame frame = m_client->readFrame();
        EXPECT_EQ(frame.payload, "[\"P\",\"FPS\",[" + QByteArray::number(fps) + "]]");
        const Frame packetSize = m_client->readFrame();
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^\\[\"C\",\"PS\",\\[(\\d+),(\\d+),0,\\d+\\]\\]$"))
                                              .match(QString::fromUtf8(packetSize.payload));
        ASSERT_TRUE(m.hasMatch()) << packetSize.payload.constData();
        EXPECT_EQ(m.captured(1).toInt(), fps - 29);
        // The frame's text frame, header and payload, was waiting.
        EXPECT_EQ(m.captured(2).toInt(), 2 + frame.payload.size());
        {
            // The flow control counts what reached the wire: both frames,
            // each with its two-byte header; the browser is told the
            // frame text's size.
            QMutexLocker lock(&seen().mutex);
            ASSERT_EQ(seen().sent.size(), fps - 29);
            const PacketCreationInfo& info = seen().sent.last();
            EXPECT_EQ(info.packetNumber, fps - 29);
            EXPECT_EQ(info.m_PhysicalSize, 2 + frame.payload.size() + 2 + packetSize.payload.size());
            EXPECT_EQ(info.m_LogicalSize, 2 + frame.payload.size());
        }
        ASSERT_TRUE(m_client->send(clientFrame(1, "[\"c\",\"s\",[" + m.captured(1).toUtf8() + ",0,0,0]]")));
    }
    EXPECT_TRUE(spinUntil([] {
        QMutexLocker lock(&seen().mutex);
        return seen().acknowledged == QList<int>{1, 2};
    }));
}

} // namespace
