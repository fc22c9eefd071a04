#pragma once

// Ours and its bare reference timed in turn within one benchmark run, so
// that a shared machine's changing load enters both sides of the ratio
// alike: every iteration runs one pass of each, the order swapped from one
// iteration to the next. The run's time (manual time: register it with
// UseManualTime()) and byte rate are ours; the counters "bare_GB/s" and
// "ours/bare" (ours' time over the reference's) carry the rest, which the
// graphics reporter's summary prints.

#include "common/AlternatingTimes.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace graphicsbench {

// ours() and bare() each run one pass over bytesPerPass bytes of output and
// answer false when it failed.
template <typename Ours, typename Bare>
void alternate(benchmark::State& state, int64_t bytesPerPass, Ours&& ours, Bare&& bare) {
    benchcommon::AlternatingTimes<benchcommon::wallSeconds> times;
    for (auto _ : state) {
        if (!times.run(ours, bare)) {
            state.SkipWithError("a pass failed");
            return;
        }
        state.SetIterationTime(times.lastOursSeconds());
    }
    const double bytes = double(state.iterations()) * double(bytesPerPass);
    state.SetBytesProcessed(int64_t(bytes));
    if (times.bareSeconds() > 0) {
        state.counters["bare_GB/s"] = bytes / times.bareSeconds() / 1e9;
        state.counters["ours/bare"] = times.oursSeconds() / times.bareSeconds();
    }
}

} // namespace graphicsbench
