#pragma once

// The RDP client side of one browser session and the hub through which its
// parts reach each other. One exists per state machine, on the connection
// thread of its browser connection. It owns the drawing surface, the
// seamless protocol object, the JPEG compressor, the paint scheduler, the
// debug flags and the current RDP context, and it keeps the server
// redirection record across contexts. Every connect, reconnect, redirect and
// fallback runs on a fresh context made from the session's argument list.
//
// The layers below see it through their contracts, each played by a small
// adapter it owns and hands out as a pointer that shares its life: the RDP
// core's IRdpSession, the connection settings' IClientSession, the browser
// gateway's RdpSide, and, over its browser session, IBrowserSession and
// IClientBrowser. Everything that refers back to it holds a weak pointer
// and locks it per use.

#include "rdp/core/Info.h"
#include "rdp/core/Redirection.h"
#include "rdp/core/Wiring.h"
#include "rdp/settings/Settings.h"
#include "session/RdpSessionServices.h"
#include "settings/RdpSetup.h"
#include "shell/SessionEnd.h"

#include <QChar>
#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class IBrowserSession;
class IClientBrowser;
class IClientSession;
class IRdpLogonEvents;
class IRdpSession;
class IRdpSoundChannel;
class KeyboardMapper;
class KeyboardSession;
class LocaleDetector;
class LocaleMapper;
class PortavoSession;
class RdpApi;
class RdpSide;
class SessionStateMachine;
class SocketWrapper;
class rdpContext;

namespace sessionadapters {
class CoreSide;
class SettingsSide;
class GatewaySide;
class BrowserLink;
class BrowserFacts;
class MachineCanceller;
class KeyboardSide;
class ChannelSide;
} // namespace sessionadapters

class RdpSession : public QObject, public std::enable_shared_from_this<RdpSession> {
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

    // ---- the views the layers below hold (valid while the session is)
    std::shared_ptr<IRdpSession> coreSide();
    std::shared_ptr<IClientSession> clientSide();
    std::shared_ptr<RdpSide> gatewaySide();
    std::shared_ptr<IBrowserSession> browserLink();
    std::shared_ptr<IClientBrowser> browserFacts();
    // Where the session's parts report an end reason: the state machine.
    std::shared_ptr<SessionCanceller> canceller();
    // What the connection's channels tell the session: the host's logon.
    std::shared_ptr<IRdpLogonEvents> logonEvents();

    // ---- its parts
    std::weak_ptr<PortavoSession> browserSession() const { return m_browserSession; }
    std::weak_ptr<RdpApi> rdpApi() const { return m_rdpApi; }
    DebugSwitches& debugFlags() { return *m_debugFlags; }
    std::shared_ptr<SessionSurface> surface() const { return m_surfaces.surface; }
    const SessionSurfaces& surfaces() const { return m_surfaces; }
    std::shared_ptr<SessionSeamless> velisseProtocol() const { return m_seamless.protocol; }
    const SessionSeamlessParts& seamlessParts() const { return m_seamless; }
    std::shared_ptr<SessionJpegCompressor> jpeg() const { return m_jpeg; }
    std::shared_ptr<SessionPaintScheduler> paintScheduler() const { return m_paintScheduler; }
    // The keyboard locale mapper and the locale detection (RdpSessionInput.cpp).
    std::shared_ptr<KeyboardMapper> localeMapper() const;
    std::shared_ptr<LocaleMapper> keyboardMapper() const { return m_localeMapper; }
    // The session as the keyboard mapper sees it.
    std::shared_ptr<KeyboardSession> keyboardSide();
    // The object whose connected(), error(QAbstractSocket::SocketError) and
    // disconnected() signals the states wire to their slots: the main socket
    // layer's bottom layer (unless a test put its own in). Null while the
    // session has none.
    QObject* hostSocket() const;
    void setHostSocket(QObject* socket) { m_hostSocket = socket; }

    // ---- the connection layers to the host
    // Makes the socket layer of that index (0: the main socket).
    std::shared_ptr<SocketWrapper> add_socket(int index);
    // The main socket layer; null before init().
    SocketWrapper* mainSocket() const { return m_sockets.empty() ? nullptr : m_sockets.front().get(); }
    // Drops every socket layer but the main one.
    void disconnectAllSockets();
    // The received bytes the main socket layer holds.
    int GetAvailableBytes() const;
    // Recording is asked for: a mode and a name.
    bool session_is_in_recording_mode() const;
    // The recording header of the current settings; empty when not recording.
    QByteArray session_recording_data() const;

