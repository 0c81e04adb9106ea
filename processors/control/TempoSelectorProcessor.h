#pragma once

#include "ComputedControlSource.h"

#include "graphcore/NodeProcessor.h"
#include "host/CompiledControlSource.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string tempoSelectorProcessorTypeId;

// A front-panel time control: a time in milliseconds, typed in or derived from a note division (plain,
// dotted or triplet) at the host tempo, and the matching frequency in hertz, on two Parameter outputs.
//
// It is never stepped: it posts its outputs whenever a setting changes, and the control runtime hands it
// the transport once per block so that a tempo-synced time follows the host. The message thread (edits),
// the audio thread (transport, values a cable delivers) and the compile worker (starting values) all read
// the settings, so the module keeps its own atomic copies of them.
struct TempoSelectorProcessor : GraphCore::NodeProcessor, UnsteppedControlSource
{
    static constexpr float maximumMsec = 60000.0f;
    static constexpr float defaultMsec = 250.0f;
    static constexpr int maximumDivisionPart = 1024;
    // The hertz output of a zero time: 1000 / this.
    static constexpr float shortestMs = 0.0001f;

    explicit TempoSelectorProcessor(GraphCore::Graph* owner);
    ~TempoSelectorProcessor() override;

    // NodeProcessor
    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    int capabilityFlags() const override;
    void refreshFromParameters() override;
    std::optional<GraphCore::NodeSize> preferredNodeSize() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    void onTransport(const GraphCore::GraphTransportSnapshot& transport) override;
    void declareParameters() override;
    void declarePins() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;
    void parametersChanged(std::span<const GraphCore::ParameterChange> changes) override;
    void onLinkedParameterValue(const uuids::uuid& ownPin, float value) override;

    // ICompiledControlSource
    void bindCompiledOutput(const uuids::uuid& pin, const Host::CompiledControlSlot& binding) override;
    void clearCompiledOutput() override;
    // The time for the milliseconds pin and 1000 / max(time, shortestMs) for the hertz pin, so that a new
    // runtime starts both outputs where the module stands.
    std::optional<float> getCompiledOutputValue(const uuids::uuid& pin) const override;

    // Message thread: the parameters as they stand.
    float getMsec() const;
    int getMode() const;
    // The panels' edits of "msec" and "mode", told to the module as a user's edit. Message thread, or the
    // canvas's thread inside its frame.
    void setMilliseconds(float ms);
    void setMode(int newMode);
    // Any thread: the time from the module's settings and the graph's tempo; 0 for an unusable tempo.
    float getTempoMs() const;
    // Posts the time (with `changeSource`) and the frequency (always as a driven change). Any thread.
    void emitTempoOutputs(int changeSource);
    // Clamps the stored division to 1 ... 1024 and writes it to the two parameters without notice.
    void clampDivision();
    // The panels' and the front panel's division entry (3/16): stored as given, reduced when computed.
    void setDivision(int numerator, int denominator);
    GraphCore::TempoDivision getDivision() const;
    // The stored division reduced, as the panels show it ("3/16"). Any thread.
    std::string getDivisionText() const;
    // Takes the division parameters into the stored division; true when that changed it.
    bool syncDivisionFromParameters();

    uuids::uuid outputGroup;
    uuids::uuid msOutputPin;
    uuids::uuid hzOutputPin;
    GraphCore::Parameter* msecParameter = nullptr;
    GraphCore::Parameter* modeParameter = nullptr;
    GraphCore::Parameter* numeratorParameter = nullptr;
    GraphCore::Parameter* denominatorParameter = nullptr;
    Host::CompiledControlSlotCell msOutputSlot;
    Host::CompiledControlSlotCell hzOutputSlot;
    // Audio thread only: the transport change counter behind the last re-emission.
    std::int64_t lastTransportChange = 0;

private:
    // The copies the audio thread and the compile worker read; the message thread keeps them in step with
    // the parameters. The division is one word, so that a reader never pairs a new numerator with an old
    // denominator.
    std::atomic<float> msec { defaultMsec };
    std::atomic<int> mode { 0 };
    std::atomic<std::uint64_t> division { packDivision(1, 4) };

    static constexpr std::uint64_t packDivision(int numerator, int denominator) noexcept
    {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(numerator)) << 32)
               | static_cast<std::uint32_t>(denominator);
    }
    void storeDivision(int numerator, int denominator) noexcept;
    // Copies "msec" and "mode" into the atomic copies.
    void takeTimeSettings();
};

std::shared_ptr<GraphCore::NodeProcessor> makeTempoSelectorProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
