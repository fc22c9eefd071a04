#pragma once

// Ours and its bare reference timed in turn within one benchmark run, so
// that a shared machine's changing load enters both sides of the ratio
// alike: every iteration runs one pass of each, the order swapped from one
// iteration to the next. The run's time (manual time: register it with
// UseManualTime()) and byte rate are ours; the counters "bare_GB/s" and
// "ours/bare" (ours' time over the reference's) carry the rest, which the
// graphics reporter's summary prints.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

namespace graphicsbench {

// ours() and bare() each run one pass over bytesPerPass bytes of output and
// answer false when it failed.
template <typename Ours, typename Bare>
void alternate(benchmark::State& state, int64_t bytesPerPass, Ours&& ours, Bare&& bare) {
    using Clock = std::chrono::steady_clock;
    double oursSeconds = 0, bareSeconds = 0;
    bool oursFirst = true;
    const auto timed = [](auto& pass, double& total) {
        const Clock::time_point start = Clock::now();
        const bool ok = pass();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        total += seconds;
        return ok ? seconds : -1.0;
    };
    for (auto _ : state) {
        double mine = 0;
        bool ok = true;
        if (oursFirst) {
            mine = timed(ours, oursSeconds);
            ok = mine >= 0 && timed(bare, bareSeconds) >= 0;
        } else {
            ok = timed(bare, bareSeconds) >= 0;
            mine = timed(ours, oursSeconds);
            ok = ok && mine >= 0;
        }
        if (!ok) {
            state.SkipWithError("a pass failed");
            return;
        }
        oursFirst = !oursFirst;
        state.SetIterationTime(mine);
    }
    const double bytes = double(state.iterations()) * double(bytesPerPass);
    state.SetBytesProcessed(int64_t(bytes));
    if (bareSeconds > 0) {
        state.counters["bare_GB/s"] = bytes / bareSeconds / 1e9;
        state.counters["ours/bare"] = oursSeconds / bareSeconds;
    }
}

} // namespace graphicsbench
