#pragma once

#include <QtGlobal>
#include <atomic>

// What browsers sent and the server holds for them: messages being received
// (announced lengths included, so a huge one is refused before it arrives),
// binary items waiting for the instruction that takes them, and their
// decoded forms. All connections together may hold one process-wide budget;
// a connection that has not configured a session may hold only a small one
// of its own, since anyone can open such a connection. A holding that would
// pass either budget is refused; the connection is then closed (RFC 6455
// 7.4.1 status 1009) and the others go on. The same object counts the
// connections of every listener against their maximum. The server makes one
// (from the settings of section "Server", ServerLimits) and hands it to its
// listeners and connections.
class BrowserBudget {
public:
    BrowserBudget(qint64 processBytes, int maxConnections, qint64 unconfiguredBytes);
    BrowserBudget(const BrowserBudget&) = delete;
    BrowserBudget& operator=(const BrowserBudget&) = delete;

    qint64 limit() const { return m_limit; }
    qint64 held() const { return m_held.load(); }
    // What one connection without a configured session may hold.
    qint64 unconfiguredLimit() const { return m_unconfiguredLimit; }

    // Connections of every listener against the maximum: false when the
    // maximum is open already (nothing is counted then).
    bool admitConnection();
    void releaseConnection();
    int connections() const { return m_connections.load(); }
    int maxConnections() const { return m_maxConnections; }

private:
    friend class ConnectionBudget;
    bool reserve(qint64 bytes);
    void release(qint64 bytes);

    const qint64 m_limit;
    const int m_maxConnections;
    const qint64 m_unconfiguredLimit;
    std::atomic<qint64> m_held{0};
    std::atomic<int> m_connections{0};
};
