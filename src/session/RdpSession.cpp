#include "session/RdpSession.h"

#include "gateway/session/PortavoSession.h"
#include "gateway/session/RdpApi.h"
#include "gateway/session/Unconnected.h"
#include "gateway/websocket/PortavoStatus.h"
#include "rdp/core/ChannelContract.h"
#include "rdp/core/Context.h"
#include "rdp/core/GraphicsContract.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Redirection.h"
#include "session/ClientIdentity.h"
#include "session/BrowserSessionAdapter.h"
#include "session/ClientBrowserAdapter.h"
#include "session/ClientSessionAdapter.h"
#include "session/RdpLogonEventsAdapter.h"
#include "session/RdpSessionAdapter.h"
#include "session/KeyboardSessionAdapter.h"
#include "session/SessionCancellerAdapter.h"
#include "session/SessionEndTexts.h"
#include "session/SessionStateMachine.h"
#include "shell/Translations.h"
#include "session/UnconnectedChannels.h"
#include "session/UnconnectedGraphics.h"
#include "session/UnconnectedSeamless.h"
#include "session/UnconnectedSurface.h"
#include "settings/ClientArgumentParser.h"
#include "settings/RdpConfiguration.h"
#include "shell/HallmoorSetup.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QTextStream>

namespace {

// The failed-lock line of the session object's operations.
void lockNotAcquired(int line, const char* function)
{
    qDebug().noquote() << "lock not acquired: " << "qwin" << line << function;
}

// The browser session's RdpApi, or null.
std::shared_ptr<RdpApi> browserApi(const std::weak_ptr<PortavoSession>& weak)
{
    const std::shared_ptr<PortavoSession> browser = weak.lock();
    return browser ? browser->rdpApi() : nullptr;
}

} // namespace

RdpSession::RdpSession(std::shared_ptr<PortavoSession> browserSession, SessionStateMachine* machine,
                       const RdpSessionServices& services)
    : m_hostConnection(SessionHostConnection::View{
          m_context, machine, m_bytesReceived, m_bytesSent, m_self, m_setup,
          [this] { return GetFerrowConnectAddress(); }, [this] { return GetFerrowConnectPort(); },
          m_browserSession,
          [this]() -> std::shared_ptr<IHostPduPass> {
              const std::shared_ptr<PortavoSession> browser = m_browserSession.lock();
              return browser ? std::shared_ptr<IHostPduPass>(browser, &browser->hostPduPass()) : nullptr;
          },
          m_browserReported,
          [this]() -> IFrameDetection* {
              const std::shared_ptr<ISessionSurface> surface = m_surfaces.surface;
              return surface ? surface->frameDetector() : nullptr;
          },
          [this] { return monotonicMs(); }}),
      m_machine(machine), m_browserSession(browserSession), m_services(services),
      m_heartbeat(SessionHeartbeat::View{m_browserSession, m_context, machine}),
      m_input(SessionInput::View{m_context, [this] { return m_connectionState == Connected; }, m_browserReported}),
      m_channelRelay(SessionChannelRelay::View{m_context, m_displayState})
{
    if (browserSession)
        m_rdpApi = browserSession->rdpApi();
    if (m_services.display.makeDebugFlags)
        m_debugFlags = m_services.display.makeDebugFlags();
    if (!m_debugFlags)
        m_debugFlags = std::make_unique<UnconnectedDebugSwitches>();
    m_canceller = std::make_unique<sessionadapters::SessionCancellerAdapter>(*this);
    m_rdpSessionAdapter = std::make_unique<sessionadapters::RdpSessionAdapter>(*this);
    m_clientSessionAdapter = std::make_unique<sessionadapters::ClientSessionAdapter>(*this);
    m_browserSessionAdapter = std::make_unique<sessionadapters::BrowserSessionAdapter>(m_browserSession);
    m_clientBrowserAdapter = std::make_unique<sessionadapters::ClientBrowserAdapter>(m_browserSession);
    m_rdpLogonEventsAdapter = std::make_unique<sessionadapters::RdpLogonEventsAdapter>(*this);
    reset_R_R();
}

