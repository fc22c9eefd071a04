#pragma once

#include <QtGlobal>

#include <atomic>

// Lets one log line through per interval: a peer that fails in a loop (TLS
// handshakes, connections beyond the maximum) must not flood the log. The
// clock is the caller's (milliseconds of a monotonic clock), so the rule can
// be checked without waiting.
class LogRateLimit {
public:
    explicit LogRateLimit(qint64 intervalMs) : m_intervalMs(intervalMs) {}
    // True when a line may be written at `nowMs`; `suppressed` then holds
    // how many were held back since the last line that was let through.
    bool allow(qint64 nowMs, int& suppressed);

private:
    const qint64 m_intervalMs;
    std::atomic<qint64> m_last{-1};
    std::atomic<int> m_suppressed{0};
};

// Milliseconds of a monotonic clock since its first use.
qint64 steadyClockMs();
