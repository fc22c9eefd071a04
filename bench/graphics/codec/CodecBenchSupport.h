#pragma once

// Shared parts of the codec benchmarks: the screen pictures, a memcpy of
// the same output as the baseline of every decoder, and a reporter that
// prints each decoder's rate and its time over the memcpy after the table.
//
// Names are "<decoder>/<content>/<width>x<height>"; the baseline of a size
// is "memcpy/<width>x<height>".

#include <cstddef> // before the pictures, which use size_t

#include "common/TimesReporter.h"
#include "display/ScreenContent.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace codec_bench {

using screen_content::Kind;

struct Content {
    const char* name;
    Kind kind;
};
inline const Content kContents[] = {{"text", Kind::Text}, {"photo", Kind::Photo}, {"flat-ui", Kind::FlatUi}};

struct Size {
    int width, height;
    std::string name() const { return std::to_string(width) + "x" + std::to_string(height); }
    size_t pixels() const { return size_t(width) * height; }
};
inline const Size kSizes[] = {{64, 64}, {1920, 1080}};

// Mpx/s and output bytes per second of a decoder writing `size` per iteration.
inline void setRates(benchmark::State& state, const Size& size) {
    state.counters["Mpx/s"] = benchmark::Counter(double(size.pixels()) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size.pixels()) * 4);
}

// Copies a picture of `size` into an output buffer: what any decoder of
// that size must at least do.
inline void registerMemcpy(const Size& size) {
    benchmark::RegisterBenchmark(("memcpy/" + size.name()).c_str(), [size](benchmark::State& state) {
        const std::vector<uint32_t> src = screen_content::make(Kind::Photo, size.width, size.height, size.width);
        std::vector<uint32_t> dst(src.size());
        for (auto _ : state) {
            std::memcpy(dst.data(), src.data(), src.size() * 4);
            benchmark::DoNotOptimize(dst.data());
            benchmark::ClobberMemory();
        }
        setRates(state, size);
    });
}

// Keeps each run's time and rate for the summary.
class RatioReporter : public benchcommon::TimesReporter {
public:
    explicit RatioReporter(const char* targets) : TimesReporter(Clock::Real), m_targets(targets) {}

    // One line per decoder: Mpx/s and time over the memcpy of its size.
    void printSummary() const override {
        std::printf("\n%s\n", m_targets);
        std::printf("  %-40s %10s %14s\n", "decoder/content/size", "Mpx/s", "time / memcpy");
        for (const auto& entry : m_times) {
            const std::string& name = entry.first;
            if (name.rfind("memcpy/", 0) == 0)
                continue;
            const std::string size = name.substr(name.rfind('/') + 1);
            const auto base = m_times.find("memcpy/" + size);
            // Steps of a decoder (no size of their own) are in the table above.
            if (base == m_times.end())
                continue;
            std::printf("  %-40s %10.0f %14.2f\n", name.c_str(), counter(name, "Mpx/s"),
                        base->second > 0 ? entry.second / base->second : 0.0);
        }
    }

private:
    const char* m_targets;
};

// Runs the registered benchmarks and prints the summary.
inline int runWithRatios(int argc, char** argv, const char* targets) {
    for (const Size& size : kSizes)
        registerMemcpy(size);
    RatioReporter reporter(targets);
    return benchcommon::runBenchmarks(argc, argv, reporter);
}

} // namespace codec_bench
