#include "gateway/websocket/ServerWebSocket.h"
#include "gateway/websocket/ServerWebSocketLZ4Compressor.h"

#include "gateway/BrowserBudget.h"
#include "gateway/ConnectionBudget.h"
#include "gateway/BudgetExceeded.h"
#include "gateway/TcpServer.h"
#include "gateway/websocket/PortavoStatus.h"
#include "gateway/websocket/TlsChecks.h"
#include "runtime/HexText.h"
#include "shell/IHostLink.h"
#include "shell/Log.h"
#include "shell/ServerConfiguration.h"
#include "shell/ProcessHelpers.h"
#include "shell/Trace.h"
#include "shell/Version.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QSslConfiguration>
#include <QSslKey>
#include <QThread>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include <sys/socket.h>

namespace {

// Abuse limits; each is a setting of section "Communication".
// The largest browser message: a whole pasted clipboard or uploaded file
// chunk fits many times over.
constexpr quint32 kDefaultMaxMessageBytes = 64u * 1024u * 1024u;
// An upgrade request is a few hundred bytes; browsers with many cookies
// stay well below this.
constexpr quint32 kDefaultMaxHandshakeBytes = 16384;
// The time from accept to a complete request, TLS handshake included.
constexpr quint32 kDefaultHandshakeTimeoutMs = 10000;
// How long a connection that the server ended waits for its peer to close
// (see closeAfterWrites).
constexpr int kLingerMs = 2000;
// Who may name the browser's address in the client-address header.
const char* const kDefaultTrustedProxies = "127.0.0.1,::1";

int configuredLimit(const char* key, quint32 defaultValue)
{
    const int value = ServerWebSocket::GetRegistryDwordSetting("Communication", key, defaultValue);
    return value > 0 ? value : int(defaultValue);
}

class UnconnectedBrowserSession final : public IBrowserSessionEndpoint {
public:
    void init() override {}
    void processJSON(const QByteArray&) override {}
    void processBinary(const QByteArray&) override {}
    void OnPendingSendCallback(long) override {}
    void OnRdpData(bool, int) override {}
    void CloseHTML5Session() override {}
    void controlError(const QString&) override {}
    std::shared_ptr<IHostLink> lockHostLink() const override { return nullptr; }
};


QMutex s_tlsPathMutex;
QString& tlsDirectoryOverride()
{
    static QString directory;
    return directory;
}

QString tlsFilePath(const char* name)
{
    QMutexLocker lock(&s_tlsPathMutex);
    if (!tlsDirectoryOverride().isEmpty())
        return tlsDirectoryOverride() + dirSeperator + QLatin1String(name);
    return fileInAppPath(QLatin1String(name));
}

} // namespace

// ---------------------------------------------------------------------------

ServerWebSocket::ServerWebSocket(qint64 socketDescriptor, TcpServer* listener, const QString& name,
                                 const BrowserSessionFactory& sessions, const std::shared_ptr<BrowserBudget>& budget,
                                 QObject* parent)
    : QSslSocket(parent),
      m_tickTimer(this),
      m_handshakeTimer(this),
      m_lingerTimer(this),
      m_listener(listener),
      m_socketDescriptor(socketDescriptor),
      m_handshake(configuredLimit("MaxHandshakeSize", kDefaultMaxHandshakeBytes)),
      m_budget(budget ? std::make_shared<ConnectionBudget>(budget) : nullptr),
      m_sessions(sessions),
      m_sessionName(name)
{
    // The browser session is made once the browser's upgrade is accepted
    // (makeSession): a connection that never sends one, as the thousands of
    // a port scan or a network blip, costs no session.
    if (!setSocketDescriptor(socketDescriptor, QAbstractSocket::ConnectedState, QIODevice::ReadWrite))
        throw std::bad_alloc();
    // The small replies of a browser's start ("Connecting", "Connected")
    // and the input echoes must not wait for the browser's delayed ACK of
    // the previous segment (Nagle's algorithm, RFC 896).
    setSocketOption(QAbstractSocket::LowDelayOption, 1);

    // The tick runs only while there is a host connection to drive and its
    // session has a pass pending (see armTick and setTickWanted): an idle
    // connection costs no wake-ups.
    connect(&m_tickTimer, &QTimer::timeout, this, &ServerWebSocket::onTimeout);
    m_tickTimer.setInterval(20);

    // A peer that never completes its request does not keep the connection.
    m_handshakeTimer.setSingleShot(true);
    connect(&m_handshakeTimer, &QTimer::timeout, this, [this] {
        if (m_tlsStarted && !isEncrypted()) {
            tlsHandshakeFailed(QStringLiteral("not completed in time"));
            return;
        }
        qDebug("%s", "ServerWebSocket: handshake not completed in time; closing the connection.");
        CloseSocket();
    });
    m_handshakeTimer.start(configuredLimit("HandshakeTimeoutMs", kDefaultHandshakeTimeoutMs));

    connect(this, SIGNAL(error(QAbstractSocket::SocketError)), this, SLOT(onError(QAbstractSocket::SocketError)));
    connectReadyRead(true, SLOT(onReadyReadFirstBytes()));
    connect(this, SIGNAL(disconnected()), this, SLOT(onDisconnected()));
    armTick();
}

