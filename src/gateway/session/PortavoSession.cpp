#include "gateway/session/PortavoSession.h"

#include "gateway/BrowserBudget.h"
#include "gateway/instructions/InstructionLogText.h"
#include "gateway/instructions/InstructionProcessor.h"
#include "gateway/session/InstructionTable.h"
#include "gateway/session/MsgBuilder.h"
#include "gateway/session/SharedTimer.h"
#include "gateway/session/Unconnected.h"
#include "gateway/websocket/ServerWebSocket.h"
#include "shell/HostLink.h"
#include "shell/ServerConfiguration.h"
#include "shell/Trace.h"

#include <atomic>
#include <cstring>
#include <limits>

namespace {

std::atomic<bool> s_debugMode{false};

constexpr int kReservedBufferBytes = 1000000;

// The sound coders of a session; without any, every coder is missing.
SoundCoding& soundCodingOf(const SessionServices& services)
{
    static UnconnectedSoundCoding none;
    return services.soundCoding ? *services.soundCoding : none;
}

// The first size bytes of an output buffer as the list they are sent as.
QByteArray closedCopy(const QByteArray& buffer, int size)
{
    QByteArray copy(buffer.constData(), size);
    copy[size - 1] = ']';
    return copy;
}

// The session clock's source, ms.
int64_t clockNow(const SessionServices& services)
{
    return services.clock ? services.clock() : SharedTimerMilliSecondsElapsed();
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

PortavoSession::PortavoSession(std::unique_ptr<BrowserSocket> socket, const SessionServices& services)
    : m_socket(std::move(socket)), m_services(services), m_startTime(clockNow(m_services)),
      m_sound(soundCodingOf(m_services)), m_microphone(soundCodingOf(m_services))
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
    setRdpSession(m_stateMachine ? std::weak_ptr<RdpSide>(m_stateMachine->rdpSession())
                                 : std::weak_ptr<RdpSide>());
}

std::shared_ptr<HostLink> PortavoSession::lockHostLink() const
{
    // The link lives in the RDP side; holding it holds that RDP side.
    std::shared_ptr<RdpSide> rdp = rdpSession();
    HostLink* link = rdp ? rdp->hostLink() : nullptr;
    return link ? std::shared_ptr<HostLink>(rdp, link) : nullptr;
}

void PortavoSession::setRdpSession(std::weak_ptr<RdpSide> session)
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
    return clockNow(m_services) - m_startTime;
}

DebugSwitches* PortavoSession::DebugFlags(std::shared_ptr<RdpSide>& rdpSession) const
{
    return rdpSession ? &rdpSession->debugFlags() : nullptr;
}

FrameDetection* PortavoSession::frameDetector(std::shared_ptr<RdpSide>& rdpSession) const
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
            if (std::shared_ptr<RdpSide> rdp = rdpSession())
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
    std::shared_ptr<RdpSide> rdp = rdpSession();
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

void PortavoSession::HostDropped()
{
    if (m_closed)
        return;
    Close(QString());
    m_closedByHostDrop = true;
}

bool PortavoSession::Reopen()
{
    if (!m_closed || !m_closedByHostDrop)
        return false;
    {
        QMutexLocker lock(&m_endMutex);
        if (m_ended)
            return false;
    }
    m_closed = false;
    m_closedByHostDrop = false;
    m_socket->ResumeTimer();
    return true;
}

