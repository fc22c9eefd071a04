#include "LoopbackSupport.h"

#include <QProcess>

using namespace wstest;

namespace {

// The system's OpenSSL settings may refuse old protocol versions on their
// own; they are lowered for this process and its s_client, so that what is
// refused is refused by the server's own choice. It must happen before
// OpenSSL is first used.
void permitOldProtocolsInOpenssl()
{
    static QTemporaryDir dir;
    static bool done = false;
    if (done)
        return;
    done = true;
    const QString path = dir.filePath(QStringLiteral("openssl.cnf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write("openssl_conf = default_conf\n"
               "[default_conf]\nssl_conf = ssl_sect\n"
               "[ssl_sect]\nsystem_default = system_default_sect\n"
               "[system_default_sect]\nMinProtocol = TLSv1\nCipherString = DEFAULT@SECLEVEL=0\n");
    file.close();
    qputenv("OPENSSL_CONF", path.toLocal8Bit());
}

// TLS on the same port as plain: a test certificate and key in a directory
// of the test's own.
class TlsLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        ASSERT_TRUE(m_dir.isValid());
        permitOldProtocolsInOpenssl();
        configure(m_dir, {});
        ASSERT_TRUE(makeCertificate(m_dir.path()));
        ServerWebSocket::setTlsFileDirectory(m_dir.path());
        resetRecorder();
        captureMessages();
        m_server.reset(new Server(fakeSessions()));
    }
    void TearDown() override
    {
        m_server.reset();
        ServerWebSocket::setTlsFileDirectory(QString());
        qInstallMessageHandler(nullptr);
    }

    // Runs openssl s_client against the server; true when the handshake
    // succeeded and the request got its reply.
    bool opensslUpgrade(const QStringList& versionArgs, QByteArray* output)
    {
        QProcess client;
        QStringList args = {QStringLiteral("s_client"), QStringLiteral("-connect"),
                            QStringLiteral("127.0.0.1:%1").arg(m_server->port()), QStringLiteral("-quiet"),
                            QStringLiteral("-ign_eof")};
        args << versionArgs;
        client.start(QStringLiteral("openssl"), args);
        if (!spinUntil([&] { return client.state() == QProcess::Running; }))
            return false;
        client.write(rfcRequest());
        spinUntil([&] {
            return client.state() == QProcess::NotRunning
                || client.peek(1 << 16).contains("\r\n\r\n");
        });
        *output = client.readAllStandardOutput();
        client.kill();
        spinUntil([&] { return client.state() == QProcess::NotRunning; });
        return output->contains("\r\n\r\n");
    }

    QTemporaryDir m_dir;
    std::unique_ptr<Server> m_server;
};

TEST_F(TlsLoopback, SecureWebSocketEchoesOverTls)
{
    Client client(m_server->port(), true);
    ASSERT_TRUE(client.connected());
    // The request and the frame in small pieces, so they span TLS records.
    client.sendInPieces(rfcRequest(), 11);
    EXPECT_TRUE(client.readUntil("\r\n\r\n").startsWith("HTTP/1.1 101 Switching Protocols\r\n"));
    client.sendInPieces(clientFrame(WsOpcode::Text, "over tls"), 3);
    EXPECT_EQ(client.readFrame().payload, QByteArray("echo:over tls"));
}

TEST_F(TlsLoopback, Hixie76OverTlsAnnouncesASecureLocation)
{
    Client client(m_server->port(), true);
    ASSERT_TRUE(client.connected());
    client.send("GET /demo HTTP/1.1\r\nHost: example.com\r\nConnection: Upgrade\r\nUpgrade: WebSocket\r\n"
                "Sec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\nSec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\n\r\n"
                "^n:ds[4U");
    const QByteArray reply = client.readUntil("\r\n\r\n");
    EXPECT_TRUE(reply.contains("\r\nSec-WebSocket-Location: wss://example.com/demo\r\n")) << reply.constData();
    EXPECT_EQ(client.readExact(16), QByteArray("8jKS'y:G*Co,Wxa-"));
}

TEST_F(TlsLoopback, OnlyTls12AndLaterAreAccepted)
{
    QByteArray output;
    EXPECT_TRUE(opensslUpgrade({QStringLiteral("-tls1_2")}, &output)) << output.constData();
    EXPECT_TRUE(output.startsWith("HTTP/1.1 101 Switching Protocols\r\n")) << output.constData();
    // The client's own floor is lowered, so only the server can refuse.
    for (const char* old : {"-tls1_1", "-tls1"}) {
        EXPECT_FALSE(opensslUpgrade({QLatin1String(old), QStringLiteral("-cipher"), QStringLiteral("DEFAULT@SECLEVEL=0")},
                                    &output))
            << old;
    }
}

TEST_F(TlsLoopback, MissingKeyIsLoggedAndTheConnectionDropped)
{
    const QString keyPath = m_dir.filePath(QStringLiteral("Portavo.key"));
    ASSERT_TRUE(QFile::remove(keyPath));
    Client client(m_server->port(), true);
    EXPECT_FALSE(client.connected());
    EXPECT_TRUE(waitForMessage(QStringLiteral("couldn't open ") + keyPath));
    EXPECT_TRUE(spinUntil([&] { return m_server->listener()->connectionCount() == 0; }));
}

TEST_F(TlsLoopback, NotAKeyIsLoggedAndTheConnectionDropped)
{
    const QString keyPath = m_dir.filePath(QStringLiteral("Portavo.key"));
    QFile key(keyPath);
    ASSERT_TRUE(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
    key.write("-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n");
    key.close();
    Client client(m_server->port(), true);
    EXPECT_FALSE(client.connected());
    EXPECT_TRUE(waitForMessage(QStringLiteral("key is null ") + keyPath));
}

} // namespace
