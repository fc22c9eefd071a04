// The main of bench_graphics_gfx when this folder builds it alone: runs the
// registered "<path>/ours/<case>" and "<path>/bare/<case>" benchmarks and
// after the table prints the time of each ours divided by its bare one.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const std::string name = run.run_name.str();
            // With repetitions the mean stands for the runs.
            const bool mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
            if ((run.run_type == Run::RT_Iteration && !m_means.count(name)) || mean) {
                m_times[name] = run.GetAdjustedRealTime();
                if (mean)
                    m_means.insert(name);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatios() const
    {
        std::printf("\n%-40s %8s\n", "ours / bare (time)", "ratio");
        for (const auto& entry : m_times) {
            const size_t at = entry.first.find("/ours/");
            if (at == std::string::npos)
                continue;
            const auto bare = m_times.find(entry.first.substr(0, at) + "/bare/" + entry.first.substr(at + 6));
            if (bare != m_times.end() && bare->second > 0)
                std::printf("%-40s %8.2f\n", entry.first.c_str(), entry.second / bare->second);
        }
    }

private:
    std::map<std::string, double> m_times;
    std::set<std::string> m_means;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
