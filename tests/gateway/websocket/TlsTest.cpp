#include "LoopbackSupport.h"

#include "gateway/websocket/TlsChecks.h"

#include <QProcess>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslKey>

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
        // A TLS handshake that fails must end the connection at once, not
        // when the handshake timer runs out.
        configure(m_dir, {QStringLiteral("HandshakeTimeoutMs=600000")});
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

// The TLS connection's socket, too, sends without waiting for an ACK, and
// a pass's instructions in one write (one TLS record).
TEST_F(TlsLoopback, ThePassesOutputLeavesInOneWriteWithoutDelay)
{
    Client client(m_server->port(), true);
    ASSERT_TRUE(client.connected());
    upgrade(client);
    client.send(clientFrame(WsOpcode::Text, "burst:8"));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(client.readFrame().payload, "part:" + QByteArray::number(i));
    client.send(clientFrame(WsOpcode::Text, "socket?"));
    EXPECT_EQ(client.readFrame().payload, QByteArray("nodelay:1 writes:1"));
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

// A real TLS client offering one suite at a time: TLS 1.2 only with ECDHE
// and an AEAD cipher (the CBC suites and those without forward secrecy are
// refused), TLS 1.3 with each of its suites; the setting widens the list.
TEST_F(TlsLoopback, OnlyForwardSecretAeadSuitesUnlessTheSettingWidensThem)
{
    const struct {
        const char* suite;
        bool tls13;
        bool accepted;
    } cases[] = {
        {"ECDHE-RSA-AES128-GCM-SHA256", false, true},
        {"ECDHE-RSA-AES256-GCM-SHA384", false, true},
        {"ECDHE-RSA-CHACHA20-POLY1305", false, true},
        {"ECDHE-RSA-AES128-SHA", false, false},
        {"ECDHE-RSA-AES256-SHA", false, false},
        {"ECDHE-RSA-AES128-SHA256", false, false},
        {"ECDHE-RSA-AES256-SHA384", false, false},
        {"AES128-GCM-SHA256", false, false},
        {"DHE-RSA-AES128-GCM-SHA256", false, false},
        {"TLS_AES_128_GCM_SHA256", true, true},
        {"TLS_AES_256_GCM_SHA384", true, true},
        {"TLS_CHACHA20_POLY1305_SHA256", true, true},
    };
    for (const auto& c : cases) {
        const QStringList args = c.tls13 ? QStringList{QStringLiteral("-tls1_3"), QStringLiteral("-ciphersuites"),
                                                       QLatin1String(c.suite)}
                                         : QStringList{QStringLiteral("-tls1_2"), QStringLiteral("-cipher"),
                                                       QLatin1String(c.suite)};
        QByteArray output;
        EXPECT_EQ(opensslUpgrade(args, &output), c.accepted) << c.suite << ": " << output.constData();
    }
    configure(m_dir, {QStringLiteral("HandshakeTimeoutMs=600000"),
                      QStringLiteral("TlsCiphers=ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-SHA")});
    QByteArray output;
    EXPECT_TRUE(opensslUpgrade({QStringLiteral("-tls1_2"), QStringLiteral("-cipher"),
                                QStringLiteral("ECDHE-RSA-AES128-SHA")},
                               &output))
        << output.constData();
    EXPECT_FALSE(opensslUpgrade({QStringLiteral("-tls1_2"), QStringLiteral("-cipher"),
                                 QStringLiteral("ECDHE-RSA-AES256-GCM-SHA384")},
                                &output));
}

// The list of suites: the default holds only ECDHE with AES-GCM or
// ChaCha20-Poly1305 (and TLS 1.3's); a configured list replaces it, and a
// list of unknown names keeps it and says so.
TEST(TlsCipherList, DefaultIsAeadOnlyAndTheSettingReplacesIt)
{
    app();
    QString unknown;
    const QList<QSslCipher> defaults = browserTlsCiphers(QString(), &unknown);
    EXPECT_TRUE(unknown.isEmpty());
    ASSERT_FALSE(defaults.isEmpty());
    for (const QSslCipher& cipher : defaults) {
        const QString name = cipher.name();
        const bool tls13 = name.startsWith(QLatin1String("TLS_"));
        const bool aead = name.contains(QLatin1String("-GCM-")) || name.endsWith(QLatin1String("CHACHA20-POLY1305"));
        EXPECT_TRUE(tls13 || (name.startsWith(QLatin1String("ECDHE-")) && aead)) << name.toStdString();
    }
    const QList<QSslCipher> widened = browserTlsCiphers(QStringLiteral("ECDHE-RSA-AES128-SHA, NO-SUCH-SUITE"), &unknown);
    ASSERT_EQ(widened.size(), 1);
    EXPECT_EQ(widened[0].name(), QStringLiteral("ECDHE-RSA-AES128-SHA"));
    EXPECT_TRUE(unknown.isEmpty());
    EXPECT_EQ(browserTlsCiphers(QStringLiteral("NO-SUCH-SUITE"), &unknown), defaults);
    EXPECT_EQ(unknown, QStringLiteral("NO-SUCH-SUITE"));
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

std::atomic<qint64> s_clockMs{0};

// A real TLS client against files the handshake cannot work with: the
// handshake fails at once, the connection ends without waiting for the
// handshake timer, and the failure is a warning.
TEST_F(TlsLoopback, AFailedHandshakeIsAWarningAndEndsTheConnectionAtOnce)
{
    QTemporaryDir other;
    ASSERT_TRUE(makeCertificate(other.path()));
    const QString certificatePath = m_dir.filePath(QStringLiteral("Portavo.crt"));
    const struct {
        const char* name;
        std::function<bool()> spoil;
    } cases[] = {
        {"garbage certificate",
         [&] {
             QFile::remove(certificatePath);
             QFile file(certificatePath);
             return file.open(QIODevice::WriteOnly) && file.write("not a certificate\n") > 0;
         }},
        {"certificate of another key",
         [&] {
             QFile::remove(certificatePath);
             return QFile::copy(other.filePath(QStringLiteral("Portavo.crt")), certificatePath);
         }},
    };
    s_clockMs = 1000000;
    setTlsFailureLogClock([] { return s_clockMs.load(); });
    for (const auto& c : cases) {
        ASSERT_TRUE(c.spoil()) << c.name;
        captureMessages();
        QByteArray output;
        EXPECT_FALSE(opensslUpgrade({QStringLiteral("-tls1_2")}, &output)) << c.name << output.constData();
        EXPECT_TRUE(spinUntil([&] { return m_server->listener()->connectionCount() == 0; })) << c.name;
        EXPECT_TRUE(spinUntil([&] {
            for (const QString& m : capturedMessages(QtWarningMsg))
                if (m.startsWith(QLatin1String("TLS handshake with 127.0.0.1 failed: ")))
                    return true;
            return false;
        })) << c.name << ": " << capturedMessages().join('|').toStdString();
        ASSERT_TRUE(makeCertificate(m_dir.path()));
        // Failures within one second share a line: the next case comes a
        // second later on the log's clock.
        s_clockMs += 1000;
    }
    setTlsFailureLogClock(nullptr);
}

} // namespace

// ---- the files, checked once when the listeners start ----

namespace {

class TlsFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid() && m_other.isValid());
        ASSERT_TRUE(makeCertificate(m_dir.path()));
        ASSERT_TRUE(makeCertificate(m_other.path()));
        m_key = m_dir.filePath(QStringLiteral("Portavo.key"));
        m_certificate = m_dir.filePath(QStringLiteral("Portavo.crt"));
        QFile::setPermissions(m_key, QFile::ReadOwner | QFile::WriteOwner);
    }
    void write(const QString& path, const QByteArray& bytes)
    {
        QFile::remove(path);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    }
    QTemporaryDir m_dir, m_other;
    QString m_key, m_certificate;
};