ServerWebSocket::~ServerWebSocket()
{
    m_destroying = true;
    StopTimer();
    m_handshakeTimer.stop();
    disconnect(this, SIGNAL(error(QAbstractSocket::SocketError)), nullptr, nullptr);
    disconnect(this, SIGNAL(readyRead()), nullptr, nullptr);
    disconnect(this, SIGNAL(disconnected()), nullptr, nullptr);
    CloseSocket();
    abort();
    m_packer.reset();
    if (m_listener)
        m_listener->releaseConnection(m_socketDescriptor);
    if (m_session) {
        try {
            m_session->CloseHTML5Session();
        } catch (...) {
            qCritical("%s", "ServerWebSocket: exception while closing the browser session");
        }
    }
    m_session.reset();
    // The connection is over: its thread's event loop ends, and the thread
    // goes back to the pool.
    if (m_listener)
        QThread::currentThread()->quit();
}

void ServerWebSocket::CloseSocket()
{
    if (m_closed && !m_lingering)
        return;
    // What the last pass queued still goes out before the close.
    writeOut();
    m_closed = true;
    m_lingering = false;
    m_lingerTimer.stop();
    m_handshakeTimer.stop();
    if (isOpen())
        close();
    // A socket that ended without a disconnected() of its own still goes.
    if (!m_destroying && state() == QAbstractSocket::UnconnectedState)
        deleteLater();
}

void ServerWebSocket::setTlsFileDirectory(const QString& directory)
{
    QMutexLocker lock(&s_tlsPathMutex);
    tlsDirectoryOverride() = directory;
}

QStringList ServerWebSocket::checkTlsFiles()
{
    // Logged at the level a TLS connection logs a missing key with.
    const QStringList problems = ::checkTlsFiles(tlsFilePath("Portavo.key"), tlsFilePath("Portavo.crt"));
    for (const QString& problem : problems)
        qCritical("%s", qPrintable(QStringLiteral("TLS connections cannot be served as configured: ") + problem));
    return problems;
}

void ServerWebSocket::tlsHandshakeFailed(const QString& reason)
{
    int suppressed = 0;
    if (allowTlsFailureLine(suppressed)) {
        QString line = QStringLiteral("TLS handshake with %1 failed: %2").arg(peerAddress().toString(), reason);
        if (suppressed > 0)
            line += QStringLiteral(" (%1 more failed since the last report)").arg(suppressed);
        qWarning("%s", qPrintable(line));
    }
    CloseSocket();
}

// ---------------------------------------------------------------------------
// Transport and request

void ServerWebSocket::connectReadyRead(bool connectIt, const char* slot)
{
    if (connectIt)
        connect(this, SIGNAL(readyRead()), this, slot, Qt::QueuedConnection);
    else
        disconnect(this, SIGNAL(readyRead()), nullptr, nullptr);
}

void ServerWebSocket::connectReadyReadHandhshake(bool connectIt)
{
    connectReadyRead(connectIt, SLOT(onReadyReadHandshake()));
}

void ServerWebSocket::connectReadyReadData(bool connectIt)
{
    connectReadyRead(connectIt, SLOT(onReadyReadData()));
}

