#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::Benchmarks
{

// Reports as the console does and keeps each benchmark's time per iteration (the median when the run
// repeats), so that a run can close with ratios of them.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
        {
            // The name and its arguments, without the run's settings ("/iterations:3").
            const auto name = run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
            if (run.error_occurred)
            {
                errors.emplace(name, run.error_message);
                continue;
            }
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[name] = run.GetAdjustedCPUTime();
            else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min")
                minimums[name] = run.GetAdjustedCPUTime();
            else if (run.run_type == Run::RT_Iteration)
            {
                lastIterations[name] = run.GetAdjustedCPUTime();
                timePerIteration[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
    }

    // Wall time per iteration of each benchmark's last run, by function name.
    std::map<std::string, double> timePerIteration;

    // Null when the benchmark did not run. A benchmark that computes a "min" statistic (minimumOfRepetitions)
    // is judged by its fastest repetition, the one least disturbed by other load on the machine.
    const double* timeOf(const std::string& name) const
    {
        if (const auto it = minimums.find(name); it != minimums.end())
            return &it->second;
        if (const auto it = medians.find(name); it != medians.end())
            return &it->second;
        if (const auto it = lastIterations.find(name); it != lastIterations.end())
            return &it->second;
        return nullptr;
    }

    // The error a benchmark stopped with (SkipWithError) in any of its runs, or null. A figure made from
    // the runs that did not stop would hide the fault.
    const std::string* errorOf(const std::string& name) const
    {
        const auto it = errors.find(name);
        return it == errors.end() ? nullptr : &it->second;
    }

    // Prints "`label`: FAILED (...)" when either benchmark of a comparison stopped with an error; true if so.
    bool printFailure(const char* label, const std::string& measured, const std::string& baseline) const
    {
        for (const auto* name : { &measured, &baseline })
            if (const auto* error = errorOf(*name))
            {
                std::printf("%s: FAILED (%s: %s)\n", label, name->c_str(), error->c_str());
                return true;
            }
        return false;
    }

private:
    std::map<std::string, std::string> errors;
    std::map<std::string, double> minimums;
    std::map<std::string, double> medians;
    std::map<std::string, double> lastIterations;
};

// The fastest of a benchmark's repetitions, as a statistic: `->ComputeStatistics("min", minimumOfRepetitions)`.
inline double minimumOfRepetitions(const std::vector<double>& values)
{
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

// One line of the closing summary: "`label`: time of `measured` / time of `baseline` x `scale`".
struct RatioLine
{
    std::string measured;
    std::string baseline;
    std::string label;
    double scale = 1.0;
};

// Unless the command line says otherwise, repeats every benchmark and interleaves the repetitions in a
// random order, so that the compared benchmarks share the machine's state (clock, other load) alike.
inline std::vector<char*> interleavedArguments(int argc, char** argv)
{
    static char repetitions[] = "--benchmark_repetitions=7";
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    static char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
    std::vector<char*> arguments(argv, argv + argc);
    bool chosen = false;
    for (int i = 1; i < argc; ++i)
        chosen = chosen || std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    if (! chosen)
    {
        arguments.push_back(repetitions);
        arguments.push_back(interleaving);
        arguments.push_back(aggregatesOnly);
    }
    arguments.push_back(nullptr);
    return arguments;
}

// Runs every registered benchmark, interleaved, and prints each ratio whose two benchmarks ran. A ratio one of
// whose benchmarks stopped with an error is printed as failed, and the run then exits with 1.
inline int runAndPrintRatios(int argc, char** argv, const std::vector<RatioLine>& ratios)
{
    auto arguments = interleavedArguments(argc, argv);
    int count = static_cast<int>(arguments.size()) - 1;
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data()))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    int status = 0;
    for (const auto& ratio : ratios)
    {
        if (reporter.printFailure(ratio.label.c_str(), ratio.measured, ratio.baseline))
        {
            status = 1;
            continue;
        }
        const double* measured = reporter.timeOf(ratio.measured);
        const double* baseline = reporter.timeOf(ratio.baseline);
        if (measured != nullptr && baseline != nullptr && *baseline > 0.0)
            std::printf("%s: %.2f\n", ratio.label.c_str(), *measured / *baseline * ratio.scale);
    }
    std::fflush(stdout);
    return status;
}

inline int runAndPrintRatio(int argc, char** argv, const std::string& measured, const std::string& baseline,
                            const char* label)
{
    return runAndPrintRatios(argc, argv, { { measured, baseline, label } });
}

} // namespace Vostrelle::Quillmere::Benchmarks