RdpSession::~RdpSession()
{
    for (const QString& path : m_temporaryFiles) {
        if (!QFile::remove(path))
            qWarning().noquote() << QStringLiteral("error unlinking temporary file ") + path;
    }
    if (const std::shared_ptr<PortavoSession> browser = m_browserSession.lock())
        browser->setRdpSession(RdpSide());
    if (m_loggedInCounted) {
        PortavoStatus::DecreaseLoggedInSessionCount();
        m_loggedInCounted = false;
    }
    log_session_info(QStringLiteral("Session closed"));
    m_destroying = true;
}

void RdpSession::init()
{
    // Throws std::bad_weak_ptr when no shared pointer owns the session.
    m_self = shared_from_this();
    m_hostConnection.add_socket(0);
    m_input.initKeyboard(std::make_unique<sessionadapters::KeyboardSessionAdapter>(*this, m_input), m_self.lock());

    if (m_services.display.makeSurface)
        m_surfaces = m_services.display.makeSurface(sessionSurfaceView(*this, m_self.lock()));
    if (!m_surfaces.surface) {
        auto standIn = std::make_shared<UnconnectedSurface>(m_self);
        m_surfaces = SessionSurfaces{standIn, standIn, nullptr};
    }
    if (m_services.channels.makeSeamless)
        m_seamless = m_services.channels.makeSeamless(sessionSeamlessView(m_self.lock()));
    if (!m_seamless.protocol)
        m_seamless = SessionSeamlessParts{std::make_shared<UnconnectedSeamless>(), nullptr};

    m_surfaces.surface->initFrameDetection(false, -1);

    // Graphics decoding is handed the drawing surface here, once: every
    // connection's products paint on it.
    if (m_services.makeGraphics)
        m_graphics = m_services.makeGraphics(m_surfaces.gdi);
    if (!m_graphics)
        m_graphics = std::make_shared<UnconnectedGraphics>(m_self, m_services.makeBulkDecompressor);
}

// ---- views

std::shared_ptr<IRdpSession> RdpSession::rdpSessionAdapter()
{
    return std::shared_ptr<IRdpSession>(shared_from_this(), m_rdpSessionAdapter.get());
}

std::shared_ptr<IClientSession> RdpSession::clientSessionAdapter()
{
    return std::shared_ptr<IClientSession>(shared_from_this(), m_clientSessionAdapter.get());
}

RdpSide RdpSession::rdpSide()
{
    // Each family is an owner inside the session (or the session itself),
    // handed out sharing the session's life.
    const std::shared_ptr<RdpSession> self = shared_from_this();
    return RdpSide{std::shared_ptr<IHostKeyboard>(self, &m_input),
                   std::shared_ptr<IHostPointer>(self, &m_input),
                   std::shared_ptr<IHostTraffic>(self, &m_hostConnection),
                   std::shared_ptr<IHostSound>(self, &m_channelRelay),
                   std::shared_ptr<IHostClipboard>(self, &m_channelRelay),
                   std::shared_ptr<IConnectionState>(self),
                   std::shared_ptr<IHostDesktop>(self),
                   std::shared_ptr<IBrowserHeartbeat>(self, &m_heartbeat),
                   std::shared_ptr<ISessionParts>(self)};
}

// ---- what the browser side reads of the session

IFrameDetection* RdpSession::frameDetector()
{
    const std::shared_ptr<ISessionSurface> surface = m_surfaces.surface;
    return surface ? surface->frameDetector() : nullptr;
}

void RdpSession::markXorCursor()
{
    if (const std::shared_ptr<ISessionSurface> surface = m_surfaces.surface)
        surface->ui_has_xor_cursor();
}

IConnectionState::EngineState RdpSession::engineState() const
{
    const std::shared_ptr<rdpContext> context = m_context;
    if (!context || !context->rdp())
        return EngineState::None;
    return context->rdp()->connectionState() == CS_ACTIVE ? EngineState::Active : EngineState::Connecting;
}

void RdpSession::setEngineActive()
{
    const std::shared_ptr<rdpContext> context = m_context;
    if (context && context->rdp())
        context->rdp()->SetConnectionState(CS_ACTIVE);
}

