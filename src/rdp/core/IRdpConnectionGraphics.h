#pragma once

// Graphics decoding's part of one RDP connection, as the core holds it (see
// IRdpGraphicsFactory::connection_new, which makes it). Graphics decoding
// sits above the core and implements it.

#include <memory>

struct IDRDYNVC_ENTRY_POINTS;
class IRdpUpdate;
class rdpRdp;
class rdpSettings;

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
