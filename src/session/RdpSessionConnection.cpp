// The RDP session's connection to its host and the glue that drives the
// RDP core (the socket layers, the receive path's core loops, the client's
// start and stop, the pre-connect step), and its reports to the browser.

#include "session/RdpSession.h"

#include "gateway/session/PortavoSession.h"
#include "gateway/session/RdpApi.h"
#include "rdp/core/ChannelContract.h"
#include "rdp/core/Context.h"
#include "rdp/core/GraphicsContract.h"
#include "rdp/core/Rdp.h"
#include "session/HostConnection.h"
#include "session/SessionStateMachine.h"
#include "settings/PostFilter.h"
#include "shell/ServerConfiguration.h"
#include "shell/Translations.h"
#include "rdp/core/Transport.h"

#include <QDebug>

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

// The browser session's RdpApi, or null.
std::shared_ptr<RdpApi> browserApi(const std::weak_ptr<PortavoSession>& weak)
{
    const std::shared_ptr<PortavoSession> browser = weak.lock();
    return browser ? browser->rdpApi() : nullptr;
}

} // namespace

// ---- the connection layers

std::shared_ptr<SocketWrapper> RdpSession::add_socket(int index)
{
    const int bufferSize = index == 0 ? 262144 : 102400;
    const int secondSize = index == 0 ? 262144 : 65536;
    auto socket = std::make_shared<SocketWrapper>(index, m_self, bufferSize, secondSize);
    m_sockets.push_back(socket);
    return socket;
}

QObject* RdpSession::hostSocket() const
{
    if (m_hostSocket)
        return m_hostSocket;
    SocketWrapper* main = mainSocket();
    return main ? &main->ferrowSocket() : nullptr;
}

void RdpSession::disconnectAllSockets()
{
    if (m_sockets.size() > 1)
        m_sockets.resize(1);
}

int RdpSession::GetAvailableBytes() const
{
    SocketWrapper* main = mainSocket();
    return main ? main->bytes_available() : 0;
}

QString RdpSession::firstHostAddress() const
{
    SocketWrapper* main = mainSocket();
    return main ? main->firstHostAddress() : QString();
}

bool RdpSession::session_is_in_recording_mode() const
{
    const std::shared_ptr<rdpSettings> s = settings();
    if (!s) {
        lockNotAcquired(__LINE__, "session_is_in_recording_mode");
        return false;
    }
    return s->RecordingMode != 0 && !s->RecordingName.isEmpty();
}

QByteArray RdpSession::session_recording_data() const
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

bool RdpSession::skipRefusedChannelPdu(rdpContext& context, uint64_t refusedBefore)
{
    if (refusedPdus(context) == refusedBefore)
        return false;
    ++m_refusedChannelPdus;
    qDebug("A channel PDU was refused (%llu so far); the connection goes on",
           static_cast<unsigned long long>(m_refusedChannelPdus));
    return true;
}

bool RdpSession::checkChannels(rdpContext& context)
{
    if (context.channels && !context.channels->rdpc_channels_check_fds()) {
        report("Failed to check channel manager file descriptor\n");
        return false;
    }
    return true;
}

void RdpSession::noteIfStreamBroken(rdpContext& context)
{
    rdpRdp* rdp = context.rdp();
    const std::shared_ptr<rdpTransport> transport = rdp ? rdp->transport() : nullptr;
    if (m_coreFailed || !transport || !transport->streamBroken())
        return;
    m_coreFailed = true;
    m_coreFailure = QStringLiteral("RDP connection failed in the %1: %2")
                        .arg(rdp->rdp_sequence_step(), transport->failureCause());
}

void RdpSession::endAfterCoreFailure()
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
    m_machine->Cancel(eClosedByRdpProtocol, m_coreFailure, 0);
}

bool RdpSession::parse(std::shared_ptr<rdpContext> context)
{
    if (!context || m_coreFailed)
        return false;
    const bool ok = parseTurn(*context);
    endAfterCoreFailure();
    return ok;
}

bool RdpSession::parseTurn(rdpContext& context)
{
    const CoreTurn turn(*this);
    int available = GetAvailableBytes();
    while (available > 0) {
        const uint64_t refused = refusedPdus(context);
        const int consumed = context.rdpc_check_fds();
        if (consumed == 0)
            break;
        if (consumed < 0) {
            if (!skipRefusedChannelPdu(context, refused)) {
                noteIfStreamBroken(context);
                report("Failed to check RDP client file descriptor");
                return false;
            }
            if (context.rdpc_shall_disconnect())
                return false;
            available = GetAvailableBytes();
            continue;
        }
        if (!checkChannels(context))
            return false;
        if (context.rdpc_shall_disconnect())
            return false;
        available -= consumed;
    }
    return true;
}

