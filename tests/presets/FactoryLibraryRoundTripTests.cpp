/*
 * Checks that factory patches survive a save and reload with the same text and sound, that
 * front-panel controls of featured patches audibly matter, and that the factory submodule works
 * inside a graph. Renders of the same fixed signal are compared, first sample by sample and then
 * by coarser measures of level and zero crossings, because some modules play differently on each
 * load. A comparison starts from freshly loaded processors, since a processor carries its state
 * from one render into the next.
 */
#include "presets/FactoryLibraryTestSupport.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/basic/SubmoduleProcessor.h"
#include "serialization/GraphStateJson.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace Vostrelle;
using namespace Vostrelle::Quillmere;
using Tests::FactoryListEntry;

namespace
{

// Hosts, signals and the window length below share this rate; two renders can be compared index by
// index only if it is the same for both.
constexpr double rate = 48000.0;

// A new signal per call starts at time 0 with freshly seeded noise, so two hosts hear identical
// input. The default length of 1.8 s leaves half a second after the signal for the tail.
std::vector<float> renderSignal(Tests::FactoryProcessor& host, double seconds = Tests::FactoryTestSignal::signalEnd + 0.5)
{
    Tests::FactoryTestSignal signal(rate);
    std::vector<float> output;
    host.render(signal, seconds, nullptr, output, rate);
    return output;
}

// Levels in 50 ms windows, in dB, floored at -80.
std::vector<float> windowLevels(const std::vector<float>& samples)
{
    // 2400 frames, or 4800 floats; both channels go into one level.
    const auto window = static_cast<std::size_t>(0.05 * rate) * 2;
    std::vector<float> levels;
    // A last window that is not full is dropped, which also keeps an input shorter than one window
    // from being read past its end.
    for (std::size_t at = 0; at + window <= samples.size(); at += window)
    {
        double sum = 0.0;
        for (std::size_t i = at; i < at + window; ++i)
            sum += static_cast<double>(samples[i]) * samples[i];
        // The floor keeps windows that are practically silent in both renders from adding large
        // differences: -85 and -120 dB both count as -80.
        levels.push_back(std::max(-80.0f, juce::Decibels::gainToDecibels(static_cast<float>(std::sqrt(sum / window)))));
    }
    return levels;
}

// How far apart two renders' level curves lie: the sum of the windows' differences in dB.
double levelDistance(const std::vector<float>& a, const std::vector<float>& b)
{
    // Three seconds give 60 windows, so a shift of 1 dB throughout adds up to 60. Windows beyond
    // the shorter render are ignored.
    const auto levelsA = windowLevels(a);
    const auto levelsB = windowLevels(b);
    double sum = 0.0;
    for (std::size_t i = 0; i < std::min(levelsA.size(), levelsB.size()); ++i)
        sum += std::abs(levelsA[i] - levelsB[i]);
    return sum;
}

// Zero crossings per sample of the left channel: a coarse measure of where the energy sits in frequency.
double crossingRate(const std::vector<float>& samples)
{
    int crossings = 0;
    // Steps by two to stay on the left channel. Zero counts as positive, so digital silence has no
    // crossings; a 440 Hz sine has about 880 a second, or 0.018 per sample at 48 kHz.
    for (std::size_t i = 2; i < samples.size(); i += 2)
        crossings += (samples[i] >= 0.0f) != (samples[i - 2] >= 0.0f) ? 1 : 0;
    return static_cast<double>(crossings) / static_cast<double>(std::max<std::size_t>(1, samples.size() / 2));
}

double rmsDecibels(const std::vector<float>& samples)
{
    double sum = 0.0;
    for (const float x : samples)
        sum += static_cast<double>(x) * x;
    // The divisor is at least 1, so an empty render gives a gain of 0, which JUCE turns into its
    // default floor of -100 dB instead of a NaN.
    return juce::Decibels::gainToDecibels(std::sqrt(sum / static_cast<double>(std::max<std::size_t>(1, samples.size()))));
}

// Modules whose sound depends on a seed drawn per instance or per graph, or (the pitch shifters, the loop
// sampler) on when the memory made for them off the audio thread arrives: two loads of the same patch may
// differ sample by sample, never in level.
bool mayDifferBetweenLoads(const juce::String& text)
{
    // The quotes are part of the search, so a longer type name that merely contains one of these
    // does not match.
    for (const char* type : { "\"ReverbProcessor\"", "\"RandomParameterGeneratorProcessor\"", "\"ModDiffuserProcessor\"",
                              "\"PitchShiftProcessor\"", "\"MultiPitchProcessor\"",
                              "\"LoopSamplerProcessor\"" })
        if (text.contains(type))
            return true;
    return false;
}

// Finds the record by id as FactoryProcessor::load does, so the text compared is the one the first
// host loads. Empty if no record has the id or its text cannot be had.
std::optional<juce::String> factoryText(const std::string& patchId)
{
    std::vector<Presets::PresetRecord> records;
    Presets::collectFactoryPresetRecords(records);
    for (const auto& record : records)
        if (record.id == patchId)
            return Presets::loadFactoryPresetText(record);
    return std::nullopt;
}

class FactoryRoundTrip : public ::testing::TestWithParam<FactoryListEntry>
{
};

// Loaded and saved again, a factory patch is the same text; loaded from that text it plays the same.
TEST_P(FactoryRoundTrip, SavesToTheSameTextAndReloadsToTheSameSound)
{
    const auto& entry = GetParam();
    const auto original = factoryText(entry.patchId);
    ASSERT_TRUE(original.has_value());

    Tests::FactoryProcessor first(rate);
    ASSERT_TRUE(first.load(entry.patchId));
    const auto file = first.folder.get().getChildFile("saved.p00tch");
    ASSERT_TRUE(first.processor->savePreset(file));
    const auto saved = file.loadFileAsString();
    // An exact comparison: a changed number format or key order fails too. As an expectation it
    // lets the test go on to the sound even if the texts differ.
    EXPECT_EQ(saved, *original);

    // The reloaded patch goes through the same steps, and saves to the same text again.
    Tests::FactoryProcessor second(rate);
    // Ends in the same waitForChain as load, so both hosts have gone through the same silent
    // settling blocks, then one save, before they render.
    ASSERT_TRUE(second.loadText(saved));
    const auto again = second.folder.get().getChildFile("again.p00tch");
    ASSERT_TRUE(second.processor->savePreset(again));
    EXPECT_EQ(again.loadFileAsString(), saved);
    const auto before = renderSignal(first);
    const auto after = renderSignal(second);
    ASSERT_EQ(before.size(), after.size());
    // Bit-identical output settles the matter for any patch; the tolerance below is for renders
    // that differ.
    if (before == after)
        return;

    // A difference is accepted only if the patch text names one of the listed module types, and
    // then the overall level must still agree within 2 dB.
    ASSERT_TRUE(mayDifferBetweenLoads(*original)) << "the reloaded patch plays differently";
    EXPECT_NEAR(rmsDecibels(before), rmsDecibels(after), 2.0);
}

INSTANTIATE_TEST_SUITE_P(Factory, FactoryRoundTrip, ::testing::ValuesIn(Tests::factoryPatches()),
                         [](const auto& info) { return Tests::testNameFor(info.param.fileName); });

// Starts from factoryPatches, so an entry that is featured but hidden, or a submodule, is not
// included.
std::vector<FactoryListEntry> featuredPatches()
{
    auto patches = Tests::factoryPatches();
    patches.erase(std::remove_if(patches.begin(), patches.end(), [](const auto& entry) { return ! entry.featured; }),
                  patches.end());
    return patches;
}

class FactoryPanel : public ::testing::TestWithParam<FactoryListEntry>
{
};

// Each front-panel control of a featured patch names a parameter that exists, and moving it across its
// range changes what the patch does to the test signal.
double squaredDistance(const std::vector<float>& a, const std::vector<float>& b)
{
    // Measured against a vector of zeros this is the energy of the other render, which the panel
    // test uses to scale its threshold.
    double sum = 0.0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        sum += static_cast<double>(a[i] - b[i]) * (a[i] - b[i]);
    return sum;
}

TEST_P(FactoryPanel, EveryControlMovesAParameterThatChangesTheSound)
{
    const auto& entry = GetParam();
    // Each call loads the patch into a new host, so edits do not add up and each control is judged
    // against the same starting point. The load uses EXPECT because ASSERT returns without a
    // value, which a lambda that returns samples cannot do.
    const auto renderLoaded = [&entry](const std::function<void(Tests::FactoryProcessor&)>& edit) {
        Tests::FactoryProcessor host(rate);
        EXPECT_TRUE(host.load(entry.patchId));
        edit(host);
        // Gives message-thread work set off by the edit 5 ms to run before the signal starts.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        return renderSignal(host, 3.0);
    };
    // Two untouched loads: how far apart the same settings play (patches with random modulation differ).
    const auto reference = renderLoaded([](auto&) {});
    // The spread between two untouched renders sets the thresholds below. It is zero for a patch
    // that repeats exactly, and then only the fixed margins count.
    const auto again = renderLoaded([](auto&) {});
    const double unchanged = squaredDistance(reference, again);
    const double unchangedLevels = levelDistance(reference, again);
    const double unchangedCrossings = std::abs(crossingRate(reference) - crossingRate(again));
    const double energy = squaredDistance(reference, std::vector<float>(reference.size(), 0.0f));

    // This host supplies the list of panel items and is not rendered; the moves are made in hosts
    // of their own.
    Tests::FactoryProcessor probe(rate);
    ASSERT_TRUE(probe.load(entry.patchId));
    int controls = 0;
    for (const auto& item : probe.processor->getPatchDocument().frontPanel.items)
    {
        if (item.kind != Serialization::FrontPanelItemKind::control)
            continue;
        ++controls;
        SCOPED_TRACE(item.labelOverride.toStdString());
        // The control is resolved by node name and parameter key inside the new host, as pointers
        // from another host would address a different graph. A failed ASSERT leaves only this
        // inner lambda and is recorded as a failure.
        const auto moved = renderLoaded([&item](Tests::FactoryProcessor& host) {
            GraphCore::NodeProcessor* module = nullptr;
            for (const auto& [id, node] : host.processor->getGraph().nodes)
                if (node->name == item.targetNodeName.toStdString())
                    module = node.get();
            ASSERT_NE(module, nullptr) << item.targetNodeName;
            auto* parameter = module->parameters.find(item.parameterKey.toStdString());
            ASSERT_NE(parameter, nullptr) << item.parameterKey;

            // Towards the far end of its range from where the patch has it.
            using GraphCore::ParameterType;
            if (parameter->type == ParameterType::Float)
            {
                const float span = parameter->maximum - parameter->minimum;
                const bool low = parameter->value < parameter->minimum + 0.5f * span;
                // Jumping to 10 or 90 percent of the range moves an in-range value by at least 0.4
                // of the span. In a range of 0 to 1, 0.2 goes to 0.9 and 0.5 goes to 0.1.
                module->setParameterFloat(parameter, parameter->minimum + (low ? 0.9f : 0.1f) * span,
                                          GraphCore::ParameterChangeUser);
            }
            else if (parameter->type == ParameterType::Choice)
            {
                const auto& choices = parameter->choices;
                const auto current = std::find_if(choices.begin(), choices.end(),
                                                  [&](const auto& choice) { return choice.value == parameter->intValue; });
                // Takes the following choice and wraps from the last to the first. A value not
                // among the choices also goes to the first; that test must come before current +
                // 1, which is invalid at the end.
                const auto next = current == choices.end() || current + 1 == choices.end() ? choices.begin() : current + 1;
                module->setParameterInt(parameter, next->value, GraphCore::ParameterChangeUser);
            }
            else if (parameter->type == ParameterType::Int)
            {
                const bool low = parameter->intValue < (parameter->intMinimum + parameter->intMaximum) / 2;
                // Doubles a value in the lower half and halves one in the upper: in a range of 0
                // to 16, 3 becomes 7 and 12 becomes 6. The added 1 makes 0 move as well.
                module->setParameterInt(parameter, low ? parameter->intValue * 2 + 1 : parameter->intValue / 2,
                                        GraphCore::ParameterChangeUser);
            }
        });
        // Sample by sample where the patch repeats itself exactly, else by its level curve or its pitch.
        const bool samplesMoved = squaredDistance(moved, reference) > 4.0 * unchanged + 1.0e-5 * energy;
        // The fixed 5 dB is a sum over the 60 windows, so a patch that repeats exactly passes with
        // a change of 0.1 dB in each of them, which adds up to 6.
        const bool levelsMoved = levelDistance(moved, reference) > 3.0 * unchangedLevels + 5.0;
        const double crossings = std::abs(crossingRate(moved) - crossingRate(reference));
        // Catches a change of pitch that leaves the levels alone. With a reference rate of 0.020
        // and no spread between untouched loads, the rate must move by more than 0.0004.
        const bool pitchMoved = crossings > 3.0 * unchangedCrossings + 0.02 * crossingRate(reference);
        // One of the three measures is enough, since a patch with random modulation can hide a
        // change from the sample comparison.
        EXPECT_TRUE(samplesMoved || levelsMoved || pitchMoved) << "the sound did not change";
    }
    EXPECT_GE(controls, 3);
}

INSTANTIATE_TEST_SUITE_P(Factory, FactoryPanel, ::testing::ValuesIn(featuredPatches()),
                         [](const auto& info) { return Tests::testNameFor(info.param.fileName); });

// The factory submodule goes into a patch as the editor inserts a submodule file, and crushes the audio
// that passes through it.
TEST(FactorySubmodule, InsertsIntoAPatchAndPassesAudio)
{
    std::vector<Presets::PresetRecord> records;
    Presets::collectFactoryPresetRecords(records);
    const auto record = std::find_if(records.begin(), records.end(), [](const auto& r) { return r.kind == 1; });
    // Must hold before the iterator is dereferenced on the next line.
    ASSERT_NE(record, records.end());
    const auto text = Presets::loadFactoryPresetText(*record);
    ASSERT_TRUE(text.has_value());

    Tests::FactoryProcessor host(rate);
    // No patch is loaded here: the graph the processor starts with has to be running before it is
    // edited.
    ASSERT_TRUE(host.waitForChain());
    auto& graph = host.processor->getGraph();
    {
        // The whole edit, from creating the module to the last connection, is made under one hold
        // of the state mutex. The block ends before the wait for the new chain begins.
        const std::lock_guard lock(host.processor->getStateMutex());
        auto module = GraphCore::createProcessorByType(&graph, "SubmoduleProcessor");
        auto submodule = std::dynamic_pointer_cast<Processors::SubmoduleProcessor>(module);
        // Also covers a module that could not be created, because casting a null pointer gives
        // null.
        ASSERT_NE(submodule, nullptr);
        const auto contents = Serialization::parsePatchFileText(*text, {});
        // The file's graph goes into the submodule's nested graph; the outer graph only receives
        // the submodule as one node.
        const auto report = Serialization::loadPatchGraphText(contents.graphText, &submodule->nestedGraph,
                                                              &submodule->nodeEditorStates, submodule->settings,
                                                              Serialization::GraphRestoreSource::Submodule,
                                                              juce::String(record->title), "Patch");
        ASSERT_TRUE(report.loaded);
        EXPECT_TRUE(report.problems.empty());
        // Comes after the nested graph is loaded, as the pins are built from its ports, and before
        // the connections below, which need those pins.
        submodule->rebuildPinsFromPorts(false);
        graph.addNode(submodule);

        GraphCore::NodeProcessor* in = nullptr;
        GraphCore::NodeProcessor* out = nullptr;
        for (const auto& [id, node] : graph.nodes)
        {
            if (node->name == "AIn1")
                in = node.get();
            if (node->name == "AOut1")
                out = node.get();
        }
        ASSERT_TRUE(in != nullptr && out != nullptr);
        for (const auto& [id, edge] : graph.edges)
            if (edge.sourceNode == in->uuid)
            {
                // The id is copied because the removal destroys the map entry it refers to, and
                // the loop must stop there for the same reason: its iterator is no longer valid.
                graph.removeEdge(uuids::uuid(id));
                break;
            }
        const auto pins = submodule->collectPinIdsOfKind(GraphCore::PinKindAudio);
        // With exactly one audio pin on each side, index 0 below is unambiguous.
        ASSERT_EQ(pins.inputs.size(), 1u);
        ASSERT_EQ(pins.outputs.size(), 1u);
        // The submodule now sits between AIn1 and AOut1 in place of the removed edge. Channel 2
        // keeps its own path, which the loop at the end uses as a control.
        ASSERT_TRUE(graph.connect(in->collectPinIdsOfKind(GraphCore::PinKindAudio).outputs.at(0), pins.inputs[0]));
        ASSERT_TRUE(graph.connect(pins.outputs[0], out->collectPinIdsOfKind(GraphCore::PinKindAudio).inputs.at(0)));
    }
    ASSERT_TRUE(host.waitForChain());

    Tests::FactoryTestSignal signal(rate);
    std::vector<float> input;
    std::vector<float> output;
    host.render(signal, Tests::FactoryTestSignal::signalEnd, &input, output, rate);
    double crushedEnergy = 0.0;
    double changed = 0.0;
    // Even indices are channel 1, which runs through the submodule, and i + 1 is channel 2, which
    // must match its input exactly.
    for (std::size_t i = 0; i < output.size(); i += 2)
    {
        crushedEnergy += static_cast<double>(output[i]) * output[i];
        changed += std::abs(output[i] - input[i]);
        EXPECT_EQ(output[i + 1], input[i + 1]) << "channel 2 passes untouched";
    }
    EXPECT_GT(crushedEnergy, 1.0) << "the submodule passes audio";
    // Summed over 62400 frames, 10 is a mean difference of about 0.00016 per sample, so a bare
    // pass-through fails while the energy check above rules out silence.
    EXPECT_GT(changed, 10.0) << "and crushes it";
}

} // namespace
