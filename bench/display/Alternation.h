#pragma once

// Ours and the bare call timed one after the other within one loop, on the
// same pixels, the one that goes first changing every round: the machine's
// load of the moment enters both sides of the ratio alike, which separate
// benchmark phases on a shared machine do not give. The calling thread's
// CPU time is counted.

#include "common/AlternatingTimes.h"

#include <benchmark/benchmark.h>

namespace benchdisplay {

using benchcommon::threadSeconds;

class Alternation {
public:
    template <class Ours, class Bare>
    void run(Ours ours, Bare bare)
    {
        m_times.run(ours, bare);
    }
    // The counters "ours_ms" and "bare_ms" (per round) and "ours/bare"
    // (of the sums).
    void report(benchmark::State& state) const
    {
        const long rounds = m_times.rounds();
        if (rounds == 0)
            return;
        state.counters["ours_ms"] = m_times.oursSeconds() * 1e3 / double(rounds);
        state.counters["bare_ms"] = m_times.bareSeconds() * 1e3 / double(rounds);
        if (m_times.bareSeconds() > 0)
            state.counters["ours/bare"] = m_times.oursSeconds() / m_times.bareSeconds();
    }

private:
    benchcommon::AlternatingTimes<benchcommon::threadSeconds> m_times;
};

} // namespace benchdisplay
