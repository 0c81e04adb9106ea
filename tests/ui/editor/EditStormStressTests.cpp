// A storm of random edits made through the editor window's own entry points on the message thread, while a
// host's thread saves and restores the project, its audio thread plays, the compile worker and the Pure Data
// compiles run, and a stand-in for the canvas's frames reads, under the view lock, what a frame reads of the
// shown modules, their cables and the patch document. The test command also runs this in a ThreadSanitizer
// build, where anything the edits change outside the locks or atomics its readers rely on fails the run.
//
// The storm picks its targets in the graph's module and connection order and names them by name, never by
// uuid (uuids are random), so QUILLMERE_STORM_SEED=<seed> replays the same edits: exactly on one thread, and
// as far as the host's restores let it when they run beside it (their timing is the machine's). A failure
// prints the seed and the last edits, also when a sanitizer ends the process.

#include "EditorWindowTestSupport.h"
#include "plugin/HostAudioThread.h"
#include "plugin/ProjectRoundTrip.h"

#include "pdhost/PdCompileService.h"
#include "pdhost/PdPatchProcessor.h"
#include "presets/FactoryPresets.h"
#include "ui/canvas/ImGuiGraphCanvasComponent.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define QUILLMERE_STORM_SANITIZED 1
#endif

#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace EditStorm
{
using Processors::PdPatchProcessor;
using Processors::SubmoduleProcessor;
using StormAction = GraphViewComponent::GraphAction;
using GraphCore::NodeProcessor;

// Long enough under the thread sanitizer on a loaded two-core machine for every kind of edit to meet every
// other thread many times; the plain build reaches the edit count long before.
constexpr auto stormBudget = std::chrono::seconds(30);
constexpr long stormEdits = 3000;
// Beyond this many modules the storm deletes instead of adding, so that a save stays cheap.
constexpr std::size_t moduleCeiling = 28;
// Each Pure Data module holds an instance of its own and compiles on a thread of its own.
constexpr std::size_t pdModuleCeiling = 3;
// How deep the storm goes into nested submodules.
constexpr std::size_t deepestLevel = 2;

// QUILLMERE_STORM_SECONDS=<seconds> runs a longer search (or a shorter one).
std::chrono::seconds chooseBudget()
{
    if (const char* text = std::getenv("QUILLMERE_STORM_SECONDS"); text != nullptr && std::atoi(text) > 0)
        return std::chrono::seconds(std::atoi(text));
    return stormBudget;
}

std::uint32_t chooseSeed()
{
    if (const char* text = std::getenv("QUILLMERE_STORM_SEED"); text != nullptr && *text != '\0')
        return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10));
    return static_cast<std::uint32_t>(std::chrono::system_clock::now().time_since_epoch().count());
}

// Manifests of different pin counts: each Compile with another one adds or removes pins and parameters.
const char* const pdManifests[] {
    R"({"audioInputs": 1, "audioOutputs": 1})",
    R"({"audioInputs": 2, "audioOutputs": 2, "modInputs": 1, "modOutputs": 1})",
    R"({"audioInputs": 3, "audioOutputs": 2, "modInputs": 2, "parameters": [{"name": "gain", "max": 4}]})",
    R"({"audioOutputs": 4, "parameters": [{"name": "depth"}, {"name": "rate", "max": 10}]})",
};

const char* const variantNames[] { "Lead", "Pad", "Soft" };

enum Kind : int
{
    addModule,
    deleteModule,
    connect,
    deleteCable,
    resizeFamily,
    compilePd,
    turnValue,
    variantCommand,
    undo,
    redo,
    muteKey,
    cloneKey,
    copyAndPasteKeys,
    deleteKey,
    cloneMenu,
    enterSubmodule,
    leaveSubmodule,
    insertFactorySubmodule,
    loadFactoryPreset,
    selectAllKey,
    kindCount
};

const char* const kindNames[kindCount] { "add",        "delete",         "connect",         "delete cable",
                                         "family size", "Pd compile",    "value",           "variant",
                                         "undo",       "redo",           "Ctrl+M",          "Ctrl+D",
                                         "Ctrl+C Ctrl+V", "Delete key",  "Clone menu",      "enter submodule",
                                         "leave submodule", "insert factory submodule", "load factory preset",
                                         "Ctrl+A" };

// The last edits, kept where a sanitizer's death callback can print them while the message thread goes on
// writing: each character is an atomic, so the callback's read is no race of its own.
class RecentEdits
{
public:
    void record(const std::string& line)
    {
        auto& slot = lines[written.load(std::memory_order_relaxed) % lines.size()];
        const auto length = std::min(line.size(), slot.size() - 1);
        for (std::size_t i = 0; i < slot.size(); ++i)
            slot[i].store(i < length ? line[i] : '\0', std::memory_order_relaxed);
        written.fetch_add(1, std::memory_order_release);
    }

    // Hands each line, newline included, to `put(const char*, std::size_t)`, through a buffer on the stack.
    template <typename Put>
    void write(Put&& put) const
    {
        const auto total = written.load(std::memory_order_acquire);
        const auto first = total > lines.size() ? total - lines.size() : 0;
        for (auto i = first; i < total; ++i)
        {
            std::array<char, std::tuple_size_v<Line> + 1> text {};
            std::size_t length = 0;
            for (const auto& character : lines[i % lines.size()])
            {
                const char c = character.load(std::memory_order_relaxed);
                if (c == '\0')
                    break;
                text[length++] = c;
            }
            text[length++] = '\n';
            put(text.data(), length);
        }
    }

private:
    using Line = std::array<std::atomic<char>, 120>;
    std::array<Line, 24> lines {};
    std::atomic<std::size_t> written { 0 };
};

// What the death callback prints: set for the length of one storm.
struct DeathReport
{
    std::atomic<std::uint32_t> seed { 0 };
    std::atomic<const RecentEdits*> edits { nullptr };
};
DeathReport deathReport;

// Writes without allocating, so that a crash's signal handler may call it too.
void printLastEditsAtDeath()
{
    const auto* edits = deathReport.edits.load();
    if (edits == nullptr)
        return;
    const auto put = [](const char* text, std::size_t length) {
        [[maybe_unused]] const auto written = ::write(2, text, length);
    };
    char digits[16];
    std::size_t length = 0;
    for (auto seed = deathReport.seed.load(); length == 0 || seed != 0; seed /= 10)
        digits[sizeof digits - 1 - length++] = static_cast<char>('0' + seed % 10);
    constexpr char before[] = "[ storm    ] QUILLMERE_STORM_SEED=";
    constexpr char after[] = " replays it; the last edits, oldest first:\n";
    put(before, sizeof before - 1);
    put(digits + sizeof digits - length, length);
    put(after, sizeof after - 1);
    edits->write(put);
}

// A crash of the plain build reports the storm too, then dies of its signal as it would have.
extern "C" void reportTheStormAndDie(int signal)
{
    printLastEditsAtDeath();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Installed for one storm: the seed and last edits reach the log however the run ends.
struct ReportOnFailure
{
    ReportOnFailure(std::uint32_t seed, const RecentEdits& edits)
    {
        deathReport.seed = seed;
        deathReport.edits = &edits;
#ifdef QUILLMERE_STORM_SANITIZED
        __sanitizer_set_death_callback(&printLastEditsAtDeath);
#else
        for (const int signal : fatalSignals)
            previousHandlers.push_back(std::signal(signal, &reportTheStormAndDie));
#endif
    }

    ~ReportOnFailure()
    {
        if (::testing::Test::HasFailure())
            printLastEditsAtDeath();
#ifdef QUILLMERE_STORM_SANITIZED
        __sanitizer_set_death_callback(nullptr);
#else
        for (std::size_t i = 0; i < previousHandlers.size(); ++i)
            std::signal(fatalSignals[i], previousHandlers[i]);
#endif
        deathReport.edits = nullptr;
    }

    static constexpr std::array<int, 4> fatalSignals { SIGSEGV, SIGBUS, SIGFPE, SIGABRT };
    std::vector<void (*)(int)> previousHandlers;
};

template <typename Pins>
std::vector<NodeComponent::PinComponent*> inPinOrder(const Pins& pins)
{
    std::vector<NodeComponent::PinComponent*> ordered(pins.begin(), pins.end());
    std::sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) {
        return std::tie(a->pin.sequence, a->pin.id) < std::tie(b->pin.sequence, b->pin.id);
    });
    return ordered;
}