    // ---- the receive path and the client's start and stop
    // Runs the RDP core over the bytes the session holds; false on a core
    // failure or when the core asks to disconnect.
    bool parse(std::shared_ptr<rdpContext> context);
    // The PDU loop of a connected session over at least `bytes` bytes.
    bool qt_thread_func(std::shared_ptr<rdpContext> context, int bytes);
    // The host's stream of this connection broke (the core can no longer
    // cut it into PDUs, or the host left a PDU unfinished): the session
    // ends with the reason once the core's turn is over.
    bool coreFailed() const { return m_coreFailed; }

    // ---- how long the host may keep the session waiting
    // "HostPduTimeoutSeconds" of section Server: the time the host has, in
    // the connection sequence (and a re-activation), for each next PDU,
    // and in the active state to complete a PDU it began.
    static int hostPduTimeoutSeconds();
    // Starts, restarts or stops the wait for the host after a turn of the
    // receive path: a completed PDU restarts it, an active connection with
    // no PDU begun stops it.
    void watchHost();
    const QTimer& hostWaitTimer() const { return m_hostWait; }
    // The wait ran out: the connection ends with the step and the cause.
    void hostWaitExpired();
    // The step of the connection sequence the core is at, for the log.
    QString hostStep() const;
    // Marks a run of the RDP core over received data (parse, the PDU loop,
    // a resumed connection step) for as long as it lives. The state
    // machine's events raised meanwhile are dispatched when the outermost
    // turn ends (when it ends by an exception, by the receive path that
    // catches it: runDeferredEvents).
    class CoreTurn {
    public:
        explicit CoreTurn(RdpSession& session) : m_session(session) { ++m_session.m_coreDepth; }
        ~CoreTurn() { m_session.endCoreTurn(); }
        CoreTurn(const CoreTurn&) = delete;
        CoreTurn& operator=(const CoreTurn&) = delete;

    private:
        RdpSession& m_session;
    };
    bool coreBusy() const { return m_coreDepth > 0; }
    // Dispatches the state machine's events kept during the core's turn;
    // nothing while a turn runs.
    void runDeferredEvents();
    // The deferred mouse-move check of the input side; nothing is deferred.
    void rdp_syncronize() { check_mouse_move(); }
    // Loads the channel add-ins and, unless in pass-through mode, starts
    // the connection sequence: 0, or -1 when it could not start.
    int rdpc_client_start(std::shared_ptr<rdpContext> context);
    bool qt_thread_startup(std::shared_ptr<rdpContext> context);
    void qt_thread_cleanup(std::shared_ptr<rdpContext> context);
    // After a negative answer of the engine: true (counted) when the channel
    // manager refused the PDU, whose bytes are consumed; the loop goes on.
    bool skipRefusedChannelPdu(rdpContext& context, uint64_t refusedBefore);
    // The channel manager's turn after a handled PDU; false (reported) on
    // its failure.
    bool checkChannels(rdpContext& context);
    // After a negative answer of the engine: when the transport can no
    // longer frame the host's stream, notes the failure (logged once).
    void noteIfStreamBroken(rdpContext& context);
    // Ends the session for a noted failure, once no core turn runs.
    void endAfterCoreFailure();
    bool parseTurn(rdpContext& context);
    bool pduLoop(rdpContext& context, int bytes);
    // Before every connection of a context.
    void PreConnect(rdpContext& context);
    // The host changed the desktop size: the drawing surface follows (the
    // surface calls ui_resize_window back).
    void DesktopResize();

