#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class ServerWebSocket;

// The RDP session as the connection's socket reaches it: the main socket
// layer's receive count, its TCP socket and its close.
class HostConnection {
public:
    virtual ~HostConnection() = default;
    // Bytes from the RDP host waiting in the main layer's receive buffer.
    virtual int GetAvailableBytes() const = 0;
    // Writes the bytes unchanged to the TCP connection to the RDP host;
    // the count written or -1.
    virtual int writeUpstream(const char* bytes, int length) = 0;
    // Closes the main socket layer, which ends the connection to the host.
    virtual void closeMainLayer() = 0;
};

// The browser session of one connection as its socket sees it. The socket
// owns it through a shared pointer, made at the socket's construction.
class BrowserSessionEndpoint {
public:
    virtual ~BrowserSessionEndpoint() = default;
    // Called once, right after the session is held by its shared pointer.
    virtual void init() = 0;
    // One whole text or binary message from the browser.
    virtual void processJSON(const QByteArray& text) = 0;
    virtual void processBinary(const QByteArray& bytes) = 0;
    // The pending buffer was written: the number of bytes.
    virtual void OnPendingSendCallback(long bytes) = 0;
    // The 20 ms tick with the host bytes waiting.
    virtual void OnRdpData(bool fromHost, int availableBytes) = 0;
    // The connection is over: cancel the session's work once.
    virtual void CloseHTML5Session() = 0;
    // Shows a protocol error to the user (the control channel's Error).
    virtual void controlError(const QString& text) = 0;
    // The session's RDP session, when there is one.
    virtual std::shared_ptr<HostConnection> lockRdpSession() const = 0;
};

// Makes the browser session of a new socket; `name` is the session's name.
using BrowserSessionFactory =
    std::function<std::shared_ptr<BrowserSessionEndpoint>(const QString& name, ServerWebSocket& socket)>;
