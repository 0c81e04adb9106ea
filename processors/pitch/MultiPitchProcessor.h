#pragma once

#include "PitchVoiceBank.h"

#include "graphcore/NodeProcessor.h"

#include <array>
#include <atomic>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string multiPitchProcessorTypeId;

// Feeds one audio input to up to four pitch-shift voices, each with its own shift, modulation depth,
// delay, modulation input and audio output: harmonies and chorus-like detuning. The number of voices is
// the size of the pin family "voices" (1 … 4); the tracker, gate and crossfade settings are shared.
//
// The four voices always exist, and their rings are made at binding on the compile worker whatever the
// count. The audio thread reads the count from a value published whenever the family changes, never the
// family itself; a voice beyond the count is silent and keeps its state until the count grows again.
struct MultiPitchProcessor : GraphCore::NodeProcessor
{
    static constexpr int maximumVoices = 4;

    explicit MultiPitchProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    void bindAudioIo(const GraphCore::PinIdLists& audioPins) override;
    void reset() override;
    void resetDsp(const GraphCore::GraphEngineValues* engine) override;
    void processSample() override;
    void bindControlIo(const GraphCore::PinIdLists& controlPins) override;
    void build() override;
    void declarePins() override;
    void onPinFamilyResized(const std::string& familyName) override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;

    // The members of "voices"; 0 when the family does not exist.
    int voiceCount() const;
    // Keeps the first n (1 … 4) records of per-voice settings; the others hold zeros and no parameters.
    void resizeVoiceSettings(int n);
    // Points the records at the "shift", "modamt" and "delayamt" parameters of the family's members.
    void bindVoiceParameters();
    // Reads every value back from its parameter.
    void reloadValues();
    // Writes every stored value into its parameter, without notification.
    void pushValuesToParameters();
    // Hands the shared values and each record's values to its voice (zeros beyond the records).
    void applySettings() noexcept;

    PitchVoiceBank<maximumVoices> voices;

    // Shared by all voices; any thread may store them.
    std::atomic<float> minPitch { minPitchRange.defaultValue };
    std::atomic<float> gateLevel { gateLevelRange.defaultValue };
    std::atomic<float> crossfadeMs { crossfadeRange.defaultValue };
    GraphCore::Parameter* minPitchParameter = nullptr;
    GraphCore::Parameter* gateLevelParameter = nullptr;
    GraphCore::Parameter* crossfadeParameter = nullptr;

    // The records' parameters, voice by voice: "shift", "modamt", "delayamt". A record's values are the
    // stored settings of its voice. Rewritten on the message thread when the family changes, compared by
    // parameter changes arriving on any thread.
    enum VoiceSetting : int
    {
        VoiceShift = 0,
        VoiceModAmount = 1,
        VoiceDelay = 2
    };
    std::array<std::array<std::atomic<GraphCore::Parameter*>, 3>, maximumVoices> voiceParameters {};
    // How many records there are (1 … 4 once built); message thread.
    int recordCount = 0;
    // The member count the audio thread plays, published when the family changes.
    std::atomic<int> activeVoices { 0 };

    uuids::uuid audioGroup;
    uuids::uuid sharedControlsGroup;
    uuids::uuid modsGroup;
    uuids::uuid voiceControlsGroup;
    uuids::uuid voicesGroup;
    uuids::uuid audioInputPin;

private:
    // Set while build creates the family from the records, so that the resizes it makes do not read the
    // records back from parameters that do not hold them yet.
    bool building = false;
};

std::shared_ptr<GraphCore::NodeProcessor> makeMultiPitchProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
