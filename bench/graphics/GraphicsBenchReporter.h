#pragma once

// A console reporter for the graphics benchmarks that keeps each run's
// time and rate, and after the table prints every "<name>/ours/<case>"
// against its "<name>/<reference>/<case>": output GB/s of both and the time
// of ours divided by the reference's (or, for a run that timed both in
// turn, its own "ours/bare" and "bare_GB/s" counters).

#include "common/TimesReporter.h"

#include <cstdio>
#include <string>

namespace graphicsbench {

class RatioReporter : public benchcommon::TimesReporter {
public:
    // reference: the middle part of the names ours is compared with, e.g.
    // "memcpy"; label: what the ratio means, for the heading.
    RatioReporter(std::string reference, std::string label)
        : TimesReporter(Clock::Real), m_reference(std::move(reference)), m_label(std::move(label)) {}

    void printSummary() const override {
        std::printf("\n%-40s %10s %10s %8s\n", m_label.c_str(), "ours GB/s", (m_reference + " GB/s").c_str(), "ratio");
        for (const auto& entry : m_times) {
            const std::string& name = entry.first;
            const size_t at = name.find("/ours/");
            if (at == std::string::npos)
                continue;
            // A run that timed ours and the reference in turn carries both.
            const double alternated = counter(name, "ours/bare");
            if (alternated > 0) {
                std::printf("%-40s %10.2f %10.2f %8.2f\n", name.c_str(), gbps(name), counter(name, "bare_GB/s"),
                            alternated);
                continue;
            }
            const std::string other = name.substr(0, at) + "/" + m_reference + "/" + name.substr(at + 6);
            const auto found = m_times.find(other);
            if (found == m_times.end() || found->second <= 0)
                continue;
            std::printf("%-40s %10.2f %10.2f %8.2f\n", name.c_str(), gbps(name), gbps(other),
                        entry.second / found->second);
        }
    }

private:
    double gbps(const std::string& name) const { return counter(name, "bytes_per_second") / 1e9; }

    std::string m_reference;
    std::string m_label;
};

// Runs the registered benchmarks with a RatioReporter; the main of a
// graphics benchmark program.
inline int runWithRatios(int argc, char** argv, const char* reference, const char* label) {
    RatioReporter reporter(reference, label);
    return benchcommon::runBenchmarks(argc, argv, reporter);
}

} // namespace graphicsbench
