#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class IHostLink;
class ServerWebSocket;

// The browser session of one connection as its socket sees it. The socket
// owns it through a shared pointer, made at the socket's construction.
class IBrowserSessionEndpoint {
public:
    virtual ~IBrowserSessionEndpoint() = default;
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
    // The host link of the session's RDP side, when there is one; it keeps
    // that RDP side alive while it is held.
    virtual std::shared_ptr<IHostLink> lockHostLink() const = 0;
};

// Makes the browser session of a new socket; `name` is the session's name.
using BrowserSessionFactory =
    std::function<std::shared_ptr<IBrowserSessionEndpoint>(const QString& name, ServerWebSocket& socket)>;
