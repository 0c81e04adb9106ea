#pragma once

#include "graphcore/Graph.h"
#include "graphcore/GraphSettings.h"
#include "graphcore/NodeEditorState.h"
#include "graphcore/NodeProcessor.h"
#include "serialization/PatchDocument.h"

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Vostrelle::Quillmere::Presets::Factory
{

// Builds one factory patch through the graph model, the way the editor would: real modules from the
// registry, cables between their pins, editor descriptors, the patch document with its front panel and
// variants. The text comes from the same writers the processor's save uses, so a file written from it is
// exactly what the plug-in itself would save. Any mistake in a patch definition (an unknown module type,
// parameter or pin) throws, so a broken definition never produces a file.
class PatchBuilder
{
public:
    using Module = GraphCore::NodeProcessor;
    using Values = std::initializer_list<std::pair<const char*, float>>;

    // A patch starts as the init patch: inputs 1 and 2 and outputs 1 and 2, not yet wired. With `submodule`
    // the graph starts empty and its ends are the submodule's audio ports.
    explicit PatchBuilder(bool submodule = false);

    Module& input(int channel);
    Module& output(int channel);

    // A new module of `type` named `name` (no blanks or dots), placed in the graph view at a column and row
    // of the patch's layout grid, with the parameter values given.
    Module& add(const std::string& type, const std::string& name, float column, float row, Values values = {});

    // Sets a float, int, choice or bool parameter (bools from 0 or 1) by its id.
    void set(Module& module, const std::string& parameterId, float value);
    void setText(Module& module, const std::string& parameterId, const std::string& text);
    void resize(Module& module, const std::string& familyName, int count);

    // A cable from an output pin to an input pin, each named as the patch file names it ("out", "in2",
    // "voices.v1.out", a parameter's pin id such as "delayamt").
    void connect(Module& from, const std::string& outputPin, Module& to, const std::string& inputPin);
    // "out" to "in" along the modules given.
    void chain(std::initializer_list<Module*> modules);

    // A macro knob in the given unit range that drives the named parameter of each target.
    Module& knob(const std::string& name, float minimum, float maximum, float value, float column, float row,
                 std::initializer_list<std::pair<Module*, const char*>> targets, float smoothingMs = 20.0f);

    // A front-panel control for a module's parameter ("value" of a knob), laid out left to right. A macro knob
    // cannot carry a unit of its own, so its caption names the unit: `unit` when given, otherwise the one unit
    // of the parameters it drives directly (none when they differ or it drives a mapper).
    void control(Module& module, const std::string& parameterId, const juce::String& label, const juce::String& unit = {});

    // A variant that sets the "value" of the named knobs (or any parameter, as "Module.param").
    void variant(const juce::String& name, const juce::String& description,
                 std::initializer_list<std::pair<const char*, float>> values);

    void describe(const juce::String& title, const juce::String& category, const juce::String& description,
                  juce::StringArray tags);

    GraphCore::GraphSettings settings;
    Serialization::PatchDocument document;

    // The patch file text, with its patch id and a patch uuid derived from the resource name.
    juce::String writePatch(const juce::String& patchId, const juce::String& resourceName);
    // The submodule file text: the graph with a "metadata" object naming it a submodule.
    juce::String writeSubmodule();

private:
    Module& adopt(std::shared_ptr<Module> module, const std::string& name, float column, float row);
    Module& find(const std::string& name);
    void layOutPanel();
    void placeOutputs();

    GraphCore::Graph graph;
    GraphCore::NodeEditorStateMap editorStates;
    std::vector<std::shared_ptr<Module>> modules;
    std::vector<Module*> inputs;
    std::vector<Module*> outputs;
    int controlCount = 0;
    // The units of the parameters each macro knob drives, in the order it was wired ("" for a target without).
    std::map<const Module*, std::vector<std::string>> knobTargetUnits;
};

} // namespace Vostrelle::Quillmere::Presets::Factory