    // ---- contexts
    // Installs a new context; the previous one is released.
    void setRdpContext(std::shared_ptr<rdpContext> context);
    std::shared_ptr<rdpContext> context() const { return m_context; }
    // The current context's settings; null without a context.
    std::shared_ptr<rdpSettings> settings() const;
    // The wiring of a new context of this session.
    rdpReceivers wiring();
    // Makes a new context from the argument list (rdpContext::New, which
    // parses it and installs the context); false when the list does not
    // parse or the context could not be made.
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
    void setUploadAllowed(bool on) { m_uploadAllowed = on; }
    bool downloadAllowed() const { return m_downloadAllowed; }
    void setDownloadAllowed(bool on) { m_downloadAllowed = on; }
    // The host did not announce multi-monitor support (its negotiation
    // response lacked EXTENDED_CLIENT_DATA_SUPPORTED, MS-RDPBCGR 2.2.1.2.1).
    bool hostLacksMultiMonitor() const { return m_hostLacksMultiMonitor; }
    void setHostLacksMultiMonitor(bool lacks) { m_hostLacksMultiMonitor = lacks; }
    QSize requestedDesktopSize() const { return QSize(int(m_requestedWidth), int(m_requestedHeight)); }
    bool isLoggedInCounted() const { return m_loggedInCounted; }

    // ---- connection facts
    // The dynamic channel id of the host's audio input channel (0: none
    // created yet); the channel manager stores it when the host creates it.
    uint32_t audioInputChannelId() const { return m_audioInputChannelId; }
    void setAudioInputChannelId(uint32_t channelId) { m_audioInputChannelId = channelId; }
    // The connection's sound output channel, once its browser device is
    // registered: the browser's training and play answers go through it and
    // are dropped while there is none (RdpSessionChannels.cpp).
    IRdpSoundChannel* soundPlugin() const { return m_soundPlugin; }
    void setSoundPlugin(IRdpSoundChannel* channel) { m_soundPlugin = channel; }
    // That channel goes: the reference is cleared if it is still the one
    // (a renewed connection's channel may already have taken its place).
    void clearSoundPlugin(IRdpSoundChannel* channel);
    bool sendTrainingConfirm(unsigned short timestamp, unsigned short packSize);
    bool sendWaveConfirm(unsigned short timestamp, unsigned char blockNo);
    // The browser's "redirect-audio" value: the sound output channel id a
    // pass-through browser keeps for the server (its PDUs go to the sound
    // channel's plugin, not raw to the browser).
    int audioMode() const { return m_audioMode; }
    void setAudioMode(int mode);
    // One piece of microphone sound for the host's audio input channel;
    // false without a connection or when it did not go out.
    bool audin_receive_wave_data(uint32_t channelId, const QByteArray& wave);
    // Channel PDUs the channel manager refused while the connection went on.
    uint64_t refusedChannelPdus() const { return m_refusedChannelPdus; }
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
    bool isBrowserReported() const { return m_browserReported; }
    void setBrowserReported(bool reported) { m_browserReported = reported; }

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
    void mark_logged_in();
    void setTitle();
    void sendServerSettings();
    void SetResizeDesktop(unsigned width, unsigned height);
    bool canResizeRemoteDesktop() const { return false; }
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

    // ---- identity and host facts
    QString CorvanFerrowClient() const;
    // The agent's variable query: "$client_full_name", "%USERDOMAIN",
    // "$client_ip" and "$client_os" are the session's own facts, any other
    // name the setup's variable ("#NULL#" when there is none); the answer
    // goes to the agent at once through the seamless protocol.
    void QueryLvVar(const QString& name);

    // ---- the seamless-window agent's sending channel ("RIRUZAD")
    // How the current connection's sending channel sends one message: true
    // when it went out. Set when that channel opens, cleared whenever a
    // static channel plugin of the session terminates (before it is
    // deleted), so it never outlives the plugin it reaches.
    using AgentChannelSend = std::function<bool(const char* data, unsigned int length)>;
    void setAgentChannel(AgentChannelSend send) { m_agentChannel = std::move(send); }
    void clearAgentChannel() { m_agentChannel = nullptr; }
    bool hasAgentChannel() const { return bool(m_agentChannel); }
    // False without a sending channel or when the channel refused the bytes.
    bool sendOnAgentChannel(const char* data, unsigned int length);

    // ---- the browser's heartbeat and the session's clock
    // The browser sent a heartbeat: its time is the browser session's
    // elapsed milliseconds.
    void HeartbeatReceived();
    // The same with the browser session's time given.
    void HeartbeatReceivedAt(unsigned long long now) { m_lastHeartbeatTime = now; }
    // A browser that went silent for longer than the setup allows is taken
    // for a lost connection: the current state hears of it
    // (SessionState::HeartbeatLost). At most one check a second looks at
    // the heartbeat.
    void HeartbeatCheck(unsigned long long now);
    void HeartbeatExpired() {}
    unsigned long long lastHeartbeatTime() const { return m_lastHeartbeatTime; }
    // Milliseconds of a monotonic clock (the services' clock when given).
    qint64 monotonicMs() const;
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
    QString firstHostAddress() const;
    // "<home>/Corvan/.<name>", made when missing; empty when it cannot be.
    QString GetDataFolder(const QString& name);
    // GetDataFolder("Ferrow"), kept once made.
    QString GetFerrowFolder();

