#pragma once

// A console reporter for the graphics benchmarks that keeps each run's
// time and rate, and after the table prints every "<name>/ours/<case>"
// against its "<name>/<reference>/<case>": output GB/s of both and the time
// of ours divided by the reference's.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace graphicsbench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // reference: the middle part of the names ours is compared with, e.g.
    // "memcpy"; label: what the ratio means, for the heading.
    RatioReporter(std::string reference, std::string label)
        : m_reference(std::move(reference)), m_label(std::move(label)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const std::string name = run.run_name.str();
            // With repetitions the mean stands for the runs.
            const bool mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
            if ((run.run_type == Run::RT_Iteration && !m_means.count(name)) || mean) {
                Figures& f = m_figures[name];
                f.time = run.GetAdjustedRealTime();
                const auto bytes = run.counters.find("bytes_per_second");
                f.gbps = bytes != run.counters.end() ? double(bytes->second) / 1e9 : 0;
                if (mean)
                    m_means.insert(name);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatios() const {
        std::printf("\n%-40s %10s %10s %8s\n", m_label.c_str(), "ours GB/s", (m_reference + " GB/s").c_str(), "ratio");
        for (const auto& entry : m_figures) {
            const std::string& name = entry.first;
            const size_t at = name.find("/ours/");
            if (at == std::string::npos)
                continue;
            const std::string other = name.substr(0, at) + "/" + m_reference + "/" + name.substr(at + 6);
            const auto found = m_figures.find(other);
            if (found == m_figures.end() || found->second.time <= 0)
                continue;
            std::printf("%-40s %10.2f %10.2f %8.2f\n", name.c_str(), entry.second.gbps, found->second.gbps,
                        entry.second.time / found->second.time);
        }
    }

private:
    struct Figures {
        double time = 0;
        double gbps = 0;
    };
    std::string m_reference;
    std::string m_label;
    std::map<std::string, Figures> m_figures;
    std::set<std::string> m_means;
};

// Runs the registered benchmarks with a RatioReporter; the main of a
// graphics benchmark program.
inline int runWithRatios(int argc, char** argv, const char* reference, const char* label) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter(reference, label);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}

} // namespace graphicsbench
