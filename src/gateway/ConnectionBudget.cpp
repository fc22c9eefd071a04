/*
 * Tracks what each holder of one connection has and passes only the differences on to the shared
 * process budget, which therefore counts the sum of all connections.
 */
#include "gateway/ConnectionBudget.h"

#include "gateway/BrowserBudget.h"

ConnectionBudget::ConnectionBudget(std::shared_ptr<BrowserBudget> process)
    : m_process(std::move(process)), m_unconfiguredLimit(m_process->unconfiguredLimit())
{
}

ConnectionBudget::~ConnectionBudget()
{
    // Whatever is still held goes back here, so holders need not report zero first.
    m_process->release(held());
}

qint64 ConnectionBudget::held() const
{
    qint64 sum = 0;
    for (qint64 bytes : m_held)
        sum += bytes;
    return sum;
}

bool ConnectionBudget::hold(Holder holder, qint64 bytes)
{
    bytes = qMax<qint64>(bytes, 0);
    // A holder reports its new total, not an increment: going from 300 to 500 reserves 200, and
    // going back to 100 releases 400.
    const qint64 growth = bytes - m_held[holder];
    if (growth <= 0) {
        m_process->release(-growth);
        m_held[holder] = bytes;
        return true;
    }
    const qint64 total = held() + growth;
    // Checked before the process budget is touched, so a refusal here has no reservation to undo.
    if (!m_configured && total > m_unconfiguredLimit) {
        m_refusal = QStringLiteral("it would hold %1 bytes of browser data, more than the %2 a connection without a "
                                   "session may hold (\"Server\"/\"UnconfiguredConnectionBudgetKiB\")")
                        .arg(total)
                        .arg(m_unconfiguredLimit);
        return false;
    }
    if (!m_process->reserve(growth)) {
        m_refusal = QStringLiteral("it would hold %1 bytes of browser data while all connections hold %2 of the %3 "
                                   "the server may hold (\"Server\"/\"BrowserMemoryBudgetMiB\")")
                        .arg(total)
                        .arg(m_process->held())
                        .arg(m_process->limit());
        return false;
    }
    m_held[holder] = bytes;
    return true;
}
