#pragma once

#include "graphcore/NodeProcessor.h"
#include "host/IHostAutomationSource.h"
#include "host/ISteppable.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Vostrelle::Quillmere::Host
{

// How a source is bound to MIDI; the values are stored, the list order is the one the editors show.
enum MidiBindingType : int
{
    MidiBindingOff = 0,
    MidiBindingControlChange = 1,
    MidiBindingPitchBend = 2,
    MidiBindingChannelPressure = 3,
    MidiBindingHighResControlChange = 4
};

// One request for the host parameter, carried to the message thread.
struct HostRequest
{
    enum Kind : int
    {
        BeginGesture = 0,
        SetValue = 1,
        EndGesture = 2
    };

    int kind = BeginGesture;
    float value = 0.0f;
};

// The base of every module a user binds to a host automation slot and to a MIDI control: the automation
// node and the front-panel knobs. It keeps a value inside a user-set range and follows the host parameter
// of its slot; its own edits go back to the host as gestures, always from the message thread. It does
// nothing per sample: the host-automation and MIDI-binding runtimes carry its value to its output pin.
//
// Three threads meet here. The message thread edits and talks to the host; the compile worker binds and
// unbinds the host pointers; the audio thread reads the value and range (and writes the host value and the
// "value" parameter on behalf of MIDI and automation). Every field more than one of them touches is atomic.
struct HostAutomationSourceProcessor : GraphCore::NodeProcessor, IHostAutomationSource, ISteppable, juce::AsyncUpdater
{
    static constexpr float valueLimit = 16777216.0f; // 2^24
    static constexpr float stepLimit = 33554432.0f;  // 2^25
    static constexpr int slotNumberLimit = 64;

    explicit HostAutomationSourceProcessor(GraphCore::Graph* owner);
    ~HostAutomationSourceProcessor() override;

    // IHostAutomationSource
    std::optional<int> getAutomationSlotIndex() const override;
    void restoreAutomationSlotIndex(std::optional<int> slot) override;
    void setAutomationSlotIndex(std::optional<int> slot) override;
    void setHostValuePointer(std::atomic<float>* value) override;
    void setHostParameter(juce::AudioProcessorParameter* parameter) override;
    void clearCompiledHostAutomationValue() override;
    float getEffectiveValue() const override;
    float getMinimum() const override;
    float getLocalValue() const override;
    float getNormalisedValue() const override;
    bool isHostSyncPending() const override;
    bool takeHostSyncRequest() override;
    void pushValueToHost() override;
    GraphCore::Parameter* getValueParameter() override;

    // ISteppable
    GraphCore::Parameter* getStepParameter() override;
    const GraphCore::Parameter* getStepParameter() const override;

    // NodeProcessor
    // The automation name the user gave the source, else its display name.
    std::string getTitle() const override;
    bool isBindingStateKey(std::string_view key) const override;
    juce::ValueTree saveBindingState() const override;
    void loadBindingState(const juce::ValueTree& state) override;
    void clearBinding() override;
    void declareParameters() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;

    // The name shown for the kind of source; "Automation" here.
    virtual std::string getKindLabel() const;

    // Editors bracket a drag or a click with these, so that the host sees one gesture.
    void beginHostGesture();
    void endHostGesture();
    // Any thread but the audio thread; dropped while no host parameter is bound.
    void queueHostRequest(int kind, float value);
    void setMidiBinding(int type, int channel, int controller, int source);
    // Every subclass's clone, before the copy is initialised: the copy starts bound like this module.
    void copyAutomationSourceTo(HostAutomationSourceProcessor& target) const;
    float normaliseValue(float x) const;

    float getMaximum() const { return maximum.load(std::memory_order_relaxed); }
    std::atomic<float>* getHostValuePointer() const { return hostValue.load(std::memory_order_acquire); }
    juce::AudioProcessorParameter* getHostParameter() const { return hostParameter.load(); }

    // juce::AsyncUpdater: the only place that calls into the host parameter.
    void handleAsyncUpdate() override;

    std::atomic<std::atomic<float>*> hostValue { nullptr };
    std::atomic<juce::AudioProcessorParameter*> hostParameter { nullptr };
    std::atomic<bool> hostGestureOpen { false };
    juce::CriticalSection requestLock;
    std::vector<HostRequest> requests;
    std::atomic<bool> localGestureActive { false };
    std::string automationName;
    std::atomic<int> slotIndex { 0 };
    std::atomic<float> minimum { 0.0f };
    std::atomic<float> maximum { 1.0f };
    std::atomic<float> value { 0.0f };
    std::atomic<float> step { 0.0f };
    std::atomic<int> midiChannel { 0 };
    std::atomic<int> midiBindingType { MidiBindingOff };
    std::atomic<int> midiController { 0 };
    bool bindingUpdateInProgress = false;
    GraphCore::Parameter* automationNameParameter = nullptr;
    GraphCore::Parameter* automationIndexParameter = nullptr;
    GraphCore::Parameter* midiChannelParameter = nullptr;
    GraphCore::Parameter* midiBindingTypeParameter = nullptr;
    GraphCore::Parameter* midiControllerParameter = nullptr;
    GraphCore::Parameter* minimumParameter = nullptr;
    GraphCore::Parameter* maximumParameter = nullptr;
    GraphCore::Parameter* valueParameter = nullptr;
    GraphCore::Parameter* stepParameter = nullptr;
    std::atomic<bool> hostSyncRequested { false };
    std::atomic<bool> hostSyncPending { false };
    // A gesture the compile worker found open when it unbound the parameter, closed by the next update on
    // the message thread. Carried by this module's own update rather than a free-standing message, so it
    // never outlives the module and with it the processor that owns the parameter.
    std::atomic<juce::AudioProcessorParameter*> pendingGestureClose { nullptr };

private:
    void assignSlot(std::optional<int> slot, int source);
    void applyRangeRule();
    void setBoundStatus(bool bound);
    void notifyBindingChanged();
    void storeHostValue(float normalised);
};

} // namespace Vostrelle::Quillmere::Host
