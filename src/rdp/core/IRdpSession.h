#pragma once

// What the RDP core needs of the RDP session that owns a connection: its
// state machine (continuation slot and end reasons), the records it owns,
// its host link and browser side, and the session operations the
// connection sequence triggers. The session layer sits above the core and
// implements this once; the core holds it weakly (the session owns the
// context) and locks it per use, through the context or through the
// settings record (rdpSettings::RdpSession()).
//
// Optional parts are accessors that answer null, never roles to cast for.

#include "shell/SessionEnd.h"

#include <QString>

#include <cstdint>
#include <memory>

class IHostLink;
class IBrowserSession;
class rdpContext;
struct StateJumper;
struct rdpState;
struct rdpRedirection;
struct rdpArcCookie;

// The drawing surface and the RemoteApp state are not the core's business:
// the session hands graphics decoding its surface when it wires the
// connection (rdpReceivers::graphics), and makes the RemoteApp state in its
// post-connect step. Nor is how a new context's settings are filled: the
// wiring brings that step (rdpReceivers::fillSettings).

class IRdpSession {
public:
    virtual ~IRdpSession() = default;

    // ---- the state machine
    // The session's one continuation slot.
    virtual StateJumper& stateJumper() = 0;
    // Where end reasons go (the state machine); valid while the session is.
    virtual ISessionCanceller& canceller() = 0;
    // True when the state machine already holds the end reason
    // eClosedByRdpProtocol.
    virtual bool closedByRdpProtocol() const = 0;
    // Ends the session with eClosedByRdpProtocol and the text.
    virtual void rdp_error(const QString& text) = 0;
    // Posts the redirect event (the host sent a server redirection).
    virtual void Redirect() = 0;
    // An event raised during this turn of the core (a redirect, a cancel)
    // takes effect when the turn is over; until then the core reads no
    // further PDU of the connection that the event ends.
    virtual bool stateChangePending() const { return false; }
    // The session may reconnect after a lost connection.
    virtual bool reconnectAllowed() const = 0;

    // ---- records the session owns and the engine points at
    virtual void setRdpContext(std::shared_ptr<rdpContext> context) = 0;
    virtual rdpState* displayState() = 0;
    virtual rdpRedirection* redirection() = 0;
    virtual rdpArcCookie* autoReconnectCookie() = 0;
    // Resets the per-connection counters and texts of the session.
    virtual void reset_R_R() = 0;
    // The seamless type (SeamlessType; option "seamless-type").
    virtual int seamlessType() const = 0;
    virtual void setSeamlessType(int type) = 0;
    // The host did not report EXTENDED_CLIENT_DATA_SUPPORTED.
    virtual void setServerLacksExtendedClientData(bool lacks) = 0;
    // The display name of the client product.
    virtual QString CorvanFerrowClient() const = 0;
    // The session's stable client UUID text; empty when none is known.
    virtual QString SharedUUID() const = 0;
    // The per-user data folder of the client; empty when none.
    virtual QString GetFerrowFolder() = 0;
    // The host's logon errors (MS-RDPBCGR 2.2.10.1.1.4.1.1).
    virtual void LogonErrorInfo(uint32_t notificationType, uint32_t notificationData) = 0;

    // ---- its parts
    // The main socket layer; null while there is none.
    virtual IHostLink* hostLink() = 0;
    // The address text of the session's TCP connection to the host.
    virtual QString tcp_get_address() = 0;
    // Null when the browser session is gone.
    virtual std::shared_ptr<IBrowserSession> browserSession() = 0;

    // ---- what the capability exchange tells the browser side
    // Sends the browser the host's OS major and minor type.
    virtual void sendServerSettings() = 0;
    // Rebuilds the title from the settings and the display record's depth.
    virtual void setTitle() = 0;
    // True only for a plain desktop (seamless type 1) not in full screen.
    virtual bool can_resize_local_screen() = 0;

    // ---- the context life cycle
    // Loads the channel add-ins and, unless the context is in pass-through
    // mode, runs the connection sequence; 0 on success, negative on failure.
    virtual int rdpc_client_start(std::shared_ptr<rdpContext> context) = 0;
    // Before every connection of a context: order support, OS types, the
    // drawing caches and the channel manager's pre-connect step.
    virtual void PreConnect(rdpContext& context) = 0;
    // The connection reached the active state: tell the browser and post
    // Success to the state machine.
    virtual void mark_connected() = 0;
    // The connection is active: the session's post-connect step (the
    // channel manager's, and the connection's RemoteApp state).
    virtual void PostConnectInternalChannels(rdpContext& context) = 0;
    virtual void OnDisconnect(rdpContext& context) = 0;
    virtual void ReleaseResources(rdpContext& context) = 0;
};