RdpSetupView RdpSession::setupView() const
{
    RdpSetupView view;
    view.textOnly = m_setup.textOnly ? 1 : 0;
    view.imageCompression = m_setup.imageCompression;
    view.bulkCompression = m_setup.bulkCompression;
    view.renderMode = m_setup.renderMode;
    return view;
}

bool RdpSession::connectionImageSettings(int& quality, int& losslessType) const
{
    const std::shared_ptr<rdpSettings> s = settings();
    if (!s)
        return false;
    quality = int(s->ImageQuality);
    losslessType = int(s->TrueLosslessType);
    return true;
}

void RdpSession::setDisplayState(int depth, int width, int height)
{
    m_displayState.ColorDepth = depth;
    m_displayState.Width = width;
    m_displayState.Height = height;
}

std::shared_ptr<IBrowserSession> RdpSession::browserSessionAdapter()
{
    if (m_browserSession.expired())
        return nullptr;
    return std::shared_ptr<IBrowserSession>(shared_from_this(), m_browserSessionAdapter.get());
}

std::shared_ptr<IClientBrowser> RdpSession::clientBrowserAdapter()
{
    return std::shared_ptr<IClientBrowser>(shared_from_this(), m_clientBrowserAdapter.get());
}

IRdpSession& RdpSession::rdpSessionView()
{
    return *m_rdpSessionAdapter;
}

const IClientBrowser& RdpSession::clientBrowserView() const
{
    return *m_clientBrowserAdapter;
}

std::shared_ptr<ISessionCanceller> RdpSession::sessionCancellerAdapter()
{
    return std::shared_ptr<ISessionCanceller>(shared_from_this(), m_canceller.get());
}

std::shared_ptr<IRdpLogonEvents> RdpSession::rdpLogonEventsAdapter()
{
    return std::shared_ptr<IRdpLogonEvents>(shared_from_this(), m_rdpLogonEventsAdapter.get());
}

std::weak_ptr<IDisplayBrowser> RdpSession::displayBrowser() const
{
    return m_browserSession;
}

// ---- contexts

void RdpSession::setRdpContext(std::shared_ptr<rdpContext> context)
{
    m_context = std::move(context);
    // A new connection: its first activation tells the browser its size,
    // and its core starts without a failure.
    m_desktopSizeShown = QSize();
    m_hostConnection.newConnection();
}

std::shared_ptr<rdpSettings> RdpSession::settings() const
{
    return m_context && m_context->rdp() ? m_context->rdp()->settings() : nullptr;
}

rdpReceivers RdpSession::wiring()
{
    rdpReceivers wiring;
    wiring.session = rdpSessionAdapter();
    wiring.graphics = m_graphics;
    if (m_services.channels.makeChannels)
        wiring.channels = m_services.channels.makeChannels(sessionChannelsView(m_self.lock()));
    if (!wiring.channels)
        wiring.channels = std::make_shared<UnconnectedChannels>();
    wiring.config = m_services.config;
    wiring.fillSettings = [self = m_self](rdpContext& context, const QStringList& arguments) {
        const std::shared_ptr<RdpSession> session = self.lock();
        return session && session->fillSettings(context, arguments);
    };
    return wiring;
}

bool RdpSession::fillSettings(rdpContext& context, const QStringList& arguments)
{
    const std::shared_ptr<rdpSettings> s = context.rdp() ? context.rdp()->settings() : nullptr;
    const HallmoorSetup& setup = HallmoorSetup::activeSetup();
    if (setup.active) {
        if (s) {
            ::forceHallmoorSetup1(*s, setup);
            // The customer variant always goes through its gateway; the
            // session's own record says so too (the title's marker, the
            // further gateways).
            setWardlinkMode();
        }
        return true;
    }
    return s && ::rdpc_client_parse_command_line_arguments(arguments, s, clientSessionAdapter()) == 0;
}

bool RdpSession::createContext(const QStringList& arguments)
{
    return rdpContext::New(wiring(), arguments);
}

void RdpSession::DestroyContext()
{
    if (m_context)
        m_hostConnection.qt_thread_cleanup(m_context);
}

