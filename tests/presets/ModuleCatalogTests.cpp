/*
 * Tests the module catalogue from two sides: the built-in one, whose order, texts and sharing
 * between callers are pinned down, and small documents given to the parser to show what is kept,
 * defaulted or dropped. Two helpers support this, one reducing a category to its type ids and the
 * other searching across categories for a module. The last test compares the catalogue with the
 * processor registry in both directions, but asserts the full difference in only one of them.
 */
#include "presets/ModuleCatalog.h"

#include "graphcore/ModuleRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Vostrelle::Quillmere::Presets;

namespace
{

// Keeps the order and any duplicates, so comparing the result with a list checks order and count
// at once.
std::vector<std::string> typeIdsOf(const ModuleCatalogCategory& category)
{
    std::vector<std::string> ids;
    for (const auto& module : category.modules)
        ids.push_back(module.typeId);
    return ids;
}

// Returns the first match in catalogue order, or null if no category holds the id. The pointer
// leads into the vector passed in, so it must not outlive that vector or a change to it.
const ModuleCatalogEntry* findModule(const std::vector<ModuleCatalogCategory>& catalog, const std::string& typeId)
{
    for (const auto& category : catalog)
        for (const auto& module : category.modules)
            if (module.typeId == typeId)
                return &module;
    return nullptr;
}

TEST(ModuleCatalog, TheEmbeddedCatalogueListsEveryCategoryAndModuleInOrder)
{
    const struct
    {
        const char* key;
        const char* name;
        std::vector<std::string> typeIds;
    } expected[] = {
        { "io", "I/O", { "AudioInNodeProcessor", "AudioOutNodeProcessor" } },
        { "submodules", "Submodules",
          { "SubmoduleProcessor", "SubmoduleAudioInputProcessor", "SubmoduleAudioOutputProcessor",
            "SubmoduleModulationInputProcessor", "SubmoduleModulationOutputProcessor",
            "SubmoduleParameterInputProcessor", "SubmoduleParameterOutputProcessor" } },
        { "delays", "Delays",
          { "DelayProcessor", "ModDelayProcessor", "MicroDelayProcessor", "ReverseDelayProcessor", "MultiTapsProcessor",
            "LoopSamplerProcessor", "AllpassProcessor", "DiffusorProcessor", "ModDiffuserProcessor",
            "ModDisperserProcessor" } },
        { "mixers", "Mixers",
          { "MixProcessor", "InputSwitchProcessor", "OutputSwitchProcessor", "CrossfadeProcessor", "MixerProcessor",
            "StereoMixerProcessor", "SurroundMixerProcessor" } },
        { "math", "Math",
          { "AddProcessor", "MultiplyProcessor", "SubtractProcessor", "DivideProcessor", "Lin2DbProcessor",
            "ClampProcessor", "ScaleProcessor", "InvertProcessor", "ConstantProcessor", "GainProcessor" } },
        { "dynamics", "Dynamics", { "EnvelopeFollowerProcessor", "AmpModProcessor", "DuckProcessor" } },
        { "waveshapers", "Waveshapers", { "ClipProcessor", "BitReducerProcessor", "SampleRateReducerProcessor" } },
        { "bridges", "Bridges", { "AudioToControlProcessor", "ControlToAudioProcessor" } },
        { "control_math", "Control Math",
          { "BinaryControlMathProcessor", "ControlLin2DbProcessor", "ControlSwitchProcessor", "ControlSelectProcessor",
            "ControlTableProcessor", "CurveControlProcessor", "ControlConstantProcessor",
            "RandomParameterGeneratorProcessor", "TimeInfoProcessor", "MultiOutputScaler", "MultiOutputRangeMapper" } },
        { "filters", "Filters",
          { "ToneProcessor", "FilterProcessor", "LadderFilterProcessor", "EqualizerProcessor", "SK20FilterProcessor",
            "IIRProcessor", "FIRProcessor", "PhaseShiftProcessor", "DeepPhaseShiftProcessor", "HighCutProcessor" } },
        { "oscillators", "Oscillators",
          { "OscillatorProcessor", "LfoProcessor", "TempoTriggerProcessor", "SynchronizedLfoProcessor",
            "MultiLfoProcessor" } },
        { "pitchshift", "Pitchshift",
          { "PitchShiftProcessor", "ReverseShiftProcessor", "FrequencyShifterProcessor", "FrequencyShiftChorusProcessor",
            "StereoFrequencyShiftChorusProcessor", "MultiPitchProcessor" } },
        { "reverbs", "Reverbs", { "ReverbProcessor", "DelayNetProcessor" } },
        { "interface", "Interface",
          { "MacroKnobProcessor", "PercentKnobProcessor", "SwitchKnobProcessor", "AutomationProcessor",
            "TextSelectorProcessor", "TempoSelectorProcessor" } },
        { "user_pd", "User / Pure Data", { "PdPatchProcessor" } },
        { "user_faust", "User / Faust", { "FaustProcessor" } },
    };

    const auto& catalog = getModuleCatalog();
    // Fatal because the loop below runs to the catalogue's size and indexes expected with it; a
    // longer catalogue would read past the end of the array.
    ASSERT_EQ(catalog.size(), std::size(expected));
    std::size_t moduleCount = 0;
    for (std::size_t i = 0; i < catalog.size(); ++i)
    {
        EXPECT_EQ(catalog[i].key, expected[i].key);
        EXPECT_EQ(catalog[i].name, expected[i].name);
        EXPECT_TRUE(catalog[i].description.isNotEmpty()) << expected[i].key;
        // Vector equality makes the order within a category part of the check, so moving a module
        // fails here even if nothing is added or removed.
        EXPECT_EQ(typeIdsOf(catalog[i]), expected[i].typeIds) << expected[i].key;
        for (const auto& module : catalog[i].modules)
        {
            EXPECT_TRUE(module.name.isNotEmpty()) << module.typeId;
            // endsWithChar is false for an empty string, so this also demands that a description
            // exists.
            EXPECT_TRUE(module.description.endsWithChar('.')) << module.typeId;
        }
        moduleCount += catalog[i].modules.size();
    }
    // The sum of the lists above: 2 + 7 + 10 + 7 + 10 + 3 + 3 + 2 + 11 + 10 + 5 + 6 + 2 + 6 + 1 +
    // 1. Adding a module means changing both its list and this number.
    EXPECT_EQ(moduleCount, 86u);

    // Display names cannot be derived from type ids by one rule: the first of these keeps the
    // words joined, the second is an abbreviation and the third is spaced out.
    EXPECT_EQ(findModule(catalog, "AudioToControlProcessor")->name, "AudioToControl");
    EXPECT_EQ(findModule(catalog, "SynchronizedLfoProcessor")->name, "SLFO");
    EXPECT_EQ(findModule(catalog, "SampleRateReducerProcessor")->name, "Sample Rate Reducer");
    // Index 2 is the "delays" category in the order fixed above.
    EXPECT_EQ(catalog[2].description, "Time-based echo, reverse, tap and diffusion delay modules.");
}

TEST(ModuleCatalog, FixedDescriptionsReadAsWritten)
{
    const auto& catalog = getModuleCatalog();
    const std::pair<const char*, const char*> fixed[] = {
        { "SubmoduleProcessor", "Embedded graph container. It is flattened into ordinary modules during chain compilation." },
        { "PdPatchProcessor", "Hosted libpd patch with manifest-generated pins and parameters." },
        { "FaustProcessor", "Hosted Faust DSP source with manifest-generated pins and parameters." },
        { "SubmoduleAudioInputProcessor", "Symbolic audio input boundary. Valid only inside a submodule graph." },
        { "SubmoduleAudioOutputProcessor", "Symbolic audio output boundary. Valid only inside a submodule graph." },
        { "SubmoduleModulationInputProcessor", "Symbolic modulation input boundary. Valid only inside a submodule graph." },
        { "SubmoduleModulationOutputProcessor", "Symbolic modulation output boundary. Valid only inside a submodule graph." },
        { "SubmoduleParameterInputProcessor", "Symbolic parameter input boundary. Valid only inside a submodule graph." },
        { "SubmoduleParameterOutputProcessor", "Symbolic parameter output boundary. Valid only inside a submodule graph." },
    };
    for (const auto& [typeId, description] : fixed)
    {
        const auto* module = findModule(catalog, typeId);
        // Fatal because the description is read through this pointer next; the first type not
        // found therefore ends the loop.
        ASSERT_NE(module, nullptr) << typeId;
        EXPECT_EQ(module->description, description) << typeId;
    }
}

TEST(ModuleCatalog, ConcurrentFirstCallersShareOneCatalogue)
{
    // Each thread writes only its own slot, so no lock is needed, and the joins make both writes
    // visible before the comparisons.
    const std::vector<ModuleCatalogCategory>* seen[2] {};
    std::thread first([&] { seen[0] = &getModuleCatalog(); });
    std::thread second([&] { seen[1] = &getModuleCatalog(); });
    first.join();
    second.join();
    EXPECT_EQ(seen[0], seen[1]);
    // A later call from the test's own thread must give the same address too, so the catalogue is
    // not rebuilt per call or per thread.
    EXPECT_EQ(seen[0], &getModuleCatalog());
    EXPECT_EQ(seen[0]->size(), 16u);
}

TEST(ModuleCatalog, ADocumentWithGapsKeepsWhatItCan)
{
    // Seven categories go in and three come out, in document order. "unnamed", "nullname" and
    // "last" have a modules object with at least one entry. The other four are dropped whole:
    // their modules are empty, absent or an array, or the category itself is text.
    const auto catalog = parseModuleCatalog(R"({"categories": {
        "unnamed": {"modules": {"A": {"name": "Alpha", "description": "First."}}},
        "nullname": {"name": null, "description": 7, "modules": {"B": 5, "C": {"name": null}, "D": {"name": 12}}},
        "emptymodules": {"name": "Empty", "modules": {}},
        "nomodules": {"name": "None"},
        "listmodules": {"name": "List", "modules": ["A"]},
        "notanobject": "text",
        "last": {"name": "Last", "modules": {"E": {"description": "Fifth."}}}
    }})");

    ASSERT_EQ(catalog.size(), 3u);
    EXPECT_EQ(catalog[0].key, "unnamed");
    // Without a name the key takes its place, while a missing description simply stays empty.
    EXPECT_EQ(catalog[0].name, "unnamed");
    EXPECT_EQ(catalog[0].description, "");
    EXPECT_EQ(catalog[0].modules[0].name, "Alpha");
    EXPECT_EQ(catalog[0].modules[0].description, "First.");

    // A null name counts as absent, so the key is used again, whereas the number 7 given as
    // description is turned into text.
    EXPECT_EQ(catalog[1].name, "nullname");
    EXPECT_EQ(catalog[1].description, "7");
    ASSERT_EQ(catalog[1].modules.size(), 3u);
    EXPECT_EQ(catalog[1].modules[0].typeId, "B");
    // The value of "B" is the number 5, not an object, yet the module is kept with its type id as
    // name. Modules are thus treated more leniently than categories, where "notanobject"
    // disappears.
    EXPECT_EQ(catalog[1].modules[0].name, "B");
    EXPECT_EQ(catalog[1].modules[0].description, "");
    EXPECT_EQ(catalog[1].modules[1].name, "C");
    // "D" has the numeric name 12, which becomes text instead of falling back to the type id.
    EXPECT_EQ(catalog[1].modules[2].name, "12");

    // Reaching "last" shows that the unusable categories before it do not stop the parse.
    EXPECT_EQ(catalog[2].key, "last");
    EXPECT_EQ(catalog[2].modules[0].name, "E");
    EXPECT_EQ(catalog[2].modules[0].description, "Fifth.");
}

