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

// One ratio to print at the end of a run: `measured`'s time per iteration over the baseline's.
struct RatioLine
{
    std::string measured;
    const char* label;
};

// Runs every registered benchmark and prints "`label`: ratio" of each line's measured benchmark to
// `baseline`, for those that ran.
inline int runAndPrintRatios(int argc, char** argv, const std::string& baseline, const std::vector<RatioLine>& lines)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto baselineTime = reporter.timePerIteration.find(baseline);
    if (baselineTime == reporter.timePerIteration.end() || baselineTime->second <= 0.0)
        return 0;
    for (const auto& line : lines)
        if (const auto measuredTime = reporter.timePerIteration.find(line.measured);
            measuredTime != reporter.timePerIteration.end())
            std::printf("%s: %.2f\n", line.label, measuredTime->second / baselineTime->second);
    return 0;
}

// Runs every registered benchmark and prints "`label`: ratio" of `measured` to `baseline` when both ran.
inline int runAndPrintRatio(int argc, char** argv, const std::string& measured, const std::string& baseline,
                            const char* label)
{
    return runAndPrintRatios(argc, argv, baseline, { { measured, label } });
}

} // namespace Vostrelle::Quillmere::Benchmarks
