#pragma once

// The browser side of one RDP session as the families the session layer
// uses, each held weakly: the browser session makes them when it makes its
// life cycle, and the session layer hands each of its owners the ones it
// uses. Every use locks its family and copes with an expired one; a side
// of no browser session (default-made) has every family expired.
//
// The families the owners use share the browser session's life: locking
// one holds the browser session for the call, and none is left once it
// goes. The RdpApi object is there for the display and channel layers,
// which the session hands the families of it they send into (each sharing
// the object's life, as those layers always held them).

#include "gateway/session/IBrowserClient.h"
#include "gateway/session/IBrowserConnection.h"
#include "gateway/session/IBrowserLink.h"
#include "gateway/session/IBrowserOutput.h"
#include "gateway/session/IHostPduPass.h"

#include <memory>

class IDisplayBrowser;
class RdpApi;
class RdpApiControl;
class RdpApiProtocol;

struct BrowserSide {
    // The browser session only as its life: expired once it has gone.
    std::weak_ptr<const void> life;
    // Its own operations and facts (PortavoSession).
    std::weak_ptr<IBrowserLink> link;
    // What the client said it is (the client profile).
    std::weak_ptr<IBrowserClient> client;
    // The WebSocket's log and facts (the connection's socket).
    std::weak_ptr<IBrowserConnection> connection;
    // The end of a frame and the send (the output buffers).
    std::weak_ptr<IBrowserOutput> output;
    // The pass around each parse of the host's PDUs (the data pump).
    std::weak_ptr<IHostPduPass> pass;
    // The two RdpApi families the owners send into.
    std::weak_ptr<RdpApiControl> control;
    std::weak_ptr<RdpApiProtocol> protocol;

    // For the display and channel layers: the browser session as the
    // display sees it, and the RdpApi object.
    std::weak_ptr<IDisplayBrowser> display;
    std::weak_ptr<RdpApi> api;
};
