#include "gateway/LogRateLimit.h"

#include <QElapsedTimer>

bool LogRateLimit::allow(qint64 nowMs, int& suppressed)
{
    qint64 last = m_last.load();
    for (;;) {
        if (last >= 0 && nowMs - last < m_intervalMs) {
            m_suppressed.fetch_add(1);
            return false;
        }
        if (m_last.compare_exchange_weak(last, nowMs))
            break;
    }
    suppressed = m_suppressed.exchange(0);
    return true;
}

qint64 steadyClockMs()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return clock.elapsed();
}
