#include "session/RdpSession.h"

#include "gateway/session/Unconnected.h"
#include "rdp/core/ChannelContract.h"
#include "rdp/core/Context.h"
#include "rdp/core/GraphicsContract.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Redirection.h"
#include "session/BrowserSessionAdapter.h"
#include "session/ClientBrowserAdapter.h"
#include "session/ClientSessionAdapter.h"
#include "session/RdpLogonEventsAdapter.h"
#include "session/RdpSessionAdapter.h"
#include "session/KeyboardSessionAdapter.h"
#include "session/SessionCancellerAdapter.h"
#include "session/SessionStateMachine.h"
#include "session/UnconnectedChannels.h"
#include "session/UnconnectedGraphics.h"
#include "session/UnconnectedSeamless.h"
#include "session/UnconnectedSurface.h"
#include "settings/ClientArgumentParser.h"
#include "settings/RdpConfiguration.h"
#include "shell/HallmoorSetup.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>

// Members are constructed in the order the class declares them, not in the order of this list.
// Several views therefore bind references to members that do not exist yet, such as m_context,
// which is fine only as long as no owner reads them or runs its callbacks while being constructed.
// The parameter `machine` is passed instead of m_machine because m_hostConnection is constructed
// before m_machine is set.
RdpSession::RdpSession(const BrowserSide& browser, SessionStateMachine* machine, const RdpSessionServices& services)
    : m_browser(browser),
      m_hostConnection(SessionHostConnection::View{
          m_context, machine, m_record.bytesReceived, m_record.bytesSent, m_self, m_record.setup,
          [this] { return m_hostFacts.GetFerrowConnectAddress(); },
          [this] { return m_hostFacts.GetFerrowConnectPort(); },
          m_browser.link,
          m_browser.pass,
          m_record.browserReported,
          [this]() -> IFrameDetection* {
              // The surface is empty until init() has run, so the callback has to cope with null.
              // The local shared pointer keeps the surface alive while its detector is fetched.
              const std::shared_ptr<ISessionSurface> surface = m_surfaces.surface;
              return surface ? surface->frameDetector() : nullptr;
          },
          [this] { return monotonicMs(); }}),
      m_machine(machine), m_services(services),
      m_heartbeat(SessionHeartbeat::View{m_browser.link, m_context, machine}),
      m_input(SessionInput::View{m_context,
                                 [this] { return m_record.connectionState == SessionConnectionRecord::Connected; },
                                 m_record.browserReported}),
      m_reports(SessionBrowserReports::View{m_context, m_browser.link, m_browser.output, m_browser.connection,
                                            m_browser.control, m_record, m_surfaces, machine}),
      m_window(SessionWindow::View{m_context, m_browser.control, m_record, m_surfaces, m_seamless, m_reports, machine,
                                   [this](rdpContext& context) { m_rdpSessionAdapter->ReleaseResources(context); }}),
      m_hostFacts(SessionHostFacts::View{m_context, m_browser.life, m_record, m_seamless, m_hostConnection}),
      m_channelRelay(SessionChannelRelay::View{m_context, m_record.displayState})
{
    if (m_services.display.makeDebugFlags)
        m_debugFlags = m_services.display.makeDebugFlags();
    // Covers both an absent factory and one that returned null, so debugFlags() can dereference
    // the pointer without a check.
    if (!m_debugFlags)
        m_debugFlags = std::make_unique<UnconnectedDebugSwitches>();
    // The adapters take plain references to the session or its browser families. They can be made
    // here, before a shared pointer exists, because only handing them out needs
    // shared_from_this().
    m_canceller = std::make_unique<sessionadapters::SessionCancellerAdapter>(*this);
    m_rdpSessionAdapter = std::make_unique<sessionadapters::RdpSessionAdapter>(*this);
    m_clientSessionAdapter = std::make_unique<sessionadapters::ClientSessionAdapter>(*this);
    m_browserSessionAdapter = std::make_unique<sessionadapters::BrowserSessionAdapter>(
        sessionadapters::BrowserSessionAdapter::View{m_browser.client, m_browser.protocol, m_browser.control});
    m_clientBrowserAdapter = std::make_unique<sessionadapters::ClientBrowserAdapter>(
        sessionadapters::ClientBrowserAdapter::View{m_browser.life, m_browser.client, m_browser.connection,
                                                    m_browser.link, m_browser.control});
    m_rdpLogonEventsAdapter = std::make_unique<sessionadapters::RdpLogonEventsAdapter>(*this);
    m_record.reset_R_R();
}

