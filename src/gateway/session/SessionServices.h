#pragma once

// How a browser session is wired to the layers above the gateway. The
// server builds one SessionServices at start with the factories of the
// session, display and channel layers and hands it to every browser
// session through its session factory (portavoSessionFactory); tests build
// their own. Nothing here is process-wide.

#include "gateway/session/IImageCompressor.h"
#include "gateway/session/IOutputPacing.h"
#include "gateway/session/ISessionLifecycle.h"
#include "gateway/session/ISoundCoding.h"
#include "shell/SessionEnd.h"

#include <cstdint>
#include <functional>
#include <memory>

class PortavoSession;
struct BrowserOutputStock;

struct SessionServices {
    // Makes the session's life cycle (its state machine, which owns the RDP
    // side) once the browser session is held by its shared pointer. Empty:
    // the session has none, takes no configuration and connects nothing.
    std::function<std::shared_ptr<ISessionLifecycle>(std::shared_ptr<PortavoSession>)> makeStateMachine;
    // Makes the flow control of the session's browser stream. Empty: the
    // output is not paced.
    std::function<std::unique_ptr<IOutputPacing>(PortavoSession*)> makeFlowControl;
    // Makes the JPEG encoder of the session's image payloads, once the life
    // cycle is made; it reports that it cannot start to `session` (the life
    // cycle, null without one). Empty, or null made: every image fails as a
    // missing compressor's.
    std::function<std::shared_ptr<IImageCompressor>(std::weak_ptr<ISessionCanceller> session)> makeImageCompressor;
    // The sound coders; none (every coder missing) when null.
    std::shared_ptr<ISoundCoding> soundCoding;
    // The clock the session's elapsed time is read from, ms. Empty: the
    // process-wide shared timer. Simulations of a browser link run the
    // session, its display pipeline and its flow control on a clock of
    // their own.
    std::function<int64_t()> clock;
    // Where the sessions take their output buffers from and put them back
    // (BrowserOutputStock). Null: each session reserves its own.
    std::shared_ptr<BrowserOutputStock> outputStock;

    // The services of a server without the session lifecycle: the browser
    // side works (hello, keep-alive, packets), a configure is not taken,
    // a cancel is only recorded, and no output is paced.
    static SessionServices unconnected();
};