std::string pinName(const NodeComponent::PinComponent& pin)
{
    return (pin.owner != nullptr && pin.owner->node != nullptr ? pin.owner->node->name : std::string("?")) + "."
           + (pin.pin.id.empty() ? pin.pin.label : pin.pin.id);
}

struct Storm
{
    Storm(Plugin::AudioPluginAudioProcessor& p, AudioPluginAudioProcessorEditor& window, std::uint32_t seed)
        : processor(p), shown(*window.getGraphEditor()), random(seed)
    {
        std::vector<Presets::PresetRecord> records;
        Presets::collectFactoryPresetRecords(records);
        for (auto& record : records)
            if (! record.missing && record.hasPatchSource())
                (record.kind == Presets::presetKindSubmodule ? factorySubmodules : factoryPatches).push_back(std::move(record));
    }

    std::size_t below(std::size_t count) { return count == 0 ? 0 : static_cast<std::size_t>(random() % count); }

    template <typename T>
    T* pick(const std::vector<T*>& from)
    {
        return from.empty() ? nullptr : from[below(from.size())];
    }

    juce::Point<float> somewhere()
    {
        const auto x = 40.0f + static_cast<float>(below(900));
        return { x, 40.0f + static_cast<float>(below(600)) };
    }

    // The shown modules in the graph's own order. The message thread is the one that changes the view's maps;
    // a host's restore swaps the graph's tables under the graph's lock.
    std::vector<uuids::uuid> shownOrder(std::vector<uuids::uuid> GraphCore::Graph::*order) const
    {
        auto* graph = shown.getGraph();
        if (graph == nullptr)
            return {};
        const std::lock_guard lock(graph->mutex);
        return graph->*order;
    }

    std::vector<NodeComponent*> nodes() const
    {
        std::vector<NodeComponent*> found;
        for (const auto& id : shownOrder(&GraphCore::Graph::moduleOrder))
            if (auto* node = shown.getNodeComponent(id); node != nullptr && node->node != nullptr)
                found.push_back(node);
        return found;
    }

    std::vector<NodeComponent*> nodesWhere(const std::function<bool(NodeComponent&)>& wanted) const
    {
        auto found = nodes();
        std::erase_if(found, [&](NodeComponent* node) { return ! wanted(*node); });
        return found;
    }

    std::vector<EdgeComponent*> cables() const
    {
        std::vector<EdgeComponent*> found;
        for (const auto& id : shownOrder(&GraphCore::Graph::connectionOrder))
            if (auto* edge = shown.getEdgeComponent(id); edge != nullptr && edge->sourcePin != nullptr && edge->destinationPin != nullptr)
                found.push_back(edge);
        return found;
    }

    std::size_t level() const
    {
        return shown.getSubmoduleNavigationState ? shown.getSubmoduleNavigationState().currentLevel : 0;
    }

    // As a click on a module does.
    void select(NodeComponent* target)
    {
        {
            const juce::ScopedLock lock(shown.getViewLock());
            for (const auto& [id, node] : shown.getNodeComponents())
                node->selected = node.get() == target;
            for (const auto& [id, edge] : shown.getEdgeComponents())
                edge->selected = false;
        }
        shown.notifySelectedNode();
    }

    NodeComponent* pickAndSelect()
    {
        auto* target = pick(nodesWhere([this](NodeComponent& n) { return shown.isModuleTypeAllowed(n.node->getTypeName()); }));
        if (target != nullptr)
            select(target);
        return target;
    }

    static juce::KeyPress command(char key) { return juce::KeyPress(key, juce::ModifierKeys::commandModifier, 0); }

    // Hands what a frame queued to the message thread, as a frame's end does.
    template <typename Queue>
    void postAsAFrame(Queue&& queue)
    {
        auto* canvas = shown.getGpuCanvas();
        if (canvas == nullptr)
            return;
        const juce::ScopedLock imguiLock(ImGuiGraphCanvasComponent::getImGuiLock());
        queue(*canvas);
        canvas->postQueuedEdits();
    }

    // The shown modules' ids, as an edit finds them before it is made.
    std::unordered_set<uuids::uuid> shownIds() const
    {
        const auto order = shownOrder(&GraphCore::Graph::moduleOrder);
        return { order.begin(), order.end() };
    }

    NodeProcessor* shownModule(const uuids::uuid& id) const
    {
        auto* node = shown.getNodeComponent(id);
        return node != nullptr ? node->node.get() : nullptr;
    }

    // True while the shown level is `graph` and holds a cable from pin `from` to pin `to`. `graph` is only
    // compared: a level left or deleted meanwhile is never read.
    bool holdsCable(const GraphCore::Graph* graph, const uuids::uuid& from, const uuids::uuid& to) const
    {
        auto* now = shown.getGraph();
        if (now == nullptr || now != graph)
            return false;
        const std::lock_guard lock(now->mutex);
        return std::any_of(now->edges.begin(), now->edges.end(),
                           [&](const auto& entry) { return entry.second.sourcePin == from && entry.second.targetPin == to; });
    }

    bool holdsModule(const GraphCore::Graph* graph, const uuids::uuid& id) const
    {
        auto* now = shown.getGraph();
        if (now == nullptr || now != graph)
            return false;
        const std::lock_guard lock(now->mutex);
        return now->nodes.contains(id);
    }

    bool showsPin(const uuids::uuid& id) const
    {
        const juce::ScopedLock lock(shown.getViewLock());
        for (auto* node : nodes())
            for (const auto* pins : { &node->inputPins, &node->outputPins })
                for (const auto* pin : *pins)
                    if (pin->pin.uuid == id)
                        return true;
        return false;
    }

    // Reads back that a module the level did not show before the edit shows now and is what `wanted` asks for.
    std::function<bool()> aNewModule(std::function<bool(NodeProcessor&)> wanted) const
    {
        return [this, before = shownIds(), wanted = std::move(wanted)] {
            const auto found = nodesWhere([&](NodeComponent& n) { return ! before.contains(n.node->uuid) && wanted(*n.node); });
            return ! found.empty();
        };
    }

    std::function<bool()> aNewModuleOfType(std::string type) const
    {
        return aNewModule([type = std::move(type)](NodeProcessor& m) { return m.getTypeName() == type; });
    }

    // The steps the two undo histories hold, taken back and to redo.
    std::pair<int, int> undoSteps() const
    {
        auto& main = processor.getMainUndoManager();
        auto& parameters = processor.getParameterUndoManager();
        return { main.getUndoDescriptions().size() + parameters.getUndoDescriptions().size(),
                 main.getRedoDescriptions().size() + parameters.getRedoDescriptions().size() };
    }

    // The patch document and the active variant's name are the view lock's: a host's restore replaces them
    // under it on its own thread.
    bool hasVariant(const juce::String& name) const
    {
        const juce::ScopedLock lock(shown.getViewLock());
        return processor.getPatchDocument().variants.findVariant(name) != nullptr;
    }

    juce::String activeVariant() const
    {
        const juce::ScopedLock lock(shown.getViewLock());
        return processor.getVariantRuntime().active;
    }

    // What an edit did, by names and ids a replay shares (empty when it found nothing to do), and how to read
    // back what it asked for: the cable it drew is there, the value it set reads back, the module it deleted is
    // gone. No read-back when what it asks for held already, or is not one the storm can tell from the patch
    // (a variant saved or reverted, a copy not pasted): that edit is made but never credited.
    struct Made
    {
        std::string description;
        std::function<bool()> tookEffect;
    };

