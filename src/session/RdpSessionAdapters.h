/*
 * Splits one session into narrow views, so that the RDP core, the settings, the gateway and the
 * channels each depend on a contract and not on RdpSession. The views of the RDP session hold a
 * plain reference to it; the two views of the browser session hold a weak pointer, since that
 * session can end while the RDP session goes on. Requests from the browser travel through the
 * gateway's view towards the host, and what the core has for the browser travels back through
 * BrowserLink. The views keep no further data, so a value set through one can be read through
 * another.
 */
#pragma once

// The small objects through which the layers below reach an RdpSession,
// one per contract. Each lives inside its RdpSession and is handed out as
// a pointer that shares the session's life (RdpSession::coreSide() and the
// others), so that a holder's weak pointer expires with the session.

#include "gateway/session/SessionContract.h"
#include "rdp/core/BrowserContract.h"
#include "rdp/core/ChannelContract.h"
#include "rdp/core/SessionContract.h"
#include "settings/BrowserContract.h"
#include "settings/SessionContract.h"

#include <memory>

// The declarations suffice because the header uses both classes only through references and weak
// pointers; the full types are needed where the methods are defined.
class PortavoSession;
class RdpSession;

namespace sessionadapters {

// The state machine as the session's parts report to it.
class MachineCanceller final : public SessionCanceller {
public:
    // Binds the reference without calling the session, so this view can be built while the session
    // is still being constructed. The same holds for the other views that take an RdpSession.
    explicit MachineCanceller(RdpSession& session) : m_session(session) {}
    void Cancel(SessionMessageType type, const QString& details, int code) override;
    void SetStateMessage(SessionMessageType type, const QString& details, int code) override;
    void ClearStateMessage() override;

private:
    // Not an owner: the session contains this object, so the reference is good for the object's
    // whole life.
    RdpSession& m_session;
};

// The session as the RDP core sees it.
class CoreSide final : public IRdpSession {
public:
    explicit CoreSide(RdpSession& session) : m_session(session) {}

    StateJumper& stateJumper() override;
    SessionCanceller& canceller() override;
    bool closedByRdpProtocol() const override;
    void rdp_error(const QString& text) override;
    void Redirect() override;
    bool stateChangePending() const override;
    bool reconnectAllowed() const override;

    void setRdpContext(std::shared_ptr<rdpContext> context) override;
    // This pointer and the next two refer to data inside the session. The core may change it in
    // place but must not delete it or keep it longer than the session.
    rdpState* displayState() override;
    rdpRedirection* redirection() override;
    rdpArcCookie* autoReconnectCookie() override;
    void reset_R_R() override;
    int seamlessType() const override;
    void setSeamlessType(int type) override;
    void setServerLacksExtendedClientData(bool lacks) override;
    QString CorvanFerrowClient() const override;
    QString SharedUUID() const override;
    QString GetFerrowFolder() override;
    // The empty body drops both codes; a logon error reported this way leaves the session as it
    // is.
    void LogonErrorInfo(uint32_t, uint32_t) override {}

    std::weak_ptr<IRdpGdi> gdi() override;
    // Null while the session has no main socket.
    HostLink* hostLink() override;
    QString tcp_get_address() override;
    std::shared_ptr<IBrowserSession> browserSession() override;
    std::shared_ptr<IClientSession> clientSession() override;

    void sendServerSettings() override;
    void setTitle() override;
    bool can_resize_local_screen() override;

    int rdpc_client_start(std::shared_ptr<rdpContext> context) override;
    bool hallmoorSetupActive() const override;
    void forceHallmoorSetup1(rdpContext& context) override;
    // Returns kClientParseFailed when the context has no settings to fill.
    int rdpc_client_parse_command_line_arguments(rdpContext& context, const QStringList& arguments) override;
    void PreConnect(rdpContext& context) override;
    void mark_connected() override;
    // May return null, namely when the session's services hold no factory for it.
    std::shared_ptr<rdpRail> rail_new(std::shared_ptr<rdpSettings> settings) override;
    void PostConnectInternalChannels(rdpContext& context) override;
    void OnDisconnect(rdpContext& context) override;
    // Leaves the context with an emptied channel manager and not without one, so later lookups
    // find no channel.
    void ReleaseResources(rdpContext& context) override;

private:
    RdpSession& m_session;
};

// The session as the connection settings see it.
class SettingsSide final : public IClientSession {
public:
    explicit SettingsSide(RdpSession& session) : m_session(session) {}