void ServerWebSocket::onReadyReadFirstBytes()
{
    connectReadyRead(false, nullptr);
    if (m_closed)
        return;
    char first = 0;
    if (peek(&first, 1) != 1) {
        connectReadyRead(true, SLOT(onReadyReadFirstBytes()));
        return;
    }
    if (first == 'G')
        connectReadyReadHandhshake(true);
    else
        _startServerEncryption();
    emit readyRead();
}

void ServerWebSocket::_startServerEncryption()
{
    m_tlsStarted = true;
    connect(this, SIGNAL(encrypted()), this, SLOT(onReadySslHandshake()));
    const QString keyPath = tlsFilePath("Portavo.key");
    const QString certificatePath = tlsFilePath("Portavo.crt");

    QFile keyFile(keyPath);
    if (!keyFile.open(QIODevice::ReadOnly)) {
        qCritical("%s", qPrintable(QStringLiteral("couldn't open ") + keyPath));
        CloseSocket();
        return;
    }
    const QSslKey key(&keyFile, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey);
    if (key.isNull()) {
        qCritical("%s", qPrintable(QStringLiteral("key is null ") + keyPath));
        CloseSocket();
        return;
    }
    setPrivateKey(key);
    if (!QFile::exists(certificatePath)) {
        qCritical("%s", qPrintable(QStringLiteral("file does not exist ") + certificatePath));
        CloseSocket();
        return;
    }
    setLocalCertificate(certificatePath, QSsl::Pem);
    // Only protocol versions and cipher suites without known weaknesses; no
    // client certificate.
    setProtocol(QSsl::TlsV1_2OrLater);
    QSslConfiguration tls = sslConfiguration();
    QString unknownCiphers;
    tls.setCiphers(browserTlsCiphers(GetRegistrySetting("Communication", "TlsCiphers", ""), &unknownCiphers));
    setSslConfiguration(tls);
    if (!unknownCiphers.isEmpty()) {
        static std::atomic<bool> reported{false};
        if (!reported.exchange(true))
            qWarning("%s", qPrintable(QStringLiteral("\"Communication\"/\"TlsCiphers\" names no cipher suite the TLS "
                                                     "library knows (%1); the default suites are offered")
                                          .arg(unknownCiphers)));
    }
    setPeerVerifyMode(QSslSocket::VerifyNone);
    ignoreSslErrors();
    startServerEncryption();
}

void ServerWebSocket::onReadySslHandshake()
{
    connectReadyRead(false, nullptr);
    connectReadyReadHandhshake(true);
    if (bytesAvailable() > 0)
        emit readyRead();
}

void ServerWebSocket::onReadyReadHandshake()
{
    if (m_closed)
        return;
    if (m_rfcReader || m_hixieReader) {
        // A notification queued before the switch to the frame reader.
        onReadyReadData();
        return;
    }
    if (!parseHandshake()) {
        if (m_handshake.state() == HandshakeReader::TooLarge) {
            qDebug("%s", "ServerWebSocket: request header too large; closing the connection.");
            CloseSocket();
        }
        return;
    }
    m_handshakeTimer.stop();
    const QByteArray reply = serverHandshakeReply();
    if (handshakeKind(m_header, m_versionNumber) == HandshakeKind::BadRequest) {
        // Neither a whole RFC 6455 nor a whole hixie-76 upgrade: an answer
        // of either kind would be made of missing fields.
        // Any client can send such requests in a loop: one line per peer
        // address per interval, with the count of the lines held back.
        const QString peer = peerAddress().toString();
        int suppressed = 0;
        if (!m_listener || m_listener->refusedUpgradeLog().allow(peer, suppressed)) {
            QString line = QStringLiteral("Browser connection from %1 refused (400 Bad Request): %2")
                               .arg(peer, QString::fromLatin1(badRequestReason(m_header, m_versionNumber)));
            if (suppressed > 0)
                line += QStringLiteral(" (%1 more refused since the last report)").arg(suppressed);
            qWarning("%s", qPrintable(line));
        }
        write(reply);
        flush();
        closeAfterWrites();
        return;
    }
    if (!m_statusReply && !makeSession()) {
        CloseSocket();
        return;
    }
    connectReadyRead(false, nullptr);
    connectReadyReadData(true);

    const qint64 maxMessage = configuredLimit("MaxWebSocketMessageSize", kDefaultMaxMessageBytes);
    if (isV8())
        m_rfcReader.reset(new Rfc6455FrameReader(maxMessage));
    else
        m_hixieReader.reset(new HixieFrameReader(maxMessage));
    const QByteArray early = m_handshake.takeRemainder();
    if (m_rfcReader)
        m_rfcReader->append(early);
    else
        m_hixieReader->append(early);

    write(reply);
    flush();
    if (m_statusReply) {
        // The reply says "Connection: close".
        CloseSocket();
        return;
    }
    armTick();
    onReadyReadData();
}

