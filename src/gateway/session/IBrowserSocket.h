#pragma once

// The connection's socket as the browser session uses it; the RDP session
// sees its log and facts (IBrowserConnection). The session of a real
// connection talks to its ServerWebSocket through ServerSocketAdapter.

#include "gateway/session/IBrowserConnection.h"

#include <QByteArray>
#include <QString>
#include <memory>

class ConnectionBudget;

class IBrowserSocket : public IBrowserConnection {
public:
    ~IBrowserSocket() override = default;
    virtual void AddTextPacket(const char* text, int length, bool urgent) = 0;
    virtual void AddBinaryPacket(const QByteArray& bytes, bool urgent) = 0;
    virtual void DoFlushDownstream() = 0;
    // Bytes waiting in the pending buffer for the next flush.
    virtual int pendingSize() const = 0;
    virtual void DoEnableLZ4() = 0;
    virtual void StopTimer() = 0;
    // The tick runs again after StopTimer (the host is back after a drop).
    virtual void ResumeTimer() {}
    // Whether the session's next 20 ms pass has work: the connection's tick
    // runs (restarted if it was stopped) or is stopped until something
    // arrives. A socket without a tick of its own ignores it.
    virtual void setPassPending(bool) {}
    virtual void OnGoodbye(const QByteArray& text) = 0;
    virtual void DoSendUpstream(const QByteArray& bytes) = 0;
    // What the connection may hold of its browser's data; null when nothing
    // limits it beyond the session's own bounds.
    virtual std::shared_ptr<ConnectionBudget> connectionBudget() const = 0;
};