    SessionCanceller& canceller() override;
    void setShowWindow(QChar character) override;
    void setReconnectAllowed(bool allowed) override;
    void setMonitorSelection(int selection) override;
    void addTemporaryFile(const QString& path) override;
    void setUploadAllowed(bool allowed) override;
    void setDownloadAllowed(bool allowed) override;
    void setShowFps(int parameter) override;
    // Takes effect only on an existing context with its rdp; before that the text is dropped.
    void setAutoReconnectCookie(const QString& text) override;
    void setStatusConnectionName(const QByteArray& utf8Name) override;
    RdpSetup& setup() override;

    bool isReconnecting() const override;
    bool isLvClient() const override;
    // Gathers the mapper's values at each call, or the struct's defaults without a mapper.
    SessionKeyboard keyboard() const override;
    QSize requestedDesktopSize() const override;
    void enableClipboard(bool enabled) override;
    void setLocale(uint32_t keyboardLayout, bool useScancodes) override;
    QString socketAddress() const override;
    bool configlibGetBoolValue(const QByteArray& name) const override;
    void setGatewayFlag(bool on) override;
    bool isH264Supported() const override;

    // The reference stays bound to the session's own object, which answers with defaults once the
    // browser has gone.
    const IClientBrowser& browserFacts() const override;
    // False means there was no browser session to close.
    bool closeBrowserSession(const QString& reason) override;
    QString browserClientId() const override;

    void setSeamlessFullscreen(bool on) override;
    // Fixed at 0 here, as is the layout below; the values the mapper finds reach the settings
    // through keyboard() instead.
    quint32 codePage() const override { return 0; }
    quint32 keyboardLayout() const override { return 0; }
    QString applicationDir() const override;
    bool createContext(const QStringList& arguments) override;
    bool ui_create_window() override;

private:
    RdpSession& m_session;
};

// The session as the browser gateway sees it: every operation of the
// contract reaches the session or its connection.
class GatewaySide final : public RdpSide {
public:
    explicit GatewaySide(RdpSession& session) : m_session(session) {}

    HostLink* hostLink() override;
    DebugSwitches& debugFlags() override;
    // Null while the session has no surface, so the gateway has to test it at each use.
    FrameDetection* frameDetector() override;
    std::shared_ptr<DrawingSurface> drawingSurface() const override;
    void markXorCursor() override;
    std::shared_ptr<SeamlessAgent> velisseProtocol() const override;
    std::shared_ptr<KeyboardMapper> localeMapper() const override;
    // This reference and the next are weak, so the gateway must lock them and cannot prolong the
    // life of what they point to.
    std::weak_ptr<RdpApi> rdpApiReference() const override;
    std::weak_ptr<PortavoSession> browserSessionReference() const override;

    bool hasConnectionContext() const override;
    // -1 when there is no connection, else the engine's state as a number.
    int engineConnectionState() const override;
    void SetConnectionState(int state) override;
    // Tells whether the connection was reported to the browser, which clearConnected takes back.
    bool isConnected() const override;
    void clearConnected() override;
    RdpSetupView setupView() const override;
    // Fills both outputs only when it returns true.
    bool connectionImageSettings(int& quality, int& losslessType) const override;
    bool fileUploadAllowed() const override;
    bool fileDownloadAllowed() const override;

    void parse() override;
    void mark_logged_in() override;
    void HeartbeatReceived() override;
    void HeartbeatCheck(unsigned long long now) override;
    void SetResizeDesktop(unsigned int width, unsigned int height) override;
    bool canResizeRemoteDesktop() const override;
    void setDisplayState(int depth, int width, int height) override;
    // A whole PDU the browser built (a native client): false without a
    // connection or when the bytes do not fit their headers.
    bool rdp_send_pdu(unsigned short type, const ByteArray& data) override;
    // Refuses a type above 0xFF, because the header has a single byte for it.
    bool rdp_send_data_pdu(unsigned short type, const ByteArray& data) override;
    void SurfaceFrameAcknowledge(unsigned int frameId) override;

