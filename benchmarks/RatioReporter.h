#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::Benchmarks
{

// Reports as the console does and keeps each benchmark's time per iteration, so that a run can close
// with the ratio of two of them.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
            if (! run.error_occurred && run.run_type == Run::RT_Iteration)
                timePerIteration[run.run_name.function_name] = run.GetAdjustedRealTime();
    }

    std::map<std::string, double> timePerIteration;
};

// One ratio a run closes with: the time of `measured` over the time of `baseline`, printed after `label`.
struct RatioLine
{
    std::string measured;
    std::string baseline;
    std::string label;
};

// Runs every registered benchmark and prints "`label`: ratio" for each line whose two benchmarks both ran.
inline int runAndPrintRatios(int argc, char** argv, const std::vector<RatioLine>& lines)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    for (const auto& line : lines)
    {
        const auto measuredTime = reporter.timePerIteration.find(line.measured);
        const auto baselineTime = reporter.timePerIteration.find(line.baseline);
        if (measuredTime != reporter.timePerIteration.end() && baselineTime != reporter.timePerIteration.end()
            && baselineTime->second > 0.0)
            std::printf("%s: %.2f\n", line.label.c_str(), measuredTime->second / baselineTime->second);
    }
    return 0;
}

inline int runAndPrintRatio(int argc, char** argv, const std::string& measured, const std::string& baseline,
                            const char* label)
{
    return runAndPrintRatios(argc, argv, { { measured, baseline, label } });
}

} // namespace Vostrelle::Quillmere::Benchmarks
