#include "gateway/session/PortavoSession.h"

#include "gateway/BrowserBudget.h"
#include "gateway/instructions/InstructionLogText.h"
#include "gateway/instructions/InstructionProcessor.h"
#include "gateway/session/MsgBuilder.h"
#include "gateway/session/InstructionTable.h"
#include "gateway/websocket/ServerWebSocket.h"
#include "shell/ServerConfiguration.h"
#include "shell/Trace.h"

#include <QElapsedTimer>

#include <atomic>
#include <limits>

namespace {

std::atomic<bool> s_debugMode{false};

qint64 sharedTimerMilliSecondsElapsed()
{
    static const QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

constexpr int kReservedBufferBytes = 1000000;

// The first size bytes of an output buffer as the list they are sent as.
QByteArray closedCopy(const QByteArray& buffer, int size)
{
    QByteArray copy(buffer.constData(), size);
    copy[size - 1] = ']';
    return copy;
}

} // namespace

QString CorvanHTML5ClientName()
{
    return QStringLiteral("Corvan Nimbrel Client");
}

QPair<QByteArray, QByteArray> splitCookie(const QByteArray& item)
{
    const int equals = item.indexOf('=');
    if (equals < 0)
        return qMakePair(QByteArray(), QByteArray());
    return qMakePair(item.left(equals).trimmed(), item.mid(equals + 1).trimmed());
}

PortavoSession::PortavoSession(const QString&, ServerWebSocket& socket)
    : PortavoSession(std::make_unique<ServerSocketAdapter>(socket), SessionServices::defaults())
{
}

PortavoSession::PortavoSession(std::unique_ptr<BrowserSocket> socket, const SessionServices& services)
    : m_socket(std::move(socket)), m_services(services), m_startTime(sharedTimerMilliSecondsElapsed())
{
    m_immediate.reserve(kReservedBufferBytes);
    m_jpegBuffer.reserve(kReservedBufferBytes);
    m_processor = new NB_InstructionProcessor(new NB_instructions_server(this), true);
    m_processor->setBudget(m_socket->connectionBudget());

    bool debugMode = false;
    ServerConfiguration::GetValue(QStringLiteral("Debug"), QStringLiteral("DebugModeEnabled"), debugMode, false);
    s_debugMode = debugMode;
    ServerConfiguration::GetValue(QStringLiteral("Log"), QStringLiteral("LogSecureFerrowFile"), m_secureFileLog, 0);
    int timeout = 5;
    ServerConfiguration::GetValue(QStringLiteral("SERVER Side"), QStringLiteral("TimeOutForSecureFerrowFileDownload"),
                                  timeout, 5);
    m_secureFileTimeout = qMax(timeout, 5);

    if (m_services.makeFlowControl)
        m_flowControl = m_services.makeFlowControl(this);
}

PortavoSession::~PortavoSession()
{
    m_closed = true;
    try {
        EndHTML5Session();
    } catch (...) {
        qCritical("%s", "PortavoSession: exception while ending the session");
    }
    // The connection thread's event loop is ended by the socket, which
    // owns this session and quits the loop once it has released it.
    delete m_processor;
    m_processor = nullptr;
    m_flowControl.reset();
    m_stateMachine.reset();
    m_rdpApi.reset();
}

void PortavoSession::init()
{
    std::shared_ptr<PortavoSession> self = shared_from_this();
    m_rdpApi = std::make_shared<RdpApi>(self);
    if (m_services.makeStateMachine)
        m_stateMachine = m_services.makeStateMachine(self);
    setRdpSession(m_stateMachine ? std::weak_ptr<RdpSession>(m_stateMachine->rdpSession())
                                 : std::weak_ptr<RdpSession>());
}

void PortavoSession::setRdpSession(std::weak_ptr<RdpSession> session)
{
    m_rdpSession = session;
    if (m_rdpApi) {
        m_rdpApi->userInput.setRdpSession(session);
        m_rdpApi->audio.setRdpSession(session);
    }
}

bool PortavoSession::debugModeEnabled()
{
    return s_debugMode;
}

qint64 PortavoSession::ElapsedTime() const
{
    return sharedTimerMilliSecondsElapsed() - m_startTime;
}

SessionDebugFlags* PortavoSession::DebugFlags(std::shared_ptr<RdpSession>& rdpSession) const
{
    return rdpSession ? &rdpSession->debugFlags() : nullptr;
}

FrameDetector* PortavoSession::frameDetector(std::shared_ptr<RdpSession>& rdpSession) const
{
    return rdpSession ? rdpSession->frameDetector() : nullptr;
}

int PortavoSession::imageQuality() const
{
    if (m_imageQuality == -999)
        traceStream() << StartOfDebugMessage("imageQuality", "PortavoSession", __LINE__) << "image quality not set"
                      << EndOfSessionAssertion();
    return m_imageQuality;
}

void PortavoSession::setImageQuality(int quality, int losslessType)
{
    m_losslessType = losslessType;
    m_imageQuality = (quality >= 1 && quality <= 100) ? quality : 100;
}

QString PortavoSession::GetWsCookie(const QString& name) const
{
    const auto it = m_cookies.constFind(name.toLatin1());
    if (it == m_cookies.constEnd() || it->isNull())
        return QString();
    const int zero = it->indexOf('\0');
    return QString::fromLatin1(zero < 0 ? *it : it->left(zero));
}

void PortavoSession::onHello(const QString& name, unsigned long major, unsigned long minor, unsigned long build,
                             unsigned long revision, const QString& userAgent, RdpApi::Protocol::ClientType type,
                             RdpApi::Protocol::NativeRdpProtocol protocol, const QString& features)
{
    m_clientVersion = name + QStringLiteral(" %1.%2.%3.%4").arg(major).arg(minor).arg(build).arg(revision);
    m_userAgent = userAgent;
    m_clientType = type;
    m_nativeRdpProtocol = protocol;
    m_caretPos = features.contains(QLatin1String("CaretPos"), Qt::CaseSensitive);
    if (protocol != 0) {
        m_lz4Images = true;
        m_lz4Packing = true;
        if (protocol > 1 && userAgent.startsWith(QLatin1String("Win"), Qt::CaseInsensitive)) {
            if (std::shared_ptr<RdpSession> rdp = rdpSession())
                rdp->markXorCursor();
        }
    }
    // Browser text goes into the log line with its line breaks made visible.
    m_socket->writeLog(QStringLiteral("Hello from client: %1 %2")
                           .arg(escapeControlsForLog(m_clientVersion), escapeControlsForLog(m_userAgent)));
}

int PortavoSession::onConfig(const QByteArray& setup)
{
    return StartHTML5Session(setup) ? 1 : 0;
}

bool PortavoSession::StartHTML5Session(const QByteArray& setup)
{
    int logContent = 0;
    ServerConfiguration::GetValue(QStringLiteral("General"), QStringLiteral("LogFerrowFileContent"), logContent, 0);
    if (logContent == 1) {
        // Every credential of the setup is masked, whatever case its name
        // is written in; user names and domains are not secrets.
        const QString masked = maskSecretsInText(QString::fromUtf8(setup));
        for (const QString& line : masked.split(QLatin1Char('\n'))) {
            QString text = line;
            if (text.endsWith(QLatin1Char('\r')))
                text.chop(1);
            if (!text.isEmpty())
                m_socket->writeLog(QStringLiteral("Setup: ") + escapeControlsForLog(text));
        }
    }
    if (!m_stateMachine)
        return false;
    if (!m_stateMachine->Configure(shared_from_this(), setup))
        return false;
    // A setup the machine refused while taking it cancels the session.
    if (m_stateMachine->isCancelled())
        return false;
    QMutexLocker lock(&m_endMutex);
    if (m_ended)
        return false;
    // A configured session may hold more of what its browser sends.
    if (const std::shared_ptr<ConnectionBudget> budget = m_socket->connectionBudget())
        budget->markConfigured();
    return true;
}

void PortavoSession::SetInfo()
{
    std::shared_ptr<RdpSession> rdp = rdpSession();
    if (!rdp)
        return;
    int quality = 0;
    int lossless = 0;
    if (!rdp->connectionImageSettings(quality, lossless))
        return;
    setImageQuality(quality, lossless);
    const RdpSetupView setup = rdp->setupView();
    m_binaryFrames = !setup.textOnly;
    if (m_clientType == RdpApi::Protocol::kWebBrowser) {
        m_lz4Images = setup.imageCompression == QLatin1String("lz4");
        m_lz4Packing = setup.bulkCompression == QLatin1String("lz4");
    }
    if (m_lz4Packing)
        m_socket->DoEnableLZ4();
    m_shortNames = (setup.renderMode & 1) == 0;
}

void PortavoSession::Close(const QString& reason)
{
    if (m_closed)
        return;
    m_socket->StopTimer();
    if (m_rdpApi)
        m_rdpApi->protocol.Close(reason);
    m_closed = true;
}

void PortavoSession::CloseHTML5Session()
{
    std::shared_ptr<SessionStateMachine> machine;
    {
        QMutexLocker lock(&m_endMutex);
        if (m_ended)
            return;
        m_ended = true;
        machine = m_stateMachine;
    }
    if (machine)
        machine->Cancel(SessionStateMachine::eClosedByWebSocket, QString(), 0);
}

void PortavoSession::controlError(const QString& text)
{
    if (m_rdpApi)
        m_rdpApi->control.Error(text);
}

void PortavoSession::onPacketSize(unsigned int packetNumber, unsigned int, unsigned int, unsigned long long)
{
    if (m_flowControl)
        m_flowControl->PacketAcknowledged(int(packetNumber));
}

// ---------------------------------------------------------------------------
// Output buffers

void PortavoSession::AddJsonWsPacket(bool urgent, QByteArray& buffer, int size)
{
    if (size <= 0 && size != -1)
        traceStream() << StartOfDebugMessage("AddJsonWsPacket", "PortavoSession", __LINE__)
                      << "bad size to AddJsonWsPacket" << size << EndOfSessionAssertion();
    if (size == -1) {
        size = buffer.size();
        if (size == 0)
            traceStream() << StartOfDebugMessage("AddJsonWsPacket", "PortavoSession", __LINE__) << "bad ba.size()"
                          << 0 << EndOfSessionAssertion();
    }
    if (size > buffer.size())
        traceStream() << StartOfDebugMessage("AddJsonWsPacket", "PortavoSession", __LINE__)
                      << "size should be < ba.size" << size << buffer.size() << EndOfSessionAssertion();
    if (std::shared_ptr<RdpSession> rdp = rdpSession(); rdp && rdp->debugFlags().debugJsonSend) {
        // The outgoing text can hold the echo of the setup and clipboard
        // text; the trace shows it with its secrets masked.
        traceStream() << StartOfDebugMessage("AddJsonWsPacket") << static_cast<const void*>(this)
                      << (QStringLiteral("urgent=") + (urgent ? "true" : "false") + ";")
                      << frameForLog(closedCopy(buffer, size)) << EndOfDebugMessage();
    }
    if (size == buffer.size()) {
        buffer[size - 1] = ']';
        m_socket->AddTextPacket(buffer.constData(), size, urgent);
        buffer.resize(0);
        return;
    }
    buffer[size - 1] = ']';
    m_socket->AddTextPacket(buffer.constData(), size, urgent);
    buffer.remove(0, size - 1);
    if (buffer.isEmpty() || buffer[0] != ']')
        traceStream() << StartOfDebugMessage("AddJsonWsPacket", "PortavoSession", __LINE__)
                      << "incorrect terminal character" << EndOfSessionAssertion();
    buffer[0] = '[';
}

bool PortavoSession::AddUrgentWsPacket()
{
    QMutexLocker lock(&m_sessionMutex);
    if (m_immediate.isEmpty())
        return false;
    m_immediate.append("\"!\",");
    AddJsonWsPacket(true, m_immediate, -1);
    return true;
}

bool PortavoSession::AddDisplayWsPacket()
{
    if (m_displayDataToSendLen <= 0)
        return false;
    AddJsonWsPacket(false, m_displayData, m_displayDataToSendLen);
    m_displayDataToSendLen = 0;
    return true;
}

void PortavoSession::AddBinaryWsPacket(bool urgent, const QByteArray& bytes)
{
    m_socket->AddBinaryPacket(bytes, urgent);
}

void PortavoSession::MessageAdded(bool urgent, const char*)
{
    if (!urgent)
        return;
    AddUrgentWsPacket();
    if (std::shared_ptr<RdpSession> rdp = rdpSession(); rdp && rdp->debugFlags().debugJsonSend)
        traceStream() << StartOfDebugMessage("MessageAdded") << "Send urgent data" << EndOfDebugMessage();
    m_socket->DoFlushDownstream();
}

void PortavoSession::frameCompleted(bool isMovieFrame)
{
    std::shared_ptr<RdpSession> rdp = rdpSession();
    if (!rdp)
        return;
    if (rdp->debugFlags().debugFrameDetection)
        traceStream() << StartOfDebugMessage("frameCompleted")
                      << QStringLiteral("m_displayDataToSendLen=%1;").arg(m_displayDataToSendLen)
                      << QStringLiteral("m_displayData.size()=%1;").arg(m_displayData.size())
                      << QStringLiteral("isMovieFrame=%1;").arg(isMovieFrame ? "true" : "false")
                      << EndOfDebugMessage();
    m_displayDataToSendLen = m_displayData.size();
    if (isMovieFrame)
        SendCurrentData("frameCompleted");
}

bool PortavoSession::SendCurrentData(const char*)
{
    std::shared_ptr<RdpSession> rdp = rdpSession();
    if (!rdp) {
        qDebug("lock not acquired: PortavoSession %d SendCurrentData", __LINE__);
        return false;
    }
    SessionDebugFlags* flags = DebugFlags(rdp);
    if (m_displayDataToSendLen == 0)
        return false;

    PacketCreationInfo packet;
    // The flag describes the packet that leaves now: a screen copy among
    // its instructions, under short or long names.
    const QByteArray sent = QByteArray::fromRawData(m_displayData.constData(), m_displayDataToSendLen);
    packet.screenCopy = sent.contains("\"D\",\"SB\"") || sent.contains("\"display\",\"ScrBlt\"");
    AddDisplayWsPacket();
    packet.m_PhysicalSize = m_socket->pendingSize();
    packet.packetNumber = ++m_packetCounter;
    packet.time = quint64(ElapsedTime());
    packet.m_LogicalSize = 0;
    packet.lastSoundTime = quint64(m_lastSoundTime);

    // The image encoders reuse this buffer's reserved room; emptying it
    // with clear() would free that room after every frame.
    m_jpegBuffer.resize(0);
    if (flags->framesPerSecond > 0) {
        m_rdpApi->protocol.FramesPerSecond(flags->framesPerSecond);
        flags->framesPerSecond = 0;
    }
    {
        MsgBuilder builder(false, m_jpegBuffer, shared_from_this(), ChannelName::control(), "PacketSize", "PS",
                           false);
        builder.addNumber(packet.packetNumber);
        builder.addNumber(packet.m_PhysicalSize);
        builder.addNumber(0);
        builder.addNumber(packet.time);
    }
    if (!m_jpegBuffer.isEmpty())
        AddJsonWsPacket(false, m_jpegBuffer, -1);
    if (flags->debugJsonSend)
        traceStream() << StartOfDebugMessage("SendCurrentData") << "Send non-urgent data"
                      << QStringLiteral("packet_size=%1;").arg(packet.m_PhysicalSize) << EndOfDebugMessage();
    if (m_CurrentPacketCreationInfo)
        traceStream() << StartOfDebugMessage("SendCurrentData", "PortavoSession", __LINE__)
                      << "m_CurrentPacketCreationInfo != 0" << EndOfSessionAssertion();
    m_CurrentPacketCreationInfo = &packet;
    try {
        m_socket->DoFlushDownstream();
    } catch (...) {
        m_CurrentPacketCreationInfo = nullptr;
        throw;
    }
    m_CurrentPacketCreationInfo = nullptr;
    return packet.m_PhysicalSize != 0;
}

bool PortavoSession::SendAllData()
{
    std::shared_ptr<RdpSession> rdp = rdpSession();
    if (!rdp)
        return false;
    if (FrameDetector* detector = frameDetector(rdp))
        detector->flushAllFrames(0);
    return SendCurrentData("SendAllData");
}

void PortavoSession::OnPendingSendCallback(long bytes)
{
    if (std::shared_ptr<RdpSession> rdp = rdpSession())
        rdp->debugFlags().totalSent += bytes;
    if (!m_CurrentPacketCreationInfo)
        return;
    if (bytes < 1)
        traceStream() << StartOfDebugMessage("OnPendingSendCallback", "PortavoSession", __LINE__)
                      << "bad packet size" << EndOfSessionAssertion();
    m_CurrentPacketCreationInfo->m_LogicalSize = int(bytes);
    if (m_flowControl)
        m_flowControl->PacketSent(*m_CurrentPacketCreationInfo);
}

void PortavoSession::processJSON(const QByteArray& text)
{
    if (std::shared_ptr<RdpSession> rdp = rdpSession();
        rdp && rdp->debugFlags().traceIncomingJson && !text.startsWith("[\"c\",\"s\""))
        traceStream() << StartOfDebugMessage("processJSON") << frameForLog(text) << EndOfDebugMessage();
    try {
        m_processor->TextDataReceived(text);
    } catch (const std::exception& e) {
        Close(QString());
        // The frame is shown as a trace may show it: its secrets, typed
        // characters and clipboard data are masked.
        m_socket->writeLog(QStringLiteral("trouble (std::exception) in processJSON:%1 '%2'")
                               .arg(escapeControlsForLog(QString::fromUtf8(e.what())), frameForLog(text)));
        throw;
    } catch (...) {
        Close(QString());
        m_socket->writeLog(QStringLiteral("trouble in processJSON:'%1'").arg(frameForLog(text)));
        throw;
    }
}

void PortavoSession::processBinary(const QByteArray& bytes)
{
    m_processor->BinaryDataReceived(bytes);
}

// ---------------------------------------------------------------------------

void PortavoSessionManager::OnClientData(std::shared_ptr<PortavoSession> session, const void* data,
                                         unsigned long length, bool binary)
{
    // A length beyond what a QByteArray holds is no message of a browser.
    if (!session || length > static_cast<unsigned long>(std::numeric_limits<int>::max()))
        return;
    const QByteArray bytes(static_cast<const char*>(data), int(length));
    if (binary)
        session->processBinary(bytes);
    else
        session->processJSON(bytes);
}

void PortavoSessionManager::CloseClient(std::shared_ptr<PortavoSession> session, const char* reason)
{
    if (!session || !session->rdpSession())
        return;
    if (reason && session->stateMachine())
        session->stateMachine()->Cancel(SessionStateMachine::eClosedByWebSocket, QString::fromUtf8(reason), 0);
    if (std::shared_ptr<RdpApi> api = session->rdpApi())
        api->protocol.Close(reason ? QString::fromUtf8(reason) : QString());
}

void PortavoSessionManager::OnKeepAlive(std::shared_ptr<PortavoSession> session)
{
    if (session && session->rdpSession() && session->rdpApi())
        session->rdpApi()->protocol.Keepalive();
    else
        qDebug("session was expired: PortavoSession %d OnKeepAlive", __LINE__);
}

void PortavoSessionManager::OnRdpServerLost(std::shared_ptr<PortavoSession> session)
{
    if (std::shared_ptr<RdpSession> rdp = session ? session->rdpSession() : nullptr)
        rdp->clearConnected();
}

void PortavoSessionManager::UserMessage(std::shared_ptr<PortavoSession> session, const char* text, bool error)
{
    if (!session || !session->rdpApi())
        return;
    session->rdpApi()->control.Message(QString::fromUtf8(text), error);
}

void PortavoSessionManager::OnAudioTraining(std::shared_ptr<PortavoSession> session, unsigned short timestamp,
                                            unsigned short packSize)
{
    if (std::shared_ptr<RdpSession> rdp = session ? session->rdpSession() : nullptr)
        rdp->sendTrainingConfirm(timestamp, packSize);
}

void PortavoSessionManager::OnAudioPlay(std::shared_ptr<PortavoSession> session, unsigned short timestamp,
                                        unsigned char blockNo)
{
    if (std::shared_ptr<RdpSession> rdp = session ? session->rdpSession() : nullptr)
        rdp->sendWaveConfirm(timestamp, blockNo);
}

BrowserSessionFactory portavoSessionFactory()
{
    return [](const QString& name, ServerWebSocket& socket) -> std::shared_ptr<BrowserSessionEndpoint> {
        return std::make_shared<PortavoSession>(name, socket);
    };
}