void RdpSession::RenewContext(bool keepHostPort)
{
    const std::shared_ptr<rdpContext> previous = m_context;
    const std::shared_ptr<rdpSettings> old = settings();
    if (!previous || !old)
        return;

    const QString gatewayUser = old->GatewayUsername;
    const QString gatewayPassword = old->GatewayPassword;
    const QString user = old->Username;
    const QString password = old->Password;
    const QString domain = old->Domain;
    const QString host = old->ServerHostname;
    const QString acceleratedHost = old->AcceleratedClientHost;
    const QString displayHost = displayHostText(*old);
    const uint32_t width = old->DesktopWidth;
    const uint32_t height = old->DesktopHeight;
    const int32_t acceleratedPort = old->AcceleratedClientPort;
    const uint32_t quality = old->ImageQuality;

    // A step of the old connection's sequence still parked would run
    // against the released context, and would keep the new connection
    // from starting its own sequence.
    if (m_machine)
        m_machine->stateJumper()->clear();
    DestroyContext();
    // Every context of the session comes from the one argument list the
    // configuration built; the current context was made from it too.
    createContext(previous->arguments());

    const std::shared_ptr<rdpSettings> s = settings();
    if (s && m_context != previous) {
        s->GatewayUsername = gatewayUser;
        s->GatewayPassword = gatewayPassword;
        s->Username = user;
        s->Password = password;
        s->Domain = domain;
        if (quality == s->ImageQuality) {
            s->ServerHostname = host;
            s->AcceleratedClientHost = acceleratedHost;
            s->ServerNameText = displayHost;
        } else {
            // A fallback cleared the previous image quality.
            s->DesktopWidth = width;
            s->DesktopHeight = height;
            s->ServerHostname = host;
            if (keepHostPort) {
                s->ServerPort = acceleratedPort;
                s->ServerNameText = displayHost;
                s->ImageQuality = quality;
            } else {
                s->AcceleratedClientHost = acceleratedHost;
                s->ServerNameText = displayHost;
            }
        }
        // What a server redirection names (target, user, domain) wins over
        // what is carried over: the old values would send the redirected
        // session back to the host it was sent away from.
        const QString carriedHost = s->ServerHostname;
        rdp_apply_redirection(*s, m_redirection);
        if (s->ServerHostname != carriedHost)
            s->ServerNameText = displayHostText(*s);
    }
    ui_init();
    setTitle();
}

// ---- the window of a connection

bool RdpSession::ui_init()
{
    const std::shared_ptr<rdpSettings> s = settings();
    if (!s) {
        lockNotAcquired(__LINE__, "ui_init");
        return false;
    }
    if (s->Fullscreen) {
        const QRect screen = get_screen_geometry(m_monitorChoice);
        s->DesktopWidth = uint32_t(ScreenWidth(screen));
        s->DesktopHeight = uint32_t(ScreenHeight(screen));
        m_ferrow.sizeFromLocalScreen = true;
    } else if (s->DesktopWidth == 0) {
        const QRect screen = get_screen_geometry(m_monitorChoice);
        s->DesktopWidth = uint32_t(AdjustAlignToFour(screen.right() - screen.left() + 1));
        s->DesktopHeight = uint32_t(AdjustAlignToFour(screen.bottom() - screen.top() + 1));
        m_ferrow.sizeFromLocalScreen = true;
    }

    m_ferrow.localWidth = s->DesktopWidth;
    m_ferrow.localHeight = s->DesktopHeight;
    if (can_resize_local_screen()) {
        m_ferrow.localWidth = uint32_t(AdjustAlignToFour(int(m_ferrow.localWidth)));
        m_ferrow.localHeight = uint32_t(AdjustAlignToFour(int(m_ferrow.localHeight)));
    }

    m_seamless.protocol->SaveScreenCount(1);
    const QRect work = get_workarea_geometry(m_monitorChoice);
    const QRect screen = get_screen_geometry(m_monitorChoice);
    const QRect metrics(QPoint(work.left() - screen.left(), work.top() - screen.top()),
                        QPoint(work.left() + AdjustAlignToFour(work.width()) - 1 - screen.left(),
                               work.top() + AdjustAlignToFour(work.height()) - 1 - screen.top()));
    m_seamless.protocol->SaveClientMonitorMetrics(metrics, 0);
    return true;
}