    // ---- host input (RdpSessionInput.cpp)
    // Keyboard events reach the host only in connection state Connected;
    // the pressed-key table and the lock states follow what was sent.
    void rdp_send_scancode(unsigned short flags, unsigned char scancode);
    void rdp_key_press(unsigned char scancode, bool extended1);
    void rdp_key_release(unsigned char scancode, bool extended1);
    void rdp_send_unicode(unsigned short ch);
    bool is_remote_key_pressed(unsigned char scancode) const { return m_pressedKeys[scancode] != 0; }
    // Lock states by virtual key: 144 Num Lock, 20 Caps Lock, 145 Scroll Lock.
    bool remoteLock(unsigned char vk) const;
    void setRemoteLock(unsigned char vk, bool on);
    void toggleRemoteLock(unsigned char vk) { setRemoteLock(vk, !remoteLock(vk)); }
    bool get_key_state(unsigned char vk) const { return remoteLock(vk); }
    void update_locks(unsigned short& flags, unsigned short bit, int vk) const;
    // Synchronize flags (MS-RDPBCGR 2.2.8.1.1.3.1.1.5) of the lock states.
    unsigned short ui_get_kbd_locks_state() const;
    void rdp_sync_locks();
    void syncLock(unsigned char vk, bool on);
    // Synchronize, focus, pointer and touch reach the host only once the
    // browser was told that the session is connected.
    void rdpSynchronizeEvent(unsigned int flags);
    void rdpFocusInEvent(short toggleStates, unsigned short x, unsigned short y);
    void rdpMouseEvent(unsigned short flags, const QPoint& position, const QPoint& offset, unsigned short kind);
    void rdpMouseMoveEvent(const QPoint& position, const QPoint& offset);
    void rdpTouchBeginEvent(short id, short x, short y);
    void rdpTouchUpdateEvent(short id, short x, short y);
    void rdpTouchEndEvent(short id, short x, short y);
    void check_mouse_move() {}
    int mouse_move_elapsed();
    QPoint lastMousePosition() const { return m_lastMousePosition; }
    QPoint lastMouseOffset() const { return m_lastMouseOffset; }
    // A point with a negative x moved to x 0.
    static QPoint AdjustPoint(const QPoint& p) { return p.x() >= 0 ? p : QPoint(0, p.y()); }
    // Switches the host's keyboard layout to the one the character belongs
    // to, as the settings' detectable languages say.
    void AutoDetectLocale(unsigned short ch);
    uint32_t currentKeyboardLocale() const;
    // How the session waits for the key-up delay and a layout switch
    // (tests record instead of sleeping).
    void setSleep(std::function<void(int)> sleep) { m_sleep = std::move(sleep); }

    // The input to the host in its order, with its pauses (the key-up delay,
    // a layout switch's wait): what follows a pause is held until it is
    // over, but the connection thread goes on meanwhile, so that host data
    // (the echo of the key just pressed) is handled while the key is down.
    // Without a wait hook (setSleep) every pause goes through here.
    void pauseInput(int milliseconds);
    // Sends at once or, behind a pause, in turn.
    void sendInput(std::function<void()> send);
    // Whether input waits behind a pause.
    bool inputHeld() const { return m_inputPaused; }
    // The end of the current pause: what waited behind it goes, up to the
    // next pause. The pause timer calls it; so do tests that schedule the
    // pauses themselves (setInputPauseScheduler).
    void resumeInput();
    // Tests: each pause is handed to `schedule` instead of a timer.
    void setInputPauseScheduler(std::function<void(int)> schedule) { m_schedulePause = std::move(schedule); }
    // Input steps held behind pauses at most: beyond it the pauses are
    // skipped and everything held goes at once, in order (a browser that
    // sends key events faster than the key-up delay lets them go).
    static constexpr int kMaxHeldInput = 4096;

private:
    friend class sessionadapters::CoreSide;
    friend class sessionadapters::KeyboardSide;