void PortavoSession::CloseHTML5Session()
{
    std::shared_ptr<SessionLifecycle> machine;
    {
        QMutexLocker lock(&m_endMutex);
        if (m_ended)
            return;
        m_ended = true;
        machine = m_stateMachine;
    }
    if (machine)
        machine->Cancel(eClosedByWebSocket, QString(), 0);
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
    if (std::shared_ptr<RdpSide> rdp = rdpSession(); rdp && rdp->debugFlags().debugJsonSend) {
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
    if (std::shared_ptr<RdpSide> rdp = rdpSession(); rdp && rdp->debugFlags().debugJsonSend)
        traceStream() << StartOfDebugMessage("MessageAdded") << "Send urgent data" << EndOfDebugMessage();
    m_socket->DoFlushDownstream();
}

void PortavoSession::frameCompleted(bool isMovieFrame)
{
    std::shared_ptr<RdpSide> rdp = rdpSession();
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
    std::shared_ptr<RdpSide> rdp = rdpSession();
    if (!rdp) {
        qDebug("lock not acquired: PortavoSession %d SendCurrentData", __LINE__);
        return false;
    }
    DebugSwitches* flags = DebugFlags(rdp);
    if (m_displayDataToSendLen == 0)
        return false;

    PacketCreationInfo packet;
    // The flag describes the packet that leaves now: a screen copy among
    // its instructions, under short or long names.
    const QByteArray sent = QByteArray::fromRawData(m_displayData.constData(), m_displayDataToSendLen);
    packet.screenCopy = sent.contains("\"D\",\"SB\"") || sent.contains("\"display\",\"ScrBlt\"");
    AddDisplayWsPacket();
    // The packet's own text as it waits to be written; what the write
    // really puts on the wire (packed or not) is its physical size, filled
    // in when the socket reports the write.
    packet.m_LogicalSize = m_socket->pendingSize();
    packet.m_PhysicalSize = 0;
    packet.packetNumber = ++m_packetCounter;
    packet.time = quint64(ElapsedTime());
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
        builder.addNumber(packet.m_LogicalSize);
        builder.addNumber(0);
        builder.addNumber(packet.time);
    }
    if (!m_jpegBuffer.isEmpty())
        AddJsonWsPacket(false, m_jpegBuffer, -1);
    if (flags->debugJsonSend)
        traceStream() << StartOfDebugMessage("SendCurrentData") << "Send non-urgent data"
                      << QStringLiteral("packet_size=%1;").arg(packet.m_LogicalSize) << EndOfDebugMessage();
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
    return packet.m_LogicalSize != 0;
}

bool PortavoSession::SendAllData()
{
    std::shared_ptr<RdpSide> rdp = rdpSession();
    if (!rdp)
        return false;
    if (FrameDetection* detector = frameDetector(rdp))
        detector->flushAllFrames(0);
    return SendCurrentData("SendAllData");
}

void PortavoSession::OnPendingSendCallback(long bytes)
{
    if (std::shared_ptr<RdpSide> rdp = rdpSession())
        rdp->debugFlags().totalSent += bytes;
    if (!m_CurrentPacketCreationInfo)
        return;
    if (bytes < 1)
        traceStream() << StartOfDebugMessage("OnPendingSendCallback", "PortavoSession", __LINE__)
                      << "bad packet size" << EndOfSessionAssertion();
    m_CurrentPacketCreationInfo->m_PhysicalSize = int(bytes);
    if (m_flowControl)
        m_flowControl->PacketSent(*m_CurrentPacketCreationInfo);
}

