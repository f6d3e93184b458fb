// Timing shared by the benchmarks that race our code against a standard tool or library.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

namespace BenchTiming {

// Wall-clock and CPU time of one run.
struct Times
{
    double wall = 0;
    double cpu = 0;
};

inline double Seconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

template <typename F> Times Measure(F&& f)
{
    const double wall = Seconds(CLOCK_MONOTONIC);
    const double cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    f();
    return {Seconds(CLOCK_MONOTONIC) - wall, Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu};
}

inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The machine may be busy with other work, so the two sides run in alternating pairs and the
// ratio is the median of the pairs' ratios; the time Google Benchmark reports is that of both.
class Pairs
{
public:
    void Add(const Times& ours, const Times& theirs)
    {
        m_oursWall.push_back(ours.wall);
        m_theirsWall.push_back(theirs.wall);
        m_wallRatio.push_back(ours.wall / theirs.wall);
        m_cpuRatio.push_back(ours.cpu / theirs.cpu);
    }

    // Sets the counters ours_ms, <theirs>_ms, wall_ratio and cpu_ratio.
    void Report(benchmark::State& state, const std::string& theirs) const
    {
        state.counters["ours_ms"] = Median(m_oursWall) * 1000;
        state.counters[theirs + "_ms"] = Median(m_theirsWall) * 1000;
        state.counters["wall_ratio"] = WallRatio();
        state.counters["cpu_ratio"] = CpuRatio();
    }
    double WallRatio() const { return Median(m_wallRatio); }
    double CpuRatio() const { return Median(m_cpuRatio); }

private:
    std::vector<double> m_oursWall, m_theirsWall, m_wallRatio, m_cpuRatio;
};

} // namespace BenchTiming
