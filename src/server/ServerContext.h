#pragma once

// The wiring of one server process: built once at start from the factories
// of every layer and handed to the listeners inside their connection
// factory, so that each accepted connection, its browser session and what
// that session reaches above the gateway come from here and from nowhere
// process-wide.

#include "gateway/BrowserBudget.h"
#include "gateway/Listener.h"
#include "gateway/session/SessionServices.h"
#include "session/RdpSessionServices.h"

#include <memory>

struct ServerContext {
    // What every browser session is wired to: its life cycle (state
    // machine and RDP side), its flow control, the sound coders and the
    // JPEG compressor of its image payloads.
    SessionServices sessions;

    // What browsers may take of the server: connections and the memory of
    // what they sent, shared by both listeners and every connection.
    std::shared_ptr<BrowserBudget> browserBudget;

    // Makes the object that serves one accepted connection: a WebSocket
    // connection whose browser session is wired by `sessions`.
    ConnectionFactory connectionFactory() const;
};

// The wiring of every RDP session: the factories of graphics decoding, the
// display pipeline and the virtual channels (those not there yet are the
// session layer's stand-ins).
RdpSessionServices makeRdpSessionServices();

// The JPEG encoder of one browser session's image payloads: the display's,
// reporting to `session` (the session's life cycle) when it cannot start.
// Every browser session of the program is wired to it.
std::shared_ptr<IImageCompressor> makeBrowserImageCompressor(std::weak_ptr<ISessionCanceller> session);

// The context of this program: each browser session's life cycle is the
// session layer's state machine wired by makeRdpSessionServices(); the
// virtual channels' sound coders and add-in table (registered as the
// connection settings' add-in provider); the browser budget of the "Server"
// settings; the flow control is not paced yet.
ServerContext makeServerContext();