TEST_F(TlsFiles, EachProblemNamesThePathAndTheReason)
{
    EXPECT_EQ(checkTlsFiles(m_key, m_certificate), QStringList());
    // Neither file: TLS is not set up, which is no problem.
    EXPECT_EQ(checkTlsFiles(m_key + QStringLiteral(".none"), m_certificate + QStringLiteral(".none")), QStringList());

    const struct {
        const char* name;
        std::function<void()> spoil;
        QString problem;
    } cases[] = {
        {"key readable by every user", [&] { QFile::setPermissions(m_key, QFileDevice::Permissions(0x6004)); },
         QStringLiteral("key %1 is readable by every user (mode 0604)").arg(m_key)},
        {"key writable by the group", [&] { QFile::setPermissions(m_key, QFileDevice::Permissions(0x6020)); },
         QStringLiteral("key %1 can be changed by other users (mode 0620)").arg(m_key)},
        {"no key", [&] { QFile::remove(m_key); },
         QStringLiteral("couldn't open %1: No such file or directory").arg(m_key)},
        {"not a key", [&] { write(m_key, "-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n"); },
         QStringLiteral("key is null %1: not an RSA private key in PEM form without a pass phrase").arg(m_key)},
        {"no certificate", [&] { QFile::remove(m_certificate); },
         QStringLiteral("file does not exist %1").arg(m_certificate)},
        {"garbage certificate", [&] { write(m_certificate, "garbage\n"); },
         QStringLiteral("certificate %1 holds no certificate in PEM form").arg(m_certificate)},
        {"certificate of another key",
         [&] {
             QFile::remove(m_certificate);
             QFile::copy(m_other.filePath(QStringLiteral("Portavo.crt")), m_certificate);
         },
         QStringLiteral("certificate %1 does not belong to the key %2").arg(m_certificate, m_key)},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(makeCertificate(m_dir.path()));
        QFile::setPermissions(m_key, QFile::ReadOwner | QFile::WriteOwner);
        c.spoil();
        EXPECT_EQ(checkTlsFiles(m_key, m_certificate), QStringList{c.problem}) << c.name;
    }
}

