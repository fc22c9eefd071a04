// The RDP session's connection to its host and the glue that drives the
// RDP core over it: the socket layers, the receive path's core loops, the
// wait for the host, the core's turns and the client's start and stop.

#include "session/SessionHostConnection.h"

#include "gateway/session/IFrameDetection.h"
#include "gateway/session/IHostPduPass.h"
#include "rdp/core/ChannelContract.h"
#include "rdp/core/Context.h"
#include "rdp/core/GraphicsContract.h"
#include "rdp/core/Headers.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/SequenceError.h"
#include "rdp/core/Transport.h"
#include "rdp/core/Types.h"
#include "rdp/settings/Settings.h"
#include "session/SessionState.h"
#include "session/SessionStateMachine.h"
#include "session/RecordSession.h"
#include "session/SocketWrapper.h"
#include "settings/PostFilter.h"
#include "shell/ServerConfiguration.h"

#include <QDebug>
#include <QPointer>

#include <algorithm>
#include <exception>

namespace {

void lockNotAcquired(int line, const char* function)
{
    qDebug().noquote() << "lock not acquired: " << "qwin" << line << function;
}

// The core's reports of a failed loop: the PDU was refused, and the core
// has logged why.
void report(const char* text)
{
    qDebug("%s", text);
}

// Without the setting: the slowest step of a sequence (licensing through a
// licence server, the host's logon work before its Demand Active) takes a
// few seconds; a host that takes longer for one PDU has stopped.
constexpr int kDefaultHostPduTimeoutSeconds = 30;
// The largest setting taken: an hour of silence is far past any host that
// still works, and the wait's milliseconds (times kHostPduBoundFactor) stay
// well inside a timer's int.
constexpr int kMaxHostPduTimeoutSeconds = 3600;
// A single PDU may take this many times the timeout while its bytes keep
// arriving: a slow link (a 64 KiB PDU at 220 B/s with the default) still
// gets through, a host that drips a byte per interval cannot hold the
// session for ever.
constexpr int kHostPduBoundFactor = 10;

} // namespace

SessionHostConnection::SessionHostConnection(View view) : m_view(std::move(view))
{
    m_hostWait.setSingleShot(true);
    QObject::connect(&m_hostWait, &QTimer::timeout, &m_hostWait, [this] { hostWaitExpired(); });
}

SessionHostConnection::~SessionHostConnection() = default;

std::shared_ptr<rdpSettings> SessionHostConnection::settings() const
{
    const std::shared_ptr<rdpContext>& context = m_view.context;
    return context && context->rdp() ? context->rdp()->settings() : nullptr;
}

void SessionHostConnection::newConnection()
{
    // A new connection's core starts without a failure.
    m_coreFailed = false;
    m_coreFailureEnded = false;
    m_coreFailure.clear();
    m_hostWait.stop();
}

// ---- the connection layers

std::shared_ptr<SocketWrapper> SessionHostConnection::add_socket(int index)
{
    const int bufferSize = index == 0 ? 262144 : 102400;
    const int secondSize = index == 0 ? 262144 : 65536;
    auto socket = std::make_shared<SocketWrapper>(index, *this, bufferSize, secondSize);
    m_sockets.push_back(socket);
    return socket;
}

QObject* SessionHostConnection::hostSocket() const
{
    if (m_hostSocket)
        return m_hostSocket;
    SocketWrapper* main = mainSocket();
    return main ? &main->ferrowSocket() : nullptr;
}

void SessionHostConnection::disconnectAllSockets()
{
    if (m_sockets.size() > 1)
        m_sockets.resize(1);
}

int SessionHostConnection::GetAvailableBytes() const
{
    SocketWrapper* main = mainSocket();
    return main ? main->bytes_available() : 0;
}

QString SessionHostConnection::firstHostAddress() const
{
    SocketWrapper* main = mainSocket();
    return main ? main->firstHostAddress() : QString();
}

bool SessionHostConnection::session_is_in_recording_mode() const
{
    const std::shared_ptr<rdpSettings> s = settings();
    if (!s) {
        lockNotAcquired(__LINE__, "session_is_in_recording_mode");
        return false;
    }
    return s->RecordingMode != 0 && !s->RecordingName.isEmpty();
}

QByteArray SessionHostConnection::session_recording_data() const
{
    if (!session_is_in_recording_mode())
        return QByteArray();
    const std::shared_ptr<rdpSettings> s = settings();
    return sessionRecordingHeader(s->RecordingMode, s->RecordingName, s->RecordingTimeout);
}

// ---- the receive path's loops

