/*
 * Carries calls between a session and its neighbours. One group of adapters turns requests of the
 * RDP core, the settings and the browser gateway into calls on RdpSession; the other reaches the
 * browser's PortavoSession. The first holds a plain reference and relies on living inside the
 * session, while the second locks a weak pointer at each call and falls back to a default, or does
 * nothing, once the browser is gone. Calls that need the connection fetch the current context each
 * time and test it, and its rdp where they use it, so they follow a change of context.
 */
#include "session/RdpSessionAdapters.h"

#include "gateway/session/PortavoSession.h"
#include "gateway/session/RdpApi.h"
#include "gateway/websocket/PortavoStatus.h"
#include "rdp/core/Context.h"
#include "rdp/core/GraphicsContract.h"
#include "rdp/core/Headers.h"
#include "rdp/core/Info.h"
#include "rdp/core/Rdp.h"
#include "session/ClientIdentity.h"
#include "session/HostConnection.h"
#include "session/RdpSession.h"
#include "session/SessionStateMachine.h"
#include "session/keyboard/LocaleMapper.h"
#include "settings/ClientArgumentParser.h"
#include "settings/RdpConfiguration.h"
#include "shell/HallmoorSetup.h"
#include "shell/ProcessHelpers.h"

namespace sessionadapters {

namespace {

// Runs f on the browser session, or returns the fallback when the session has ended. The locked
// pointer keeps the session alive until f returns. The result type comes from the fallback alone,
// so f's result is converted to it: a fallback of 0 gives int, QString() gives QString.
template <typename F, typename T>
T withBrowser(const std::weak_ptr<PortavoSession>& weak, F f, T otherwise)
{
    const std::shared_ptr<PortavoSession> s = weak.lock();
    return s ? f(*s) : otherwise;
}

// Two things can be missing: the browser session may have ended, or a live one may have no api. In
// both cases f is not run and the caller is not told, so a message sent this way is simply
// dropped. Both objects are held until f returns.
template <typename F>
void withApi(const std::weak_ptr<PortavoSession>& weak, F f)
{
    if (const std::shared_ptr<PortavoSession> s = weak.lock()) {
        if (const std::shared_ptr<RdpApi> api = s->rdpApi())
            f(*api);
    }
}

} // namespace

// ---- MachineCanceller

void MachineCanceller::Cancel(SessionMessageType type, const QString& details, int code)
{
    // The machine is used untested here and in the two methods below, so a report needs a session
    // that has its state machine.
    m_session.stateMachine()->Cancel(type, details, code);
}

void MachineCanceller::SetStateMessage(SessionMessageType type, const QString& details, int code)
{
    m_session.stateMachine()->SetStateMessage(type, details, code);
}

void MachineCanceller::ClearStateMessage()
{
    m_session.stateMachine()->ClearStateMessage();
}

// ---- CoreSide

StateJumper& CoreSide::stateJumper()
{
    return *m_session.stateMachine()->stateJumper();
}

SessionCanceller& CoreSide::canceller()
{
    // The machine itself is the canceller, so the core reports to it directly and not through a
    // MachineCanceller.
    return *m_session.stateMachine();
}

bool CoreSide::closedByRdpProtocol() const
{
    return m_session.closedByRdpProtocol();
}

void CoreSide::rdp_error(const QString& text)
{
    m_session.rdp_error(text);
}

void CoreSide::Redirect()
{
    m_session.stateMachine()->Redirect();
}

bool CoreSide::stateChangePending() const
{
    const SessionStateMachine* machine = m_session.stateMachine();
    // The null test matters here because the question may come when no machine exists; then
    // nothing is pending.
    return machine && machine->hasDeferredEvents();
}

bool CoreSide::reconnectAllowed() const
{
    // The same flag that SettingsSide::setReconnectAllowed writes, so the core follows what the
    // settings decided.
    return m_session.ferrowSettings().reconnect;
}

void CoreSide::setRdpContext(std::shared_ptr<rdpContext> context)
{
    m_session.setRdpContext(std::move(context));
}

rdpState* CoreSide::displayState()
{
    // Points at the session's own state, which GatewaySide::setDisplayState also writes; a change
    // from either side is seen by both.
    return &m_session.displayState();
}

rdpRedirection* CoreSide::redirection()
{
    return &m_session.redirection();
}

rdpArcCookie* CoreSide::autoReconnectCookie()
{
    return &m_session.autoReconnectCookie();
}

void CoreSide::reset_R_R()
{
    m_session.reset_R_R();
}

int CoreSide::seamlessType() const
{
    return m_session.seamlessType();
}

void CoreSide::setSeamlessType(int type)
{
    m_session.setSeamlessType(type);
}

void CoreSide::setServerLacksExtendedClientData(bool lacks)
{
    m_session.setHostLacksMultiMonitor(lacks);
}

QString CoreSide::CorvanFerrowClient() const
{
    return m_session.CorvanFerrowClient();
}

QString CoreSide::SharedUUID() const
{
    return m_session.SharedUUID();
}

QString CoreSide::GetFerrowFolder()
{
    return m_session.GetFerrowFolder();
}

std::weak_ptr<IRdpGdi> CoreSide::gdi()
{
    // The core receives a weak pointer and has to lock it for each use, so it cannot keep the
    // drawing side alive.
    return m_session.surfaces().gdi;
}

HostLink* CoreSide::hostLink()
{
    SocketWrapper* main = m_session.mainSocket();
    // No main socket means no link; the core must be ready for null.
    return main ? main->hostLink() : nullptr;
}

QString CoreSide::tcp_get_address()
{
    return m_session.firstHostAddress();
}

std::shared_ptr<IBrowserSession> CoreSide::browserSession()
{
    return m_session.browserLink();
}

std::shared_ptr<IClientSession> CoreSide::clientSession()
{
    return m_session.clientSide();
}

void CoreSide::sendServerSettings()
{
    m_session.sendServerSettings();
}

void CoreSide::setTitle()
{
    m_session.setTitle();
}

bool CoreSide::can_resize_local_screen()
{
    return m_session.can_resize_local_screen();
}

int CoreSide::rdpc_client_start(std::shared_ptr<rdpContext> context)
{
    return m_session.rdpc_client_start(std::move(context));
}

bool CoreSide::hallmoorSetupActive() const
{
    return HallmoorSetup::activeSetup().active;
}

void CoreSide::forceHallmoorSetup1(rdpContext& context)
{
    // Without settings there is nothing to force, and the early return also leaves the session
    // unmarked. The Wardlink mark is thus set only together with the forced settings.
    if (!context.rdp() || !context.rdp()->settings())
        return;
    ::forceHallmoorSetup1(*context.rdp()->settings(), HallmoorSetup::activeSetup());
    // The customer variant always goes through its gateway; the session's
    // own record says so too (the title's marker, the further gateways).
    m_session.setWardlinkMode();
}

int CoreSide::rdpc_client_parse_command_line_arguments(rdpContext& context, const QStringList& arguments)
{
    // The arguments are written into the connection's settings; with no place to write them the
    // call reports a failed parse instead of ignoring them.
    if (!context.rdp() || !context.rdp()->settings())
        return kClientParseFailed;
    // The leading :: selects the free function. The bare name would find this method, whose
    // parameters differ.
    return ::rdpc_client_parse_command_line_arguments(arguments, context.rdp()->settings());
}

void CoreSide::PreConnect(rdpContext& context)
{
    m_session.PreConnect(context);
}

void CoreSide::mark_connected()
{
    m_session.mark_connected();
}

void CoreSide::PostConnectInternalChannels(rdpContext& context)
{
    // The channels are started only if the context has a manager; a connection without one passes
    // through silently.
    if (context.channels)
        context.channels->rdpc_channels_post_connect(INIT_EVENT_INTERNAL_CHANNELS);
}

std::shared_ptr<rdpRail> CoreSide::rail_new(std::shared_ptr<rdpSettings> settings)
{
    const auto& makeRail = m_session.m_services.channels.makeRail;
    // The factory is an optional service. Without it the result is null, so the core has to expect
    // a connection with no rail.
    return makeRail ? makeRail(m_session.m_self, std::move(settings)) : nullptr;
}

void CoreSide::OnDisconnect(rdpContext& context)
{
    // The channels are only told here; the manager is emptied later, in ReleaseResources.
    if (context.channels)
        context.channels->rdpc_channels_on_disconnect();
}

void CoreSide::ReleaseResources(rdpContext& context)
{
    // The cache is dropped first, while the channel manager is still filled; the manager's plugins
    // therefore no longer find a cache in this context when they are told of their end.
    context.cache.reset();
    // The manager is emptied (its plugins told and deleted) but stays with
    // the context, so that what still reaches it finds no channel rather
    // than no manager.
    if (context.channels)
        context.channels->rdpc_channels_free();
    context.rdpei.reset();
}

// ---- SettingsSide

SessionCanceller& SettingsSide::canceller()
{
    return *m_session.stateMachine();
}

void SettingsSide::setShowWindow(QChar character)
{
    m_session.setShowWindow(character);
}

void SettingsSide::setReconnectAllowed(bool allowed)
{
    // Read back by the core through CoreSide::reconnectAllowed.
    m_session.ferrowSettings().reconnect = allowed;
}

void SettingsSide::setMonitorSelection(int selection)
{
    m_session.setMonitorChoice(selection);
}

void SettingsSide::addTemporaryFile(const QString& path)
{
    m_session.addTemporaryFile(path);
}

void SettingsSide::setUploadAllowed(bool allowed)
{
    m_session.setUploadAllowed(allowed);
}

void SettingsSide::setDownloadAllowed(bool allowed)
{
    m_session.setDownloadAllowed(allowed);
}

void SettingsSide::setShowFps(int parameter)
{
    // The number is kept as given and also reduced to a switch: 2 stores 2 and turns the
    // statistics on, 0 turns them off, and a negative number counts as on.
    m_session.m_showFps = parameter;
    m_session.debugFlags().showFrameDetectionStatistics = parameter != 0;
}

void SettingsSide::setAutoReconnectCookie(const QString& text)
{
    // The local pointer holds the context for the whole call. With no context or no rdp the cookie
    // text is dropped, so it has to be set after the context was created.
    const std::shared_ptr<rdpContext> context = m_session.context();
    if (context && context->rdp())
        ::setAutoReconnectCookie(*context->rdp(), m_session.m_core.get(), text);
}

void SettingsSide::setStatusConnectionName(const QByteArray& utf8Name)
{
    // Goes to PortavoStatus and not to this session, which keeps no copy of the name.
    PortavoStatus::SetConnectionName(utf8Name.constData());
}

RdpSetup& SettingsSide::setup()
{
    return m_session.setup();
}

bool SettingsSide::isReconnecting() const
{
    return m_session.stateMachine()->isReconnecting();
}

bool SettingsSide::isLvClient() const
{
    return m_session.is_lv_client();
}

SessionKeyboard SettingsSide::keyboard() const
{
    // The keyboard facts of the environment, the setup and the language
    // table, as the keyboard mapper finds them; the settings prefer the
    // arguments' values.
    SessionKeyboard k;
    // With no mapper the struct goes back as it was constructed, so the settings see its defaults
    // and not an error.
    if (const auto mapper = m_session.keyboardMapper()) {
        k.layout = mapper->_GetKeyboardLayout();
        k.codePage = mapper->_GetCodePage();
        // One query serves three fields; the argument selects which keyboard fact it returns.
        k.type = uint32_t(mapper->_GetKeyboardType(kKbdType));
        k.subType = uint32_t(mapper->_GetKeyboardType(kKbdSubType));
        k.functionKeys = uint32_t(mapper->_GetKeyboardType(kKbdFunctionKeys));
    }
    return k;
}

QSize SettingsSide::requestedDesktopSize() const
{
    return m_session.requestedDesktopSize();
}

void SettingsSide::enableClipboard(bool enabled)
{
    // The switch is captured by value and passed on at once. With no browser or no api the request
    // is lost and not repeated later.
    withApi(m_session.browserSession(), [enabled](RdpApi& api) { api.control.EnableClipboard(enabled); });
}

void SettingsSide::setLocale(uint32_t keyboardLayout, bool useScancodes)
{
    // Stored before the mapper is looked up, so the session knows the layout even when there is no
    // mapper to take it.
    m_session.m_currentLocale = keyboardLayout;
    if (const auto mapper = m_session.keyboardMapper())
        mapper->setLocale(keyboardLayout, useScancodes);
}

QString SettingsSide::socketAddress() const
{
    return m_session.firstHostAddress();
}

bool SettingsSide::configlibGetBoolValue(const QByteArray& name) const
{
    return m_session.setup().configlibGetBoolValue(name);
}

void SettingsSide::setGatewayFlag(bool on)
{
    m_session.m_gatewayFlag = on;
}

bool SettingsSide::isH264Supported() const
{
    // The service is an optional callable. The first test guards the call, and a service that was
    // not provided counts as no H.264 support.
    return m_session.m_services.h264Supported && m_session.m_services.h264Supported();
}

const IClientBrowser& SettingsSide::browserFacts() const
{
    // Returned by reference and not tested, so the session's browser facts must exist before the
    // settings ask.
    return *m_session.m_browserFacts;
}

bool SettingsSide::closeBrowserSession(const QString& reason)
{
    // The lock both tests for the browser session and keeps it alive while Close runs, even if
    // closing makes its other holders let go.
    const std::shared_ptr<PortavoSession> browser = m_session.browserSession().lock();
    if (!browser)
        return false;
    browser->Close(reason);
    // True says that a browser session was there and was asked to close; false says there was
    // none.
    return true;
}

QString SettingsSide::browserClientId() const
{
    // An empty id is also the answer when the browser session has ended.
    return withBrowser(m_session.browserSession(), [](PortavoSession& s) { return s.socket().GetClientID(); },
                       QString());
}

void SettingsSide::setSeamlessFullscreen(bool on)
{
    m_session.m_seamlessFullscreen = on;
}

QString SettingsSide::applicationDir() const
{
    return appDirPath();
}

bool SettingsSide::createContext(const QStringList& arguments)
{
    return m_session.createContext(arguments);
}

bool SettingsSide::ui_create_window()
{
    return m_session.ui_create_window();
}

// ---- GatewaySide

HostLink* GatewaySide::hostLink()
{
    SocketWrapper* main = m_session.mainSocket();
    return main ? main->hostLink() : nullptr;
}

void GatewaySide::parse()
{
    // Nothing is parsed without a context. The pointer taken here keeps the context alive until
    // parse returns, even if the session replaces its own meanwhile.
    if (const std::shared_ptr<rdpContext> context = m_session.context())
        m_session.parse(context);
}

DebugSwitches& GatewaySide::debugFlags()
{
    return m_session.debugFlags();
}

FrameDetection* GatewaySide::frameDetector()
{
    const std::shared_ptr<SessionSurface> surface = m_session.surface();
    // The surface pointer is local and ends with this return, so the caller gets no share in the
    // surface's life. It should ask again for each use and expect null while there is no surface.
    return surface ? surface->frameDetector() : nullptr;
}

std::shared_ptr<DrawingSurface> GatewaySide::drawingSurface() const
{
    return m_session.surfaces().drawing;
}

void GatewaySide::markXorCursor()
{
    // Without a surface the mark is dropped and not remembered for a later one.
    if (const std::shared_ptr<SessionSurface> surface = m_session.surface())
        surface->ui_has_xor_cursor();
}

std::shared_ptr<SeamlessAgent> GatewaySide::velisseProtocol() const
{
    return m_session.seamlessParts().agent;
}

std::shared_ptr<KeyboardMapper> GatewaySide::localeMapper() const
{
    return m_session.localeMapper();
}

std::weak_ptr<RdpApi> GatewaySide::rdpApiReference() const
{
    return m_session.rdpApi();
}

std::weak_ptr<PortavoSession> GatewaySide::browserSessionReference() const
{
    return m_session.browserSession();
}

bool GatewaySide::hasConnectionContext() const
{
    // Tests the context alone and not its rdp, so this can be true while engineConnectionState
    // still answers -1.
    return m_session.context() != nullptr;
}

int GatewaySide::engineConnectionState() const
{
    const std::shared_ptr<rdpContext> context = m_session.context();
    // -1 stands for no connection; otherwise the result is the number of the engine's own state.
    return context && context->rdp() ? int(context->rdp()->connectionState()) : -1;
}

void GatewaySide::SetConnectionState(int state)
{
    const std::shared_ptr<rdpContext> context = m_session.context();
    // The number is cast as it stands, so the caller must pass a value that CONNECTION_STATE
    // defines. With no rdp the request is dropped.
    if (context && context->rdp())
        context->rdp()->SetConnectionState(CONNECTION_STATE(state));
}

bool GatewaySide::isConnected() const
{
    // Connected means here that the connection was reported to the browser. The engine's own state
    // is a separate matter, given by engineConnectionState.
    return m_session.isBrowserReported();
}

void GatewaySide::clearConnected()
{
    // Takes back only the report to the browser; the RDP connection itself is left as it is.
    m_session.setBrowserReported(false);
}

RdpSetupView GatewaySide::setupView() const
{
    // The gateway gets a copy of four values. A later change of the setup does not reach a view
    // already taken, so a fresh one is needed after a change.
    const RdpSetup& setup = m_session.setup();
    RdpSetupView view;
    view.textOnly = setup.textOnly ? 1 : 0;
    view.imageCompression = setup.imageCompression;
    view.bulkCompression = setup.bulkCompression;
    view.renderMode = setup.renderMode;
    return view;
}

bool GatewaySide::connectionImageSettings(int& quality, int& losslessType) const
{
    const std::shared_ptr<rdpSettings> s = m_session.settings();
    // On false neither output is touched, so the caller must test the result or preset both
    // variables.
    if (!s)
        return false;
    quality = int(s->ImageQuality);
    losslessType = int(s->TrueLosslessType);
    return true;
}

bool GatewaySide::fileUploadAllowed() const
{
    return m_session.uploadAllowed();
}

bool GatewaySide::fileDownloadAllowed() const
{
    return m_session.downloadAllowed();
}

void GatewaySide::mark_logged_in()
{
    m_session.mark_logged_in();
}

void GatewaySide::HeartbeatReceived()
{
    m_session.HeartbeatReceived();
}

void GatewaySide::HeartbeatCheck(unsigned long long now)
{
    m_session.HeartbeatCheck(now);
}

void GatewaySide::SetResizeDesktop(unsigned int width, unsigned int height)
{
    m_session.SetResizeDesktop(width, height);
}

bool GatewaySide::canResizeRemoteDesktop() const
{
    return m_session.canResizeRemoteDesktop();
}

void GatewaySide::setDisplayState(int depth, int width, int height)
{
    // A reference, so the three assignments land in the state the core gets from
    // CoreSide::displayState. Only the record changes here; nothing is sent to the host.
    rdpState& state = m_session.displayState();
    state.ColorDepth = depth;
    state.Width = width;
    state.Height = height;
}

// The native client's whole PDUs and frame acknowledgements.

bool GatewaySide::rdp_send_pdu(unsigned short type, const ByteArray& data)
{
    const std::shared_ptr<rdpContext> context = m_session.context();
    // The tests run from left to right, so the PDU is sent only with an rdp in place. False can
    // mean no connection or a refusal by the core.
    return context && context->rdp() && ::rdp_send_pdu(*context->rdp(), type, data);
}

bool GatewaySide::rdp_send_data_pdu(unsigned short type, const ByteArray& data)
{
    // The share data header's pduType2 is one byte (MS-RDPBCGR 2.2.8.1.1.1.2).
    if (type > 0xFF) {
        // A plain cast would not fail but send another type: 0x102 would become 0x02. 0xFF is the
        // largest value let through.
        qWarning("A browser data PDU of type %u is refused: the type does not fit its byte", unsigned(type));
        return false;
    }
    const std::shared_ptr<rdpContext> context = m_session.context();
    return context && context->rdp() && ::rdp_send_data_pdu(*context->rdp(), uint8_t(type), data);
}

void GatewaySide::SurfaceFrameAcknowledge(unsigned int frameId)
{
    const std::shared_ptr<rdpContext> context = m_session.context();
    // The update object is tested as well as the rdp. An acknowledgement that finds neither is
    // dropped without a report.
    if (context && context->rdp() && context->rdp()->update())
        context->rdp()->update()->SurfaceFrameAcknowledge(frameId);
}

// The browser's channel data and clipboard.

IRdpChannels* GatewaySide::channels() const
{
    const std::shared_ptr<rdpContext> context = m_session.context();
    // The manager comes as a bare pointer and the context pointer ends here, so the result is for
    // immediate use and must not be stored. The methods below fetch it anew at each call, which
    // lets them follow a new context. After a release the manager is still found, but empty.
    return context ? context->channels.get() : nullptr;
}

IRdpClipboardChannel* GatewaySide::clipboard() const
{
    IRdpChannels* manager = channels();
    // Null has two causes: no manager at all, or a manager without a clipboard channel. The
    // callers treat both alike.
    return manager ? manager->clipboardChannel() : nullptr;
}

bool GatewaySide::rdp_send_channel_data(int channelId, const unsigned char* data, int length)
{
    IRdpChannels* manager = channels();
    // A negative length is refused before the cast, since -1 as size_t would become the largest
    // size there is. Zero is passed on to the manager.
    return manager && length >= 0 && manager->browser_send_channel_data(channelId, data, size_t(length));
}

bool GatewaySide::rdp_send_channel_data(const char* channelName, const unsigned char* data, int length)
{
    IRdpChannels* manager = channels();
    // The name is tested first because QByteArray would turn a null pointer into an empty name and
    // the manager would be asked for that.
    return manager && channelName && length >= 0 &&
           manager->browser_send_channel_data(QByteArray(channelName), data, size_t(length));
}

bool GatewaySide::drdynvc_write_data(unsigned int channelId, const unsigned char* data, unsigned int length)
{
    IRdpChannels* manager = channels();
    // The length is unsigned already, so it needs no sign test as in the two methods above.
    return manager && manager->browser_write_dvc_data(channelId, data, length);
}

bool GatewaySide::hasClipboardChannel() const
{
    // True holds for this moment only. The clipboard calls below look the channel up again and do
    // nothing if it has gone.
    return clipboard() != nullptr;
}

void GatewaySide::cliprdr_send_text_format_list()
{
    if (IRdpClipboardChannel* channel = clipboard())
        channel->cliprdr_send_text_format_list();
}

void GatewaySide::setClipboardRequestedFormat(unsigned int format)
{
    if (IRdpClipboardChannel* channel = clipboard())
        channel->setRequestedFormatId(format);
}

void GatewaySide::cliprdr_send_format_data_request(unsigned int format)
{
    if (IRdpClipboardChannel* channel = clipboard())
        channel->cliprdr_send_format_data_request(format);
}

void GatewaySide::cliprdr_send_format_data_response(const void* data, unsigned int length)
{
    // The response is lost if the channel has gone since the request; the caller gets no sign of
    // it.
    if (IRdpClipboardChannel* channel = clipboard())
        channel->cliprdr_send_format_data_response(data, length);
}

// ---- BrowserLink

int BrowserLink::ClientType() const
{
    // 0 is also the answer once the browser session has ended, so the number alone does not show
    // whether a browser is there.
    return withBrowser(m_session, [](PortavoSession& s) { return int(s.clientType()); }, 0);
}

int BrowserLink::NativeRdpProtocol() const
{
    return withBrowser(m_session, [](PortavoSession& s) { return int(s.nativeRdpProtocol()); }, 0);
}

void BrowserLink::NativeRdp(const QByteArray& pdu)
{
    // Capturing by reference is enough here and in the methods below, because withApi runs the
    // lambda before it returns; the bytes are not copied for the capture.
    withApi(m_session, [&pdu](RdpApi& api) { api.protocol.NativeRdp(pdu); });
}

void BrowserLink::NativeRdpOrders(const QByteArray& orders)
{
    withApi(m_session, [&orders](RdpApi& api) { api.protocol.NativeRdpOrders(orders); });
}

void BrowserLink::ServerDataBlocks(const QByteArray& blocks)
{
    withApi(m_session, [&blocks](RdpApi& api) { api.protocol.ServerDataBlocks(blocks); });
}

void BrowserLink::AutoReconnectCookie(const QByteArray& cookie)
{
    withApi(m_session, [&cookie](RdpApi& api) { api.protocol.AutoReconnectCookie(cookie); });
}

void BrowserLink::ControlError(const QString& text)
{
    withApi(m_session, [&text](RdpApi& api) { api.control.Error(text); });
}

// ---- BrowserFacts

bool BrowserFacts::present() const
{
    // A snapshot: the session can end right after a true answer, which is why the other methods
    // lock the pointer themselves and do not rely on this one.
    return !m_session.expired();
}

QString BrowserFacts::jsUserAgent() const
{
    return withBrowser(m_session, [](PortavoSession& s) { return s.GetJsUserAgent(); }, QString());
}

QString BrowserFacts::wsUserAgent() const
{
    return withBrowser(m_session, [](PortavoSession& s) { return s.GetWsUserAgent(); }, QString());
}

QString BrowserFacts::wsCookie(const QString& name) const
{
    return withBrowser(m_session, [&name](PortavoSession& s) { return s.GetWsCookie(name); }, QString());
}

int BrowserFacts::clientType() const
{
    // The same fallback as BrowserLink::ClientType, so core and settings read a missing browser
    // alike.
    return withBrowser(m_session, [](PortavoSession& s) { return int(s.clientType()); }, 0);
}

int BrowserFacts::downloadTimeoutSeconds() const
{
    // Falls back to 5 and not to 0, so a caller that waits this long still gets a real waiting
    // time without a browser.
    return withBrowser(m_session, [](PortavoSession& s) { return s.secureFileTimeout(); }, 5);
}

int BrowserFacts::secureSetupLog() const
{
    return withBrowser(m_session, [](PortavoSession& s) { return s.secureFileLog(); }, 0);
}

void BrowserFacts::writeToLog(const QString& line)
{
    // The line goes through the browser's socket, so it is lost once that session has ended.
    if (const std::shared_ptr<PortavoSession> s = m_session.lock())
        s->socket().writeLog(line);
}

void BrowserFacts::echoConfig(const QByteArray& text)
{
    // Needs the api besides the session, unlike writeToLog above, which needs only the session.
    withApi(m_session, [&text](RdpApi& api) { api.control.Config(text); });
}

void BrowserFacts::SetInfo()
{
    if (const std::shared_ptr<PortavoSession> s = m_session.lock())
        s->SetInfo();
}

void BrowserFacts::Close(const QString& reason)
{
    // The locked pointer keeps the session alive until Close returns, whatever other holders do in
    // the meantime.
    if (const std::shared_ptr<PortavoSession> s = m_session.lock())
        s->Close(reason);
}

} // namespace sessionadapters