bool ServerWebSocket::makeSession()
{
    try {
        m_session = m_sessions ? m_sessions(m_sessionName, *this) : std::make_shared<UnconnectedBrowserSession>();
        if (m_session) {
            m_session->init();
            return true;
        }
    } catch (const std::exception& e) {
        qCritical("ServerWebSocket: the browser session could not be made: %s", e.what());
        m_session.reset();
        return false;
    } catch (...) {
        m_session.reset();
    }
    qCritical("%s", "ServerWebSocket: the browser session could not be made; closing the connection.");
    return false;
}

bool ServerWebSocket::parseHandshake()
{
    if (m_handshake.append(readAll()) != HandshakeReader::Complete)
        return false;
    m_header = m_handshake.header();
    m_versionNumber = m_handshake.versionNumber();
    return true;
}

QByteArray ServerWebSocket::serverHandshakeReply()
{
    HandshakeReplyContext context;
    context.tls = isEncrypted();
    context.now = QDateTime::currentDateTime();
    // One formatting of the document: the counters may change between two.
    context.statusDocument = [] { return PortavoStatus::GetStatusDataString().toUtf8(); };
    m_statusReply = handshakeKind(m_header, m_versionNumber) == HandshakeKind::StatusPage;
    return ::serverHandshakeReply(m_header, m_versionNumber, context);
}

bool ServerWebSocket::isTrustedProxy() const
{
    const QHostAddress peer = peerAddress();
    const QStringList entries = GetRegistrySetting("Communication", "TrustedProxyAddresses", kDefaultTrustedProxies)
                                    .split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (QString entry : entries) {
        entry = entry.trimmed();
        if (entry.contains(QLatin1Char('/'))) {
            const auto subnet = QHostAddress::parseSubnet(entry);
            if (subnet.second >= 0 && peer.isInSubnet(subnet))
                return true;
            QHostAddress v4(peer.toIPv4Address());
            if (subnet.second >= 0 && peer.protocol() == QAbstractSocket::IPv6Protocol && !v4.isNull()
                && v4.isInSubnet(subnet))
                return true;
        } else if (QHostAddress(entry).isEqual(peer, QHostAddress::TolerantConversion)) {
            return true;
        }
    }
    return false;
}