void RdpSession::ui_deinit()
{
    if (m_context)
        m_rdpSessionAdapter->ReleaseResources(*m_context);
}

bool RdpSession::ui_create_window()
{
    if (!ui_init()) {
        m_machine->Cancel(eFailedToInitializeUI, QString(), 0);
        return false;
    }
    if (const std::shared_ptr<rdpSettings> s = settings()) {
        const QSize size(int(s->DesktopWidth), int(s->DesktopHeight));
        if (can_resize_local_screen()) {
            m_ferrow.localWidth = s->DesktopWidth;
            m_ferrow.localHeight = s->DesktopHeight;
        }
        m_surfaces.surface->createScreenImage(size);
    }
    setTitle();
    return true;
}

void RdpSession::initMainWindow()
{
    setTitle();
}

void RdpSession::ui_destroy_window()
{
    m_browserReported = false;
}

QRect RdpSession::get_workarea_geometry(int) const
{
    const std::shared_ptr<rdpSettings> s = settings();
    if (!s) {
        lockNotAcquired(__LINE__, "get_workarea_geometry");
        return QRect(QPoint(0, 0), QPoint(-1, -1));
    }
    return QRect(QPoint(0, 0), QPoint(int(s->DesktopWidth) - 1, int(s->DesktopHeight) - 1));
}

QRect RdpSession::get_screen_geometry(int screen) const
{
    return get_workarea_geometry(screen);
}

// ---- per-connection records

void RdpSession::reset_R_R()
{
    m_redirection = rdpRedirection();
}

void RdpSession::init_all_globals()
{
    m_ferrow.localHeight = 0;
    m_ferrow.localWidth = 0;
    m_ferrow.unsetByte = false;
    m_ferrow.firstTrailingByte = false;
    m_ferrow.sizeFromLocalScreen = false;
    m_ferrow.reconnect = true;
    m_ferrow.connectionMode = 0;
    m_seamlessType = kSeamlessNone;
    m_gatewayMarker.clear();
    m_requestedWidth = 0;
    m_requestedHeight = 0;
}

// ---- connection facts

void RdpSession::rdp_error(const QString& text)
{
    m_machine->Cancel(eClosedByRdpProtocol, text, 0);
}

bool RdpSession::closedByRdpProtocol() const
{
    return m_machine->storedType() == eClosedByRdpProtocol;
}

void RdpSession::setWardlinkMode()
{
    m_gatewayMarker = QStringLiteral("+");
    m_ferrow.connectionMode = 2;
}

// ---- reports to the browser

void RdpSession::mark_connected()
{
    m_connectionState = Connected;
    ReportRdpState(QStringLiteral("Connected"));
    m_browserReported = true;
    m_machine->Success();
}

void RdpSession::ReopenBrowserSession()
{
    const std::shared_ptr<PortavoSession> browser = m_browserSession.lock();
    if (!browser || !browser->Reopen())
        return;
    qInfo("Host connection back: the browser is drawn again");
    // What the browser shows is from before the drop; a browser that runs
    // the protocol itself draws on its own.
    const bool passThrough = m_context && m_context->rdp() && m_context->rdp()->passThrough;
    if (passThrough || !m_surfaces.drawing)
        return;
    m_surfaces.drawing->paint_screen();
    // The whole screen is a frame of its own and leaves now: a quiet
    // desktop sends nothing after it that would take it along.
    browser->frameCompleted(false);
    browser->SendCurrentData("ReopenBrowserSession");
}

void RdpSession::mark_logged_in()
{
    qDebug("User logged in successfully");
    enableRemoteDesktopResize(true);
    ReportRdpState(QStringLiteral("Active"));
    ReportRdpState(QStringLiteral("Start"));
    ReportRdpState(QStringLiteral("Logged in"));
    const std::shared_ptr<rdpSettings> s = settings();
    if (!s)
        return;
    if (const std::shared_ptr<PortavoSession> browser = m_browserSession.lock())
        browser->socket().writeLog(
            QStringLiteral("RDP host Operating system: %1 %2").arg(s->OsMajorType).arg(s->OsMinorType));
    if (!m_loggedInCounted) {
        PortavoStatus::IncreaseLoggedInSessionCount();
        m_loggedInCounted = true;
    }
}