TEST(ModuleCatalog, TextThatIsNoCatalogueGivesNone)
{
    // The cases move from text that does not parse (empty, plain words, cut off), through JSON
    // without a categories member (a number, an array, an empty object), to categories of the
    // wrong kind. Each gives an empty list.
    for (const char* text : { "", "not json", "{\"categories\": {", "42", "[]", "{}", "{\"categories\": []}",
                              "{\"categories\": \"io\"}" })
        EXPECT_TRUE(parseModuleCatalog(text).empty()) << text;
}

// The catalogue and the registry are kept apart on purpose: the catalogue names one type that no module
// implements, and leaves out the channel aliases, the plain knob and the passthrough. Anything else in
// either list alone is a module not built yet, or a misspelt type id.
TEST(ModuleCatalog, NamesTheRegistryTypesExceptTheDeliberateGaps)
{
    using Vostrelle::GraphCore::findProcessorFactory;
    using Vostrelle::GraphCore::registeredProcessorTypes;

    // Filled completely by the first loop, because the reverse comparison further down needs the
    // ids of every category.
    std::set<std::string> catalogued;
    std::vector<std::string> notCreated;
    for (const auto& category : getModuleCatalog())
        for (const auto& module : category.modules)
        {
            catalogued.insert(module.typeId);
            if (findProcessorFactory(module.typeId) == nullptr)
                notCreated.push_back(module.typeId);
        }

    // Only FaustProcessor is required to be in this list. Other entries do not fail the test; they
    // are printed and recorded as a test property, so the list can shrink as modules are
    // registered.
    EXPECT_NE(std::find(notCreated.begin(), notCreated.end(), "FaustProcessor"), notCreated.end());
    std::string gaps;
    for (const auto& typeId : notCreated)
        gaps += " " + typeId;
    std::cout << "Catalogued types the registry does not create (" << notCreated.size() << "):" << gaps << '\n';
    RecordProperty("NotCreated", gaps);

    std::set<std::string> uncatalogued;
    // Entries without a type id are passed over, which also guards the dereference.
    for (const auto& entry : registeredProcessorTypes())
        if (entry.typeId != nullptr && ! catalogued.contains(*entry.typeId))
            uncatalogued.insert(*entry.typeId);
    // An exact match, so a newly registered type fails here until it is catalogued or added to
    // this set, and so does cataloguing one of these six.
    EXPECT_EQ(uncatalogued, (std::set<std::string> { "AudioIn1NodeProcessor", "AudioIn2NodeProcessor",
                                                     "AudioOut1NodeProcessor", "AudioOut2NodeProcessor",
                                                     "KnobProcessor", "PassthroughProcessor" }));
}

} // namespace
