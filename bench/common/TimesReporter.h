#pragma once

// The console reporter of the benchmark programs that print figures after
// the table: it keeps each run's time per iteration (the mean when the runs
// are repeated) and its counters, by run name, for the summary a program
// prints once everything has run.

#include <benchmark/benchmark.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace benchcommon {

class TimesReporter : public benchmark::ConsoleReporter {
public:
    // Which time to keep: the CPU time leaves out, on a shared machine, the
    // time the benchmark was not running; the real time is what a caller
    // waits.
    enum class Clock { Cpu, Real };

    explicit TimesReporter(Clock clock) : m_clock(clock) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const std::string name = run.run_name.str();
            const bool mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
            if ((run.run_type == Run::RT_Iteration && !m_means.count(name)) || mean) {
                m_times[name] = m_clock == Clock::Cpu ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
                m_counters[name] = run.counters;
                if (mean)
                    m_means.insert(name);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Printed after the table.
    virtual void printSummary() const = 0;

protected:
    // The value of a run's counter; 0 when the run or the counter is missing.
    double counter(const std::string& name, const std::string& counterName) const
    {
        const auto run = m_counters.find(name);
        if (run == m_counters.end())
            return 0;
        const auto found = run->second.find(counterName);
        return found != run->second.end() ? found->second.value : 0;
    }

    std::map<std::string, double> m_times;

private:
    Clock m_clock;
    std::map<std::string, benchmark::UserCounters> m_counters;
    std::set<std::string> m_means;
};

// The main of such a program: runs the registered benchmarks through the
// reporter, then prints its summary.
inline int runBenchmarks(int argc, char** argv, TimesReporter& reporter)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
    return 0;
}

} // namespace benchcommon