    // Host input (RdpSessionInput.cpp).
    void rdpMouseMoveEvent(const QPoint& position, const QPoint& offset) override;
    void rdpMouseEvent(unsigned short flags, const QPoint& position, const QPoint& offset,
                       unsigned short kind) override;
    // The code is a single byte, so whatever else describes the key has to travel in the flags.
    void rdp_send_scancode(unsigned short flags, unsigned char scancode) override;
    // Takes one 16-bit unit. A character above U+FFFF does not fit and needs two calls: U+1F600
    // goes as D83D, then DE00.
    void rdp_send_unicode(unsigned short ch) override;
    void rdpSynchronizeEvent(unsigned int flags) override;
    void rdpFocusInEvent(short toggleStates, unsigned short x, unsigned short y) override;
    // Positions are signed 16-bit numbers here and in the next two methods, so the caller must
    // bring them into -32768 to 32767 beforehand.
    void rdpTouchBeginEvent(short id, short x, short y) override;
    void rdpTouchUpdateEvent(short id, short x, short y) override;
    void rdpTouchEndEvent(short id, short x, short y) override;
    void TouchRefresh(unsigned long long now, bool debugTouch) override;
    void AutoDetectLocale(unsigned short ch) override;
    QList<unsigned short> unicodesToIgnore() const override;
    QList<unsigned short> scancodesToIgnore() const override;

    // The browser's channel data and clipboard go to the connection's
    // channel manager, which lets through only what the browser serves.
    bool rdp_send_channel_data(int channelId, const unsigned char* data, int length) override;
    // The same transfer with the channel given by name instead of by number; a null name or a
    // negative length gives false.
    bool rdp_send_channel_data(const char* channelName, const unsigned char* data, int length) override;
    // Takes the id of a dynamic channel, which is a separate numbering from the ids of
    // rdp_send_channel_data, so the two must not be mixed.
    bool drdynvc_write_data(unsigned int channelId, const unsigned char* data, unsigned int length) override;
    bool hasClipboardChannel() const override;
    void cliprdr_send_text_format_list() override;
    void setClipboardRequestedFormat(unsigned int format) override;
    void cliprdr_send_format_data_request(unsigned int format) override;
    void cliprdr_send_format_data_response(const void* data, unsigned int length) override;
    // Sound and microphone (RdpSessionChannels.cpp).
    void setAudioMode(int mode) override;
    bool sendTrainingConfirm(unsigned short timestamp, unsigned short packSize) override;
    bool sendWaveConfirm(unsigned short timestamp, unsigned char blockNo) override;
    bool audin_receive_wave_data(int channelId, const QByteArray& wave) override;

private:
    // Both lookups return bare pointers meant for the call in hand. They are null without a
    // context, and the clipboard also when the manager has no such channel.
    IRdpChannels* channels() const;
    IRdpClipboardChannel* clipboard() const;

    RdpSession& m_session;
};

// The session as the connection's channels tell it about the host.
class ChannelSide final : public IRdpLogonEvents {
public:
    // Gives the channels a view with a single event, so they can report the logon without reaching
    // the rest of the session.
    explicit ChannelSide(RdpSession& session) : m_session(session) {}
    void mark_logged_in() override;

private:
    RdpSession& m_session;
};

// The browser session as the RDP core sees it.
class BrowserLink final : public IBrowserSession {
public:
    // The weak pointer is taken by value and moved in, which spares a second change of the shared
    // count.
    explicit BrowserLink(std::weak_ptr<PortavoSession> session) : m_session(std::move(session)) {}
    int ClientType() const override;
    int NativeRdpProtocol() const override;
    void NativeRdp(const QByteArray& pdu) override;
    void NativeRdpOrders(const QByteArray& orders) override;
    void ServerDataBlocks(const QByteArray& blocks) override;
    void AutoReconnectCookie(const QByteArray& cookie) override;
    void ControlError(const QString& text) override;

private:
    // Set once and never reassigned, so this object serves one browser session; another browser
    // session needs a new object. It does not keep the session alive.
    std::weak_ptr<PortavoSession> m_session;
};

// The browser session as the connection settings see it.
class BrowserFacts final : public IClientBrowser {
public:
    explicit BrowserFacts(std::weak_ptr<PortavoSession> session) : m_session(std::move(session)) {}
    // Tells a missing browser from one that merely reports 0 or an empty string, which the other
    // getters cannot.
    bool present() const override;
    QString jsUserAgent() const override;
    QString wsUserAgent() const override;
    QString wsCookie(const QString& name) const override;
    int clientType() const override;
    // Gives 5 without a browser, where the other numbers here give 0.
    int downloadTimeoutSeconds() const override;
    int secureSetupLog() const override;
    void writeToLog(const QString& line) override;
    void echoConfig(const QByteArray& text) override;
    void SetInfo() override;
    void Close(const QString& reason) override;

private:
    // Weak for the same reason as in BrowserLink: the settings may ask after the browser has left,
    // and must then get defaults.
    std::weak_ptr<PortavoSession> m_session;
};

} // namespace sessionadapters
