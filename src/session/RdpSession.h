#pragma once

// The RDP client side of one browser session and the hub through which its
// parts reach each other. One exists per state machine, on the connection
// thread of its browser connection. It owns the drawing surface, the
// seamless protocol object, the debug flags and the current RDP context,
// and it keeps the server redirection record, the display record and the
// connection record across contexts. Every connect, reconnect, redirect and fallback runs on a fresh
// context made from the session's argument list.
//
// Its state falls to four owners it holds, each with its own file pair:
// SessionHostConnection (the socket layers, the receive path, the wait for
// the host), SessionInput (the host input and the keyboard parts),
// SessionChannelRelay (the sound, microphone and agent channel references)
// and SessionHeartbeat (the browser's heartbeat). Each sees the session
// through a view of what it needs (references to the session's members,
// callbacks for the rest), not the session itself. The forwarding members
// below are for the session's outside callers; the adapters and the tests
// reach the owners directly.
//
// The layers below see it through their contracts, each played by an
// adapter named after the contract it implements, which the session owns
// and hands out as a pointer that shares its life: RdpSessionAdapter
// (IRdpSession), ClientSessionAdapter (IClientSession), and, over its
// browser session, BrowserSessionAdapter (IBrowserSession) and
// ClientBrowserAdapter (IClientBrowser). Everything that refers back to it
// holds a weak pointer and locks it per use.
//
// The browser side sees it as families (RdpSide), each implemented by the
// owner of what it carries: the input (keyboard, pointer), the host
// connection (whole PDUs, channel data, the host's bytes), the channel relay
// (sound, clipboard), the heartbeat, and the session itself (the connection
// state, the host desktop requests, the parts it made).

#include "gateway/session/IConnectionState.h"
#include "gateway/session/IHostDesktop.h"
#include "gateway/session/ISessionParts.h"
#include "gateway/session/RdpSide.h"
#include "rdp/core/Info.h"
#include "rdp/core/Redirection.h"
#include "rdp/core/Wiring.h"
#include "rdp/settings/Settings.h"
#include "session/RdpSessionServices.h"
#include "session/SessionChannelRelay.h"
#include "session/SessionHeartbeat.h"
#include "session/SessionHostConnection.h"
#include "session/SessionInput.h"
#include "settings/RdpSetup.h"
#include "shell/SessionEnd.h"

#include <QChar>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>

class IBrowserSession;
class IClientBrowser;
class IClientSession;
class IDisplayBrowser;
class IRdpLogonEvents;
class IRdpSession;
class IRdpSoundChannel;
class LocaleMapper;
class PortavoSession;
class RdpApi;
class SessionStateMachine;
class SocketWrapper;
class IRdpGraphicsFactory;
class rdpContext;

namespace sessionadapters {
class BrowserSessionAdapter;
class ClientBrowserAdapter;
class ClientSessionAdapter;
class RdpLogonEventsAdapter;
class RdpSessionAdapter;
class SessionCancellerAdapter;
} // namespace sessionadapters

