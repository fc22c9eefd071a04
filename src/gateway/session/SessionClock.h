#pragma once

// The clock of one browser session: ms since the session began, read from
// the source the session was wired with, else from the process-wide shared
// timer.

#include <QtGlobal>

#include <cstdint>
#include <functional>

class SessionClock {
public:
    explicit SessionClock(std::function<int64_t()> source);
    // Ms since the session began.
    qint64 elapsed() const;

private:
    int64_t now() const;

    std::function<int64_t()> m_source;
    qint64 m_startTime;
};