    Made edit(Kind kind)
    {
        switch (kind)
        {
            case addModule:
            {
                auto type = nextAddedType();
                if (type.empty())
                    return {};
                if (type == "PdPatchProcessor"
                    && nodesWhere([](NodeComponent& n) { return dynamic_cast<PdPatchProcessor*>(n.node.get()) != nullptr; }).size()
                           >= pdModuleCeiling)
                    type = "GainProcessor";
                auto added = aNewModuleOfType(type);
                // As the canvas's module browser adds one: one module, built and initialised once.
                const auto at = somewhere();
                postAsAFrame([&](ImGuiGraphCanvasComponent& canvas) { canvas.queueModuleCreate(type, at); });
                lastAddedType = type;
                return { type, std::move(added) };
            }
            case deleteModule:
            case deleteKey:
            {
                auto* target = pickAndSelect();
                if (target == nullptr)
                    return {};
                const auto name = target->node->name;
                const auto id = target->node->uuid;
                const auto* graph = shown.getGraph();
                if (kind == deleteKey)
                    shown.keyPressed(juce::KeyPress(juce::KeyPress::deleteKey));
                else
                    shown.performGraphAction(StormAction::deleteAction, {});
                return { name, [this, id, graph] { return shown.getGraph() == graph && ! holdsModule(graph, id); } };
            }
            case connect:
            {
                // As a cable dragged from one pin to another does; a few tries find two pins the rule lets meet.
                // Every other one leaves a parameter output (a control source's), which the control stage compiles.
                const bool parameterCable = below(2) == 0 || focusFeedsAParameter;
                const auto pinsOf = [&](const auto& pins) {
                    auto ordered = inPinOrder(pins);
                    if (parameterCable)
                        std::erase_if(ordered, [](const auto* pin) { return pin->pin.kind != GraphCore::PinKindParameter; });
                    return ordered;
                };
                const auto all = nodes();
                const auto sources = parameterCable ? nodesWhere([&](NodeComponent& n) { return ! pinsOf(n.outputPins).empty(); }) : all;
                // A control source drives what it reaches on the audio path: its targets there, mostly.
                std::vector<NodeComponent*> onAudioPath;
                if (parameterCable)
                    for (auto* cable : cables())
                        if (cable->destinationPin->pin.kind == GraphCore::PinKindAudio && cable->destinationPin->owner != nullptr
                            && std::find(onAudioPath.begin(), onAudioPath.end(), cable->destinationPin->owner) == onAudioPath.end())
                            onAudioPath.push_back(cable->destinationPin->owner);
                // A module in focus is at one end, its inputs or its outputs.
                auto* focused = focus.has_value() ? shown.getNodeComponent(*focus) : nullptr;
                const bool focusFeeds = below(2) == 0 || focusFeedsAParameter;
                for (int attempt = 0; attempt < 8; ++attempt)
                {
                    auto* from = focused != nullptr && focusFeeds ? focused : pick(sources);
                    auto* to = focused != nullptr && ! focusFeeds ? focused : pick(! onAudioPath.empty() && (focusFeedsAParameter || below(4) != 0) ? onAudioPath : all);
                    if (from == nullptr || to == nullptr || from == to)
                        continue;
                    auto* a = pick(pinsOf(from->outputPins));
                    auto* b = pick(pinsOf(to->inputPins));
                    if (a == nullptr || b == nullptr)
                        continue;
                    if (shown.canConnectPins(a, b))
                    {
                        const auto description = pinName(*a) + " -> " + pinName(*b);
                        const auto* graph = shown.getGraph();
                        const auto source = a->pin.uuid;
                        const auto destination = b->pin.uuid;
                        const bool drawnAlready = holdsCable(graph, source, destination);
                        shown.connectPins(a, b);
                        if (drawnAlready)
                            return { description, {} };
                        return { description,
                                 [this, graph, source, destination] { return holdsCable(graph, source, destination); } };
                    }
                }
                return {};
            }
            case deleteCable:
            {
                auto candidates = cables();
                if (auto* focused = focus.has_value() ? shown.getNodeComponent(*focus) : nullptr)
                    std::erase_if(candidates, [focused](EdgeComponent* cable) {
                        return cable->sourcePin->owner != focused && cable->destinationPin->owner != focused;
                    });
                auto* edge = pick(candidates);
                if (edge == nullptr)
                    return {};
                const auto description = pinName(*edge->sourcePin) + " -> " + pinName(*edge->destinationPin);
                const auto* graph = shown.getGraph();
                const auto source = edge->sourcePin->pin.uuid;
                const auto destination = edge->destinationPin->pin.uuid;
                shown.deleteEdge(edge);
                // Gone while both its pins stay: a cable that went with a pin a compile removed is not this edit's.
                return { description, [this, graph, source, destination] {
                            return shown.getGraph() == graph && ! holdsCable(graph, source, destination) && showsPin(source)
                                   && showsPin(destination);
                        } };
            }
            case resizeFamily:
            {
                // As the canvas's inspector asks for it: queued in a frame, carried out by the message thread.
                auto* target = pick(nodesWhere([](NodeComponent& n) { return ! n.node->pinFamilies.empty(); }));
                if (target == nullptr)
                    return {};
                std::vector<std::string> familyIds;
                for (const auto& [id, family] : target->node->pinFamilies)
                    familyIds.push_back(id);
                std::sort(familyIds.begin(), familyIds.end());
                PendingStructuralMutation mutation;
                mutation.kind = static_cast<int>(below(3));
                mutation.node = target->node->uuid;
                mutation.familyId = familyIds[below(familyIds.size())];
                const auto& definition = target->node->pinFamilies.at(mutation.familyId);
                const int members = static_cast<int>(definition.members.size());
                switch (mutation.kind)
                {
                    case 0: mutation.value = static_cast<int>(below(static_cast<std::size_t>(members + 1))); break;
                    case 1: mutation.value = static_cast<int>(below(static_cast<std::size_t>(std::max(members, 1)))); break;
                    default:
                        mutation.value = definition.minimum
                                         + static_cast<int>(below(static_cast<std::size_t>(
                                             std::min(definition.maximum, definition.minimum + 6) - definition.minimum + 1)));
                        break;
                }
                const auto description = target->node->name + " " + mutation.familyId + " " + std::to_string(mutation.kind)
                                         + ":" + std::to_string(mutation.value);
                // A slot inserted, a slot removed or the size set: the family's member count it leaves.
                std::optional<int> asked;
                if (mutation.kind == 0 && members < definition.maximum)
                    asked = members + 1;
                else if (mutation.kind == 1 && members > std::max(definition.minimum, 0))
                    asked = members - 1;
                else if (mutation.kind == 2 && mutation.value != members)
                    asked = mutation.value;
                const auto id = mutation.node;
                const auto familyId = mutation.familyId;
                postAsAFrame([&](ImGuiGraphCanvasComponent& canvas) { canvas.appendStructuralMutation(std::move(mutation)); });
                if (! asked.has_value())
                    return { description, {} };
                return { description, [this, id, familyId, count = *asked] {
                            const juce::ScopedLock lock(shown.getViewLock());
                            const auto* module = shownModule(id);
                            if (module == nullptr)
                                return false;
                            const auto family = module->pinFamilies.find(familyId);
                            return family != module->pinFamilies.end() && static_cast<int>(family->second.members.size()) == count;
                        } };
            }
            case compilePd:
            {
                // The Pure Data panel's Compile button.
                auto* target = pick(nodesWhere([](NodeComponent& n) { return dynamic_cast<PdPatchProcessor*>(n.node.get()) != nullptr; }));
                if (target == nullptr)
                    return {};
                const auto manifest = below(std::size(pdManifests));
                // Each manifest asks for other numbers of audio inputs and outputs: the pins the module shows say
                // which one it runs (a manifest the module reads back is written in its own form).
                using AudioPins = std::pair<std::size_t, std::size_t>;
                static constexpr std::array<AudioPins, std::size(pdManifests)> audioPinsOf {
                    { { 1, 1 }, { 2, 2 }, { 3, 2 }, { 1, 4 } }
                };
                // And its modulation inputs and outputs and its parameters, as the module reads the manifest.
                static constexpr std::array<std::array<std::size_t, 3>, std::size(pdManifests)> moreOf {
                    { { 0, 0, 0 }, { 1, 1, 0 }, { 2, 0, 1 }, { 0, 0, 2 } }
                };
                const auto id = target->node->uuid;
                const auto audioPins = [this, id] {
                    const auto audio = [](const auto& pins) {
                        return static_cast<std::size_t>(std::count_if(
                            pins.begin(), pins.end(), [](const auto* pin) { return pin->pin.kind == GraphCore::PinKindAudio; }));
                    };
                    const juce::ScopedLock lock(shown.getViewLock());
                    auto* node = shown.getNodeComponent(id);
                    return node != nullptr ? std::optional<AudioPins>({ audio(node->inputPins), audio(node->outputPins) }) : std::nullopt;
                };
                const bool askedAlready = audioPins() == audioPinsOf[manifest];
                dynamic_cast<PdPatchProcessor&>(*target->node).applyPatchAndManifest(PdPatchProcessor::defaultPatchText,
                                                                                    pdManifests[manifest], true);
                const auto description = target->node->name + " manifest " + std::to_string(manifest);
                if (askedAlready)
                    return { description, {} };
                return { description, [this, id, audioPins, manifest] {
                            auto* module = dynamic_cast<PdPatchProcessor*>(shownModule(id));
                            if (module == nullptr)
                                return false;
                            const auto& running = module->getManifest();
                            const std::array<std::size_t, 3> more { running.modInputs.size(), running.modOutputs.size(),
                                                                    running.parameters.size() };
                            return more == moreOf[manifest] && audioPins() == audioPinsOf[manifest];
                        } };
            }
            case turnValue:
            {
                // As a canvas knob turns a value inside its frame's view lock, and its gesture's end records the step.
                auto* target = pick(nodes());
                if (target == nullptr)
                    return {};
                auto module = target->node;
                std::vector<std::string> floats;
                for (const auto& id : module->parameters.parameterOrder)
                    if (const auto* parameter = module->parameters.find(id); parameter != nullptr && parameter->type == GraphCore::ParameterType::Float)
                        floats.push_back(id);
                if (floats.empty())
                    return {};
                const auto id = floats[below(floats.size())];
                const float share = static_cast<float>(below(1001)) / 1000.0f;
                std::unordered_set<uuids::uuid> drivenPins;
                for (auto* edge : cables())
                    drivenPins.insert(edge->edge.targetPin);
                juce::var before, after;
                float asked = 0.0f;
                bool readsBack = false;
                const auto gesture = GraphCore::newValueGesture();
                {
                    const juce::ScopedLock lock(shown.getViewLock());
                    auto* parameter = module->parameters.find(id);
                    if (parameter == nullptr)
                        return {};
                    before = parameterValueToVar(parameter);
                    const auto value = parameter->minimum + share * (parameter->maximum - parameter->minimum);
                    asked = GraphCore::clampParameterValue(value, parameter->minimum, parameter->maximum);
                    // A value a cable drives moves by itself, and one already there cannot show the edit.
                    readsBack = ! drivenPins.contains(parameter->pinUuid) && parameter->value != asked;
                    const GraphCore::ValueGestureScope turning(*module, gesture);
                    module->setParameterFloat(parameter, value, GraphCore::ParameterChangeUser);
                    after = parameterValueToVar(parameter);
                }
                shown.commitParameterChange(module.get(), id, before, after, false, gesture);
                const auto description = module->name + "." + id + " " + std::to_string(share);
                if (! readsBack)
                    return { description, {} };
                return { description, [this, moduleId = module->uuid, id, asked] {
                            const juce::ScopedLock lock(shown.getViewLock());
                            auto* shownOne = shownModule(moduleId);
                            const auto* parameter = shownOne != nullptr ? shownOne->parameters.find(id) : nullptr;
                            return parameter != nullptr && parameter->value == asked;
                        } };
            }
            case variantCommand:
            {
                // The top bar's variant commands, and the processor's own apply as the variant menu makes it.
                const juce::String name = variantNames[below(std::size(variantNames))];
                const auto which = below(6);
                const auto active = activeVariant();
                const auto applies = [this, active](const juce::String& wanted) -> std::function<bool()> {
                    if (active.equalsIgnoreCase(wanted) || (wanted != "Default" && ! hasVariant(wanted)))
                        return {};
                    return [this, wanted] { return activeVariant().equalsIgnoreCase(wanted); };
                };
                std::function<bool()> tookEffect;
                switch (which)
                {
                    case 0:
                        if (! hasVariant(name))
                            tookEffect = [this, name] { return hasVariant(name); };
                        shown.createVariant(name, "", Serialization::VariantCaptureMode::AllModules);
                        break;
                    case 1:
                    {
                        const auto wanted = below(3) == 0 ? juce::String("Default") : name;
                        tookEffect = applies(wanted);
                        shown.applyVariant(wanted);
                        break;
                    }
                    case 2: shown.saveActiveVariant(); break;
                    case 3: shown.revertToActiveVariant(); break;
                    case 4:
                        if (! active.equalsIgnoreCase("Default") && hasVariant(active))
                            tookEffect = [this, active] { return ! hasVariant(active); };
                        shown.deleteActiveVariant();
                        break;
                    default:
                        tookEffect = applies(name);
                        processor.applyVariantByName(name);
                        break;
                }
                return { std::to_string(which) + " " + name.toStdString(), std::move(tookEffect) };
            }
            case undo:
            case redo:
            {
                // One step moved from one history to the other, and the patch it took back or made again changed.
                const auto [taken, toRedo] = undoSteps();
                std::function<bool()> tookEffect;
                if (processor.undoHistoriesFollowThePatch() && (kind == undo ? taken : toRedo) > 0)
                {
                    const auto moved = kind == undo ? std::pair(taken - 1, toRedo + 1) : std::pair(taken + 1, toRedo - 1);
                    tookEffect = [this, moved, patch = fingerprint(everything & ~selection)] {
                        return undoSteps() == moved && fingerprint(everything & ~selection) != patch;
                    };
                }
                shown.performGraphAction(kind == redo ? StormAction::redoAction : StormAction::undoAction, {});
                return { " ", std::move(tookEffect) };
            }
            case muteKey:
            {
                auto* target = pickAndSelect();
                if (target == nullptr)
                    return {};
                const auto id = target->node->uuid;
                const bool mutedBefore = target->node->muted;
                shown.keyPressed(command('m'));
                return { target->node->name, [this, id, mutedBefore] {
                            const juce::ScopedLock lock(shown.getViewLock());
                            const auto* module = shownModule(id);
                            return module != nullptr && module->muted != mutedBefore;
                        } };
            }
            case cloneKey:
            case cloneMenu:
            {
                auto* target = pickAndSelect();
                if (target == nullptr)
                    return {};
                const auto name = target->node->name;
                auto cloned = aNewModuleOfType(target->node->getTypeName());
                if (kind == cloneMenu)
                    shown.performGraphAction(StormAction::cloneAction, {});
                else
                    shown.keyPressed(command('d'));
                return { name, std::move(cloned) };
            }
            case copyAndPasteKeys:
            {
                auto* target = pickAndSelect();
                if (target == nullptr)
                    return {};
                const auto name = target->node->name;
                auto pasted = aNewModuleOfType(target->node->getTypeName());
                shown.keyPressed(command('c'));
                // Now and then pasted elsewhere: into a submodule entered meanwhile, or after other edits.
                if (below(3) == 0)
                    return { name, {} };
                shown.keyPressed(command('v'));
                return { name, std::move(pasted) };
            }
            case enterSubmodule:
            {
                if (level() >= deepestLevel)
                    return {};
                auto* target = pick(nodesWhere([](NodeComponent& n) { return dynamic_cast<SubmoduleProcessor*>(n.node.get()) != nullptr; }));
                if (target == nullptr)
                    return {};
                auto& submodule = dynamic_cast<SubmoduleProcessor&>(*target->node);
                const auto* inside = &submodule.nestedGraph;
                const auto levelBefore = level();
                shown.openSubmoduleEditor(submodule);
                return { submodule.name, [this, inside, levelBefore] { return level() == levelBefore + 1 && shown.getGraph() == inside; } };
            }
            case leaveSubmodule:
            {
                if (level() == 0 || ! shown.onNavigateUp)
                    return {};
                const auto levelBefore = level();
                const auto* left = shown.getGraph();
                shown.onNavigateUp();
                return { std::to_string(level()), [this, levelBefore, left] { return level() == levelBefore - 1 && shown.getGraph() != left; } };
            }
            case insertFactorySubmodule:
            {
                // Dropped from the module browser's list of saved submodules.
                if (factorySubmodules.empty())
                    return {};
                auto record = factorySubmodules[below(factorySubmodules.size())];
                const auto title = record.title;
                const auto at = somewhere();
                auto inserted = aNewModule([](NodeProcessor& m) { return dynamic_cast<SubmoduleProcessor*>(&m) != nullptr; });
                postAsAFrame([&](ImGuiGraphCanvasComponent& canvas) { canvas.queueSubmoduleCreate(std::move(record), at); });
                return { title, std::move(inserted) };
            }
            case loadFactoryPreset:
            {
                // A factory patch chosen in the preset browser, its "discard the changes" confirmed.
                auto* canvas = shown.getGpuCanvas();
                if (canvas == nullptr || factoryPatches.empty())
                    return {};
                const auto& record = factoryPatches[below(factoryPatches.size())];
                // The root shows the patch's own modules, every one of them new.
                std::function<bool()> tookEffect;
                if (const auto text = Presets::loadFactoryPresetText(record))
                    tookEffect = [this, names = topLevelModuleNames(*text), before = shownIds()] {
                        if (level() != 0)
                            return false;
                        std::vector<std::string> now;
                        for (auto* node : nodes())
                        {
                            if (before.contains(node->node->uuid))
                                return false;
                            now.push_back(node->node->name);
                        }
                        std::sort(now.begin(), now.end());
                        return now == names;
                    };
                canvas->performPresetBrowserLoad(record);
                return { record.title, std::move(tookEffect) };
            }
            case selectAllKey:
            {
                const auto allSelected = [this] {
                    const juce::ScopedLock lock(shown.getViewLock());
                    const auto shownNodes = nodes();
                    return ! shownNodes.empty()
                           && std::all_of(shownNodes.begin(), shownNodes.end(), [](NodeComponent* n) { return n->selected; });
                };
                if (nodes().empty())
                    return {};
                const bool selectedAlready = allSelected();
                shown.keyPressed(command('a'));
                return { std::to_string(nodes().size()), selectedAlready ? std::function<bool()> {} : allSelected };
            }
            case kindCount: break;
        }
        return {};
    }