bool RdpSession::qt_thread_func(std::shared_ptr<rdpContext> context, int bytes)
{
    if (!context || !context->rdp() || context->rdp()->connectionState() != CS_ACTIVE || m_coreFailed)
        return false;
    // One loop per session at a time: a call from inside the loop (through
    // the browser session's turn) returns at once. Other sessions, on their
    // own threads, are not held up.
    if (m_inPduLoop)
        return true;
    const bool ok = pduLoop(*context, bytes);
    endAfterCoreFailure();
    return ok;
}

bool RdpSession::pduLoop(rdpContext& context, int bytes)
{
    m_inPduLoop = true;
    struct Leave {
        bool& flag;
        ~Leave() { flag = false; }
    } leave{m_inPduLoop};
    const CoreTurn turn(*this);

    int sum = 0;
    do {
        const uint64_t refused = refusedPdus(context);
        const int consumed = context.rdpc_check_fds();
        if (consumed == 0)
            return true;
        if (consumed < 0) {
            if (skipRefusedChannelPdu(context, refused))
                continue;
            noteIfStreamBroken(context);
            report("Failed to check RDP client file descriptor");
            return false;
        }
        sum += consumed;
        if (!checkChannels(context))
            return false;
    } while (sum < bytes);
    if (context.rdpc_shall_disconnect())
        return false;
    return checkChannels(context);
}

// ---- the wait for the host

int RdpSession::hostPduTimeoutSeconds()
{
    int seconds = 0;
    ServerConfiguration::GetValue(QStringLiteral("Server"), QStringLiteral("HostPduTimeoutSeconds"), seconds,
                                  kDefaultHostPduTimeoutSeconds);
    return seconds > 0 ? seconds : kDefaultHostPduTimeoutSeconds;
}

QString RdpSession::hostStep() const
{
    rdpRdp* rdp = m_context ? m_context->rdp() : nullptr;
    if (!rdp)
        return QString();
    // Before the MCS Connect Initial the client waits for the negotiation's
    // answer.
    return rdp->connectionState() == CS_IDLE ? QStringLiteral("X.224 Connection Confirm") : rdp->rdp_sequence_step();
}

void RdpSession::watchHost()
{
    rdpRdp* rdp = m_context ? m_context->rdp() : nullptr;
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
    if (m_hostWait.isActive() && pdus == m_hostWaitPdus && state == m_hostWaitState)
        return;
    m_hostWaitPdus = pdus;
    m_hostWaitState = state;
    m_hostWait.start(hostPduTimeoutSeconds() * 1000);
}

void RdpSession::hostWaitExpired()
{
    m_hostWait.stop();
    rdpRdp* rdp = m_context ? m_context->rdp() : nullptr;
    const std::shared_ptr<rdpTransport> transport = rdp ? rdp->transport() : nullptr;
    // A wait that outlived its connection (ended, or replaced) ends nothing.
    SocketWrapper* main = mainSocket();
    if (!transport || m_coreFailed || coreBusy() || !main ||
        main->tcpSocket().state() != QAbstractSocket::ConnectedState || m_machine->isCancelled())
        return;
    const int seconds = hostPduTimeoutSeconds();
    const size_t begun = transport->pendingBytes();
    const int state = int(rdp->connectionState());
    if (state == CS_ACTIVE || state == CS_PASS_THROUGH) {
        m_coreFailed = true;
        m_coreFailure = QStringLiteral("RDP connection failed in the %1: the host left a PDU unfinished for %2 s "
                                       "(%3 bytes of it arrived)")
                            .arg(rdp->rdp_sequence_step())
                            .arg(seconds)
                            .arg(begun);
        endAfterCoreFailure();
        return;
    }
    const QString cause =
        begun > 0 ? QStringLiteral("the host left its PDU unfinished for %1 s (%2 bytes of it arrived)")
                        .arg(seconds)
                        .arg(begun)
                  : QStringLiteral("the host sent no whole PDU for %1 s").arg(seconds);
    if (state == CS_IDLE) {
        // The negotiation's step reports its own failures.
        const QString text = QStringLiteral("RDP connection sequence failed at the %1: %2").arg(hostStep(), cause);
        qWarning().noquote() << text;
        m_machine->SetStateMessage(eClosedByRdpProtocol, text, 0);
    } else {
        rdp->rdp_clear_failure();
        rdp->rdp_note_failure(cause);
        rdp->rdp_report_sequence_failure();
    }
    // The parked step waits for bytes that will not come; the state hears
    // of the failure as of any other of the sequence.
    m_machine->stateJumper()->clear();
    m_machine->Failure(0);
}