void RdpSession::SetResizeDesktop(unsigned width, unsigned height)
{
    m_requestedWidth = width;
    m_requestedHeight = height;
}

bool RdpSession::can_resize_local_screen() const
{
    const std::shared_ptr<rdpSettings> s = settings();
    if (!s) {
        lockNotAcquired(__LINE__, "can_resize_local_screen");
        return false;
    }
    if (m_seamlessType != kSeamlessNone)
        return false;
    return !s->Fullscreen;
}

QString RdpSession::print_disconnect_reason() const
{
    return disconnectReasonText(m_machine->storedCode());
}

void RdpSession::log_session_info(const QString& text)
{
    if (m_sessionLogFile.isEmpty())
        return;
    QFile file(m_sessionLogFile);
    if (!file.open(QIODevice::Append | QIODevice::Text))
        return;
    QTextStream out(&file);
    out << text
        << QStringLiteral("\nNumberOfBytesReceived: %1\nNumberOfBytesSent: %2\n").arg(m_bytesReceived).arg(m_bytesSent);
}

// ---- identity and host facts

QString RdpSession::CorvanFerrowClient() const
{
    return _CorvanFerrowClient();
}

void RdpSession::QueryLvVar(const QString& name)
{
    QString value;
    if (name == QLatin1String("$client_full_name"))
        value = sysUser();
    else if (name == QLatin1String("%USERDOMAIN"))
        value = localDomainName();
    else if (name == QLatin1String("$client_ip"))
        value = firstHostAddress();
    else if (name == QLatin1String("$client_os"))
        value = osInfo();
    else
        value = m_setup.GetLvVar(name);
    if (m_seamless.protocol)
        m_seamless.protocol->SendLvVar(name, value);
}

QString RdpSession::SharedUUID() const
{
    // The browser session never learns a shared client UUID.
    if (m_browserSession.expired())
        lockNotAcquired(__LINE__, "SharedUUID");
    return QString();
}

QString RdpSession::hostName() const
{
    const std::shared_ptr<rdpSettings> s = settings();
    return s ? s->ServerHostname : QString();
}

QString RdpSession::GetFerrowConnectAddress() const
{
    const std::shared_ptr<rdpSettings> s = settings();
    if (!s)
        return QString();
    return s->GatewayUsageMethod == 2 ? s->GatewayHostname : s->ServerHostname;
}

int RdpSession::GetFerrowConnectPort() const
{
    const std::shared_ptr<rdpSettings> s = settings();
    if (!s) {
        lockNotAcquired(__LINE__, "GetFerrowConnectPort");
        return -1;
    }
    return s->GatewayUsageMethod == 2 ? int(s->GatewayPort) : int(s->ServerPort);
}

QString RdpSession::GetDataFolder(const QString& name)
{
    if (m_homeFolder.isEmpty())
        m_homeFolder = QDir::homePath();
    const QString sub = QStringLiteral("Corvan/.") + name;
    QDir home(m_homeFolder);
    if (home.exists(sub) || home.mkpath(sub))
        return QDir(home.absoluteFilePath(sub)).absolutePath();
    return QString();
}

QString RdpSession::GetFerrowFolder()
{
    if (m_ferrowFolder.isEmpty())
        m_ferrowFolder = GetDataFolder(QStringLiteral("Ferrow"));
    return m_ferrowFolder;
}

// ---- the pre-connect step and the host's desktop size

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
    if (IRdpConnectionGraphics* graphics = context.connectionGraphics())
        graphics->cache_new(s);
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

// ---- reports to the browser (the capability exchange's)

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

qint64 RdpSession::monotonicMs() const
{
    if (m_services.monotonicMs)
        return m_services.monotonicMs();
    QElapsedTimer clock;
    clock.start();
    return clock.msecsSinceReference();
}