    // The names of a patch file's root modules, sorted.
    static std::vector<std::string> topLevelModuleNames(const juce::String& patchText)
    {
        std::vector<std::string> names;
        const auto patch = juce::JSON::parse(patchText);
        if (const auto* found = patch["nodes"].getArray())
            for (const auto& node : *found)
                names.push_back(node["name"].toString().toStdString());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The module types the canvas's module browser offers at the shown level, in its order; with `weighted`,
    // the control sources of its control-math and interface categories three times, since the control stage asks
    // them most of the questions it asks a module's own level.
    std::vector<std::string> offeredTypes(bool weighted = false) const
    {
        std::vector<std::string> types;
        if (auto* canvas = shown.getGpuCanvas())
            for (const auto& row : canvas->collectModuleBrowserWindowEntries())
                if (row.kind == 0 && row.module != nullptr)
                {
                    types.push_back(row.module->typeId);
                    if (weighted && (row.categoryName == "Control Math" || row.categoryName == "Interface"))
                        types.insert(types.end(), 2, row.module->typeId);
                }
        return types;
    }

    // Every type the browser offers comes at least once a round, in an order the seed shuffles, so that each
    // type's compile side meets the worker and the other threads.
    std::string nextAddedType()
    {
        if (deck.empty())
        {
            deck = offeredTypes(true);
            std::shuffle(deck.begin(), deck.end(), random);
        }
        if (deck.empty())
            return {};
        auto type = std::move(deck.back());
        deck.pop_back();
        return type;
    }

    Kind chooseKind()
    {
        const auto roll = below(1000);
        // Per mille of each kind, in enum order; what is left is undo and redo.
        static constexpr std::array<int, kindCount> shares { 180, 70, 150, 60, 70, 30, 90, 50, 40, 30,
                                                             30, 25, 25, 20, 15, 30, 28, 12, 10, 20 };
        std::size_t upTo = 0;
        for (int kind = 0; kind < kindCount; ++kind)
        {
            upTo += static_cast<std::size_t>(shares[static_cast<std::size_t>(kind)]);
            if (roll < upTo)
            {
                if (kind == addModule && nodes().size() >= moduleCeiling)
                    return deleteModule;
                return static_cast<Kind>(kind);
            }
        }
        return undo;
    }

    // The parts of the patch a frame reads under the view lock, for the settle before each edit and the patch
    // an undo or a redo changes.
    enum Aspect : unsigned
    {
        levelAndModules = 1u << 0, // the shown level and its modules' names
        muteFlags = 1u << 1,
        pinsAndFamilies = 1u << 2,
        values = 1u << 3,          // values no cable drives: those move by themselves
        cableList = 1u << 4,
        document = 1u << 5,        // the variants and the active one
        selection = 1u << 6,
        everything = (1u << 7) - 1u
    };

    std::uint64_t fingerprint(unsigned aspects) const
    {
        std::uint64_t hash = 1469598103934665603ull;
        const auto mix = [&hash](std::uint64_t value) { hash = (hash ^ value) * 1099511628211ull; };
        const auto mixText = [&mix](const std::string& text) { mix(std::hash<std::string> {}(text)); };
        const auto has = [aspects](Aspect aspect) { return (aspects & aspect) != 0; };
        const juce::ScopedLock lock(shown.getViewLock());
        if (has(levelAndModules))
        {
            mix(level());
            mix(reinterpret_cast<std::uintptr_t>(shown.getGraph()));
        }
        const auto shownCables = cables();
        std::unordered_set<uuids::uuid> drivenPins;
        for (auto* edge : shownCables)
            drivenPins.insert(edge->edge.targetPin);
        for (auto* node : nodes())
        {
            const auto& module = *node->node;
            if (has(levelAndModules))
                mixText(module.name);
            // The muted and the selected ones only, so that a module going for another reason leaves them be.
            if (has(muteFlags) && module.muted)
                mixText(module.name);
            if (has(selection) && node->selected)
                mixText(module.name);
            if (has(pinsAndFamilies))
            {
                mix(node->inputPins.size() * 131 + node->outputPins.size());
                for (const auto& [id, family] : module.pinFamilies)
                    mix(family.members.size());
            }
            if (has(values))
                for (const auto& id : module.parameters.parameterOrder)
                    if (const auto* parameter = module.parameters.find(id); parameter != nullptr && ! drivenPins.contains(parameter->pinUuid))
                        mix(std::hash<float> {}(parameter->value) ^ static_cast<std::uint64_t>(parameter->intValue.load())
                            ^ (parameter->boolValue ? 0x9e3779b97f4a7c15ull : 0));
        }
        for (auto* edge : shownCables)
        {
            if (has(cableList))
                mixText(pinName(*edge->sourcePin) + pinName(*edge->destinationPin));
            if (has(selection) && edge->selected)
                mixText(pinName(*edge->sourcePin) + pinName(*edge->destinationPin));
        }
        if (has(document))
        {
            const auto& patch = processor.getPatchDocument();
            mixText(juce::JSON::toString(Serialization::patchVariantsToVar(patch.variants), true).toStdString());
            mixText(processor.getVariantRuntime().active.toStdString());
        }
        return hash;
    }

    // The fingerprint once a further delivery of posted messages changes nothing it sees: what an edit sets
    // off can post again as it is delivered, and lands late otherwise, in whichever edit comes next.
    std::uint64_t settledFingerprint(unsigned aspects)
    {
        auto seen = fingerprint(aspects);
        for (int round = 0; round < 20; ++round)
        {
            EditorWindowHarness::settle();
            const auto now = fingerprint(aspects);
            if (now == seen)
                break;
            seen = now;
        }
        return seen;
    }

    // One edit, with everything it posted delivered before the next, so that a replay meets the same patch.
    // It changed the patch when what it asked for reads back, and counts only when the window showed the latest
    // restore or load before it and none but the edit's own came in between: a restore can bring back what the
    // edit asked for.
    void oneEdit(Kind kind, const std::function<long()>& restoresSoFar)
    {
        const bool followed = pumpMessagesUntil([this] { return shown.getShownReloadRevision() == processor.getReloadRevision(); });
        const auto restoresBefore = restoresSoFar();
        const auto revisionBefore = processor.getReloadRevision();
        // What the last edits set off lands before this one reads the patch it starts from.
        settledFingerprint(everything);
        // Kept before it is made too: a sanitizer that ends the run inside the edit names it.
        recent.record(std::to_string(edits + 1) + " " + kindNames[kind] + " (under way)");
        const auto outcome = edit(kind);
        // A load or a submodule's entry posts again what it was posted to do.
        const bool postsAgain = kind == enterSubmodule || kind == leaveSubmodule || kind == loadFactoryPreset
                                || kind == insertFactorySubmodule;
        for (int round = 0; round < (postsAgain ? 3 : 1); ++round)
            EditorWindowHarness::settle();
        // A patch with a front panel opens in Operate; the user goes back to Edit Graph to edit it.
        if (kind == loadFactoryPreset && shown.getViewMode() != EditorViewMode::EditGraph)
        {
            shown.setFrontPanelViewMode(EditorViewMode::EditGraph);
            EditorWindowHarness::settle();
        }
        ++edits;
        ++tried[kind];
        if (outcome.description.empty())
            return;
        ++made[kind];
        if (kind == addModule && ! nodesWhere([this](NodeComponent& n) { return n.node->getTypeName() == lastAddedType; }).empty())
            typesAdded.insert(lastAddedType);
        const auto ownLoads = kind == loadFactoryPreset ? 1u : 0u;
        const auto onlyItsOwn = [&] {
            return followed && restoresSoFar() == restoresBefore && processor.getReloadRevision() == revisionBefore + ownLoads;
        };
        // What the edit posted may post again as it is delivered. Read under the view lock, inside which a
        // host's restore also counts itself: a restore seen here is never taken for the edit.
        bool tookEffect = false;
        if (outcome.tookEffect)
            for (int round = 0; round < 20 && onlyItsOwn(); ++round)
            {
                {
                    const juce::ScopedLock lock(shown.getViewLock());
                    tookEffect = outcome.tookEffect();
                }
                if (tookEffect)
                    break;
                EditorWindowHarness::settle();
            }
        const bool ownOnly = onlyItsOwn();
        if (tookEffect && ownOnly)
            ++changed[kind];
        const auto line = std::to_string(edits) + " " + kindNames[kind] + ": " + outcome.description;
        recent.record(line);
        if (traced)
            std::cout << "[ storm    ] " << line
                      << (tookEffect ? "" : outcome.tookEffect ? " (did not read back)" : " (nothing to read back)")
                      << (ownOnly ? "" : " (not its own)") << std::endl;
        if (transcript != nullptr)
            transcript->push_back(line);
    }

    void run(long maximum, std::chrono::steady_clock::time_point deadline, const std::function<long()>& restoresSoFar)
    {
        while (edits < maximum && std::chrono::steady_clock::now() < deadline)
            oneEdit(chooseKind(), restoresSoFar);
    }

    // Makes the edits that a kind needs before it can take effect: a module to select, a submodule to enter,
    // a level to leave, a step to redo.
    void prepareFor(Kind kind, const std::function<long()>& restoresSoFar)
    {
        const auto has = [this](const std::function<bool(NodeProcessor&)>& wanted) {
            return ! nodesWhere([&](NodeComponent& n) { return wanted(*n.node); }).empty();
        };
        const auto add = [&](const char* type) {
            const auto at = somewhere();
            postAsAFrame([&](ImGuiGraphCanvasComponent& canvas) { canvas.queueModuleCreate(type, at); });
            EditorWindowHarness::settle();
        };
        if (shown.getViewMode() != EditorViewMode::EditGraph)
            shown.setFrontPanelViewMode(EditorViewMode::EditGraph);
        switch (kind)
        {
            case leaveSubmodule:
                if (level() == 0)
                {
                    prepareFor(enterSubmodule, restoresSoFar);
                    oneEdit(enterSubmodule, restoresSoFar);
                }
                break;
            case enterSubmodule:
                if (level() >= deepestLevel)
                    oneEdit(leaveSubmodule, restoresSoFar);
                if (! has([](NodeProcessor& m) { return dynamic_cast<SubmoduleProcessor*>(&m) != nullptr; }))
                    add("SubmoduleProcessor");
                break;
            case compilePd:
                if (! has([](NodeProcessor& m) { return dynamic_cast<PdPatchProcessor*>(&m) != nullptr; }))
                    add("PdPatchProcessor");
                break;
            case resizeFamily:
                if (! has([](NodeProcessor& m) { return ! m.pinFamilies.empty(); }))
                    add("MixerProcessor");
                break;
            case redo:
                // A restore empties the histories: a step of its own to take back first.
                oneEdit(addModule, restoresSoFar);
                oneEdit(undo, restoresSoFar);
                break;
            case undo: oneEdit(addModule, restoresSoFar); break;
            case deleteCable:
                if (cables().empty())
                    oneEdit(connect, restoresSoFar);
                break;
            case selectAllKey:
                // One module selected of several, so that selecting all changes the selection.
                for (int tries = 0; tries < 3 && nodes().size() < 2; ++tries)
                    add("GainProcessor");
                pickAndSelect();
                break;
            default:
                if (nodes().size() < 3)
                    add("GainProcessor");
                break;
        }
    }

    // A kind of edit that never changed the patch in the storm, made again, on its own and prepared for, until
    // it does: a kind that never takes effect fails the check, not one the dice or a restore kept from it.
    void makeEveryKindChange(const std::function<long()>& restoresSoFar)
    {
        constexpr int tries = 40;
        for (int kind = 0; kind < kindCount; ++kind)
            for (int attempt = 0; attempt < tries && changed[static_cast<std::size_t>(kind)] == 0; ++attempt)
            {
                prepareFor(static_cast<Kind>(kind), restoresSoFar);
                oneEdit(static_cast<Kind>(kind), restoresSoFar);
            }
    }

    // Adds every type the module browser offers that the storm has not added yet, each followed by a compile
    // pass that sees it, deleting to keep below the ceiling. An add that does not show (one made as the window
    // follows a restore, say) is made again.
    void addEveryOfferedType(const std::function<long()>& restoresSoFar, Engine::CompileWorker& worker)
    {
        for (int tries = 0; tries < 4 && level() > 0 && shown.onNavigateUp; ++tries)
            oneEdit(leaveSubmodule, restoresSoFar);
        for (const auto& type : offeredTypes())
        {
            typesOffered.insert(type);
            if (typesAdded.contains(type))
                continue;
            for (int attempt = 0; attempt < 4 && ! typesAdded.contains(type); ++attempt)
            {
                while (nodes().size() >= moduleCeiling)
                    oneEdit(deleteModule, restoresSoFar);
                deck.push_back(type);
                const auto passes = worker.completedPasses();
                oneEdit(addModule, restoresSoFar);
                pumpMessagesUntil([&] { return worker.completedPasses() > passes; });
            }
        }
    }

    // Each type the browser offers, added to a factory patch (whose audio path runs from its inputs to its
    // outputs) beside a submodule, so that the worker compiles a flattened copy of the patch, and cabled into
    // and out of other modules while the worker compiles: from its parameter output, when it has one, into a
    // parameter on the audio path first. What each type answers from its own level meets cables drawn and
    // removed on that level, and a control source is one the control stage compiles.
    void cableEveryOfferedType(const std::function<long()>& restoresSoFar)
    {
        constexpr std::size_t typesPerPatch = 8;
        const auto types = offeredTypes();
        for (std::size_t t = 0; t < types.size(); ++t)
        {
            if (t % typesPerPatch == 0 || nodes().size() >= moduleCeiling)
            {
                for (int tries = 0; tries < 4 && level() > 0 && shown.onNavigateUp; ++tries)
                    oneEdit(leaveSubmodule, restoresSoFar);
                oneEdit(loadFactoryPreset, restoresSoFar);
                const auto hasSubmodule = [this] {
                    return ! nodesWhere([](NodeComponent& n) { return dynamic_cast<SubmoduleProcessor*>(n.node.get()) != nullptr; }).empty();
                };
                for (int attempt = 0; attempt < 4 && ! hasSubmodule(); ++attempt)
                    prepareFor(enterSubmodule, restoresSoFar);
            }
            std::vector<NodeComponent*> added;
            for (int attempt = 0; attempt < 4 && added.empty(); ++attempt)
            {
                deck.push_back(types[t]);
                oneEdit(addModule, restoresSoFar);
                added = nodesWhere([&](NodeComponent& n) { return n.node->getTypeName() == types[t]; });
            }
            if (added.empty())
                continue;
            focus = added.back()->node->uuid;
            focusFeedsAParameter = true;
            oneEdit(connect, restoresSoFar);
            focusFeedsAParameter = false;
            for (const auto kind : { connect, connect, deleteCable, connect, deleteCable })
                oneEdit(kind, restoresSoFar);
            focus.reset();
        }
    }

    Plugin::AudioPluginAudioProcessor& processor;
    GraphEditor& shown;
    std::mt19937 random;
    // The module the cable edits keep to, while set; the next cable leaves its parameter output, while set.
    std::optional<uuids::uuid> focus;
    bool focusFeedsAParameter = false;
    std::vector<std::string> deck;
    std::string lastAddedType;
    std::set<std::string> typesAdded;
    // What the browser offered where every type was added: the types a submodule's inside alone offers
    // (its ports) are added only when the storm happens to be there.
    std::set<std::string> typesOffered;
    std::vector<Presets::PresetRecord> factoryPatches;
    std::vector<Presets::PresetRecord> factorySubmodules;
    long edits = 0;
    std::array<long, kindCount> tried {};
    std::array<long, kindCount> made {};
    std::array<long, kindCount> changed {};
    RecentEdits recent;
    std::vector<std::string>* transcript = nullptr;
    // QUILLMERE_STORM_TRACE=1 prints every edit as it is made.
    const bool traced = std::getenv("QUILLMERE_STORM_TRACE") != nullptr;
};

// The modules (type and name) and the cables (their ends by name) of a patch file's graph and of the graphs of
// its submodules, in the file's order.
std::vector<std::string> modulesAndCablesOf(const juce::String& patchText)
{
    std::vector<std::string> found;
    const std::function<void(const juce::var&, const std::string&)> read = [&](const juce::var& graph, const std::string& level) {
        if (const auto* nodes = graph["nodes"].getArray())
            for (const auto& node : *nodes)
            {
                const auto name = node["name"].toString().toStdString();
                found.push_back(level + node["type"].toString().toStdString() + " " + name);
                if (node.hasProperty("subgraph"))
                    read(node["subgraph"], level + name + "/");
            }
        if (const auto* edges = graph["edges"].getArray())
            for (const auto& edge : *edges)
                found.push_back(level + edge["from"].toString().toStdString() + " -> " + edge["to"].toString().toStdString());
    };
    read(juce::JSON::parse(patchText), {});
    return found;
}

std::pair<std::size_t, std::size_t> countModulesAndCables(GraphCore::Graph& graph)
{
    const std::lock_guard lock(graph.mutex);
    return { graph.nodes.size(), graph.edges.size() };
}

// The window as the storm drives it: in Edit Graph, on the canvas (headless: its edits travel as posted
// messages, as from a frame), and playing.
AudioPluginAudioProcessorEditor& openStormWindow(EditorWindowHarness& harness)
{
    auto& window = harness.openEditor();
    window.setSize(1200, 700);
    auto& shown = *window.getGraphEditor();
    shown.setFrontPanelViewMode(EditorViewMode::EditGraph);
    shown.setUseGpuGraphRenderer(true);
    harness.processor->prepareToPlay(48000.0, 256);
    EditorWindowHarness::settle();
    return window;
}

// A stand-in for the canvas's frames: what a frame reads of the shown modules (pins, names, mute flags, values
// and ranges, families and their members), their cables and the patch document, under the view lock.
std::uint64_t readAsAFrame(GraphEditor& shown, Plugin::AudioPluginAudioProcessor& processor)
{
    const juce::ScopedLock lock(shown.getViewLock());
    std::uint64_t seen = 0;
    for (const auto& [id, node] : shown.getNodeComponents())
    {
        for (const auto* pins : { &node->inputPins, &node->outputPins })
            for (const auto* pin : *pins)
                seen += static_cast<std::uint64_t>(pin->pin.kind) + pin->pin.label.size();
        if (node->node == nullptr)
            continue;
        const auto& module = *node->node;
        seen += module.name.size() + (module.muted ? 1u : 0u) + (node->selected ? 1u : 0u) + module.inputPins.size()
                + module.outputPins.size();
        for (const auto& parameterId : module.parameters.parameterOrder)
            if (const auto* parameter = module.parameters.find(parameterId))
                seen += parameter->label.size() + std::hash<float> {}(parameter->value + parameter->minimum + parameter->maximum)
                        + static_cast<std::uint32_t>(parameter->intValue.load()) + (parameter->boolValue ? 1u : 0u);
        for (const auto& [name, family] : module.pinFamilies)
            for (const auto& member : family.members)
                seen += member.parameters.size();
    }
    for (const auto& [id, edge] : shown.getEdgeComponents())
        if (edge->sourcePin != nullptr && edge->destinationPin != nullptr)
            seen += static_cast<std::uint64_t>(edge->sourcePin->pin.kind + edge->destinationPin->pin.sequence)
                    + (edge->selected ? 1u : 0u);
    const auto& document = processor.getPatchDocument();
    seen += document.frontPanel.items.size() + document.variants.variants.size()
            + static_cast<std::uint64_t>(processor.getVariantRuntime().active.length());
    return seen;
}

} // namespace EditStorm

