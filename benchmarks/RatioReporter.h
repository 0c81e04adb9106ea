#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <initializer_list>
#include <string>
#include <utility>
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

// Runs every registered benchmark and prints "`label`: ratio" of each measured benchmark to `baseline`,
// for the pairs that both ran. Each entry of `measured` is {benchmark name, label}.
inline int runAndPrintRatios(int argc, char** argv, const std::string& baseline,
                             std::initializer_list<std::pair<std::string, const char*>> measured)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto baselineTime = reporter.timePerIteration.find(baseline);
    if (baselineTime == reporter.timePerIteration.end() || ! (baselineTime->second > 0.0))
        return 0;
    for (const auto& [name, label] : measured)
        if (const auto measuredTime = reporter.timePerIteration.find(name); measuredTime != reporter.timePerIteration.end())
            std::printf("%s: %.2f\n", label, measuredTime->second / baselineTime->second);
    return 0;
}

// Runs every registered benchmark and prints "`label`: ratio" of `measured` to `baseline` when both ran.
inline int runAndPrintRatio(int argc, char** argv, const std::string& measured, const std::string& baseline,
                            const char* label)
{
    return runAndPrintRatios(argc, argv, baseline, { { measured, label } });
}

} // namespace Vostrelle::Quillmere::Benchmarks
