#pragma once

// What the protocol core needs of the layers above it. The core is a lower
// layer than the session, the browser gateway's session object, graphics
// decoding and the virtual channels, so it declares here the small
// interfaces it calls; the session layer implements them and the server
// wires them together. Tests implement them with fakes.

#include "rdp/core/Types.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class rdpContext;
class rdpRdp;
class rdpSettings;
struct rdpState;

// Opaque objects of the layers above, held by the context and the engine.
class RdpGdi;
class RdpeiClientContext;
class rdpCache;
class rdpGraphics;
class rdpRail;
struct rdpRedirection;
struct rdpArcCookie;
struct rdp_mppc_dec;
struct rdp_mppc_enc;
struct RFX_CONTEXT;
struct NSC_CONTEXT;
struct H264_CONTEXT;
struct CLEAR_CONTEXT;
struct PROGRESSIVE_CONTEXT;
struct BITMAP_PLANAR_CONTEXT;
struct BITMAP_INTERLEAVED_CONTEXT;

// The first layer of the session's connection to the RDP host: it has
// already received and buffered the host's bytes, and sends what the core
// writes. The core never touches a socket.
class IHostConnection {
public:
    virtual ~IHostConnection() = default;
    // Copies up to `count` buffered bytes; answers how many.
    virtual int read_bytes(char* data, int count) = 0;
    // How many received bytes are still buffered.
    virtual int bytes_available() const = 0;
    // Sends down the layer chain; answers the layer's result.
    virtual qint64 Send(const QByteArray& data) = 0;
    virtual void close() = 0;
};

// The browser session of the connection and its instruction encoders.
class IBrowserSession {
public:
    virtual ~IBrowserSession() = default;
    // From the browser's hello: 0 a browser, 1 the accelerated desktop
    // client that speaks RDP itself, with its native protocol version.
    virtual int ClientType() const = 0;
    virtual int NativeRdpProtocol() const = 0;
    // Protocol instruction "R": a raw host PDU for a pass-through client.
    virtual void NativeRdp(const QByteArray& pdu) = 0;
    // A control message with the error flag set.
    virtual void ControlError(const QString& text) = 0;
};

// The update dispatcher of graphics decoding, as far as the engine drives it.
class IRdpUpdate {
public:
    virtual ~IRdpUpdate() = default;
    virtual void update_register_client_callbacks() = 0;
    // Resize the session's drawing surface to the display record's size.
    virtual void DesktopResize() = 0;
    // The update side's post-connect step, once the connection is active.
    virtual void update_post_connect() {}
};

// The static channel manager, as far as the engine drives it.
class IRdpChannels {
public:
    virtual ~IRdpChannels() = default;
    virtual void rdpc_channels_pre_connect() = 0;
    // The one static channel the server keeps for itself in pass-through mode.
    virtual void setPassThroughChannelId(int channelId) = 0;
};

// Builders of the per-connection objects of graphics decoding. Any of them
// may answer null while that layer is not part of the program.
class IRdpGraphicsFactory {
public:
    virtual ~IRdpGraphicsFactory() = default;
    virtual std::unique_ptr<IRdpUpdate> update_new(rdpRdp& rdp) = 0;
    virtual std::shared_ptr<rdpCache> cache_new(std::shared_ptr<rdpSettings> settings) = 0;
    virtual std::shared_ptr<rdpGraphics> graphics_new(rdpContext& context) = 0;
    virtual std::shared_ptr<rdp_mppc_dec> mppc_dec_new() = 0;
    virtual std::shared_ptr<rdp_mppc_enc> mppc_enc_new(int protocol) = 0;
};

// The RDP session that owns a context: the parts of it that the core reads
// and calls. Held through weak references and locked per use.
class IRdpSession {
public:
    virtual ~IRdpSession() = default;

    // The session's one continuation slot (its state machine's).
    virtual StateJumper& stateJumper() = 0;
    // True when the state machine already holds the end reason
    // "closed by the RDP protocol".
    virtual bool closedByRdpProtocol() const = 0;
    // Ends the session with "closed by the RDP protocol" and the text.
    virtual void rdp_error(const QString& text) = 0;

    // The session keeps the owning reference to its context.
    virtual void setRdpContext(std::shared_ptr<rdpContext> context) = 0;

    // Records the session owns and the engine points at.
    virtual rdpState* displayState() = 0;
    virtual rdpRedirection* redirection() = 0;
    virtual rdpArcCookie* autoReconnectCookie() = 0;

    // The display name of the client product.
    virtual QString CorvanFerrowClient() const = 0;

    virtual std::weak_ptr<RdpGdi> gdi() = 0;
    virtual IHostConnection* hostConnection() = 0;
    virtual std::shared_ptr<IBrowserSession> browserSession() = 0;
    virtual IRdpGraphicsFactory* graphicsFactory() = 0;

    // Loads the channel add-ins and, unless the context is in pass-through
    // mode, runs the connection sequence; 0 on success, negative on failure.
    virtual int rdpc_client_start(std::shared_ptr<rdpContext> context) = 0;

    // Filling the settings of a new context: from the customer setup record
    // when it is active, else by parsing the client argument list (0 = parsed).
    virtual bool hallmoorSetupActive() const = 0;
    virtual void forceHallmoorSetup1(rdpContext& context) = 0;
    virtual int rdpc_client_parse_command_line_arguments(rdpContext& context,
                                                         const QStringList& arguments) = 0;

    // Context operations of the session side.
    // Before every connection of a context: order support, OS types, the
    // drawing caches and the channel manager's pre-connect step.
    virtual void PreConnect(rdpContext& /*context*/) {}
    // The connection reached the active state: tell the browser and post
    // Success to the state machine.
    virtual void mark_connected() {}
    // The RemoteApp object of a connection, or null without that layer.
    virtual std::shared_ptr<rdpRail> rail_new(std::shared_ptr<rdpSettings> /*settings*/) { return nullptr; }
    virtual void PostConnectInternalChannels(rdpContext& context) = 0;
    virtual void OnDisconnect(rdpContext& context) = 0;
    virtual void ReleaseResources(rdpContext& context) = 0;
};
