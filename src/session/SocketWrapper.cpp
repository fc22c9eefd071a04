#include "session/SocketWrapper.h"

#include "gateway/session/PortavoSession.h"
#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Transport.h"
#include "session/DisplayContract.h"
#include "session/RdpSession.h"
#include "session/SessionState.h"
#include "session/SessionStateMachine.h"

#include <QDebug>
#include <QHostAddress>
#include <QPointer>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <exception>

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
    if (room > 0 && m_ferrow.bytesAvailable() > 0) {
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
    // Bytes the closed socket left are still to come.
    return tcpSocket().state() == QAbstractSocket::ConnectedState || m_ferrow.bytesAvailable() > 0 ? 0 : -1;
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
        ~WatchHost() { session.hostConnection().watchHost(); }
    } watch{*s};

    const int n = readToBuffer();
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
        s->hostConnection().runDeferredEvents();
    }

    // A turn is queued again only when it consumed bytes and some are
    // still there (buffered, or waiting in the socket beyond the buffer's
    // room); a partial PDU waits for the socket's next ready-read instead
    // of spinning the thread.
    const auto moreAfterProgress = [this](int before) {
        return m_receive.count() < before && (m_receive.count() > 0 || m_ferrow.bytesAvailable() > 0);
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
                const SessionHostConnection::CoreTurn turn(s->hostConnection());
                slot.resume();
                if (moreAfterProgress(m))
                    requeue();
            }
        } catch (const rdpSequenceError& e) {
            qDebug().noquote() << "dataReceived:" << e.what();
            sequenceFailed = true;
        } catch (const std::exception& e) {
            qDebug().noquote() << "dataReceived:" << e.what();
        }
        s->hostConnection().runDeferredEvents();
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
            if (m == 0)
                return;
            if (const std::shared_ptr<ISessionSurface> surface = s->surface()) {
                if (IFrameDetection* detector = surface->frameDetector())
                    detector->beforeParse();
            }
            if (const std::shared_ptr<rdpContext> context = s->context())
                s->hostConnection().qt_thread_func(context, m);
            // What this run drew leaves on the browser session's next pass:
            // its tick must run for it.
            if (const std::shared_ptr<PortavoSession> browser = s->browserSession().lock())
                browser->scheduleNextPass();
            if (moreAfterProgress(m))
                requeue();
        } catch (const std::exception& e) {
            qDebug().noquote() << "dataReceived:" << e.what();
        }
        s->hostConnection().runDeferredEvents();
    }
}

void SocketWrapper::drainReceived()
{
    // Turn after turn until nothing is left or a turn took nothing (a PDU
    // the host left unfinished, or a session that no longer parses).
    const QPointer<SocketWrapper> self(this);
    for (;;) {
        const qint64 before = m_receive.count() + m_ferrow.bytesAvailable();
        if (before == 0)
            return;
        dataReceived();
        if (!self || m_receive.count() + m_ferrow.bytesAvailable() >= before)
            return;
    }
}

void SocketWrapper::browserTurnFailed(std::exception_ptr failure)
{
    const std::shared_ptr<RdpSession> s = lockSession("browserTurnFailed");
    SessionStateMachine* const machine = s ? s->stateMachine() : nullptr;
    if (!machine || !failure)
        return;
    try {
        std::rethrow_exception(failure);
    } catch (const rdpSequenceError& e) {
        // A re-activation that a Deactivate All began inside the tick's run
        // failed (its text is stored): the state hears of it as of a failed
        // step, and reconnects.
        qDebug().noquote() << "browserTurnFailed:" << e.what();
        if (machine->stateJumper()->empty())
            machine->Failure(0);
    } catch (const std::exception& e) {
        qDebug().noquote() << "browserTurnFailed:" << e.what();
    } catch (...) {
        qDebug("browserTurnFailed");
    }
    s->hostConnection().runDeferredEvents();
}
