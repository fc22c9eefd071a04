#pragma once

// Ours and its bare reference timed in turn within one benchmark loop, the
// one that goes first changing every round (ours first in the first): a
// shared machine's load of the moment enters both sides of the ratio alike,
// which separate benchmark phases do not give. The programs choose the
// clock and what they report from the sums.

#include <chrono>
#include <type_traits>

#include <time.h>

namespace benchcommon {

// The calling thread's CPU time in seconds.
inline double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The wall clock (steady) in seconds.
inline double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <double (*Seconds)()>
class AlternatingTimes {
public:
    // One round: a pass of each. A pass answers false when it failed, or
    // nothing; the round stops at a failed pass and answers false.
    template <class Ours, class Bare>
    bool run(Ours&& ours, Bare&& bare)
    {
        const bool oursFirst = (m_rounds++ & 1) == 0;
        if (oursFirst)
            return timed(ours, m_ours, &m_lastOurs) && timed(bare, m_bare, nullptr);
        return timed(bare, m_bare, nullptr) && timed(ours, m_ours, &m_lastOurs);
    }

    long rounds() const { return m_rounds; }
    // The sums over all rounds, and ours in the last round.
    double oursSeconds() const { return m_ours; }
    double bareSeconds() const { return m_bare; }
    double lastOursSeconds() const { return m_lastOurs; }

private:
    template <class Pass>
    static bool timed(Pass& pass, double& total, double* last)
    {
        const double start = Seconds();
        bool ok = true;
        if constexpr (std::is_same_v<decltype(pass()), void>)
            pass();
        else
            ok = pass();
        const double seconds = Seconds() - start;
        total += seconds;
        if (last)
            *last = seconds;
        return ok;
    }

    double m_ours = 0;
    double m_bare = 0;
    double m_lastOurs = 0;
    long m_rounds = 0;
};

} // namespace benchcommon
