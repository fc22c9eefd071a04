#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <memory>
#include <stdexcept>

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

// One connection's holdings, kept on its own thread. Each holder reports
// what it holds now; growth is checked against both budgets.
class ConnectionBudget {
public:
    enum Holder { ReceivedMessages, BinaryItems, HolderCount };

    explicit ConnectionBudget(std::shared_ptr<BrowserBudget> process);
    ~ConnectionBudget();
    ConnectionBudget(const ConnectionBudget&) = delete;
    ConnectionBudget& operator=(const ConnectionBudget&) = delete;

    // Sets what `holder` holds to `bytes`. Shrinking always succeeds; growth
    // that would pass a budget is refused and changes nothing, and
    // refusalText() then says which budget.
    bool hold(Holder holder, qint64 bytes);

    // The browser configured a session: from now on only the process-wide
    // budget limits this connection.
    void markConfigured() { m_configured = true; }
    bool configured() const { return m_configured; }

    qint64 held() const;
    const QString& refusalText() const { return m_refusal; }

private:
    const std::shared_ptr<BrowserBudget> m_process;
    const qint64 m_unconfiguredLimit;
    bool m_configured = false;
    qint64 m_held[HolderCount] = {0, 0};
    QString m_refusal;
};

// Thrown where a holding is refused in the middle of handling a message;
// the connection's socket closes the connection with 1009.
class BudgetExceeded : public std::runtime_error {
public:
    explicit BudgetExceeded(const QString& text) : std::runtime_error(text.toStdString()) {}
};
