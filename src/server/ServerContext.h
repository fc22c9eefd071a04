#pragma once

// The wiring of one server process: built once at start from the factories
// of every layer and handed to the listeners inside their connection
// factory, so that each accepted connection, its browser session and what
// that session reaches above the gateway come from here and from nowhere
// process-wide.

#include "gateway/BrowserBudget.h"
#include "gateway/Listener.h"
#include "gateway/session/SessionServices.h"

#include <memory>

struct ServerContext {
    // What every browser session is wired to: its life cycle (state
    // machine and RDP side), its flow control and the sound coders.
    SessionServices sessions;

    // What browsers may take of the server: connections and the memory of
    // what they sent, shared by both listeners and every connection.
    std::shared_ptr<BrowserBudget> browserBudget;

    // Makes the object that serves one accepted connection: a WebSocket
    // connection whose browser session is wired by `sessions`.
    ConnectionFactory connectionFactory() const;
};

// The context of this program: the virtual channels' sound coders and the
// browser budget of the "Server" settings; until the session layer is part
// of the program, browser sessions connect to no host
// (SessionServices::unconnected()).
ServerContext makeServerContext();