void PortavoSession::processJSON(const QByteArray& text)
{
    if (std::shared_ptr<RdpSide> rdp = rdpSession();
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
        session->stateMachine()->Cancel(eClosedByWebSocket, QString::fromUtf8(reason), 0);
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
    if (std::shared_ptr<RdpSide> rdp = session ? session->rdpSession() : nullptr)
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
    if (std::shared_ptr<RdpSide> rdp = session ? session->rdpSession() : nullptr)
        rdp->sendTrainingConfirm(timestamp, packSize);
}

void PortavoSessionManager::OnAudioPlay(std::shared_ptr<PortavoSession> session, unsigned short timestamp,
                                        unsigned char blockNo)
{
    if (std::shared_ptr<RdpSide> rdp = session ? session->rdpSession() : nullptr)
        rdp->sendWaveConfirm(timestamp, blockNo);
}

BrowserSessionFactory portavoSessionFactory(SessionServices services)
{
    return [services](const QString&, ServerWebSocket& socket) -> std::shared_ptr<BrowserSessionEndpoint> {
        return std::make_shared<PortavoSession>(std::make_unique<ServerSocketAdapter>(socket), services);
    };
}

// ---------------------------------------------------------------------------
// The RDP data pump: the RDP stack of a session has no thread of its own,
// so arrived host data and the connection's 20 ms tick both drive it from
// here, on the connection thread, and send the frames it finishes.

namespace {

// Input within this many ms keeps frames on the short age limit.
constexpr quint64 kRecentInputMs = 250;
constexpr int kActiveFrameAgeMs = 25;
constexpr int kIdleFrameAgeMs = 100;

} // namespace

int PortavoSession::frameAgeLimit(qint64 now, qint64 lastKeyboardInput, qint64 lastMouseInput)
{
    const quint64 keyboardAge = quint64(now - lastKeyboardInput);
    const quint64 mouseAge = quint64(now - lastMouseInput);
    return (keyboardAge > kRecentInputMs && mouseAge > kRecentInputMs) ? kIdleFrameAgeMs : kActiveFrameAgeMs;
}

void PortavoSession::OnRdpData(bool fromSocket, int available)
{
    try {
        runPass(fromSocket, available);
    } catch (...) {
        scheduleNextPass();
        throw;
    }
    scheduleNextPass();
}

// The one place that decides whether the connection's 20 ms tick goes on:
// after every pass, whatever drove it.
void PortavoSession::scheduleNextPass()
{
    if (!m_closed)
        m_socket->setPassPending(passPending());
}

bool PortavoSession::passPending()
{
    if (m_closed)
        return false;
    std::shared_ptr<RdpSide> rdp = rdpSession();
    if (!rdp)
        return false;
    // The pass checks a native client's heartbeat each time; during the
    // connection sequence it keeps ticking as it always did.
    if (m_clientType != RdpApi::Protocol::kWebBrowser
        || rdp->engineConnectionState() != RdpSide::kConnectionStateActive)
        return true;
    if (m_debugCommands.size() > 0 || m_displayDataToSendLen > 0 || m_touchCount > 0)
        return true;
    if (HostLink* link = rdp->hostLink(); link && link->bytes_available() > 0)
        return true;
    FrameDetection* detector = frameDetector(rdp);
    return detector && detector->framesPending();
}

void PortavoSession::noteTouch(short id, bool down)
{
    int at = 0;
    while (at < m_touchCount && m_touchesHeld[at] != id)
        ++at;
    if (down && at == m_touchCount && m_touchCount < kMaxTouchesHeld)
        m_touchesHeld[m_touchCount++] = id;
    else if (!down && at < m_touchCount)
        m_touchesHeld[at] = m_touchesHeld[--m_touchCount];
}

void PortavoSession::runPass(bool fromSocket, int available)
{
    // This runs every 20 ms while a pass is pending: the path that finds
    // nothing to do takes one weak lock, reads the connection state and
    // allocates nothing.
    if (m_closed)
        return;
    std::shared_ptr<RdpSide> rdp = rdpSession();
    if (!rdp)
        return;
    const int state = rdp->engineConnectionState();
    if (state < 0)
        return;
    // A web browser's connection is driven by its socket layer until the
    // connection sequence has finished; a native client runs its own.
    if (m_clientType == RdpApi::Protocol::kWebBrowser && state != RdpSide::kConnectionStateActive)
        return;

    try {
        processDebugCommands();
        const qint64 now = ElapsedTime();
        if (m_clientType == RdpApi::Protocol::kNativeClient)
            rdp->HeartbeatCheck(quint64(now));
        DebugSwitches* flags = DebugFlags(rdp);
        if (!flags) {
            qDebug("%s", "DebugFlags for rdpSessionShared is null");
            return;
        }
        rdp->TouchRefresh(quint64(now), flags->debugTouch);
        const int maxAge = frameAgeLimit(now, m_lastKeyboardInputTime, m_lastMouseInputTime);
        if (!fromSocket && m_flowControl)
            m_flowControl->PacketTimerInterrupt();
        if (available != 0) {
            if (FrameDetection* detector = frameDetector(rdp))
                detector->beforeParse();
            HostLink* link = rdp->hostLink();
            const int before = link ? link->bytes_available() : 0;
            rdp->parse();
            // The link is asked again: the run may have replaced it.
            link = rdp->hostLink();
            flags->parsedBytes += before - (link ? link->bytes_available() : 0);
            // The stack can end the session while it runs (host lost, a
            // redirection): nothing more goes to a closed browser.
            if (m_closed)
                return;
            // The detector is looked up again: the drawing surface may have
            // replaced it during the run.
            if (FrameDetection* detector = frameDetector(rdp))
                detector->afterParse();
        }
        if (FrameDetection* detector = frameDetector(rdp))
            detector->flushAllFrames(maxAge);
        // A detector that follows the host's own frames sends at their end.
        bool sent = false;
        if (FrameDetection* detector = frameDetector(rdp); detector && detector->isInRdpFrame()) {
            detector->forceSendCurrentAfterEof();
        } else {
            sent = SendCurrentData("OnRdpData");
            flags->lastSendTime = now;
        }
        flags->calcFrameDetectionStatistics(ElapsedTime());
        if (flags->debugOnRdpData) {
            const quint64 keyboardAge = quint64(now - m_lastKeyboardInputTime);
            const quint64 mouseAge = quint64(now - m_lastMouseInputTime);
            traceStream() << StartOfDebugMessage("OnRdpData") << static_cast<const void*>(this) << "sent"
                          << "  maxAge=" << maxAge << "; forMouse=" << (mouseAge <= kRecentInputMs)
                          << "; forKbd=" << (keyboardAge <= kRecentInputMs) << "; dataLen=" << available
                          << "; dataSent=" << sent << "; now=" << ElapsedTime()
                          << "; mouse=" << m_lastMouseInputTime << "; kbd=" << m_lastKeyboardInputTime
                          << EndOfDebugMessage();
        }
    } catch (const SessionCorruptedException& e) {
        // The session goes on; the user sees what was found inconsistent.
        if (m_rdpApi)
            m_rdpApi->control.Error(e.message());
    }
}

void PortavoSession::onHeartbeat()
{
    if (std::shared_ptr<RdpSide> rdp = rdpSession())
        rdp->HeartbeatReceived();
}

// ---------------------------------------------------------------------------
// Debug commands

void PortavoSession::debugCommand(unsigned char code)
{
    // The keyboard becomes a remote control of the session's internals
    // only where the administrator turned debug mode on.
    if (!debugModeEnabled())
        return;
    m_debugCommands.queue(code);
}

void PortavoSession::drawDebugMarker(QRgb colour)
{
    if (m_rdpApi)
        m_rdpApi->display.DrawRect(QRect(QPoint(0, 0), QPoint(19, 19)), QColor::fromRgb(colour));
}

bool PortavoSession::processDebugCommands()
{
    return m_debugCommands.process(*this);
}

// ---------------------------------------------------------------------------
// Sound and microphone set-up, kept by the sound and microphone paths.

void PortavoSession::onClientRedirectAudio(int mode, const QByteArray& codec)
{
    std::shared_ptr<RdpSide> rdp = rdpSession();
    if (!rdp)
        return;
    rdp->setAudioMode(mode);
    const bool opus = codec == "opus";
    if (m_rdpApi)
        m_rdpApi->audio.m_useOpus = opus;
    if (opus)
        m_sound.startOpus();
}

void PortavoSession::onClientRedirectAudin(int channelId, const QByteArray& codec)
{
    m_microphone.start(channelId, codec);
}

void PortavoSession::onAudin(const ByteArray& bytes)
{
    std::shared_ptr<RdpSide> rdp = rdpSession();
    m_microphone.receive(bytes, rdp.get());
}

// ---------------------------------------------------------------------------
// The browser's session operations: protocol and channel data passed to the
// RDP host, the start of the display, the logon notice, the desktop resize,
// and the file, URL and program requests for the seamless-window agent in
// the remote session.

namespace {

// A browser-given file id goes into the agent's command line as one
// token: the agent splits its command line at blanks and double quotes and
// has no escape character. Letters, digits and a few marks are enough for
// the ids the browser makes; a leading "-" would read as an option.
bool isPlainToken(const QString& text)
{
    constexpr int kMaxTokenLength = 64;
    if (text.isEmpty() || text.size() > kMaxTokenLength || text.startsWith(QLatin1Char('-')))
        return false;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-'
                        || u == '_' || u == '.' || u == '{' || u == '}';
        if (!ok)
            return false;
    }
    return true;
}

bool hasControlCharacter(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    }
    return false;
}