void RdpSession::endCoreTurn()
{
    if (--m_coreDepth > 0 || !m_machine || !m_machine->hasDeferredEvents())
        return;
    // A turn left by an exception: the receive path that catches it runs
    // the events, once nothing of the core is on the stack.
    if (std::uncaught_exceptions() > 0)
        return;
    runDeferredEvents();
}

void RdpSession::runDeferredEvents()
{
    if (coreBusy() || !m_machine)
        return;
    try {
        m_machine->dispatchDeferred();
    } catch (const std::exception& e) {
        qWarning().noquote() << "The session's state change after the RDP core's turn failed:" << e.what();
    }
}

// ---- the client's start and stop

int RdpSession::rdpc_client_start(std::shared_ptr<rdpContext> context)
{
    if (!context || !context->rdp())
        return -1;
    rdpc_client_load_addins(context);
    if (context->rdp()->passThrough)
        return 0;
    return qt_thread_startup(context) ? 0 : -1;
}

bool RdpSession::qt_thread_startup(std::shared_ptr<rdpContext> context)
{
    const bool started = context && context->rdpc_connect();
    if (!started)
        m_machine->Failure(0);
    return started;
}

void RdpSession::qt_thread_cleanup(std::shared_ptr<rdpContext> context)
{
    if (context && context->channels)
        context->channels->rdpc_channels_close();
}

void RdpSession::PreConnect(rdpContext& context)
{
    const std::shared_ptr<rdpSettings> s = context.rdp() ? context.rdp()->settings() : nullptr;
    if (!s)
        return;
    // Windows, Windows NT (MS-RDPBCGR 2.2.7.1.1).
    s->OsMajorType = 1;
    s->OsMinorType = 3;
    // DstBlt, PatBlt, ScrBlt, MemBlt, LineTo, SaveBitmap and Polyline
    // (MS-RDPBCGR 2.2.7.1.3, orderSupport indices).
    s->OrderSupport.fill(false);
    for (int index : {0, 1, 2, 3, 8, 11, 22})
        s->OrderSupport[size_t(index)] = true;
    s->GlyphSupportLevel = 0;
    if (IRdpGraphicsFactory* graphics = context.graphicsFactory())
        context.cache = graphics->cache_new(s);
    m_displayState.ColorDepth = int32_t(s->ColorDepth);
    m_displayState.Width = int32_t((s->DesktopWidth + 3) & ~3u);
    m_displayState.Height = int32_t(s->DesktopHeight);
    m_displayState.Flag = s->Fullscreen;
    if (context.channels)
        context.channels->rdpc_channels_pre_connect();
}

void RdpSession::DesktopResize()
{
    if (m_surfaces.surface)
        m_surfaces.surface->ui_resize_window();
}

// ---- reports to the browser

QString RdpSession::imageQualityName(int quality, int losslessType)
{
    if (quality == 100 && losslessType > 1)
        return TR(STR_LOSSLESS);
    if (quality > 94)
        return TR(STR_BEST_QUALITY);
    if (quality > 74)
        return TR(STR_HIGH_QUALITY);
    if (quality >= 40)
        return TR(STR_GOOD_QUALITY);
    if (quality >= 20)
        return TR(STR_FAIR_QUALITY);
    if (quality <= 0)
        return TR(STR_NOT_ACCELERATED);
    return TR(STR_LOW_QUALITY);
}

QString RdpSession::displayHostText(const rdpSettings& s)
{
    QString text = s.ServerDnsName.isEmpty() ? s.ServerHostname : s.ServerDnsName;
    if (s.ServerPort != 0 && s.ServerPort != int32_t(sm_default_rdp_port))
        text += QLatin1Char(':') + QString::number(s.ServerPort);
    return text;
}

void RdpSession::ReportRdpState(const QString& state)
{
    const std::shared_ptr<rdpSettings> s = settings();
    if (!s) {
        lockNotAcquired(__LINE__, "ReportRdpState");
        return;
    }
    if (const std::shared_ptr<RdpApi> api = browserApi(m_browserSession))
        api->control.State(state, displayHostText(*s), QString::number(s->NegotiationFlags));
}

