#include "session/HostConnection.h"

#include "gateway/session/PortavoSession.h"
#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Transport.h"
#include "session/RdpSession.h"
#include "session/SessionStateMachine.h"
#include "session/SessionStates.h"
#include "session/DisplayContract.h"

#include <QDebug>
#include <QHostAddress>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <exception>

namespace {

void lockNotAcquired(const char* source, int line, const char* function)
{
    qDebug().noquote() << "lock not acquired: " << source << line << function;
}

// Milliseconds as TCP_KEEPIDLE and TCP_KEEPINTVL count them: whole seconds,
// rounded up, at least one.
int keepaliveSeconds(int milliseconds)
{
    if (milliseconds <= 1000)
        return 1;
    return int((qint64(milliseconds) + 999) / 1000);
}

} // namespace

// ---- IComLayer

void IComLayer::ClearBuffers()
{
    m_bufferUsed = 0;
    m_scratchUsed = 0;
}

IComLayer* IComLayer::AddBelowComLayer(IComLayer* above)
{
    if (above) {
        m_upper = above;
        m_lower = above->m_lower;
        if (m_lower)
            m_lower->m_upper = this;
        above->m_lower = this;
    }
    return this;
}

IComLayer* IComLayer::RemoveComLayer()
{
    IComLayer* const lower = m_lower;
    if (m_upper)
        m_upper->m_lower = m_lower;
    if (m_lower)
        m_lower->m_upper = m_upper;
    return lower;
}

std::shared_ptr<RdpSession> ISessionComLayer::lockSession(const char* function) const
{
    std::shared_ptr<RdpSession> session = m_session.lock();
    if (!session)
        lockNotAcquired("ComLayers", __LINE__, function);
    return session;
}

// ---- the recording header

QByteArray sessionRecordingHeader(uint32_t mode, const QString& name, uint32_t timeout)
{
    const auto field = [](QByteArray bytes, int size) {
        bytes = bytes.left(size);
        bytes.append(QByteArray(size - bytes.size(), '\0'));
        return bytes;
    };
    QByteArray header("Frw");
    header += field(mode == 1 ? QByteArray("Rec") : QByteArray("Play"), 4);
    header += field(name.toUtf8(), 32);
    header += field(QByteArray::number(timeout), 4);
    return header;
}

void RecordSession::InitSessionRecordingData()
{
    if (const std::shared_ptr<RdpSession> s = lockSession("InitSessionRecordingData"))
        m_header = s->session_recording_data();
    else
        m_header.clear();
}

bool RecordSession::IsInRecordSessionMode()
{
    InitSessionRecordingData();
    return !m_header.isEmpty();
}

bool RecordSession::writeHeaderAndLeave()
{
    IComLayer* const lower = m_lower;
    const bool write = lower && IsInRecordSessionMode();
    if (write)
        lower->Send(m_header);
    RemoveComLayer();
    return write;
}

void RecordSession::LowerLayerConnected()
{
    IComLayer* const above = m_upper;
    if (IsInRecordSessionMode() && m_lower)
        m_lower->Send(m_header);
    RemoveComLayer();
    if (above)
        above->LowerLayerConnected();
}

// ---- FerrowSocket

FerrowSocket::FerrowSocket(SocketWrapper& wrapper, std::weak_ptr<RdpSession> session, bool mainSocket)
    : ISessionComLayer(QStringLiteral("FerrowSocket"), std::move(session)), m_wrapper(wrapper)
{
    SetInitialized(false);
    connect(&m_socket, &QTcpSocket::connected, this, &FerrowSocket::socketConnected);
    connect(&m_socket, &QTcpSocket::disconnected, this, &FerrowSocket::socketDisconnected);
    connect(&m_socket, &QAbstractSocket::errorOccurred, this,
            &FerrowSocket::error);
    Q_UNUSED(mainSocket)
    m_socket.setReadBufferSize(SocketWrapper::kInitialReadBufferSize);
}

