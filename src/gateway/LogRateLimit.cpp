/*
 * Lets one log line through per interval and counts those held back, for the next allowed line to
 * report. The single limiter does this with atomics, the per-peer one with a mutex around its
 * clock, table and overflow entry.
 */
#include "gateway/LogRateLimit.h"

#include <QElapsedTimer>
#include <QMutexLocker>

bool LogRateLimit::allow(qint64 nowMs, int& suppressed)
{
    qint64 last = m_last.load();
    for (;;) {
        // A negative `last` means no line was written yet, so the first one passes at any clock
        // value.
        if (last >= 0 && nowMs - last < m_intervalMs) {
            m_suppressed.fetch_add(1);
            return false;
        }
        // Of several threads arriving together one wins the exchange; the others reload `last` and
        // normally end up counted as held back.
        if (m_last.compare_exchange_weak(last, nowMs))
            break;
    }
    suppressed = m_suppressed.exchange(0);
    return true;
}

qint64 steadyClockMs()
{
    // The static is initialised once, so all callers measure from the same start.
    static const QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return clock.elapsed();
}

PeerLogRateLimit::PeerLogRateLimit(qint64 intervalMs, Clock clock)
    : m_intervalMs(intervalMs), m_clock(std::move(clock))
{
}

void PeerLogRateLimit::setClock(Clock clock)
{
    QMutexLocker lock(&m_mutex);
    m_clock = clock ? std::move(clock) : Clock(steadyClockMs);
}

bool PeerLogRateLimit::allowEntry(Entry& entry, qint64 now, int& suppressed)
{
    if (now - entry.last < m_intervalMs) {
        ++entry.suppressed;
        return false;
    }
    entry.last = now;
    suppressed = entry.suppressed;
    entry.suppressed = 0;
    return true;
}

bool PeerLogRateLimit::allow(const QString& peer, int& suppressed)
{
    QMutexLocker lock(&m_mutex);
    const qint64 now = m_clock();
    suppressed = 0;
    auto it = m_peers.find(peer);
    if (it != m_peers.end())
        return allowEntry(it.value(), now, suppressed);
    if (m_peers.size() >= kMaxPeers) {
        // Peers whose interval is over may write their next line at once
        // anyway: forget them (with what they had held back).
        for (auto old = m_peers.begin(); old != m_peers.end();) {
            // The refusal rule reversed: an entry exactly m_intervalMs old may go.
            if (now - old->last >= m_intervalMs)
                old = m_peers.erase(old);
            else
                ++old;
        }
    }
    if (m_peers.size() >= kMaxPeers) {
        // The first overflow line passes without a time check, since a `last` of 0 would hold it
        // back while the clock is still below one interval.
        if (!m_overflowUsed) {
            m_overflowUsed = true;
            m_overflow.last = now;
            return true;
        }
        return allowEntry(m_overflow, now, suppressed);
    }
    Entry& entry = m_peers[peer];
    entry.last = now;
    return true;
}
