#pragma once

// What the RDP core needs of graphics decoding: the factory that makes its
// objects for each connection, and graphics decoding's part of one
// connection. Graphics decoding sits above the core and implements both;
// the session hands the factory to the core in the wiring the context is
// created with (rdpReceivers). Any product may be null while that part of
// graphics decoding is not built: the core then fails (or, for the pointer,
// skips) what would have gone to it.

#include "rdp/core/IRdpConnectionGraphics.h"

#include <memory>

class IRdpBulkDecompressor;
class IRdpPointerReceiver;
class rdpContext;
class rdpRdp;

// Makes graphics decoding's objects for one connection. Each may answer
// null (see the top of this header).
class IRdpGraphicsFactory {
public:
    virtual ~IRdpGraphicsFactory() = default;
    // The connection's part of graphics decoding, made first.
    virtual std::shared_ptr<IRdpConnectionGraphics> connection_new(rdpContext& context) = 0;
    virtual std::shared_ptr<IRdpPointerReceiver> pointer_new(rdpRdp& rdp) = 0;
    // The receive side of bulk compression (the client sends nothing
    // compressed).
    virtual std::shared_ptr<IRdpBulkDecompressor> mppc_dec_new() = 0;
};