TEST(GraphViewStress, AnEditStormRacesHostSavesAndRestoresAudioAndCompiles)
{
    using namespace EditStorm;
    const auto seed = chooseSeed();
    std::cout << "[ storm    ] seed " << seed << " (QUILLMERE_STORM_SEED=" << seed << " replays it)" << std::endl;
    ::testing::Test::RecordProperty("seed", std::to_string(seed));
    SCOPED_TRACE("QUILLMERE_STORM_SEED=" + std::to_string(seed));

    EditorWindowHarness harness;
    harness.SetUp();
    auto& processor = *harness.processor;
    auto& window = openStormWindow(harness);
    auto& shown = *window.getGraphEditor();
    ASSERT_NE(shown.getGpuCanvas(), nullptr);

    auto& worker = processor.getCompileWorker();
    const auto passesBefore = worker.completedPasses();
    std::atomic<bool> stop { false };

    // The host: a save now and then kept, and now and then one of the kept ones restored.
    std::atomic<long> saves { 0 };
    std::atomic<long> restores { 0 };
    std::atomic<int> hostFailures { 0 };
    std::thread host([&] {
        std::mt19937 hostRandom(seed ^ 0x5bd1e995u);
        std::vector<juce::MemoryBlock> kept;
        try
        {
            while (! stop.load())
            {
                juce::MemoryBlock block;
                processor.getStateInformation(block);
                ++saves;
                if (kept.size() < 6)
                    kept.push_back(std::move(block));
                else if (hostRandom() % 4 == 0)
                    kept[hostRandom() % kept.size()] = std::move(block);
                // Rare enough that the window stays long in a submodule it entered, as a restore takes it out.
                if (hostRandom() % 12 == 0)
                {
                    const auto& state = kept[hostRandom() % kept.size()];
                    processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
                    ++restores;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(4));
            }
        }
        catch (...)
        {
            ++hostFailures;
        }
    });

    std::atomic<long> framesRead { 0 };
    std::atomic<std::uint64_t> lastFrameDigest { 0 };
    std::thread frames([&] {
        while (! stop.load())
        {
            lastFrameDigest = readAsAFrame(shown, processor);
            ++framesRead;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    Tests::HostAudioThread audio(processor);
    const auto blocksBefore = audio.blocks.load();

    Storm storm(processor, window, seed);
    const ReportOnFailure report(seed, storm.recent);
    try
    {
        const auto restoresSoFar = [&] { return restores.load(); };
        storm.run(std::getenv("QUILLMERE_STORM_SECONDS") != nullptr ? stormEdits * 1000 : stormEdits,
                  std::chrono::steady_clock::now() + chooseBudget(), restoresSoFar);
        storm.cableEveryOfferedType(restoresSoFar);
        storm.addEveryOfferedType(restoresSoFar, worker);
        storm.makeEveryKindChange(restoresSoFar);
    }
    catch (const std::exception& error)
    {
        ADD_FAILURE() << "an edit threw after " << storm.edits << " edits: " << error.what();
    }
    EditorWindowHarness::settle();

    // The audio thread still plays once the edits are over: nothing they left holds it.
    const auto blocksAtTheEnd = audio.blocks.load();
    EXPECT_TRUE(pumpMessagesUntil([&] { return audio.blocks.load() > blocksAtTheEnd + 2; }))
        << "the audio thread stopped playing after the storm";
    stop = true;
    host.join();
    frames.join();
    audio.stop();

    std::cout << "[ storm    ] " << storm.edits << " edits, " << saves.load() << " saves, " << restores.load() << " restores, "
              << audio.blocks.load() - blocksBefore << " audio blocks, " << worker.completedPasses() - passesBefore
              << " compile passes, " << framesRead.load() << " frames (digest " << lastFrameDigest.load() << ")\n";
    for (int kind = 0; kind < kindCount; ++kind)
        std::cout << "[ storm    ]   " << kindNames[kind] << ": " << storm.tried[static_cast<std::size_t>(kind)] << " tried, "
                  << storm.made[static_cast<std::size_t>(kind)] << " made, " << storm.changed[static_cast<std::size_t>(kind)]
                  << " changed the patch\n";
    std::cout << std::flush;
    EXPECT_EQ(hostFailures.load(), 0);
    EXPECT_GT(saves.load(), 0);
    EXPECT_GT(restores.load(), 0);
    EXPECT_GT(audio.blocks.load(), blocksBefore);
    EXPECT_GT(worker.completedPasses(), passesBefore);
    EXPECT_GT(framesRead.load(), 0);
    // An edit lost or left half made shows as a kind that never changed the patch.
    for (int kind = 0; kind < kindCount; ++kind)
        EXPECT_GT(storm.changed[static_cast<std::size_t>(kind)], 0) << kindNames[kind] << " never changed the patch";
    std::cout << "[ storm    ] " << storm.typesAdded.size() << " module types added" << std::endl;
    EXPECT_FALSE(storm.typesOffered.empty());
    for (const auto& type : storm.typesOffered)
        EXPECT_TRUE(storm.typesAdded.contains(type)) << type << " was offered but never added";

    // The patch the storm left, seen from the root: it saves, restores and saves again to the same state, and
    // comes back whole as a patch file.
    if (storm.level() > 0)
        window.navigateToLevel(0);
    EditorWindowHarness::settle();
    const auto stored = Tests::saveProject(processor);
    const auto before = countModulesAndCables(processor.getGraph());
    processor.setStateInformation(stored.state.getData(), static_cast<int>(stored.state.getSize()));
    EditorWindowHarness::settle();
    const auto storedAgain = Tests::saveProject(processor);
    EXPECT_EQ(countModulesAndCables(processor.getGraph()), before);
    // The audio is stopped: a value a cable drives may keep another source's value than before the restore.
    const auto parted = Tests::roundTripDifference(stored, storedAgain);
    EXPECT_TRUE(parted.empty()) << "the restored state saves to another state: " << parted;
    // As a patch file it loads back with the same modules and cables. A load opens the patch in its first
    // variant, and a save writes the active variant's values from the patch, so the second save may differ
    // from the first in values the variant sets; from then on a save and a load keep everything.
    const auto folder = harness.folder.get();
    std::array<juce::String, 3> saved;
    for (std::size_t round = 0; round < saved.size(); ++round)
    {
        const auto file = folder.getChildFile("storm" + juce::String(static_cast<int>(round)) + ".p00tch");
        EXPECT_TRUE(processor.savePreset(file));
        saved[round] = file.loadFileAsString();
        EXPECT_TRUE(processor.loadPatchFile(saved[round], file)) << processor.getLastLoadError();
        EditorWindowHarness::settle();
    }
    EXPECT_EQ(modulesAndCablesOf(saved[1]), modulesAndCablesOf(saved[0])) << "the patch file loads back as another patch";
    EXPECT_EQ(saved[2], saved[1]) << "a loaded patch file saves as another patch";
    EXPECT_EQ(countModulesAndCables(processor.getGraph()), before);

    window.removeWindowHooks();
    harness.closeEditor();
    harness.TearDown();
    EXPECT_TRUE(PdHost::PdCompileService::waitForCompileThreads(std::chrono::seconds(120)));
}

// The promise of the printed seed: the same seed makes the same edits on a fresh processor, whose uuids are
// all new. On the message thread alone, so that no restore's timing comes between.
TEST(GraphViewStress, AStormSeedReplaysTheSameEdits)
{
    using namespace EditStorm;
    const auto seed = chooseSeed();
    SCOPED_TRACE("QUILLMERE_STORM_SEED=" + std::to_string(seed));
    constexpr long replayedEdits = 300;

    std::array<std::vector<std::string>, 2> transcripts;
    for (auto& transcript : transcripts)
    {
        EditorWindowHarness harness;
        harness.SetUp();
        auto& window = openStormWindow(harness);
        Storm storm(*harness.processor, window, seed);
        const ReportOnFailure report(seed, storm.recent);
        storm.transcript = &transcript;
        storm.run(replayedEdits, std::chrono::steady_clock::time_point::max(), [] { return 0L; });
        EditorWindowHarness::settle();
        window.removeWindowHooks();
        harness.closeEditor();
        harness.TearDown();
    }
    ASSERT_GT(transcripts[0].size(), static_cast<std::size_t>(replayedEdits / 2));
    for (std::size_t i = 0; i < std::min(transcripts[0].size(), transcripts[1].size()); ++i)
        ASSERT_EQ(transcripts[0][i], transcripts[1][i]) << "the replay parted at edit " << i;
    EXPECT_EQ(transcripts[0].size(), transcripts[1].size());
    EXPECT_TRUE(PdHost::PdCompileService::waitForCompileThreads(std::chrono::seconds(120)));
}

} // namespace Vostrelle::Quillmere::UI::Testing