static QString utf8UpToNul(const QByteArray& bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

QString ServerWebSocket::GetClientID() const
{
    // Only a proxy of our own may speak for the browser; anyone else would
    // choose the address that the session reports.
    if (!m_header.clientAddress.isEmpty() && isTrustedProxy())
        return utf8UpToNul(m_header.clientAddress);
    return peerAddress().toString();
}

QString ServerWebSocket::GetWebSocketUserAgent() const
{
    return utf8UpToNul(m_header.userAgent);
}

int ServerWebSocket::GetRegistryDwordSetting(const char* section, const char* key, unsigned long defaultValue)
{
    int value = 0;
    ServerConfiguration::GetValue(QLatin1String(section), QLatin1String(key), value, quint32(defaultValue));
    return value;
}

QString ServerWebSocket::GetRegistrySetting(const char* section, const char* key, const char* defaultValue)
{
    QString value;
    ServerConfiguration::GetValue(QLatin1String(section), QLatin1String(key), value, QLatin1String(defaultValue));
    return value;
}

void ServerWebSocket::onSslHandshake()
{
    throw "THIS IS A BUG!!!!";
}

void ServerWebSocket::onWebSocketHandshake()
{
    throw "THIS IS A BUG!!!!";
}

void ServerWebSocket::onWebSocketData()
{
    throw "THIS IS A BUG!!!!";
}

void ServerWebSocket::onError(QAbstractSocket::SocketError)
{
    // The end of a connection is handled through disconnected(); a TLS
    // handshake that failed ends the connection at once and is logged, since
    // it often means the key or the certificate is wrong.
    if (m_tlsStarted && !m_closed && !isEncrypted())
        tlsHandshakeFailed(errorString());
}

void ServerWebSocket::onDisconnected()
{
    CloseSocket();
    deleteLater();
}

// ---------------------------------------------------------------------------
// Frames in

void ServerWebSocket::onReadyReadData()
{
    if (m_readerEntries.fetch_add(1) > 0) {
        // A reader further up this thread's stack reads the new bytes.
        m_readerEntries.fetch_sub(1);
        return;
    }
    if (isV8())
        readDataLineV8();
    else
        readDataLineV6();
    m_readerEntries.fetch_sub(1);
}

bool ServerWebSocket::holdReceived(qint64 committed)
{
    if (!m_budget || m_budget->hold(ConnectionBudget::ReceivedMessages, committed))
        return true;
    closeOverBudget(m_budget->refusalText());
    return false;
}

void ServerWebSocket::closeOverBudget(const QString& reason)
{
    qWarning("%s", qPrintable(QStringLiteral("Browser connection from %1 closed (1009): %2")
                                  .arg(peerAddress().toString(), reason)));
    failConnection(WsCloseCode::TooBig, "over the browser memory budget");
}

bool ServerWebSocket::dispatchMessage(bool binary, const QByteArray& payload, qint64 committed)
{
    // The message's own bytes are held until the session is done with them.
    if (!holdReceived(committed + payload.size()))
        return false;
    // A message the session cannot handle ends this connection only; the
    // socket, the session and the thread are released as for any close.
    try {
        if (binary)
            m_session->processBinary(payload);
        else
            m_session->processJSON(payload);
        if (m_closed)
            return false;
        // Handling a message may have made a host connection to drive.
        armTick();
        return holdReceived(committed);
    } catch (const BudgetExceeded& e) {
        closeOverBudget(QString::fromStdString(e.what()));
        return false;
    } catch (const SessionCorruptedException& e) {
        qCritical("Exception SessionCorruptedException %s", qPrintable(e.message()));
    } catch (const std::exception& e) {
        qCritical("Exception std::exception %s", e.what());
    } catch (...) {
        qCritical("%s", "Exception unknown");
    }
    failConnection(WsCloseCode::InternalError, "the browser message could not be processed");
    return false;
}

void ServerWebSocket::sendControlError(const QString& text)
{
    if (!m_session)
        return;
    try {
        m_session->controlError(text);
    } catch (...) {
        qCritical("%s", "Exception unknown while reporting a protocol error");
    }
}

// The read loop of both framings: what arrived goes to the reader, and
// each event it makes goes to the framing's own handler, until the reader
// needs more than has arrived, the handler stops the reading, or the
// connection ends.
template <typename Reader>
void ServerWebSocket::readFrames(const std::unique_ptr<Reader>& reader,
                                 bool (ServerWebSocket::*takeEvent)(const WsEvent&, qint64))
{
    while (!m_closed && reader) {
        const QByteArray bytes = readAll();
        if (!bytes.isEmpty())
            reader->append(bytes);
        const WsEvent event = reader->next();
        // A frame's announced length counts from its header on, so a message
        // the budget cannot hold is refused before it arrives.
        if (!holdReceived(reader->committedBytes()))
            return;
        if (event.kind == WsEvent::NeedMore) {
            if (bytesAvailable() > 0)
                continue;
            return;
        }
        if (!(this->*takeEvent)(event, reader->committedBytes()))
            return;
    }
}

void ServerWebSocket::readDataLineV8()
{
    readFrames(m_rfcReader, &ServerWebSocket::takeRfc6455Event);
}

void ServerWebSocket::readDataLineV6()
{
    readFrames(m_hixieReader, &ServerWebSocket::takeHixieEvent);
}

bool ServerWebSocket::takeRfc6455Event(const WsEvent& event, qint64 committed)
{
    switch (event.kind) {
    case WsEvent::NeedMore:
        break;
    case WsEvent::Text:
    case WsEvent::Binary:
        if (event.payload.isEmpty())
            break;
        return dispatchMessage(event.kind == WsEvent::Binary, event.payload, committed);
    case WsEvent::Ping:
        SendPongPacket(event.payload);
        break;
    case WsEvent::Pong:
        // RFC 6455 5.5.3 lets a browser send pongs unasked, as often as it
        // likes: one line a connection.
        if (!m_pongReported) {
            m_pongReported = true;
            qWarning() << "void ServerWebSocket::readDataLineV8()" << "Unexpected WS opcode" << event.opcode;
        }
        break;
    case WsEvent::UnmaskedFrame:
        sendControlError(QStringLiteral("WebSocket Protocol Error:\nUnmasked frame received from WebSocket client."));
        break;
    case WsEvent::UnknownOpcode:
        sendControlError(QStringLiteral("WebSocket Protocol Error:\nThis version of %1 support only text mode "
                                        "WebSocket messages. %2")
                             .arg(QLatin1String(CorvanHTML5ServerName()), s_h0x(event.opcode, 8)));
        failConnection(WsCloseCode::ProtocolError, "reserved opcode");
        return false;
    case WsEvent::Close:
        // RFC 6455 5.5.1: answer with a close frame, echoing the status.
        failConnection(event.closeCode == 1005 ? WsCloseCode::Normal : event.closeCode, "closed by the browser");
        return false;
    case WsEvent::ProtocolError:
        failConnection(WsCloseCode::ProtocolError, event.reason);
        return false;
    case WsEvent::TooBig:
        failConnection(WsCloseCode::TooBig, event.reason);
        return false;
    }
    return true;
}

bool ServerWebSocket::takeHixieEvent(const WsEvent& event, qint64 committed)
{
    if (event.kind == WsEvent::Text)
        return dispatchMessage(false, event.payload, committed);
    qDebug("%s", "ServerWebSocket: hixie connection ends.");
    CloseSocket();
    return false;
}

void ServerWebSocket::failConnection(quint16 code, const char* reason)
{
    if (m_closed)
        return;
    qDebug("ServerWebSocket: closing the connection (%u): %s", unsigned(code), reason);
    // The close frame itself is never packed: the browser's WebSocket must
    // see it. hixie-76 has no close frame of this form.
    writeOut();
    if (isV8()) {
        QByteArray frame;
        appendFrame(frame, closeFramePayload(code), WsOpcode::Close);
        write(frame);
        flush();
    }
    closeAfterWrites();
}

void ServerWebSocket::closeAfterWrites()
{
    // A socket closed with unread input is reset, and the reset throws away
    // what was still to be sent: a peer that was still sending (a message
    // over the limit) would never see the close frame. So nothing more is
    // read or sent, the written bytes go out, the sending side is shut
    // (RFC 6455 7.1.1), and what the peer still sends is discarded until it
    // closes too or the linger time is over.
    writeOut();
    m_closed = true;
    m_lingering = true;
    m_handshakeTimer.stop();
    StopTimer();
    connectReadyRead(false, nullptr);
    connect(this, &QIODevice::readyRead, this, [this] { readAll(); });
    const auto shutWhenWritten = [this] {
        if (m_lingering && !m_writeShut && bytesToWrite() == 0 && encryptedBytesToWrite() == 0) {
            m_writeShut = true;
            ::shutdown(int(socketDescriptor()), SHUT_WR);
        }
    };
    connect(this, &QIODevice::bytesWritten, this, shutWhenWritten);
    connect(this, &QSslSocket::encryptedBytesWritten, this, shutWhenWritten);
    m_lingerTimer.setSingleShot(true);
    connect(&m_lingerTimer, &QTimer::timeout, this, [this] { CloseSocket(); });
    m_lingerTimer.start(kLingerMs);
    readAll();
    shutWhenWritten();
}

// ---------------------------------------------------------------------------
// Frames out

void ServerWebSocket::AddTextPacket(const char* text, int length, bool urgent)
{
    QByteArray& target = urgent ? m_urgent : m_pending;
    appendFrame(target, text, length, WsOpcode::Text);
    if (urgent)
        DoSend(m_urgent);
}

void ServerWebSocket::AddBinaryPacket(const QByteArray& bytes, bool urgent)
{
    if (urgent) {
        appendFrame(m_urgent, bytes, WsOpcode::Binary);
        DoSend(m_urgent);
    } else {
        appendFrame(m_pending, bytes, WsOpcode::Binary);
    }
}

void ServerWebSocket::SendPongPacket(const QByteArray& payload)
{
    appendFrame(m_urgent, payload, WsOpcode::Pong);
    DoSend(m_urgent);
}

int ServerWebSocket::DoSend(QByteArray& buffer)
{
    if (buffer.isEmpty())
        return 0;
    int count = 0;
    if (m_closed) {
        qDebug("%s", "trying to write on a closed connection.");
    } else {
        const QByteArray bytes = m_packer ? m_packer->Compress(buffer) : buffer;
        if (bytes.isEmpty()) {
            qWarning("%s", "ServerWebSocket: output could not be packed; closing the connection.");
            count = -1;
            buffer.clear();
            CloseSocket();
            return count;
        }
        queueOutput(bytes);
        count = int(bytes.size());
    }
    buffer.clear();
    return count;
}

void ServerWebSocket::queueOutput(const QByteArray& bytes)
{
    // The frames of one pass (a browser message, a tick, the host's data)
    // leave in one write when the pass is over and the thread's events are
    // served again: one segment instead of one per instruction.
    m_outgoing.append(bytes);
    if (m_writeOutQueued)
        return;
    m_writeOutQueued = true;
    QMetaObject::invokeMethod(this, [this] { writeOut(); }, Qt::QueuedConnection);
}

void ServerWebSocket::writeOut()
{
    m_writeOutQueued = false;
    if (m_outgoing.isEmpty())
        return;
    QByteArray bytes;
    bytes.swap(m_outgoing);
    if (m_closed || !isOpen())
        return;
    ++m_outputWrites;
    write(bytes);
    flush();
}

void ServerWebSocket::DoFlushDownstream()
{
    if (m_pending.isEmpty())
        return;
    const int count = DoSend(m_pending);
    if (!m_closed && count != -1 && m_session)
        m_session->OnPendingSendCallback(count);
}

void ServerWebSocket::DoEnableLZ4()
{
    if (m_closed || m_packer)
        return;
    m_packer = std::make_unique<LZ4Compressor>(100000);
}

// ---------------------------------------------------------------------------
// Tick and host connection

void ServerWebSocket::armTick()
{
    if (m_tickStopped || m_closed || m_tickTimer.isActive())
        return;
    if (m_session && m_session->lockHostLink())
        m_tickTimer.start();
}

void ServerWebSocket::setTickWanted(bool wanted)
{
    if (wanted)
        armTick();
    else
        m_tickTimer.stop();
}

void ServerWebSocket::onTimeout()
{
    const std::shared_ptr<IHostLink> host = m_session ? m_session->lockHostLink() : nullptr;
    if (!host) {
        // Nothing to drive until a host connection exists again.
        m_tickTimer.stop();
        return;
    }
    // The pass hands host bytes that wait to the host connection's driver,
    // which parses them inside it.
    try {
        m_session->OnRdpData(false, host->bytes_available());
    } catch (...) {
        // The host connection's owner deals with it (a failed re-activation
        // ends in the session's state, as on the receive path).
        qDebug("%s", "ServerWebSocket::onTimeout exception");
        host->turnFailed(std::current_exception());
    }
}

void ServerWebSocket::StopTimer()
{
    m_tickStopped = true;
    m_tickTimer.stop();
}

void ServerWebSocket::ResumeTimer()
{
    m_tickStopped = false;
    armTick();
}

void ServerWebSocket::DoSendUpstream(const char* bytes, int length)
{
    if (const std::shared_ptr<IHostLink> host = m_session ? m_session->lockHostLink() : nullptr)
        host->writeUpstream(bytes, length);
}

void ServerWebSocket::DoDisconnectFromServer(const char*)
{
    if (const std::shared_ptr<IHostLink> host = m_session ? m_session->lockHostLink() : nullptr)
        host->close();
}

void ServerWebSocket::OnGoodbye(const char*)
{
    DoDisconnectFromServer(nullptr);
}

void ServerWebSocket::DoWriteToLog(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const QString text = QString::vasprintf(format, args);
    va_end(args);
    WriteToLogFile(QtDebugMsg, text);
}