class RdpSession final : public QObject,
                         public std::enable_shared_from_this<RdpSession>,
                         public IConnectionState,
                         public IHostDesktop,
                         public ISessionParts {
public:
    // The RDP port and the gateway's port when a text names none.
    static constexpr unsigned sm_default_rdp_port = 3389;
    static constexpr unsigned sm_default_cwl_port = 443;

    // How far the connection to the host has come. Input reaches the host
    // only in Connected.
    enum ConnectionStates {
        InitializingRemoteConnection = 0,
        InitializingAcceleratedSession = 1,
        InitializingRemoteSession = 2,
        ConfiguringRemoteSession = 3,
        Connected = 4,
    };

    // The session-level connection record.
    struct FerrowSettings {
        QString text;
        QChar marker;
        // The size of the browser's view.
        uint32_t localHeight = 0;
        uint32_t localWidth = 0;
        bool unsetByte = false;
        // Whether a lost host connection leads to reconnection.
        bool reconnect = true;
        bool firstTrailingByte = false;
        // Set when ui_init took the desktop size from the local screen.
        bool sizeFromLocalScreen = false;
        // 0 direct, 1 old gateway mode, 2 through the gateway.
        int32_t connectionMode = 0;
        QString trailingText;
        QByteArray trailingBytes;
    };

    // The state machine passes itself; it outlives the session. `services`
    // is copied: the factories of the layers above.
    RdpSession(std::shared_ptr<PortavoSession> browserSession, SessionStateMachine* machine,
               const RdpSessionServices& services);
    ~RdpSession() override;
    RdpSession(const RdpSession&) = delete;
    RdpSession& operator=(const RdpSession&) = delete;

    // Makes the parts. Only once a shared pointer owns the session: without
    // one it throws std::bad_weak_ptr.
    void init();

    SessionStateMachine* stateMachine() const { return m_machine; }

    // ---- the views the layers below hold (valid while the session is),
    // each named after the contract it serves
    std::shared_ptr<IRdpSession> rdpSessionAdapter();
    std::shared_ptr<IClientSession> clientSessionAdapter();
    // The browser side's families, sharing the session's life.
    RdpSide rdpSide();
    std::shared_ptr<IBrowserSession> browserSessionAdapter();
    std::shared_ptr<IClientBrowser> clientBrowserAdapter();
    // Where the session's parts report an end reason: the state machine.
    std::shared_ptr<ISessionCanceller> sessionCancellerAdapter();
    // What the connection's channels tell the session: the host's logon.
    std::shared_ptr<IRdpLogonEvents> rdpLogonEventsAdapter();
    // Two of them as plain references, for the session's own adapters,
    // which live as long as it does.
    IRdpSession& rdpSessionView();
    const IClientBrowser& clientBrowserView() const;

    // ---- the owners of its state
    SessionHostConnection& hostConnection() { return m_hostConnection; }
    const SessionHostConnection& hostConnection() const { return m_hostConnection; }
    SessionInput& input() { return m_input; }
    const SessionInput& input() const { return m_input; }
    SessionChannelRelay& channelRelay() { return m_channelRelay; }
    const SessionChannelRelay& channelRelay() const { return m_channelRelay; }
    SessionHeartbeat& heartbeat() { return m_heartbeat; }
    const SessionHeartbeat& heartbeat() const { return m_heartbeat; }
    // The session itself, weakly; empty before init().
    std::weak_ptr<RdpSession> weakSelf() const { return m_self; }

    // ---- its parts
    std::weak_ptr<PortavoSession> browserSession() const { return m_browserSession; }
    // The same browser session as the display layer sees it.
    std::weak_ptr<IDisplayBrowser> displayBrowser() const;
    std::weak_ptr<RdpApi> rdpApi() const { return m_rdpApi; }
    IDebugSwitches& debugFlags() override { return *m_debugFlags; }
    IFrameDetection* frameDetector() override;
    std::shared_ptr<IDrawingSurface> drawingSurface() const override { return m_surfaces.drawing; }
    std::shared_ptr<ISeamlessAgent> seamlessAgent() const override { return m_seamless.agent; }
    void markXorCursor() override;
    std::shared_ptr<ISessionSurface> surface() const { return m_surfaces.surface; }
    const SessionSurfaces& surfaces() const { return m_surfaces; }
    // Graphics decoding of every connection of the session, painting on its
    // drawing surface (made in init() from the wiring's makeGraphics, or the
    // session's stand-in).
    const std::shared_ptr<IRdpGraphicsFactory>& graphics() const { return m_graphics; }
    // The RemoteApp window state of a connection, made in its post-connect
    // step and released with its context.
    struct ConnectionRail {
        const rdpContext* context = nullptr;
        std::shared_ptr<rdpRail> state;
    };
    ConnectionRail& connectionRail() { return m_rail; }
    const std::shared_ptr<rdpRail>& rail() const { return m_rail.state; }
    std::shared_ptr<ISessionSeamless> velisseProtocol() const { return m_seamless.protocol; }
    const SessionSeamlessParts& seamlessParts() const { return m_seamless; }
    // The host socket and the socket layers (SessionHostConnection).
    QObject* hostSocket() const { return m_hostConnection.hostSocket(); }
    SocketWrapper* mainSocket() const { return m_hostConnection.mainSocket(); }
    void disconnectAllSockets() { m_hostConnection.disconnectAllSockets(); }

    // ---- the receive path (SessionHostConnection)
    bool parse(std::shared_ptr<rdpContext> context) { return m_hostConnection.parse(std::move(context)); }
    // Before every connection of a context.
    void PreConnect(rdpContext& context);
    // The host changed the desktop size: the drawing surface follows (the
    // surface calls ui_resize_window back).
    void DesktopResize();

    // ---- contexts
    // Installs a new context; the previous one is released.
    void setRdpContext(std::shared_ptr<rdpContext> context);
    const std::shared_ptr<rdpContext>& context() const { return m_context; }
    // The current context's settings; null without a context.
    std::shared_ptr<rdpSettings> settings() const;
    // The wiring of a new context of this session; its settings step is
    // fillSettings.
    rdpReceivers wiring();
    // Makes a new context from the argument list (rdpContext::New, which
    // installs the context and fills its settings); false when the list does
    // not parse or the context could not be made.
    bool createContext(const QStringList& arguments);
    // Stops the RDP core of the current context; the session keeps holding
    // it until the next one replaces it.
    void DestroyContext();
    // Gives the session a new context for a reconnect, redirect or fallback,
    // carrying the credentials and the host over from the current one.
    void RenewContext(bool keepHostPort);

    // ---- the window of a connection
    bool ui_init();
    void ui_deinit();
    bool ui_create_window();
    void initMainWindow();
    void ui_destroy_window();
    // The desktop of the current settings as (0, 0, width - 1, height - 1);
    // (0, 0, -1, -1) without a context. The argument is not used.
    QRect get_workarea_geometry(int screen) const;
    QRect get_screen_geometry(int screen) const;
    static int ScreenWidth(const QRect& r) { return r.right() - r.left() + 1; }
    static int ScreenHeight(const QRect& r) { return r.bottom() - r.top() + 1; }
    // Clears the two low bits.
    static int AdjustAlignToFour(int value) { return value & ~3; }

    // ---- the per-connection records
    // Clears the server redirection record.
    void reset_R_R();
    // Resets the connection record and the per-connection values.
    void init_all_globals();
    rdpRedirection& redirection() { return m_redirection; }
    rdpState& displayState() { return m_displayState; }
    rdpArcCookie& autoReconnectCookie() { return m_autoReconnectCookie; }
    FerrowSettings& ferrowSettings() { return m_ferrow; }
    const FerrowSettings& ferrowSettings() const { return m_ferrow; }
    RdpSetup& setup() { return m_setup; }
    const RdpSetup& setup() const { return m_setup; }
    const QStringList& temporaryFiles() const { return m_temporaryFiles; }
    void addTemporaryFile(const QString& path) { m_temporaryFiles.append(path); }
    // The seamless type (the desktop mode of the connection record).
    int seamlessType() const { return m_seamlessType; }
    void setSeamlessType(int type) { m_seamlessType = type; }
    int monitorChoice() const { return m_monitorChoice; }
    void setMonitorChoice(int choice) { m_monitorChoice = choice; }
    QChar showWindow() const { return m_showWindow; }
    void setShowWindow(QChar c) { m_showWindow = c; }
    bool uploadAllowed() const { return m_uploadAllowed; }
    bool fileUploadAllowed() const override { return m_uploadAllowed; }
    bool fileDownloadAllowed() const override { return m_downloadAllowed; }
    void setUploadAllowed(bool on) { m_uploadAllowed = on; }
    bool downloadAllowed() const { return m_downloadAllowed; }
    void setDownloadAllowed(bool on) { m_downloadAllowed = on; }
    // The host did not announce multi-monitor support (its negotiation
    // response lacked EXTENDED_CLIENT_DATA_SUPPORTED, MS-RDPBCGR 2.2.1.2.1).
    bool hostLacksMultiMonitor() const { return m_hostLacksMultiMonitor; }
    void setHostLacksMultiMonitor(bool lacks) { m_hostLacksMultiMonitor = lacks; }
    QSize requestedDesktopSize() const { return QSize(int(m_requestedWidth), int(m_requestedHeight)); }
    // What the connection settings set and nothing reads back yet.
    void setShowFps(int parameter) { m_showFps = parameter; }
    void setGatewayFlag(bool on) { m_gatewayFlag = on; }
    void setSeamlessFullscreen(bool on) { m_seamlessFullscreen = on; }
    void setCurrentLocale(uint32_t locale) { m_currentLocale = locale; }
    // The factories of the layers above the session.
    const RdpSessionServices& services() const { return m_services; }
    bool isLoggedInCounted() const { return m_loggedInCounted; }

    // ---- connection facts
    // The channel references of the connection (SessionChannelRelay).
    void setConnectionState(ConnectionStates state) { m_connectionState = state; }
    ConnectionStates connectionState() const { return m_connectionState; }
    // Ends the session with eClosedByRdpProtocol and the text.
    void rdp_error(const QString& text);
    // The machine's stored reason is eClosedByRdpProtocol.
    bool closedByRdpProtocol() const;
    void setWardlinkMode();
    bool is_wardlink_gw_mode() const { return m_ferrow.connectionMode == 2; }
    bool is_lv_client() const { return m_setup.lvClient; }
    bool is_ferrow_client() const { return false; }
    bool does_server_decrypt_rdp() const { return false; }
    // The browser was told that the session is connected.
    bool isBrowserReported() const override { return m_browserReported; }
    void setBrowserReported(bool reported) { m_browserReported = reported; }
    void clearBrowserReported() override { m_browserReported = false; }
    // The engine and the setup as the browser side reads them.
    bool hasConnectionContext() const override { return m_context != nullptr; }
    EngineState engineState() const override;
    void setEngineActive() override;
    RdpSetupView setupView() const override;
    bool connectionImageSettings(int& quality, int& losslessType) const override;

    // ---- reports to the browser
    // The translated name of an image quality ("Not Accelerated" for 0).
    static QString imageQualityName(int quality, int losslessType);
    // The display host text of the settings: the DNS name (else the host
    // name), with ":port" unless the port is 0 or 3389.
    static QString displayHostText(const rdpSettings& settings);
    const QString& title() const { return m_title; }
    // State (state, host text, negotiation flags) to the browser.
    void ReportRdpState(const QString& state);
    // The connection sequence is complete: connection state 4, "Connected"
    // to the browser, and success on the machine.
    void mark_connected();
    // Connected again after the host connection dropped: the browser
    // session, which the drop closed, is reopened and gets the whole screen,
    // then the host's updates as they come.
    void ReopenBrowserSession();
    void mark_logged_in() override;
    void setTitle();
    void sendServerSettings();
    void SetResizeDesktop(unsigned width, unsigned height) override;
    bool canResizeRemoteDesktop() const override { return false; }
    // The browser's display state: colour depth, width and height.
    void setDisplayState(int depth, int width, int height) override;
    void enableRemoteDesktopResize(bool enable) { m_remoteResizeEnabled = enable; }
    bool remoteDesktopResizeEnabled() const { return m_remoteResizeEnabled; }
    bool OnResizeDesktop();
    void ui_resize_window();
    // The local view follows the host's desktop size: a plain desktop (the
    // seamless type 1) not in full screen.
    bool can_resize_local_screen() const;
    // The text of the RDP disconnect reason the machine stores.
    QString print_disconnect_reason() const;
    // Appends the text and the byte counts to the session log file; nothing
    // while the session has no such file.
    void log_session_info(const QString& text);
    void setSessionLogFile(const QString& path) { m_sessionLogFile = path; }
    void addBytesSent(uint32_t n) { m_bytesSent += n; }
    void addBytesReceived(uint32_t n) { m_bytesReceived += n; }
    // The bytes read from the host so far (modulo 2^32).
    uint32_t bytesReceived() const { return m_bytesReceived; }

    // ---- identity and host facts
    QString CorvanFerrowClient() const;
    // The agent's variable query: "$client_full_name", "%USERDOMAIN",
    // "$client_ip" and "$client_os" are the session's own facts, any other
    // name the setup's variable ("#NULL#" when there is none); the answer
    // goes to the agent at once through the seamless protocol.
    void QueryLvVar(const QString& name);

    // ---- the seamless-window agent's sending channel (SessionChannelRelay)

    // ---- the browser's heartbeat (SessionHeartbeat) and the session's clock
    // Milliseconds of a monotonic clock (the services' clock when given).
    qint64 monotonicMs() const;
    // Puts another clock in the services' place from now on (a test's,
    // after the session was made by the server's wiring).
    void useMonotonicClock(std::function<qint64()> clock) { m_services.monotonicMs = std::move(clock); }
    // The browser session's shared client UUID; empty.
    QString SharedUUID() const;
    QString HostType() const { return QStringLiteral("host"); }
    // The RDP host name of the current connection; empty without one.
    QString hostName() const;
    // Where the session connects: the gateway in gateway mode, else the
    // RDP host; empty and -1 without a context.
    QString GetFerrowConnectAddress() const;
    int GetFerrowConnectPort() const;
    // The peer address of the main socket layer; empty without one.
    QString firstHostAddress() const { return m_hostConnection.firstHostAddress(); }
    // "<home>/Corvan/.<name>", made when missing; empty when it cannot be.
    QString GetDataFolder(const QString& name);
    // GetDataFolder("Ferrow"), kept once made.
    QString GetFerrowFolder();

    // ---- host input (SessionInput)
    void rdp_send_unicode(unsigned short ch) { m_input.rdp_send_unicode(ch); }
    bool is_remote_key_pressed(unsigned char scancode) const { return m_input.is_remote_key_pressed(scancode); }
    void setSleep(std::function<void(int)> sleep) { m_input.setSleep(std::move(sleep)); }

private:
    // The settings step of a new context: the customer setup record when it
    // is active (the session then goes through its gateway), else the client
    // argument list, parsed with this session as the settings' session.
    // False when the list does not parse or the context has no settings.
    bool fillSettings(rdpContext& context, const QStringList& arguments);

    std::weak_ptr<RdpSession> m_self;
    QStringList m_temporaryFiles;
    rdpRedirection m_redirection;
    rdpState m_displayState;
    rdpArcCookie m_autoReconnectCookie;
    uint32_t m_requestedWidth = 0;
    uint32_t m_requestedHeight = 0;
    // The socket layers, the receive path and the wait for the host.
    SessionHostConnection m_hostConnection;
    SessionStateMachine* m_machine;
    std::weak_ptr<PortavoSession> m_browserSession;
    std::weak_ptr<RdpApi> m_rdpApi;
    RdpSetup m_setup;
    uint32_t m_currentLocale = 0;
    RdpSessionServices m_services;
    SessionHeartbeat m_heartbeat;
    // Declared before the parts: they may read the flags until they go.
    std::unique_ptr<IDebugSwitches> m_debugFlags;
    SessionSeamlessParts m_seamless;
    SessionSurfaces m_surfaces;
    std::shared_ptr<IRdpGraphicsFactory> m_graphics;
    ConnectionRail m_rail;
    // The host input, with the keyboard locale mapper and locale detection.
    SessionInput m_input;
    bool m_remoteResizeEnabled = false;
    std::shared_ptr<rdpContext> m_context;
    FerrowSettings m_ferrow;
    QString m_gatewayMarker;
    uint32_t m_bytesSent = 0;
    uint32_t m_bytesReceived = 0;
    QString m_sessionLogFile;
    ConnectionStates m_connectionState = InitializingRemoteConnection;
    int m_monitorChoice = -2;
    bool m_browserReported = false;
    // The desktop size the browser was last told on this connection;
    // invalid before its first activation.
    QSize m_desktopSizeShown;
    QString m_title;
    QString m_homeFolder;
    QString m_ferrowFolder;
    bool m_loggedInCounted = false;
    bool m_destroying = false;
    // The sound, microphone and agent channel references.
    SessionChannelRelay m_channelRelay;

    int m_seamlessType = kSeamlessNone;
    QChar m_showWindow;
    bool m_uploadAllowed = false;
    bool m_downloadAllowed = false;
    bool m_hostLacksMultiMonitor = false;
    bool m_seamlessFullscreen = false;
    bool m_gatewayFlag = false;
    int m_showFps = 0;

    std::unique_ptr<sessionadapters::SessionCancellerAdapter> m_canceller;
    std::unique_ptr<sessionadapters::RdpSessionAdapter> m_rdpSessionAdapter;
    std::unique_ptr<sessionadapters::ClientSessionAdapter> m_clientSessionAdapter;
    std::unique_ptr<sessionadapters::BrowserSessionAdapter> m_browserSessionAdapter;
    std::unique_ptr<sessionadapters::ClientBrowserAdapter> m_clientBrowserAdapter;
    std::unique_ptr<sessionadapters::RdpLogonEventsAdapter> m_rdpLogonEventsAdapter;
};
