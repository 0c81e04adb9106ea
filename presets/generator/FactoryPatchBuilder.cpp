/*
 * Builds a patch in memory as a graph of named modules, cables, editor positions and a front
 * panel, then writes it out as JSON text. Modules come first, since cables, variants and panel
 * controls refer to existing ones; connecting a macro knob also records its targets' units, which
 * a later panel control uses in its caption. A wrong name, pin or type throws and stops the build.
 * Writing comes last: it moves the outputs and, for a patch, lays out the panel before
 * serialising.
 */
#include "FactoryPatchBuilder.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/basic/SubmoduleAudioInputProcessor.h"
#include "processors/basic/SubmoduleAudioOutputProcessor.h"
#include "serialization/GraphStateJson.h"
#include "serialization/StoredParameterValues.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Vostrelle::Quillmere::Presets::Factory
{
namespace
{
using GraphCore::ParameterChangeUser;
using GraphCore::ParameterType;
using GraphCore::PinSide;

// The node box every factory module shows, as the init patch's do.
constexpr std::int32_t nodeBackground = -787014880;
constexpr float columnSpacing = 200.0f;
constexpr float rowSpacing = 110.0f;
constexpr float layoutLeft = 10.0f;
constexpr float layoutTop = 100.0f;

// The artboard fits the window a host opens for a new instance, 800 x 400 with the canvas's 54 px top bar
// above the page, so every factory panel shows whole, whether or not the window is fitted to the panel.
constexpr float panelWidth = 800.0f;
constexpr float panelHeight = 300.0f;
// Four controls at this size take 4 x 150 + 3 x 24 = 672 of the 800 px; five would take 846, hence
// the smaller set below.
constexpr float controlSize = 150.0f;
constexpr float controlGap = 24.0f;
// Five controls in a row are a little smaller and closer, to stay 10 px inside the artboard's right edge.
constexpr float crowdedControlSize = 140.0f;
constexpr float crowdedControlGap = 16.0f;
constexpr float controlTop = 110.0f;
constexpr int controlsPerRow = 5;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

std::string describeModule(const GraphCore::NodeProcessor& module)
{
    return module.name + " (" + module.getTypeName() + ")";
}
} // namespace

PatchBuilder::PatchBuilder(bool submodule)
{
    // A submodule has one input and one output module, a patch two of each, stored in channel
    // order. Column 1 is only provisional for the outputs, as placeOutputs moves them.
    if (submodule)
    {
        inputs.push_back(&add(Processors::submoduleAudioInputProcessorTypeId, "In", 0, 0));
        outputs.push_back(&add(Processors::submoduleAudioOutputProcessorTypeId, "Out", 1, 0));
        return;
    }
    for (const int channel : { 1, 2 })
        inputs.push_back(&add("AudioInNodeProcessor", "AIn" + std::to_string(channel), 0, static_cast<float>(channel - 1),
                              { { "channel", static_cast<float>(channel) } }));
    for (const int channel : { 1, 2 })
        outputs.push_back(&add("AudioOutNodeProcessor", "AOut" + std::to_string(channel), 1,
                               static_cast<float>(channel - 1), { { "channel", static_cast<float>(channel) } }));
}

// Channels count from 1. A bad number ends in std::out_of_range from at(): 0 becomes a huge index,
// and 2 is past the end in a submodule.
PatchBuilder::Module& PatchBuilder::input(int channel) { return *inputs.at(static_cast<std::size_t>(channel - 1)); }
PatchBuilder::Module& PatchBuilder::output(int channel) { return *outputs.at(static_cast<std::size_t>(channel - 1)); }

// Values are applied in the order given, after the module has joined the graph, and each goes
// through the checks in set. The returned reference stays good while the builder lives, as its
// list shares ownership of the module.
PatchBuilder::Module& PatchBuilder::add(const std::string& type, const std::string& name, float column, float row,
                                        Values values)
{
    auto module = GraphCore::createProcessorByType(&graph, type);
    if (module == nullptr)
        fail("unknown module type " + type);
    auto& added = adopt(std::move(module), name, column, row);
    for (const auto& [id, value] : values)
        set(added, id, value);
    return added;
}

// Both name checks come before the graph is touched, so a refused name leaves the builder as it
// was. Names have to be unique because find, variants and panel items refer to a module by name
// alone.
PatchBuilder::Module& PatchBuilder::adopt(std::shared_ptr<Module> module, const std::string& name, float column, float row)
{
    if (GraphCore::sanitiseNodeName(name) != name)
        fail("module name " + name + " holds blanks or dots");
    for (const auto& existing : modules)
        if (existing->name == name)
            fail("module name " + name + " is used twice");
    module->name = name;
    graph.addNode(module);

    auto state = std::make_unique<GraphCore::NodeEditorState>();
    state->node = module;
    state->kind = GraphCore::NodeEditorState::kindHostNode;
    state->backgroundColour = static_cast<std::uint32_t>(nodeBackground);
    state->position = { layoutLeft + column * columnSpacing, layoutTop + row * rowSpacing };
    state->positionTransform = GraphCore::NodeTransform::translation(state->position.x, state->position.y);
    state->nodeData.setProperty("expanded", false, nullptr);
    state->nodeData.setProperty("expandedWidth", 160, nullptr);
    state->nodeData.setProperty("expandedHeight", 142, nullptr);
    editorStates[module->uuid] = std::move(state);

    modules.push_back(module);
    return *module;
}

PatchBuilder::Module& PatchBuilder::find(const std::string& name)
{
    for (const auto& module : modules)
        if (module->name == name)
            return *module;
    fail("no module named " + name);
}

// Float values outside the parameter's range are refused before anything is written. Whole-number
// kinds are checked for a fraction (2.5 fails), then written and read back, so a value the module
// altered or turned down shows up as a difference. For a flag, any value but zero means true.
// Texts have to go through setText.
void PatchBuilder::set(Module& module, const std::string& parameterId, float value)
{
    auto* parameter = module.parameters.find(parameterId);
    if (parameter == nullptr)
        fail(describeModule(module) + " has no parameter " + parameterId);
    switch (parameter->type)
    {
        case ParameterType::Float:
            if (value < parameter->minimum || value > parameter->maximum)
                fail(describeModule(module) + "." + parameterId + " out of range");
            module.setParameterFloat(parameter, value, ParameterChangeUser);
            break;
        case ParameterType::Int:
        case ParameterType::Choice:
            if (std::nearbyint(value) != value)
                fail(describeModule(module) + "." + parameterId + " takes whole numbers");
            module.setParameterInt(parameter, static_cast<int>(value), ParameterChangeUser);
            if (parameter->intValue != static_cast<int>(value))
                fail(describeModule(module) + "." + parameterId + " refused " + std::to_string(value));
            break;
        case ParameterType::Bool:
            module.setParameterBool(parameter, value != 0.0f, ParameterChangeUser);
            break;
        case ParameterType::Text:
            fail(describeModule(module) + "." + parameterId + " is a text");
    }
}

void PatchBuilder::setText(Module& module, const std::string& parameterId, const std::string& text)
{
    auto* parameter = module.parameters.find(parameterId);
    if (parameter == nullptr || parameter->type != ParameterType::Text)
        fail(describeModule(module) + " has no text parameter " + parameterId);
    if (parameter->setTextValue(text))
        module.notifyParameterChanged(parameter, ParameterChangeUser);
}

void PatchBuilder::resize(Module& module, const std::string& familyName, int count)
{
    if (! module.setPinFamilySize(familyName, count) && module.findPinFamily(familyName) == nullptr)
        fail(describeModule(module) + " has no pin family " + familyName);
}

void PatchBuilder::connect(Module& from, const std::string& outputPin, Module& to, const std::string& inputPin)
{
    // Both ends are resolved before the graph is changed, so a misspelt pin fails with the name of
    // its module and adds no cable.
    const auto source = Serialization::resolvePinEndpoint(&from, PinSide::Output, outputPin);
    const auto target = Serialization::resolvePinEndpoint(&to, PinSide::Input, inputPin);
    if (! source.has_value())
        fail(describeModule(from) + " has no output " + outputPin);
    if (! target.has_value())
        fail(describeModule(to) + " has no input " + inputPin);
    if (! graph.connect(*source, *target).has_value())
        fail("cable " + from.name + "." + outputPin + " to " + to.name + "." + inputPin + " refused");
    // Remembers the unit of each target so that control can caption the knob. A target pin that is
    // no parameter counts as an empty unit, which can make the set a mixed one.
    if (from.getTypeName() == "MacroKnobProcessor")
    {
        const auto* parameter = to.parameters.find(inputPin);
        knobTargetUnits[&from].push_back(parameter != nullptr ? parameter->unit : std::string());
    }
}

// Cables each module to the next, out to in, so three modules give two cables and fewer than two
// give none. A module may appear twice, which closes a loop, as the feedback paths do.
void PatchBuilder::chain(std::initializer_list<Module*> path)
{
    const Module* previous = nullptr;
    for (auto* module : path)
    {
        if (previous != nullptr)
            connect(*const_cast<Module*>(previous), "out", *module, "in");
        previous = module;
    }
}

PatchBuilder::Module& PatchBuilder::knob(const std::string& name, float minimum, float maximum, float value,
                                         float column, float row,
                                         std::initializer_list<std::pair<Module*, const char*>> targets,
                                         float smoothingMs)
{
    auto& macro = add("MacroKnobProcessor", name, column, row);
    set(macro, "min", minimum);
    set(macro, "max", maximum);
    set(macro, "value", value);
    set(macro, "smoothing", smoothingMs);
    setText(macro, "automationname", name);
    for (const auto& [target, parameterId] : targets)
        connect(macro, "out", *target, parameterId);
    return macro;
}

// The item refers to its module by name and parameter id, so a misspelt id is caught here. Items
// get rising order numbers, and layOutPanel places them from left to right in call order. A knob
// has to be cabled before this call, or no unit is known for its caption.
void PatchBuilder::control(Module& module, const std::string& parameterId, const juce::String& label,
                           const juce::String& unit)
{
    if (module.parameters.find(parameterId) == nullptr)
        fail(describeModule(module) + " has no parameter " + parameterId + " for the panel");
    juce::String caption = label;
    juce::String shownUnit = unit;
    if (shownUnit.isEmpty() && module.getTypeName() == "MacroKnobProcessor" && parameterId == "value")
    {
        const auto found = knobTargetUnits.find(&module);
        // A unit is shown only if all targets agree: ms and ms give "Depth (ms)", while ms and Hz
        // leave the bare label. A unit passed by the caller wins over both.
        if (found != knobTargetUnits.end() && ! found->second.empty()
            && std::all_of(found->second.begin(), found->second.end(),
                           [&found](const std::string& u) { return u == found->second.front(); }))
            shownUnit = juce::String(found->second.front());
    }
    if (shownUnit.isNotEmpty())
        caption << " (" << shownUnit << ")";
    Serialization::FrontPanelItem item;
    item.kind = Serialization::FrontPanelItemKind::control;
    item.targetNodeName = module.name;
    item.parameterKey = parameterId;
    item.labelOverride = caption;
    item.order = controlCount++;
    item.manualPosition = true;
    document.frontPanel.items.push_back(item);
}

void PatchBuilder::variant(const juce::String& name, const juce::String& description,
                           std::initializer_list<std::pair<const char*, float>> values)
{
    Serialization::PatchVariant added;
    added.name = name;
    added.description = description;
    for (const auto& [key, value] : values)
    {
        // The key is a module name, or a module name and a parameter id with a dot between: "Rate"
        // means Rate.value, "Ring.freq" the freq of Ring. With no dot the first call returns the
        // whole text. The first dot can be the divider because adopt refuses names with dots.
        const juce::String text(key);
        const auto moduleName = text.upToFirstOccurrenceOf(".", false, false);
        const auto parameterId = text.contains(".") ? text.fromFirstOccurrenceOf(".", false, false) : juce::String("value");
        auto& module = find(moduleName.toStdString());
        const auto* parameter = module.parameters.find(parameterId.toStdString());
        if (parameter == nullptr)
            fail(describeModule(module) + " has no parameter " + parameterId.toStdString() + " for a variant");
        if (value < parameter->minimum || value > parameter->maximum)
            fail(describeModule(module) + "." + parameterId.toStdString() + " out of range in a variant");
        // Looked up again on every pass, because push_back may move the earlier entries. Several
        // keys for one module share an entry, and a repeated key overwrites the earlier value.
        auto* entry = added.modules.findModuleByName(moduleName);
        if (entry == nullptr)
        {
            added.modules.entries.push_back({});
            entry = &added.modules.entries.back();
            entry->name = moduleName;
        }
        // Stored as the system stores a captured value of that parameter (numbers, whole numbers, flags).
        auto stored = *parameter;
        // The setters work on a copy, so the live module and the patch's own settings stay as they
        // are.
        switch (stored.type)
        {
            case ParameterType::Float: stored.setFloatValue(value); break;
            case ParameterType::Int: stored.setIntValue(static_cast<int>(value)); break;
            case ParameterType::Choice: stored.setChoiceValue(static_cast<int>(value)); break;
            case ParameterType::Bool: stored.setBoolValue(value != 0.0f); break;
            case ParameterType::Text: fail("a variant cannot set the text " + parameterId.toStdString());
        }
        entry->values[parameterId.toStdString()] = Serialization::parameterToStoredVar(stored);
    }
    document.variants.variants.push_back(std::move(added));
}

void PatchBuilder::describe(const juce::String& title, const juce::String& category, const juce::String& description,
                            juce::StringArray tags)
{
    auto& metadata = document.metadata;
    metadata.title = title;
    metadata.author = "Vostrelle";
    metadata.category = category;
    metadata.description = description;
    metadata.tags = std::move(tags);
}

void PatchBuilder::placeOutputs()
{
    // The outputs stand one column right of the rightmost module.
    float rightmost = 0.0f;
    // Outputs are left out of the search, so a second run gives the same result. With the
    // rightmost module in column 3, at x = 610, the outputs go to 810; their rows are kept.
    for (const auto& module : modules)
        if (std::find(outputs.begin(), outputs.end(), module.get()) == outputs.end())
            rightmost = std::max(rightmost, editorStates.at(module->uuid)->position.x);
    for (auto* module : outputs)
    {
        auto& state = *editorStates.at(module->uuid);
        state.position.x = rightmost + columnSpacing;
        state.positionTransform = GraphCore::NodeTransform::translation(state.position.x, state.position.y);
    }
}

void PatchBuilder::layOutPanel()
{
    auto& panel = document.frontPanel;
    panel.canvas.width = panelWidth;
    panel.canvas.height = panelHeight;
    // These pointers lead into the panel's items, so the title is added only after the loop that
    // uses them, as a push could move the items.
    std::vector<Serialization::FrontPanelItem*> controls;
    for (auto& item : panel.items)
        if (item.kind == Serialization::FrontPanelItemKind::control)
            controls.push_back(&item);
    const int count = static_cast<int>(controls.size());
    if (count > controlsPerRow)
        fail("a factory panel holds at most " + std::to_string(controlsPerRow) + " controls");
    const bool crowded = count == controlsPerRow;
    const float size = crowded ? crowdedControlSize : controlSize;
    const float gap = crowded ? crowdedControlGap : controlGap;
    // Three controls take 3 x 150 + 2 x 24 = 498, which leaves 151 on the left: x is 151, 325 and
    // 499. The max keeps an empty panel from counting a gap of minus one.
    const float rowWidth = static_cast<float>(count) * size + static_cast<float>(std::max(count - 1, 0)) * gap;
    for (int i = 0; i < count; ++i)
    {
        auto& item = *controls[static_cast<std::size_t>(i)];
        item.x = std::round((panelWidth - rowWidth) * 0.5f + static_cast<float>(i) * (size + gap));
        item.y = controlTop;
        item.w = size;
        item.h = size;
    }

    Serialization::FrontPanelItem title;
    title.kind = Serialization::FrontPanelItemKind::text;
    title.text = document.metadata.title;
    title.fontSize = 28.0f;
    title.x = 40.0f;
    title.y = 24.0f;
    title.w = panelWidth - 80.0f;
    title.h = 64.0f;
    title.order = controlCount;
    title.manualPosition = true;
    panel.items.push_back(title);
}

// Call it once, after describe and the control calls: the title is copied into the panel here, and
// each call adds another title item.
juce::String PatchBuilder::writePatch(const juce::String& patchId, const juce::String& resourceName)
{
    placeOutputs();
    layOutPanel();
    document.metadata.patchId = patchId;
    // Fixed per file, so regenerating the library keeps every patch's identity.
    const auto half = [](const juce::String& text) {
        return juce::String::toHexString(static_cast<juce::int64>(text.hashCode64())).paddedLeft('0', 16);
    };
    // Two 64-bit hashes, each padded to 16 hex digits, make 32. The prefix gives the second half a
    // different input from the first.
    document.metadata.patchUuid = half(resourceName) + half("quillmere:" + resourceName);
    document.editorViewSizes.graph = { 1400, 900 };
    document.normalize();
    const auto graphText = Serialization::serializeGraphToJsonText(&graph, &editorStates, settings);
    return Serialization::patchDocumentToVar(document, graphText);
}

// Writes only the graph and the metadata; panel controls and variants added to the builder do not
// reach a submodule's text.
juce::String PatchBuilder::writeSubmodule()
{
    placeOutputs();
    auto root = Serialization::serializeGraphToVar(&graph, &editorStates, settings);
    auto* object = root.getDynamicObject();
    if (object == nullptr)
        fail("the submodule graph did not serialise");
    auto metadata = std::make_unique<juce::DynamicObject>();
    metadata->setProperty("title", document.metadata.title);
    metadata->setProperty("kind", "submodule");
    metadata->setProperty("category", "submodules");
    metadata->setProperty("author", document.metadata.author);
    metadata->setProperty("description", document.metadata.description);
    metadata->setProperty("tags", Serialization::stringArrayToVar(document.metadata.tags));
    // The var takes the object over by reference count, so the unique_ptr has to let go of it.
    object->setProperty("metadata", juce::var(metadata.release()));
    return juce::JSON::toString(root, true, 15);
}

} // namespace Vostrelle::Quillmere::Presets::Factory
