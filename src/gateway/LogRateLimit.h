#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>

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

// Lets one log line per peer address through per interval, for lines any
// client can cause with one connection (a refused upgrade): a client that
// repeats it fills no disk, and one client's flood does not hide another's
// first line. Shared by the connections of one listener.
class PeerLogRateLimit {
public:
    using Clock = std::function<qint64()>;
    // Peers remembered at once. A flood from more addresses than this
    // shares one line per interval for the addresses beyond them, so the
    // table stays small whatever the number of senders.
    static constexpr int kMaxPeers = 4096;

    explicit PeerLogRateLimit(qint64 intervalMs, Clock clock = steadyClockMs);
    // Tests replace the clock to check the rule without waiting.
    void setClock(Clock clock);
    // True when a line about `peer` may be written now; `suppressed` then
    // holds how many lines about it were held back since its last one.
    bool allow(const QString& peer, int& suppressed);

private:
    struct Entry {
        qint64 last = 0;
        int suppressed = 0;
    };
    bool allowEntry(Entry& entry, qint64 now, int& suppressed);

    const qint64 m_intervalMs;
    QMutex m_mutex;
    Clock m_clock;
    QHash<QString, Entry> m_peers;
    bool m_overflowUsed = false;
    Entry m_overflow;
};
