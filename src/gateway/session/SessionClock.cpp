/*
 * Measures session time as the difference between two readings.
 */
#include "gateway/session/SessionClock.h"

#include "gateway/session/SharedTimer.h"

// m_source must stay declared before m_startTime, because now() already reads it here.
SessionClock::SessionClock(std::function<int64_t()> source) : m_source(std::move(source)), m_startTime(now()) {}

int64_t SessionClock::now() const
{
    return m_source ? m_source() : SharedTimerMilliSecondsElapsed();
}

qint64 SessionClock::elapsed() const
{
    return now() - m_startTime;
}
