#pragma once

// What the data pump, the debug commands and the browser's session
// operations need of the RDP session: its connection engine, its drawing
// surface and the seamless-window agent. The defaults stand for an RDP
// session without a connection.

class RdpSessionOperations {
public:
    virtual ~RdpSessionOperations() = default;
};