void FerrowSocket::SetInitialized(bool initialized)
{
    disconnect(&m_socket, &QTcpSocket::readyRead, nullptr, nullptr);
    if (initialized) {
        connect(&m_socket, &QTcpSocket::readyRead, &m_wrapper, &SocketWrapper::dataReceived);
        emit connected();
    } else {
        ClearBuffers();
        connect(&m_socket, &QTcpSocket::readyRead, this, &FerrowSocket::NegoDataReceived);
    }
}

void FerrowSocket::NegoDataReceived()
{
    if (m_socket.bytesAvailable() <= 0)
        return;
    const QByteArray bytes = m_socket.readAll();
    if (const std::shared_ptr<RdpSession> s = m_session.lock())
        s->addBytesReceived(uint32_t(bytes.size()));
    if (m_upper)
        m_upper->DataReceived(bytes);
}

void FerrowSocket::socketConnected()
{
    // The recording header must be the first bytes on the connection, and
    // the state that hears of the connect starts the RDP connection
    // sequence at once: the header goes first, and the recording layer
    // leaves the stack before the first PDU comes down.
    if (m_upper == &m_wrapper.recordSession())
        m_wrapper.recordSession().writeHeaderAndLeave();

    if (const std::shared_ptr<RdpSession> s = lockSession("socketConnected")) {
        if (SessionStateMachine* machine = s->stateMachine()) {
            if (SessionState* state = machine->currentState())
                state->SocketConnected();
        }
    }
    if (const std::shared_ptr<RdpSession> s = lockSession("socketConnected")) {
        const qintptr fd = m_socket.socketDescriptor();
        if (fd >= 0) {
            tcp_set_keepalive_values(int(fd), keepaliveSeconds(s->setup().tcpKeepaliveTimeMs),
                                     keepaliveSeconds(s->setup().tcpKeepaliveIntervalMs));
            tcp_set_nodelay(int(fd));
            tcp_ensure_min_rcv_buf_size(int(fd));
        }
    }
    if (m_upper)
        m_upper->LowerLayerConnected();
}

void FerrowSocket::socketDisconnected()
{
    emit disconnected();
    if (const std::shared_ptr<RdpSession> s = lockSession("socketDisconnected")) {
        if (const std::shared_ptr<PortavoSession> browser = s->browserSession().lock())
            browser->HostDropped();
    }
}

void FerrowSocket::abortQuietly()
{
    if (m_socket.state() == QAbstractSocket::UnconnectedState)
        return;
    const QSignalBlocker blocker(&m_socket);
    m_socket.abort();
}

int FerrowSocket::write(const char* data, int length)
{
    if (m_socket.bytesToWrite() + length > kMaxUnsentBytes) {
        qWarning().noquote()
            << QStringLiteral("Host connection to %1 ended: the host has not taken %2 bytes written to it")
                   .arg(m_socket.peerAddress().toString())
                   .arg(m_socket.bytesToWrite());
        m_socket.abort();
        return -1;
    }
    const qint64 n = m_socket.write(data, length);
    if (n > 0) {
        if (const std::shared_ptr<RdpSession> s = m_session.lock())
            s->addBytesSent(uint32_t(n));
    }
    return int(n);
}

int FerrowSocket::read(char* data, int length)
{
    const qint64 n = m_socket.read(data, length);
    if (n > 0) {
        if (const std::shared_ptr<RdpSession> s = m_session.lock())
            s->addBytesReceived(uint32_t(n));
    }
    return int(n);
}

int FerrowSocket::Send(const QByteArray& data)
{
    if (data.size() < 1)
        return 0;
    // The socket keeps what the system does not take yet and writes it as
    // the connection allows; only a socket that cannot take data at all
    // fails, and then at once, never in a loop.
    const int n = write(data.constData(), data.size());
    if (n < 0)
        return -1;
    if (m_socket.isValid())
        m_socket.flush();
    return n;
}

bool FerrowSocket::DataReceived(const QByteArray& data)
{
    return m_upper ? m_upper->DataReceived(data) : false;
}

// ---- SocketWrapper

