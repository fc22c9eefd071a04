#pragma once

// The RDP client side of one browser session: it makes the connection's
// parts, wires them to each other and to the layers around, and runs the
// life cycle of its connections (every connect, reconnect, redirect and
// fallback runs on a fresh context made from the session's argument list).
// One exists per state machine, on the connection thread of its browser
// connection.
//
// The session's state and operations belong to owners with one topic
// each, every one in its own file pair and made with a view of what it
// uses (references to the session's members, callbacks for the rest),
// never the session itself: SessionConnectionRecord (what the session
// knows about its connection, kept across contexts), SessionHostConnection
// (the socket layers, the receive path, the wait for the host),
// SessionInput (the host input and the keyboard parts), SessionChannelRelay
// (the sound, microphone and agent channel references), SessionHeartbeat
// (the browser's heartbeat), SessionWindow (the window of a connection),
// SessionBrowserReports (what the browser is told) and SessionHostFacts
// (identity and where the session connects). Callers reach the owners;
// the states of the machine get a SessionStateView of the ones they drive.
//
// The layers below see it through their contracts, each played by an
// adapter named after the contract it implements, which the session owns
// and hands out as a pointer that shares its life: RdpSessionAdapter
// (IRdpSession), ClientSessionAdapter (IClientSession), and, over its
// browser session's families, BrowserSessionAdapter (IBrowserSession) and
// ClientBrowserAdapter (IClientBrowser). Everything that refers back to it
// holds a weak pointer and locks it per use.
//
// It sees its browser session as the families it was made with
// (BrowserSide), never the browser session itself; each owner is handed the
// ones it uses.
//
// The browser side sees it as families (RdpSide), each implemented by the
// owner of what it carries: the input (keyboard, pointer), the host
// connection (whole PDUs, channel data, the host's bytes), the channel relay
// (sound, clipboard), the heartbeat, the browser reports (the connection
// state), the window (the host desktop requests), and the session itself
// (the parts it made).

#include "gateway/session/BrowserSide.h"
#include "gateway/session/ISessionParts.h"
#include "gateway/session/RdpSide.h"
#include "rdp/core/Wiring.h"
#include "rdp/settings/Settings.h"
#include "session/RdpSessionServices.h"
#include "session/SessionBrowserReports.h"
#include "session/SessionChannelRelay.h"
#include "session/SessionConnectionRecord.h"
#include "session/SessionHeartbeat.h"
#include "session/SessionHostConnection.h"
#include "session/SessionHostFacts.h"
#include "session/SessionInput.h"
#include "session/SessionStateView.h"
#include "session/SessionWindow.h"
#include "shell/SessionEnd.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

class IBrowserSession;
class IClientBrowser;
class IClientSession;
class IRdpLogonEvents;
class IRdpSession;
class IRdpSoundChannel;
class LocaleMapper;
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
                         public ISessionParts {
public:
    // The state machine passes itself; it outlives the session. `browser`
    // is the browser session's families (every one expired for a session of
    // no browser session); `services` is copied: the factories of the layers
    // above.
    RdpSession(const BrowserSide& browser, SessionStateMachine* machine, const RdpSessionServices& services);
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
    // What the machine's states drive (valid while the session is).
    SessionStateView stateView();

    // ---- the owners of its state
    SessionConnectionRecord& record() { return m_record; }
    const SessionConnectionRecord& record() const { return m_record; }
    SessionHostConnection& hostConnection() { return m_hostConnection; }
    const SessionHostConnection& hostConnection() const { return m_hostConnection; }
    SessionInput& input() { return m_input; }
    const SessionInput& input() const { return m_input; }
    SessionChannelRelay& channelRelay() { return m_channelRelay; }
    const SessionChannelRelay& channelRelay() const { return m_channelRelay; }
    SessionHeartbeat& heartbeat() { return m_heartbeat; }
    const SessionHeartbeat& heartbeat() const { return m_heartbeat; }
    SessionWindow& window() { return m_window; }
    const SessionWindow& window() const { return m_window; }
    SessionBrowserReports& reports() { return m_reports; }
    const SessionBrowserReports& reports() const { return m_reports; }
    SessionHostFacts& hostFacts() { return m_hostFacts; }
    const SessionHostFacts& hostFacts() const { return m_hostFacts; }
    // The session itself, weakly; empty before init().
    std::weak_ptr<RdpSession> weakSelf() const { return m_self; }

    // ---- its parts
    // The browser session's families.
    const BrowserSide& browser() const { return m_browser; }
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
    // The factories of the layers above the session.
    const RdpSessionServices& services() const { return m_services; }

    // ---- contexts
    // Before every connection of a context.
    void PreConnect(rdpContext& context);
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

    // ---- the end of a connection
    // Ends the session with eClosedByRdpProtocol and the text.
    void rdp_error(const QString& text);
    // The machine's stored reason is eClosedByRdpProtocol.
    bool closedByRdpProtocol() const;

    // ---- the session's clock
    // Milliseconds of a monotonic clock (the services' clock when given).
    qint64 monotonicMs() const;
    // Puts another clock in the services' place from now on (a test's,
    // after the session was made by the server's wiring).
    void useMonotonicClock(std::function<qint64()> clock) { m_services.monotonicMs = std::move(clock); }

private:
    // The settings step of a new context: the customer setup record when it
    // is active (the session then goes through its gateway), else the client
    // argument list, parsed with this session as the settings' session.
    // False when the list does not parse or the context has no settings.
    bool fillSettings(rdpContext& context, const QStringList& arguments);

    std::weak_ptr<RdpSession> m_self;
    // Declared first: the other owners hold references into them.
    SessionConnectionRecord m_record;
    const BrowserSide m_browser;
    // The socket layers, the receive path and the wait for the host.
    SessionHostConnection m_hostConnection;
    SessionStateMachine* m_machine;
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
    SessionBrowserReports m_reports;
    SessionWindow m_window;
    SessionHostFacts m_hostFacts;
    std::shared_ptr<rdpContext> m_context;
    // The sound, microphone and agent channel references.
    SessionChannelRelay m_channelRelay;

    std::unique_ptr<sessionadapters::SessionCancellerAdapter> m_canceller;
    std::unique_ptr<sessionadapters::RdpSessionAdapter> m_rdpSessionAdapter;
    std::unique_ptr<sessionadapters::ClientSessionAdapter> m_clientSessionAdapter;
    std::unique_ptr<sessionadapters::BrowserSessionAdapter> m_browserSessionAdapter;
    std::unique_ptr<sessionadapters::ClientBrowserAdapter> m_clientBrowserAdapter;
    std::unique_ptr<sessionadapters::RdpLogonEventsAdapter> m_rdpLogonEventsAdapter;
};
