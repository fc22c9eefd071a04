#pragma once

#include <QString>
#include <QtGlobal>
#include <memory>

class BrowserBudget;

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
