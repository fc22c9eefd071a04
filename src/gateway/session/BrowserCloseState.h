#pragma once

// Whether the browser side of a session still runs. Closed: nothing more is
// driven or drawn for the browser (the tick is stopped); a close that a
// host drop caused is remembered, so that a reconnect can reopen it. Ended:
// the session's life cycle was cancelled for good; it is read and set under
// a lock, from any thread.

#include <QMutex>

class BrowserCloseState {
public:
    bool closed() const { return m_closed; }
    void markClosed() { m_closed = true; }
    void markClosedByHostDrop() { m_closedByHostDrop = true; }
    // Closed by a host drop, and not reopened since.
    bool reopenable() const { return m_closed && m_closedByHostDrop; }
    void reopen()
    {
        m_closed = false;
        m_closedByHostDrop = false;
    }

    bool ended() const
    {
        QMutexLocker lock(&m_endMutex);
        return m_ended;
    }
    // Ends the session; false when it had ended already. whileLocked runs
    // under the lock when this call ends it.
    template <typename Action>
    bool end(Action whileLocked)
    {
        QMutexLocker lock(&m_endMutex);
        if (m_ended)
            return false;
        m_ended = true;
        whileLocked();
        return true;
    }
    // Runs action under the lock unless the session has ended; false then.
    template <typename Action>
    bool unlessEnded(Action action)
    {
        QMutexLocker lock(&m_endMutex);
        if (m_ended)
            return false;
        action();
        return true;
    }

private:
    bool m_closed = false;
    // The close was HostDropped's.
    bool m_closedByHostDrop = false;
    bool m_ended = false;
    mutable QMutex m_endMutex;
};