SocketWrapper::SocketWrapper(int index, std::weak_ptr<RdpSession> session, int bufferSize, int secondSize)
    : ISessionComLayer(QStringLiteral("SocketWrapper"), session)
    , m_index(index)
    , m_initialized(index == 0)
    , m_record(session)
    , m_ferrow(*this, session, index == 0)
    , m_bufferSize(bufferSize)
    , m_secondSize(secondSize)
    , m_receive(bufferSize, true)
    , m_link(*this)
{
    m_scratch.resize(size_t(std::max(bufferSize, 0)));
    m_requeue = [this] { QTimer::singleShot(0, this, &SocketWrapper::dataReceived); };
}

SocketWrapper::~SocketWrapper()
{
    // No notice of this connection's end reaches anything any more.
    m_ferrow.abortQuietly();
}

bool SocketWrapper::connect_to_host()
{
    SetInitialized(false);
    setupLayers();
    const std::shared_ptr<RdpSession> s = lockSession("connect_to_host");
    if (!s)
        return false;
    // A socket still connected to a previous host (a redirect) would ignore
    // the new connect; it is dropped first, as no host drop.
    m_ferrow.abortQuietly();
    const QString address = s->GetFerrowConnectAddress();
    int port = s->GetFerrowConnectPort();
    if (port == 0)
        port = 3389;
    tcpSocket().connectToHost(address, quint16(port), QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    tcpSocket().setReadBufferSize(m_bufferSize);
    return true;
}

void SocketWrapper::setupLayers()
{
    ClearBuffers();
    m_receive.clear();
    unlink();
    m_record.unlink();
    m_ferrow.unlink();
    IComLayer* lowest = this;
    if (m_record.IsInRecordSessionMode())
        lowest = m_record.AddBelowComLayer(lowest);
    m_ferrow.AddBelowComLayer(lowest);
}

void SocketWrapper::SetInitialized(bool initialized)
{
    m_initialized = initialized;
    m_ferrow.SetInitialized(initialized);
}

void SocketWrapper::ClearBuffers()
{
    IComLayer::ClearBuffers();
}

int SocketWrapper::Send(const QByteArray& data)
{
    if (data.size() < 1)
        return data.size();
    if (!m_lower)
        return -1;
    const int n = m_lower->Send(data);
    return std::min(n, data.size());
}

bool SocketWrapper::DataReceived(const QByteArray& data)
{
    appendReceived(data.constData(), data.size());
    return true;
}

int SocketWrapper::readToBuffer()
{
    const int room = std::min(m_receive.freeRoom(), int(m_scratch.size()));
    if (room > 0 && tcpSocket().bytesAvailable() > 0) {
        const int n = m_ferrow.read(m_scratch.data(), room);
        if (n > 0) {
            m_scratchUsed = n;
            // Once connected the bottom layer is right below this one: the
            // bytes go straight in, without a wrapper for the layer chain.
            if (m_ferrow.upper() == this)
                appendReceived(m_scratch.data(), n);
            else
                m_ferrow.DataReceived(QByteArray::fromRawData(m_scratch.data(), n));
            m_scratchUsed = 0;
        }
    }
    return m_receive.count();
}

int SocketWrapper::read_bytes(char* data, int count)
{
    if (m_receive.count() > 0 && m_receive.count() < count)
        readToBuffer();
    if (count > 0) {
        const int n = m_receive.take(data, count);
        if (n > 0)
            return n;
    }
    return tcpSocket().state() == QAbstractSocket::ConnectedState ? 0 : -1;
}

int SocketWrapper::bytes_available() const
{
    return int(m_waitingBytes) + m_receive.count();
}

void SocketWrapper::close()
{
    ClearBuffers();
    if (const std::shared_ptr<RdpSession> s = lockSession("close")) {
        if (SessionStateMachine* machine = s->stateMachine())
            machine->Cancel(eClosedByWebSocket, QString(), 0);
    }
}

QString SocketWrapper::tcp_get_address() const
{
    return m_ferrow.socket().peerAddress().toString();
}

void SocketWrapper::tcp_reset_vars()
{
    reset_variables();
    SetInitialized(false);
}

bool SocketWrapper::socketOpen() const
{
    return m_ferrow.socket().state() != QAbstractSocket::UnconnectedState;
}

void SocketWrapper::requeue()
{
    ++m_requeues;
    if (m_requeue)
        m_requeue();
}

void SocketWrapper::dataReceived()
{
    const std::shared_ptr<RdpSession> s = lockSession("dataReceived");
    if (!s)
        return;
    SessionStateMachine* const machine = s->stateMachine();
    if (!machine)
        return;
    StateJumper& slot = *machine->stateJumper();
    // After every turn the wait for the host's next PDU is restarted when
    // one completed, or stopped when nothing is waited for.
    struct WatchHost {
        RdpSession& session;
        ~WatchHost() { session.watchHost(); }
    } watch{*s};

    const int n = tcpSocket().isValid() ? readToBuffer() : 0;
    if (slot.empty()) {
        try {
            if (const std::shared_ptr<PortavoSession> browser = s->browserSession().lock())
                browser->OnRdpData(true, n);
        } catch (const rdpSequenceError& e) {
            // A re-activation that a Deactivate All began inside the
            // browser session's run failed: the state hears of it as of a
            // failed step resumed below.
            qDebug().noquote() << "dataReceived:" << e.what();
            if (slot.empty())
                machine->Failure(0);
            return;
        } catch (...) {
            // The browser session's turn must not end the receive path.
        }
        s->runDeferredEvents();
    }

    // A turn is queued again only when it consumed bytes and some are
    // still there (buffered, or waiting in the socket beyond the buffer's
    // room); a partial PDU waits for the socket's next ready-read instead
    // of spinning the thread.
    const auto moreAfterProgress = [this](int before) {
        return m_receive.count() < before && (m_receive.count() > 0 || tcpSocket().bytesAvailable() > 0);
    };

    if (!slot.empty()) {
        SessionState* const stateBefore = machine->currentState();
        bool sequenceFailed = false;
        // The parked step belongs to this context: it stays alive for the
        // step even if what the step raises replaces it.
        const std::shared_ptr<rdpContext> context = s->context();
        try {
            const int m = readToBuffer();
            if (m > 0 && !slot.empty()) {
                const RdpSession::CoreTurn turn(*s);
                slot.resume();
                if (moreAfterProgress(m))
                    requeue();
            }
            s->rdp_syncronize();
        } catch (const rdpSequenceError& e) {
            qDebug().noquote() << "dataReceived:" << e.what();
            s->rdp_syncronize();
            sequenceFailed = true;
        } catch (const std::exception& e) {
            qDebug().noquote() << "dataReceived:" << e.what();
            s->rdp_syncronize();
        }
        s->runDeferredEvents();
        // The core gave up on the connection sequence and stored its
        // reason; nothing is parked any more and the host waits for a
        // client that will not go on, so the state hears of the failure
        // now instead of when the socket timer runs out.
        if (sequenceFailed && slot.empty() && machine->currentState() == stateBefore)
            machine->Failure(0);
        return;
    }
    if (s->isBrowserReported()) {
        try {
            const int m = readToBuffer();
            if (m == 0) {
                s->rdp_syncronize();
                return;
            }
            if (const std::shared_ptr<SessionSurface> surface = s->surface()) {
                if (FrameDetection* detector = surface->frameDetector())
                    detector->beforeParse();
            }
            if (const std::shared_ptr<rdpContext> context = s->context())
                s->qt_thread_func(context, m);
            // What this run drew leaves on the browser session's next pass:
            // its tick must run for it.
            if (const std::shared_ptr<PortavoSession> browser = s->browserSession().lock())
                browser->scheduleNextPass();
            if (moreAfterProgress(m))
                requeue();
        } catch (const std::exception& e) {
            qDebug().noquote() << "dataReceived:" << e.what();
        }
        s->runDeferredEvents();
    }
}

// ---- SocketHostLink

int SocketHostLink::read_bytes(char* data, int count)
{
    return m_wrapper.read_bytes(data, count);
}

int SocketHostLink::bytes_available() const
{
    return m_wrapper.bytes_available();
}

qint64 SocketHostLink::Send(const QByteArray& data)
{
    return m_wrapper.Send(data);
}

int SocketHostLink::writeUpstream(const char* bytes, int length)
{
    return m_wrapper.ferrowSocket().write(bytes, length);
}

void SocketHostLink::close()
{
    m_wrapper.close();
}
