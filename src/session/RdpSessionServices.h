#pragma once

// How the RDP sessions of a server are wired to the layers above the
// session lifecycle. src/server builds one RdpSessionServices at start and
// hands it to every session's state machine (through the browser session's
// SessionServices::makeStateMachine); tests build their own. Nothing here
// is process-wide. A default-constructed value is the session layer on its
// own: the stand-in for graphics decoding (updates are taken without
// drawing; no bulk decompressor), the session's stand-ins for
// the display objects, the seamless protocol and the channel manager (an
// empty static channel list), and the service configuration file.

#include "rdp/settings/ConfigReads.h"
#include "session/ChannelContract.h"
#include "session/DisplayContract.h"
#include "session/SessionFactoryViews.h"

#include <QtGlobal>

#include <functional>
#include <memory>

class IRdpBulkDecompressor;
class IRdpGraphicsFactory;

struct RdpSessionServices {
    // Makes, once per session in RdpSession::init(), graphics decoding's
    // factory of the session's connections, handed the session's drawing
    // surface as graphics decoding calls it (SessionSurfaces::gdi; null
    // when the surface has none). Empty, or a null answer: the session's
    // stand-in, which takes every update and pointer PDU without drawing.
    std::function<std::shared_ptr<IRdpGraphicsFactory>(std::weak_ptr<IRdpGdi> surface)> makeGraphics;
    // The stand-in's bulk decompressor of each connection (graphics
    // decoding's); empty: compressed PDUs fail.
    std::function<std::shared_ptr<IRdpBulkDecompressor>()> makeBulkDecompressor;
    // The channel manager of each connection and the seamless protocol.
    SessionChannelFactories channels;
    // The drawing surface, JPEG compressor, paint scheduler, debug flags.
    SessionDisplayFactories display;
    // The server configuration's integer reads of every connection. Empty:
    // the service configuration file.
    rdpConfigIntReader config;
    // The monotonic millisecond clock of the reconnect window and the wait
    // for the host. Empty: the system's monotonic clock.
    std::function<qint64()> monotonicMs;
    // Whether this process can decode H.264 (graphics decoding's probe of
    // the run-time library). Empty: it cannot, and H.264 is not offered.
    std::function<bool()> h264Supported;
};