// A file name travels in double quotes; a quote or a control character in
// it would end the quoted part or the agent's line.
bool isQuotableName(const QString& name)
{
    return !name.contains(QLatin1Char('"')) && !hasControlCharacter(name);
}

// The agent protocol escapes ";", "\" and line feeds in its fields, but a
// NUL ends the field and a carriage return ends the agent's line, so either
// would let the browser's text cut a request short or add one of its own.
bool breaksAgentLine(const QString& text)
{
    return text.contains(QChar(0)) || text.contains(QLatin1Char('\r'));
}

} // namespace

// ---------------------------------------------------------------------------
// Pass-through to the RDP host

void PortavoSession::onChannelData(int channelId, const ByteArray& bytes)
{
    std::shared_ptr<RdpSide> rdp = rdpSession();
    if (!rdp || !rdp->hasConnectionContext())
        return;
    rdp->rdp_send_channel_data(channelId, reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
}

void PortavoSession::onChannelData(const char* channelName, const ByteArray& bytes)
{
    std::shared_ptr<RdpSide> rdp = rdpSession();
    if (!channelName || !rdp || !rdp->hasConnectionContext())
        return;
    rdp->rdp_send_channel_data(channelName, reinterpret_cast<const unsigned char*>(bytes.constData()),
                               bytes.size());
}

std::shared_ptr<RdpSide> PortavoSession::wholePduTarget(const char* operation) const
{
    // A whole PDU from the browser bypasses the RDP stack: only the native
    // client that runs the RDP connection itself may send one.
    if (m_clientType != RdpApi::Protocol::kNativeClient || m_nativeRdpProtocol <= 0) {
        qDebug("PortavoSession::%s: refused for a client without native RDP support", operation);
        return nullptr;
    }
    std::shared_ptr<RdpSide> rdp = rdpSession();
    if (!rdp || !rdp->hasConnectionContext())
        return nullptr;
    return rdp;
}

void PortavoSession::onPdu(int type, const ByteArray& bytes)
{
    std::shared_ptr<RdpSide> rdp = wholePduTarget("onPdu");
    if (!rdp)
        return;
    rdp->rdp_send_pdu(static_cast<unsigned short>(type), bytes);
}

void PortavoSession::onDataPdu(int type, const ByteArray& bytes)
{
    std::shared_ptr<RdpSide> rdp = wholePduTarget("onDataPdu");
    if (!rdp)
        return;
    rdp->rdp_send_data_pdu(static_cast<unsigned short>(type), bytes);
}

void PortavoSession::onDvcData(int channelId, const ByteArray& bytes)
{
    std::shared_ptr<RdpSide> rdp = rdpSession();
    if (!rdp || !rdp->hasConnectionContext())
        return;
    rdp->drdynvc_write_data(static_cast<unsigned int>(channelId),
                            reinterpret_cast<const unsigned char*>(bytes.constData()),
                            static_cast<unsigned int>(bytes.size()));
}

void PortavoSession::onSurfaceFrameAcknowledge(unsigned int frameId)
{
    std::shared_ptr<RdpSide> rdp = rdpSession();
    if (!rdp || !rdp->hasConnectionContext())
        return;
    rdp->SurfaceFrameAcknowledge(frameId);
}

void PortavoSession::onFastpathInputPdus(int, const QByteArray&)
{
    // The browser's input reaches the host through the input instructions.
}

// ---------------------------------------------------------------------------
// Session events

void PortavoSession::onClientStartDisplay(int depth, int width, int height)
{
    qDebug("void PortavoSession::onClientStartDisplay(int, int, int) %d %d %d", depth, width, height);
    // Only a client that runs the RDP connection itself knows when it is
    // active; for a web browser the connection sequence decides, and an
    // early active state would run the channels' post-connect too soon.
    if (m_clientType != RdpApi::Protocol::kNativeClient) {
        qDebug("%s", "PortavoSession::onClientStartDisplay: refused for a web browser client");
        return;
    }
    std::shared_ptr<RdpSide> rdp = rdpSession();
    if (!rdp)
        return;
    rdp->setDisplayState(depth, width, height);
    if (rdp->hasConnectionContext())
        rdp->SetConnectionState(RdpSide::kConnectionStateActive);
}

void PortavoSession::onClientLoggedIn()
{
    if (std::shared_ptr<RdpSide> rdp = rdpSession())
        rdp->mark_logged_in();
}

void PortavoSession::onResizeDesktop(unsigned int width, unsigned int height)
{
    std::shared_ptr<RdpSide> rdp = rdpSession();
    if (!rdp)
        return;
    rdp->SetResizeDesktop(width, height);
    if (width != 0 && height != 0)
        doResizeDesktop();
}

void PortavoSession::doResizeDesktop()
{
    std::shared_ptr<RdpSide> rdp = rdpSession();
    if (!rdp)
        return;
    // The RDP session cannot resize a running desktop, so it keeps its
    // size; the stored size waits for a later connection.
    rdp->canResizeRemoteDesktop();
}

void PortavoSession::OnSoftReconnect(const char* reason)
{
    if (!reason || std::strcmp(reason, "RESIZE") != 0)
        return;
    std::shared_ptr<RdpSide> rdp = rdpSession();
    if (!rdp)
        return;
    if (m_stateMachine)
        m_stateMachine->Resize();
}

// ---------------------------------------------------------------------------
// Requests to the seamless-window agent

void PortavoSession::onOpenUrls(const QString& urls)
{
    std::shared_ptr<RdpSide> rdp = rdpSession();
    if (!rdp)
        return;
    std::shared_ptr<SeamlessAgent> agent = rdp->velisseProtocol();
    if (!agent)
        return;
    if (breaksAgentLine(urls)) {
        if (m_rdpApi)
            m_rdpApi->control.Warning(QStringLiteral("Open URL refused: the request holds a control character"));
        return;
    }
    agent->OpenUrls(urls);
}

void PortavoSession::onStartApp(const QString& a, const QString& b, const QString& c, const QChar& d)
{
    std::shared_ptr<RdpSide> rdp = rdpSession();
    if (!rdp)
        return;
    std::shared_ptr<SeamlessAgent> agent = rdp->velisseProtocol();
    if (!agent)
        return;
    if (breaksAgentLine(a) || breaksAgentLine(b) || breaksAgentLine(c)) {
        if (m_rdpApi)
            m_rdpApi->control.Warning(
                QStringLiteral("Program start refused: the request holds a control character"));
        return;
    }
    agent->StartApp(a, b, c, d, QStringLiteral("Nimbrel"));
}

// File transfers go through the agent: only the command line below reaches
// it, no file content passes through the server. The browser is told when
// the session's settings do not allow them.

void PortavoSession::onUploadFile(const QString& id, unsigned long size, const QString& name)
{
    std::shared_ptr<RdpSide> rdp = rdpSession();
    if (!rdp)
        return;
    if (!rdp->fileUploadAllowed()) {
        if (m_rdpApi)
            m_rdpApi->control.Warning(QStringLiteral("File upload is disabled"));
        return;
    }
    if (!isPlainToken(id) || !isQuotableName(name)) {
        if (m_rdpApi)
            m_rdpApi->control.Warning(QStringLiteral("File upload refused: invalid file id or name"));
        return;
    }
    if (std::shared_ptr<SeamlessAgent> agent = rdp->velisseProtocol())
        agent->FileTransfer(QStringLiteral("-u %1 %2 \"%3\"").arg(id).arg(size).arg(name));
}

void PortavoSession::onUploadToFolder(const QString& id, unsigned long size)
{
    std::shared_ptr<RdpSide> rdp = rdpSession();
    if (!rdp)
        return;
    if (!rdp->fileUploadAllowed()) {
        if (m_rdpApi)
            m_rdpApi->control.Warning(QStringLiteral("File upload is disabled"));
        return;
    }
    if (!isPlainToken(id)) {
        if (m_rdpApi)
            m_rdpApi->control.Warning(QStringLiteral("File upload refused: invalid file id or name"));
        return;
    }
    if (std::shared_ptr<SeamlessAgent> agent = rdp->velisseProtocol())
        agent->FileTransfer(QStringLiteral("-U %1 %2").arg(id).arg(size));
}

void PortavoSession::onDownloadFile()
{
    std::shared_ptr<RdpSide> rdp = rdpSession();
    if (!rdp)
        return;
    if (!rdp->fileDownloadAllowed()) {
        if (m_rdpApi)
            m_rdpApi->control.Warning(QStringLiteral("File download is disabled"));
        return;
    }
    if (std::shared_ptr<SeamlessAgent> agent = rdp->velisseProtocol())
        agent->FileTransfer(QStringLiteral("-d"));
}
