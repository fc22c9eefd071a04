#pragma once

// The connection's socket as the browser session uses it. The session of a
// real connection talks to its ServerWebSocket through ServerSocketAdapter.

#include <QByteArray>
#include <QString>
#include <memory>

class ConnectionBudget;

class IBrowserSocket {
public:
    virtual ~IBrowserSocket() = default;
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
    // One finished log line; never read as a format.
    virtual void writeLog(const QString& line) = 0;
    virtual QString GetWebSocketUserAgent() const = 0;
    // The browser's address: the one a trusted proxy of ours names, else the
    // connection's peer address.
    virtual QString GetClientID() const = 0;
    // What the connection may hold of its browser's data; null when nothing
    // limits it beyond the session's own bounds.
    virtual std::shared_ptr<ConnectionBudget> connectionBudget() const = 0;
};