    // Makes the keyboard locale mapper and the locale detection.
    void initKeyboard();
    friend class sessionadapters::SettingsSide;
    friend class sessionadapters::GatewaySide;
    friend class sessionadapters::ChannelSide;

    std::weak_ptr<RdpSession> m_self;
    QStringList m_temporaryFiles;
    rdpRedirection m_redirection;
    rdpState m_displayState;
    rdpArcCookie m_autoReconnectCookie;
    uint32_t m_requestedWidth = 0;
    uint32_t m_requestedHeight = 0;
    std::vector<std::shared_ptr<SocketWrapper>> m_sockets;
    QObject* m_hostSocket = nullptr;
    SessionStateMachine* m_machine;
    std::weak_ptr<PortavoSession> m_browserSession;
    std::weak_ptr<RdpApi> m_rdpApi;
    RdpSetup m_setup;
    uint32_t m_currentLocale = 0;
    RdpSessionServices m_services;
    unsigned long long m_lastHeartbeatTime = 0;
    unsigned long long m_heartbeatGateTime = 0;
    // Declared before the parts: they may read the flags until they go.
    std::unique_ptr<DebugSwitches> m_debugFlags;
    SessionSeamlessParts m_seamless;
    SessionSurfaces m_surfaces;
    std::shared_ptr<SessionJpegCompressor> m_jpeg;
    std::shared_ptr<SessionPaintScheduler> m_paintScheduler;
    std::shared_ptr<LocaleMapper> m_localeMapper;
    std::shared_ptr<LocaleDetector> m_localeDetector;
    std::shared_ptr<sessionadapters::KeyboardSide> m_keyboard;
    std::function<void(int)> m_sleep;
    // Input held behind pauses: a step, or a pause of so many ms (no step).
    struct HeldInput {
        int pauseMs = 0;
        std::function<void()> send;
    };
    std::deque<HeldInput> m_heldInput;
    bool m_inputPaused = false;
    bool m_heldInputOverflowLogged = false;
    std::function<void(int)> m_schedulePause;
    QTimer* m_inputPauseTimer = nullptr;
    void startInputPause(int milliseconds);
    std::array<unsigned char, 256> m_pressedKeys{};
    bool m_numLock = false;
    bool m_capsLock = false;
    bool m_scrollLock = false;
    bool m_mouseFirstUse = true;
    QElapsedTimer m_mouseTimer;
    qint64 m_lastMoveTime = 0;
    QPoint m_lastMousePosition;
    QPoint m_lastMouseOffset;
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
    // The core failed on the host's stream of this connection: the
    // connection is being ended and nothing more of it is parsed.
    bool m_coreFailed = false;
    bool m_coreFailureEnded = false;
    QString m_coreFailure;
    QTimer m_hostWait;
    uint64_t m_hostWaitPdus = 0;
    int m_hostWaitState = -1;
    QString m_title;
    QString m_homeFolder;
    QString m_ferrowFolder;
    bool m_loggedInCounted = false;
    bool m_destroying = false;
    // Set while the PDU loop runs, so that a call from inside it returns.
    bool m_inPduLoop = false;
    uint32_t m_audioInputChannelId = 0;
    AgentChannelSend m_agentChannel;
    IRdpSoundChannel* m_soundPlugin = nullptr;
    int m_audioMode = 0;
    uint64_t m_refusedChannelPdus = 0;
    int m_coreDepth = 0;
    void endCoreTurn();

    int m_seamlessType = kSeamlessNone;
    QChar m_showWindow;
    bool m_uploadAllowed = false;
    bool m_downloadAllowed = false;
    bool m_hostLacksMultiMonitor = false;
    bool m_seamlessFullscreen = false;
    bool m_gatewayFlag = false;
    int m_showFps = 0;

    std::unique_ptr<sessionadapters::MachineCanceller> m_canceller;
    std::unique_ptr<sessionadapters::CoreSide> m_core;
    std::unique_ptr<sessionadapters::SettingsSide> m_client;
    std::unique_ptr<sessionadapters::GatewaySide> m_gateway;
    std::unique_ptr<sessionadapters::BrowserLink> m_browserLink;
    std::unique_ptr<sessionadapters::BrowserFacts> m_browserFacts;
    std::unique_ptr<sessionadapters::ChannelSide> m_channelSide;
};