namespace {

uint64_t refusedPdus(const rdpContext& context)
{
    return context.channels ? context.channels->rdpc_channels_refused_pdus() : 0;
}

} // namespace

bool SessionHostConnection::skipRefusedChannelPdu(rdpContext& context, uint64_t refusedBefore)
{
    if (refusedPdus(context) == refusedBefore)
        return false;
    ++m_refusedChannelPdus;
    qDebug("A channel PDU was refused (%llu so far); the connection goes on",
           static_cast<unsigned long long>(m_refusedChannelPdus));
    return true;
}

bool SessionHostConnection::checkChannels(rdpContext& context)
{
    if (context.channels && !context.channels->rdpc_channels_check_fds()) {
        report("Failed to check channel manager file descriptor\n");
        return false;
    }
    return true;
}

void SessionHostConnection::noteIfStreamBroken(rdpContext& context)
{
    rdpRdp* rdp = context.rdp();
    const std::shared_ptr<rdpTransport> transport = rdp ? rdp->transport() : nullptr;
    if (m_coreFailed || !transport || !transport->streamBroken())
        return;
    m_coreFailed = true;
    m_coreFailure = QStringLiteral("RDP connection failed in the %1: %2")
                        .arg(rdp->rdp_sequence_step(), transport->failureCause());
}

void SessionHostConnection::endAfterCoreFailure()
{
    // The outermost turn ends the session: code further up may still be
    // inside the core.
    if (!m_coreFailed || m_coreFailureEnded || coreBusy())
        return;
    m_coreFailureEnded = true;
    m_hostWait.stop();
    qWarning().noquote() << m_coreFailure + QStringLiteral("; the connection ends");
    // Nothing after the break can be read, so the host is not asked again
    // either: the session ends with the reason, as after the host's own
    // error report.
    m_view.machine->Cancel(eClosedByRdpProtocol, m_coreFailure, 0);
}

// ---- the driver of the host's bytes

