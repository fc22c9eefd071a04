#pragma once

// Ours and the bare call timed one after the other within one loop, on the
// same pixels, the one that goes first changing every round: the machine's
// load of the moment enters both sides of the ratio alike, which separate
// benchmark phases on a shared machine do not give. The calling thread's
// CPU time is counted.

#include <benchmark/benchmark.h>

#include <time.h>

namespace benchdisplay {

// The calling thread's CPU time in seconds.
inline double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

class Alternation {
public:
    template <class Ours, class Bare>
    void run(Ours ours, Bare bare)
    {
        if (m_rounds++ & 1) {
            m_bare += timed(bare);
            m_ours += timed(ours);
        } else {
            m_ours += timed(ours);
            m_bare += timed(bare);
        }
    }
    // The counters "ours_ms" and "bare_ms" (per round) and "ours/bare"
    // (of the sums).
    void report(benchmark::State& state) const
    {
        if (m_rounds == 0)
            return;
        state.counters["ours_ms"] = m_ours * 1e3 / double(m_rounds);
        state.counters["bare_ms"] = m_bare * 1e3 / double(m_rounds);
        if (m_bare > 0)
            state.counters["ours/bare"] = m_ours / m_bare;
    }

private:
    template <class Work>
    static double timed(Work work)
    {
        const double start = threadSeconds();
        work();
        return threadSeconds() - start;
    }
    double m_ours = 0;
    double m_bare = 0;
    long m_rounds = 0;
};

} // namespace benchdisplay