TEST_F(TlsFiles, TheStartCheckLogsEachProblemAsCritical)
{
    write(m_certificate, "garbage\n");
    QFile::setPermissions(m_key, QFileDevice::Permissions(0x6044));
    ServerWebSocket::setTlsFileDirectory(m_dir.path());
    captureMessages();
    EXPECT_EQ(ServerWebSocket::checkTlsFiles().size(), 2);
    EXPECT_EQ(capturedMessages(QtCriticalMsg),
              QStringList({QStringLiteral("TLS connections cannot be served as configured: key %1 is readable by every "
                                          "user (mode 0644)").arg(m_key),
                           QStringLiteral("TLS connections cannot be served as configured: certificate %1 holds no "
                                          "certificate in PEM form").arg(m_certificate)}));
    qInstallMessageHandler(nullptr);
    ServerWebSocket::setTlsFileDirectory(QString());
}

// The key numbers are read from DER that Qt wrote; any cut of it is refused.
TEST_F(TlsFiles, KeyNumbersOfEveryCutDerAreRefused)
{
    QFile keyFile(m_key);
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
    const QByteArray privateDer = QSslKey(&keyFile, QSsl::Rsa).toDer();
    const QByteArray publicDer = QSslCertificate::fromPath(m_certificate).value(0).publicKey().toDer();
    QByteArray n1, e1, n2, e2;
    ASSERT_TRUE(rsaPrivateKeyNumbers(privateDer, n1, e1));
    ASSERT_TRUE(rsaPublicKeyInfoNumbers(publicDer, n2, e2));
    EXPECT_EQ(n1.size(), 256);
    EXPECT_EQ(n1, n2);
    EXPECT_EQ(e1, QByteArray("\x01\x00\x01", 3));
    EXPECT_EQ(e1, e2);
    for (int cut = 0; cut < publicDer.size(); ++cut)
        EXPECT_FALSE(rsaPublicKeyInfoNumbers(publicDer.left(cut), n2, e2)) << cut;
    // A private key is refused once its public exponent is cut off.
    for (int cut = 0; cut < 8 + 4 + 256 + 5; ++cut)
        EXPECT_FALSE(rsaPrivateKeyNumbers(privateDer.left(cut), n1, e1)) << cut;
}

} // namespace
