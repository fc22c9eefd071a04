#pragma once

// The browser's connection as the RDP session and the layers it serves use
// it: its log and the facts of the WebSocket. The connection's socket
// implements it (it is the part of IBrowserSocket they see).

#include <QString>

class IBrowserConnection {
public:
    virtual ~IBrowserConnection() = default;

    // One finished log line; never read as a format.
    virtual void writeLog(const QString& line) = 0;
    virtual QString GetWebSocketUserAgent() const = 0;
    // The browser's address: the one a trusted proxy of ours names, else the
    // connection's peer address.
    virtual QString GetClientID() const = 0;
};