void SessionHostConnection::receive(SocketWrapper& socket)
{
    SessionStateMachine* const machine = m_view.machine;
    if (!machine)
        return;
    StateJumper& slot = *machine->stateJumper();
    // After every turn the wait for the host's next PDU is restarted when
    // one completed, or stopped when nothing is waited for.
    struct WatchHost {
        SessionHostConnection& host;
        ~WatchHost() { host.watchHost(); }
    } watch{*this};

    const int n = socket.readToBuffer();
    if (slot.empty()) {
        try {
            runBrowserPass(true, n);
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
        runDeferredEvents();
    }

    // A turn is queued again only when it consumed bytes and some are
    // still there (buffered, or waiting in the socket beyond the buffer's
    // room); a partial PDU waits for the socket's next ready-read instead
    // of spinning the thread.
    const auto moreAfterProgress = [&socket](int before) {
        const int left = socket.receiveBuffer().count();
        return left < before && (left > 0 || socket.ferrowSocket().bytesAvailable() > 0);
    };

    if (!slot.empty()) {
        SessionState* const stateBefore = machine->currentState();
        bool sequenceFailed = false;
        // The parked step belongs to this context: it stays alive for the
        // step even if what the step raises replaces it.
        const std::shared_ptr<rdpContext> context = m_view.context;
        try {
            const int m = socket.readToBuffer();
            if (m > 0 && !slot.empty()) {
                const CoreTurn turn(*this);
                slot.resume();
                if (moreAfterProgress(m))
                    socket.requeue();
            }
        } catch (const rdpSequenceError& e) {
            qDebug().noquote() << "dataReceived:" << e.what();
            sequenceFailed = true;
        } catch (const std::exception& e) {
            qDebug().noquote() << "dataReceived:" << e.what();
        }
        runDeferredEvents();
        // The core gave up on the connection sequence and stored its
        // reason; nothing is parked any more and the host waits for a
        // client that will not go on, so the state hears of the failure
        // now instead of when the socket timer runs out.
        if (sequenceFailed && slot.empty() && machine->currentState() == stateBefore)
            machine->Failure(0);
        return;
    }
    if (m_view.browserReported) {
        try {
            const int m = socket.readToBuffer();
            if (m == 0)
                return;
            if (IFrameDetection* detector = m_view.frameDetector ? m_view.frameDetector() : nullptr)
                detector->beforeParse();
            if (const std::shared_ptr<rdpContext> context = m_view.context)
                qt_thread_func(context, m);
            // What this run drew leaves on the browser session's next pass:
            // its tick must run for it.
            if (const std::shared_ptr<IHostPduPass> pass = m_view.pass.lock())
                pass->hostPdusParsedOutsidePass();
            if (moreAfterProgress(m))
                socket.requeue();
        } catch (const std::exception& e) {
            qDebug().noquote() << "dataReceived:" << e.what();
        }
        runDeferredEvents();
    }
}

bool SessionHostConnection::runBrowserPass(bool fromHost, int available)
{
    const std::shared_ptr<IHostPduPass> pass = m_view.pass.lock();
    if (!pass)
        return false;
    if (!pass->hostPdusAhead(fromHost, available))
        return true;
    const int before = GetAvailableBytes();
    try {
        if (const std::shared_ptr<rdpContext> context = m_view.context)
            parse(context);
    } catch (...) {
        if (pass->hostPdusFailed(std::current_exception()))
            return true;
        throw;
    }
    // The count is taken again: the run may have replaced the socket.
    pass->hostPdusParsed(before - GetAvailableBytes());
    return true;
}

void SessionHostConnection::drain(SocketWrapper& socket)
{
    // Turn after turn until nothing is left or a turn took nothing (a PDU
    // the host left unfinished, or a session that no longer parses).
    const QPointer<SocketWrapper> alive(&socket);
    const auto unread = [&socket] { return socket.receiveBuffer().count() + socket.ferrowSocket().bytesAvailable(); };
    for (;;) {
        const qint64 before = unread();
        if (before == 0)
            return;
        socket.dataReceived();
        if (!alive || unread() >= before)
            return;
    }
}

void SessionHostConnection::browserTurnFailed(std::exception_ptr failure)
{
    SessionStateMachine* const machine = m_view.machine;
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
    runDeferredEvents();
}

// ---- the browser's whole PDUs, channel data and frame acknowledgements

bool SessionHostConnection::rdp_send_pdu(unsigned short type, const ByteArray& data)
{
    const std::shared_ptr<rdpContext>& context = m_view.context;
    return context && context->rdp() && ::rdp_send_pdu(*context->rdp(), type, data);
}

bool SessionHostConnection::rdp_send_data_pdu(unsigned short type, const ByteArray& data)
{
    // The share data header's pduType2 is one byte (MS-RDPBCGR 2.2.8.1.1.1.2).
    if (type > 0xFF) {
        qWarning("A browser data PDU of type %u is refused: the type does not fit its byte", unsigned(type));
        return false;
    }
    const std::shared_ptr<rdpContext>& context = m_view.context;
    return context && context->rdp() && ::rdp_send_data_pdu(*context->rdp(), uint8_t(type), data);
}

void SessionHostConnection::SurfaceFrameAcknowledge(unsigned int frameId)
{
    const std::shared_ptr<rdpContext>& context = m_view.context;
    if (context && context->rdp() && context->rdp()->update())
        context->rdp()->update()->SurfaceFrameAcknowledge(frameId);
}

IRdpChannels* SessionHostConnection::channels() const
{
    const std::shared_ptr<rdpContext>& context = m_view.context;
    return context ? context->channels.get() : nullptr;
}

bool SessionHostConnection::rdp_send_channel_data(int channelId, const unsigned char* data, int length)
{
    IRdpChannels* manager = channels();
    return manager && length >= 0 && manager->browser_send_channel_data(channelId, data, size_t(length));
}

bool SessionHostConnection::rdp_send_channel_data(const char* channelName, const unsigned char* data, int length)
{
    IRdpChannels* manager = channels();
    return manager && channelName && length >= 0 &&
           manager->browser_send_channel_data(QByteArray(channelName), data, size_t(length));
}

bool SessionHostConnection::drdynvc_write_data(unsigned int channelId, const unsigned char* data,
                                               unsigned int length)
{
    IRdpChannels* manager = channels();
    return manager && manager->browser_write_dvc_data(channelId, data, length);
}

IHostLink* SessionHostConnection::hostLink()
{
    SocketWrapper* main = mainSocket();
    return main ? main->hostLink() : nullptr;
}

bool SessionHostConnection::parse(std::shared_ptr<rdpContext> context)
{
    if (!context || m_coreFailed)
        return false;
    const bool ok = receiveLoop(*context, TurnBound::Held, GetAvailableBytes());
    endAfterCoreFailure();
    return ok;
}

bool SessionHostConnection::qt_thread_func(std::shared_ptr<rdpContext> context, int bytes)
{
    if (!context || !context->rdp() || context->rdp()->connectionState() != CS_ACTIVE || m_coreFailed)
        return false;
    const bool ok = receiveLoop(*context, TurnBound::Bytes, bytes);
    endAfterCoreFailure();
    return ok;
}

bool SessionHostConnection::receiveLoop(rdpContext& context, TurnBound bound, int bytes)
{
    // One loop per session at a time: a call from inside the loop (through
    // the browser session's turn) returns at once. Other sessions, on their
    // own threads, are not held up.
    if (m_inReceiveLoop)
        return true;
    m_inReceiveLoop = true;
    struct Leave {
        bool& flag;
        ~Leave() { flag = false; }
    } leave{m_inReceiveLoop};
    const CoreTurn turn(*this);

    // A connected session's turn takes at least one PDU.
    int left = bytes;
    for (bool first = bound == TurnBound::Bytes; first || left > 0; first = false) {
        const uint64_t refused = refusedPdus(context);
        const int consumed = context.rdpc_check_fds();
        if (consumed == 0)
            return true;
        if (consumed < 0) {
            if (!skipRefusedChannelPdu(context, refused)) {
                noteIfStreamBroken(context);
                report("Failed to check RDP client file descriptor");
                return false;
            }
            if (context.rdpc_shall_disconnect())
                return false;
            if (bound == TurnBound::Held)
                left = GetAvailableBytes();
            continue;
        }
        if (!checkChannels(context))
            return false;
        if (context.rdpc_shall_disconnect())
            return false;
        left -= consumed;
    }
    return bound == TurnBound::Held || checkChannels(context);
}

// ---- the wait for the host

int SessionHostConnection::hostPduTimeoutSeconds()
{
    int seconds = 0;
    ServerConfiguration::GetValue(QStringLiteral("Server"), QStringLiteral("HostPduTimeoutSeconds"), seconds,
                                  kDefaultHostPduTimeoutSeconds);
    if (seconds <= 0)
        return kDefaultHostPduTimeoutSeconds;
    return seconds > kMaxHostPduTimeoutSeconds ? kMaxHostPduTimeoutSeconds : seconds;
}

int SessionHostConnection::hostPduBoundSeconds() const
{
    return m_hostWaitSeconds * kHostPduBoundFactor;
}

QString SessionHostConnection::hostStep() const
{
    const std::shared_ptr<rdpContext> context = m_view.context;
    rdpRdp* rdp = context ? context->rdp() : nullptr;
    if (!rdp)
        return QString();
    // Before the MCS Connect Initial the client waits for the negotiation's
    // answer.
    return rdp->connectionState() == CS_IDLE ? QStringLiteral("X.224 Connection Confirm") : rdp->rdp_sequence_step();
}

void SessionHostConnection::watchHost()
{
    const std::shared_ptr<rdpContext> context = m_view.context;
    rdpRdp* rdp = context ? context->rdp() : nullptr;
    const std::shared_ptr<rdpTransport> transport = rdp ? rdp->transport() : nullptr;
    SocketWrapper* main = mainSocket();
    if (!transport || m_coreFailed || !main || main->tcpSocket().state() != QAbstractSocket::ConnectedState) {
        m_hostWait.stop();
        return;
    }
    const int state = int(rdp->connectionState());
    // Between the PDUs of an active connection the host may be quiet as
    // long as it likes.
    const bool active = state == CS_ACTIVE || state == CS_PASS_THROUGH;
    if (active && transport->pendingBytes() == 0) {
        m_hostWait.stop();
        return;
    }
    const uint64_t pdus = transport->framedPdus();
    const uint32_t received = m_view.bytesReceived;
    const qint64 now = m_view.monotonicMs();
    if (!m_hostWait.isActive() || pdus != m_hostWaitPdus || state != m_hostWaitState) {
        // A new PDU is waited for (or the first, or the next step's).
        m_hostWaitPdus = pdus;
        m_hostWaitState = state;
        m_pduWaitStartMs = now;
        m_hostWaitSeconds = hostPduTimeoutSeconds();
    } else if (received == m_hostWaitBytes) {
        return;
    }
    // Every byte that arrives is progress: the wait counts from it.
    m_hostWaitBytes = received;
    m_lastHostBytesMs = now;
    armHostWait(now);
}

void SessionHostConnection::armHostWait(qint64 now)
{
    // The wait runs out at whichever comes first: the timeout after the
    // host's last bytes, or the bound on the PDU waited for.
    const qint64 silence = m_lastHostBytesMs + qint64(m_hostWaitSeconds) * 1000;
    const qint64 bound = m_pduWaitStartMs + qint64(hostPduBoundSeconds()) * 1000;
    const qint64 left = std::max<qint64>(0, std::min(silence, bound) - now);
    m_hostWait.start(int(left));
}

void SessionHostConnection::hostWaitExpired()
{
    m_hostWait.stop();
    const std::shared_ptr<rdpContext> context = m_view.context;
    rdpRdp* rdp = context ? context->rdp() : nullptr;
    const std::shared_ptr<rdpTransport> transport = rdp ? rdp->transport() : nullptr;
    // A wait that outlived its connection (ended, or replaced) ends nothing.
    SocketWrapper* main = mainSocket();
    if (!transport || m_coreFailed || coreBusy() || !main ||
        main->tcpSocket().state() != QAbstractSocket::ConnectedState || m_view.machine->isCancelled())
        return;
    const int seconds = m_hostWaitSeconds;
    const qint64 now = m_view.monotonicMs();
    // Bytes that came in since the last look are progress too.
    if (m_view.bytesReceived != m_hostWaitBytes) {
        m_hostWaitBytes = m_view.bytesReceived;
        m_lastHostBytesMs = now;
    }
    const bool silent = now - m_lastHostBytesMs >= qint64(seconds) * 1000;
    const bool pastBound = now - m_pduWaitStartMs >= qint64(hostPduBoundSeconds()) * 1000;
    if (!silent && !pastBound) {
        // The host is still sending: the wait goes on from its last bytes.
        armHostWait(now);
        return;
    }
    const size_t begun = transport->pendingBytes();
    const int state = int(rdp->connectionState());
    if (state == CS_ACTIVE || state == CS_PASS_THROUGH) {
        m_coreFailed = true;
        m_coreFailure =
            silent ? QStringLiteral("RDP connection failed in the %1: the host left a PDU unfinished for %2 s "
                                    "(%3 bytes of it arrived)")
                         .arg(rdp->rdp_sequence_step())
                         .arg(seconds)
                         .arg(begun)
                   : QStringLiteral("RDP connection failed in the %1: the host took more than %2 s over one PDU "
                                    "(%3 bytes of it arrived)")
                         .arg(rdp->rdp_sequence_step())
                         .arg(hostPduBoundSeconds())
                         .arg(begun);
        endAfterCoreFailure();
        return;
    }
    QString cause;
    if (!silent)
        cause = QStringLiteral("the host took more than %1 s over one PDU (%2 bytes of it arrived)")
                    .arg(hostPduBoundSeconds())
                    .arg(begun);
    else if (begun > 0)
        cause = QStringLiteral("the host left its PDU unfinished for %1 s (%2 bytes of it arrived)")
                    .arg(seconds)
                    .arg(begun);
    else
        cause = QStringLiteral("the host sent no whole PDU for %1 s").arg(seconds);
    if (state == CS_IDLE) {
        // The negotiation's step reports its own failures.
        const QString text = QStringLiteral("RDP connection sequence failed at the %1: %2").arg(hostStep(), cause);
        qWarning().noquote() << text;
        m_view.machine->SetStateMessage(eClosedByRdpProtocol, text, 0);
    } else {
        rdp->rdp_clear_failure();
        rdp->rdp_note_failure(cause);
        rdp->rdp_report_sequence_failure();
    }
    // The parked step waits for bytes that will not come; the state hears
    // of the failure as of any other of the sequence.
    m_view.machine->stateJumper()->clear();
    m_view.machine->Failure(0);
}

void SessionHostConnection::endCoreTurn()
{
    if (--m_coreDepth > 0 || !m_view.machine || !m_view.machine->hasDeferredEvents())
        return;
    // A turn left by an exception: the receive path that catches it runs
    // the events, once nothing of the core is on the stack.
    if (std::uncaught_exceptions() > 0)
        return;
    runDeferredEvents();
}

void SessionHostConnection::runDeferredEvents()
{
    if (coreBusy() || !m_view.machine)
        return;
    try {
        m_view.machine->dispatchDeferred();
    } catch (const std::exception& e) {
        qWarning().noquote() << "The session's state change after the RDP core's turn failed:" << e.what();
    }
}

// ---- the client's start and stop

int SessionHostConnection::rdpc_client_start(std::shared_ptr<rdpContext> context)
{
    if (!context || !context->rdp())
        return -1;
    rdpc_client_load_addins(context);
    if (context->rdp()->passThrough)
        return 0;
    return qt_thread_startup(context) ? 0 : -1;
}

bool SessionHostConnection::qt_thread_startup(std::shared_ptr<rdpContext> context)
{
    const bool started = context && context->rdpc_connect();
    if (!started)
        m_view.machine->Failure(0);
    return started;
}

void SessionHostConnection::qt_thread_cleanup(std::shared_ptr<rdpContext> context)
{
    if (context && context->channels)
        context->channels->rdpc_channels_close();
}