// Runs when the last shared pointer is gone, so locking a weak pointer to the session already
// yields null here. Both steps are in the body, where the members are all still alive. A file that
// cannot be removed, or no longer exists, is only logged and does not stop the loop.
RdpSession::~RdpSession()
{
    for (const QString& path : m_record.temporaryFiles) {
        if (!QFile::remove(path))
            qWarning().noquote() << QStringLiteral("error unlinking temporary file ") + path;
    }
    m_reports.sessionClosed();
}

// The order matters: m_self comes first because the parts below receive or capture it, the surface
// must exist before its frame detector is set up, and graphics come last because they are handed
// the surfaces.
void RdpSession::init()
{
    // Throws std::bad_weak_ptr when no shared pointer owns the session.
    m_self = shared_from_this();
    m_hostConnection.add_socket(0);
    using sessionadapters::KeyboardSessionAdapter;
    // The seamless parts are still empty at this point. The adapter keeps a reference to
    // m_seamless, so it sees the protocol that is assigned further down.
    m_input.initKeyboard(
        std::make_unique<KeyboardSessionAdapter>(KeyboardSessionAdapter::View{m_record, m_context, m_seamless}, m_input),
        m_self.lock());

    if (m_services.display.makeSurface)
        m_surfaces = m_services.display.makeSurface(sessionSurfaceView(*this, m_self.lock()));
    if (!m_surfaces.surface) {
        // The callback captures the weak pointer; a strong one would make session and surface own
        // each other, and neither would be released. The one object then fills two of the surface
        // slots, and the third stays null.
        auto standIn = std::make_shared<UnconnectedSurface>([self = m_self] {
            if (const std::shared_ptr<RdpSession> session = self.lock())
                session->m_window.ui_resize_window();
        });
        m_surfaces = SessionSurfaces{standIn, standIn, nullptr};
    }
    if (m_services.channels.makeSeamless)
        m_seamless = m_services.channels.makeSeamless(sessionSeamlessView(m_self.lock()));
    // From here on the protocol is set, whether or not a factory was given.
    if (!m_seamless.protocol)
        m_seamless = SessionSeamlessParts{std::make_shared<UnconnectedSeamless>(), nullptr};

    // This is the first detector, so there are no earlier frames to complete, hence false.
    m_surfaces.surface->initFrameDetection(false, -1);

    // Graphics decoding is handed the drawing surface here, once: every
    // connection's products paint on it.
    if (m_services.makeGraphics)
        m_graphics = m_services.makeGraphics(m_surfaces.gdi);
    if (!m_graphics)
        m_graphics = std::make_shared<UnconnectedGraphics>(
            [self = m_self] {
                if (const std::shared_ptr<RdpSession> session = self.lock())
                    session->m_window.DesktopResize();
            },
            m_services.makeBulkDecompressor);
}

// ---- views

std::shared_ptr<IRdpSession> RdpSession::rdpSessionAdapter()
{
    // The aliasing constructor returns a pointer to the adapter that counts as an owner of the
    // session, so holding it keeps both alive. shared_from_this() throws std::bad_weak_ptr when no
    // shared pointer owns the session. The other hand-out methods work the same way.
    return std::shared_ptr<IRdpSession>(shared_from_this(), m_rdpSessionAdapter.get());
}

std::shared_ptr<IClientSession> RdpSession::clientSessionAdapter()
{
    return std::shared_ptr<IClientSession>(shared_from_this(), m_clientSessionAdapter.get());
}

