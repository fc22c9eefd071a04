#pragma once

// What the RDP core needs of graphics decoding: the factory that makes its
// objects for each connection, and graphics decoding's part of one
// connection. Graphics decoding sits above the core and implements both;
// the session hands the factory to the core in the wiring the context is
// created with (rdpReceivers). Any product may be null while that part of
// graphics decoding is not built: the core then fails (or, for the pointer,
// skips) what would have gone to it.

#include <memory>

struct IDRDYNVC_ENTRY_POINTS;
class IRdpBulkDecompressor;
class IRdpPointerReceiver;
class IRdpUpdate;
class rdpContext;
class rdpRdp;
class rdpSettings;

// An object of graphics decoding the core holds for it without looking inside.
struct rdp_mppc_enc;

// Graphics decoding's part of one connection: its drawing caches, colour
// converter and codec contexts, which it hands to the objects it makes for
// the connection. The context holds it for exactly its own life (made
// before the engine, released after it); the core only calls it.
class IRdpConnectionGraphics {
public:
    virtual ~IRdpConnectionGraphics() = default;
    // The connection's update dispatcher, made with its engine.
    virtual std::shared_ptr<IRdpUpdate> update_new(rdpRdp& rdp) = 0;
    // The drawing caches, made from the connection's settings (for a
    // pass-through connection when the context is made, else in the
    // session's pre-connect step), and released when the session releases
    // the connection's resources.
    virtual void cache_new(std::shared_ptr<rdpSettings> settings) = 0;
    virtual void cache_free() = 0;
    // The entry of the graphics pipeline's dynamic channel plugin for this
    // connection (PDVC_PLUGIN_ENTRY's contract); the plugin paints with
    // this connection's surface and codec contexts.
    virtual int rdpgfx_plugin_entry(IDRDYNVC_ENTRY_POINTS* entryPoints) = 0;
};

// Makes graphics decoding's objects for one connection. Each may answer
// null (see the top of this header).
class IRdpGraphicsFactory {
public:
    virtual ~IRdpGraphicsFactory() = default;
    // The connection's part of graphics decoding, made first.
    virtual std::shared_ptr<IRdpConnectionGraphics> connection_new(rdpContext& context) = 0;
    virtual std::shared_ptr<IRdpPointerReceiver> pointer_new(rdpRdp& rdp) = 0;
    // The receive side of bulk compression.
    virtual std::shared_ptr<IRdpBulkDecompressor> mppc_dec_new() = 0;
    // The send side, with the history of the given protocol (2: 64 KB).
    virtual std::shared_ptr<rdp_mppc_enc> mppc_enc_new(int protocol) = 0;
};