void RdpSession::setTitle()
{
    const std::shared_ptr<rdpSettings> s = settings();
    if (!s)
        return;
    QString title = s->WindowTitle;
    if (title.isEmpty()) {
        const QString host = s->ServerDnsName.isEmpty() ? s->ServerHostname : s->ServerDnsName;
        title = QStringLiteral("%1%2 -  %3  -  %4")
                    .arg(m_gatewayMarker, host, CorvanFerrowClient(),
                         imageQualityName(int(s->ImageQuality), int(s->TrueLosslessType)));
        if (s->RecordingMode != 0) {
            const QString type = s->RecordingMode == 1 ? QStringLiteral("record")
                                 : s->RecordingMode == 2 ? QStringLiteral("play")
                                                         : QString();
            title += QStringLiteral(" %1:\"%2\" ").arg(type, s->RecordingName);
        }
        if (m_displayState.ColorDepth <= 23)
            title += QStringLiteral(" (%1-bit color)").arg(m_displayState.ColorDepth);
    }
    m_title = title;
    if (const std::shared_ptr<RdpApi> api = browserApi(m_browserSession))
        api->control.Title(title);
}

void RdpSession::sendServerSettings()
{
    const std::shared_ptr<rdpSettings> s = settings();
    if (!s)
        return;
    if (const std::shared_ptr<RdpApi> api = browserApi(m_browserSession))
        api->control.ServerSettings(int(s->OsMajorType), int(s->OsMinorType));
}

bool RdpSession::OnResizeDesktop()
{
    if (!m_remoteResizeEnabled)
        return false;
    const std::shared_ptr<rdpSettings> s = settings();
    if (!s) {
        lockNotAcquired(__LINE__, "OnResizeDesktop");
        return false;
    }
    // The host resizes a running desktop only through its display control
    // channel (MS-RDPEDISP), open once the user is logged on.
    IRdpDisplayControl* disp = m_context->channels ? m_context->channels->GetDispContext() : nullptr;
    if (!disp)
        return false;
    if (int(m_requestedWidth) == m_displayState.Width && int(m_requestedHeight) == m_displayState.Height)
        return false;
    // The size asked for, also for a later connection.
    s->DesktopWidth = m_requestedWidth;
    s->DesktopHeight = m_requestedHeight;
    // Only a layout that went out changes the session's size: otherwise the
    // host never heard of it and keeps its desktop.
    if (!disp->AskForNewDesktopSize(int(m_requestedWidth), int(m_requestedHeight)))
        return false;
    if (m_requestedWidth == 0 || m_requestedHeight == 0)
        return false;
    m_displayState.Width = int(m_requestedWidth);
    m_displayState.Height = int(m_requestedHeight);
    if (m_context->rdp() && m_context->rdp()->update())
        m_context->rdp()->update()->DesktopResize();
    return true;
}

void RdpSession::ui_resize_window()
{
    const QSize size(m_displayState.Width, m_displayState.Height);
    const ScreenImageResult result =
        m_surfaces.surface ? m_surfaces.surface->createScreenImage(size) : ScreenImageResult::Failed;
    m_ferrow.localWidth = uint32_t(m_displayState.Width);
    m_ferrow.localHeight = uint32_t(m_displayState.Height);
    if (result == ScreenImageResult::Failed) {
        qWarning().noquote() << QStringLiteral("ui_resize_window: no screen image of %1x%2")
                                    .arg(size.width())
                                    .arg(size.height());
        return;
    }
    // The same size again (a re-activation after Deactivate All): the
    // browser keeps its picture and the frame detection its state; a
    // DesktopSize would make the browser start from a blank desktop that
    // the host, which drew it already, does not draw again.
    if (size == m_desktopSizeShown)
        return;
    // An image of the size is there (made now or kept): the browser and the
    // frame detection follow the host's size.
    if (m_context && m_context->rdp() && !m_context->rdp()->passThrough) {
        if (const std::shared_ptr<RdpApi> api = browserApi(m_browserSession))
            api->control.DesktopSize(size);
        m_desktopSizeShown = size;
        // The display control channel opens only after logon: a new size
        // with it is a resize of a logged-on desktop.
        if (m_context->channels && m_context->channels->GetDispContext()) {
            ReportRdpState(QStringLiteral("Logged in"));
            m_browserReported = true;
        }
    }
    m_surfaces.surface->initFrameDetection(false, -1);
    m_surfaces.surface->afterScreenSizeChanged();
}