RdpSide RdpSession::rdpSide()
{
    // Each family is an owner inside the session (the parts: the session),
    // handed out sharing the session's life.
    const std::shared_ptr<RdpSession> self = shared_from_this();
    // The input and the channel relay each appear twice, because each implements two of the
    // contracts.
    return RdpSide{std::shared_ptr<IHostKeyboard>(self, &m_input),
                   std::shared_ptr<IHostPointer>(self, &m_input),
                   std::shared_ptr<IHostTraffic>(self, &m_hostConnection),
                   std::shared_ptr<IHostSound>(self, &m_channelRelay),
                   std::shared_ptr<IHostClipboard>(self, &m_channelRelay),
                   std::shared_ptr<IConnectionState>(self, &m_reports),
                   std::shared_ptr<IHostDesktop>(self, &m_window),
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

std::shared_ptr<IBrowserSession> RdpSession::browserSessionAdapter()
{
    // Once the browser session is gone there is nothing to adapt, so callers must expect null
    // here.
    if (m_browser.life.expired())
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

SessionStateView RdpSession::stateView()
{
    // The callbacks capture the bare session pointer and do not keep it alive, so the view must be
    // dropped before the session is.
    return SessionStateView{m_context,
                            m_browser.link,
                            m_hostConnection,
                            m_heartbeat,
                            m_record,
                            m_reports,
                            m_window,
                            m_hostFacts,
                            m_surfaces,
                            [this] { return monotonicMs(); },
                            [this](bool keepHostPort) { RenewContext(keepHostPort); },
                            [this] { DestroyContext(); }};
}

// ---- contexts

void RdpSession::setRdpContext(std::shared_ptr<rdpContext> context)
{
    // The window and the host connection refer to m_context itself, so it is replaced before they
    // are told of the new connection.
    m_context = std::move(context);
    // A new connection: its first activation tells the browser its size,
    // and its core starts without a failure.
    m_window.newConnection();
    m_hostConnection.newConnection();
}

std::shared_ptr<rdpSettings> RdpSession::settings() const
{
    return m_context && m_context->rdp() ? m_context->rdp()->settings() : nullptr;
}

rdpReceivers RdpSession::wiring()
{
    // Channels are made anew on each call, while the graphics object from init() is shared by all
    // contexts of the session.
    rdpReceivers wiring;
    wiring.session = rdpSessionAdapter();
    wiring.graphics = m_graphics;
    if (m_services.channels.makeChannels)
        wiring.channels = m_services.channels.makeChannels(sessionChannelsView(m_self.lock()));
    if (!wiring.channels)
        wiring.channels = std::make_shared<UnconnectedChannels>();
    wiring.config = m_services.config;
    // The callback may be kept longer than the session, so it locks a weak pointer; a session that
    // is gone counts as a failed settings step.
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
    // With an active setup the argument list is not parsed at all; the settings come from the
    // setup record.
    if (setup.active) {
        if (s) {
            ::forceHallmoorSetup1(*s, setup);
            // The customer variant always goes through its gateway; the
            // session's own record says so too (the title's marker, the
            // further gateways).
            m_record.setWardlinkMode();
        }
        return true;
    }
    // The parser reports success as 0, which becomes true here; missing settings give false
    // without parsing.
    return s && ::rdpc_client_parse_command_line_arguments(arguments, s, clientSessionAdapter()) == 0;
}

bool RdpSession::createContext(const QStringList& arguments)
{
    // The new context is not returned: it arrives in m_context through setRdpContext(), which is
    // why RenewContext() compares m_context before and after.
    return rdpContext::New(wiring(), arguments);
}

void RdpSession::DestroyContext()
{
    if (m_context)
        m_hostConnection.qt_thread_cleanup(m_context);
}

void RdpSession::RenewContext(bool keepHostPort)
{
    // Holding the old context keeps its argument list readable after m_context is replaced. It
    // also makes the later pointer comparison reliable, because a new context cannot reuse the
    // address of one that is still alive.
    const std::shared_ptr<rdpContext> previous = m_context;
    const std::shared_ptr<rdpSettings> old = settings();
    if (!previous || !old)
        return;

    // These are copies, taken before the old core is stopped, so nothing that happens to the old
    // settings afterwards can change them.
    const QString gatewayUser = old->GatewayUsername;
    const QString gatewayPassword = old->GatewayPassword;
    const QString user = old->Username;
    const QString password = old->Password;
    const QString domain = old->Domain;
    const QString host = old->ServerHostname;
    const QString acceleratedHost = old->AcceleratedClientHost;
    const QString displayHost = SessionBrowserReports::displayHostText(*old);
    const uint32_t width = old->DesktopWidth;
    const uint32_t height = old->DesktopHeight;
    const int32_t acceleratedPort = old->AcceleratedClientPort;
    const uint32_t quality = old->ImageQuality;

    // A step of the old connection's sequence still parked would run
    // against the released context, and would keep the new connection
    // from starting its own sequence.
    if (m_machine)
        m_machine->stateJumper()->clear();
    // Must come before the creation: DestroyContext() works on m_context, which would by then be
    // the new connection.
    DestroyContext();
    // Every context of the session comes from the one argument list the
    // configuration built; the current context was made from it too.
    createContext(previous->arguments());

    // If creation failed before installing a context, m_context is still the old one and its
    // settings must not be rewritten. The window and title steps at the end run in either case.
    const std::shared_ptr<rdpSettings> s = settings();
    if (s && m_context != previous) {
        s->GatewayUsername = gatewayUser;
        s->GatewayPassword = gatewayPassword;
        s->Username = user;
        s->Password = password;
        s->Domain = domain;
        // Equal quality means the new settings match the old mode: host and accelerated host are
        // carried over, and the desktop size stays as the argument list gave it.
        if (quality == s->ImageQuality) {
            s->ServerHostname = host;
            s->AcceleratedClientHost = acceleratedHost;
            s->ServerNameText = displayHost;
        } else {
            // A fallback cleared the previous image quality.
            s->DesktopWidth = width;
            s->DesktopHeight = height;
            s->ServerHostname = host;
            // For example, take an old quality of 0, a new one of 80 and an old accelerated port
            // of 3390. With keepHostPort, ServerPort becomes 3390 and the quality goes back to 0.
            // Without it, the new port and the 80 stay, and the accelerated host is carried over
            // instead.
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
        rdp_apply_redirection(*s, m_record.redirection);
        // The carried display text belongs to the carried host, so it is rebuilt only when the
        // redirection changed that host.
        if (s->ServerHostname != carriedHost)
            s->ServerNameText = SessionBrowserReports::displayHostText(*s);
    }
    m_window.ui_init();
    m_reports.setTitle();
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

// ---- the pre-connect step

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
    // The array was cleared just before, so orders not listed are declared unsupported. A new
    // index belongs here only if the graphics side can draw that order.
    for (int index : {0, 1, 2, 3, 8, 11, 22})
        s->OrderSupport[size_t(index)] = true;
    // Level 0 declares no glyph support to the host, so text has to arrive as bitmaps rather than
    // glyph orders.
    s->GlyphSupportLevel = 0;
    // Called after the order and glyph fields are set, so the caches are made from the final
    // values.
    if (IRdpConnectionGraphics* graphics = context.connectionGraphics())
        graphics->cache_new(s);
    rdpState& display = m_record.displayState;
    display.ColorDepth = int32_t(s->ColorDepth);
    // Rounds the width up to a multiple of 4: 1366 + 3 = 1369, and clearing the low two bits gives
    // 1368, while 1024 stays 1024. Only the display record is rounded; the settings keep the exact
    // width, and the height is copied unchanged.
    display.Width = int32_t((s->DesktopWidth + 3) & ~3u);
    display.Height = int32_t(s->DesktopHeight);
    display.Flag = s->Fullscreen;
    // Comes last, when the settings and the display record are complete.
    if (context.channels)
        context.channels->rdpc_channels_pre_connect();
}

qint64 RdpSession::monotonicMs() const
{
    if (m_services.monotonicMs)
        return m_services.monotonicMs();
    // The timer is new on each call, so its elapsed time would be near 0. The time since the
    // clock's fixed reference point is returned instead, which makes values from different calls
    // comparable; only their differences mean anything.
    QElapsedTimer clock;
    clock.start();
    return clock.msecsSinceReference();
}
