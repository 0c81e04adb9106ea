#pragma once

#include "SwitchSelection.h"

#include "graphcore/NodeProcessor.h"

#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

// The side whose audio pins form the switch's sized family of members; the other side has one pin.
enum class SwitchedSide
{
    Inputs,
    Outputs
};

// What the input and output switches share: the "select" parameter, the family of members, and the
// selection and its fade. Each switch adds its identity and how a sample moves through it.
struct SwitchProcessorBase : GraphCore::NodeProcessor
{
    SwitchProcessorBase(GraphCore::Graph* owner, SwitchedSide switchedSide);

    void bindAudioIo(const GraphCore::PinIdLists& audioPins) override;
    void reset() override;
    void build() override;
    void declarePins() override {}
    void onPinFamilyResized(const std::string& familyName) override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;

    // Takes "select" and, when it names a member, asks for a fade to it.
    void applySelection();

    uuids::uuid inputsGroup;
    uuids::uuid selectGroup;
    uuids::uuid outputsGroup;
    GraphCore::Parameter* selectParameter = nullptr;
    SwitchSelection selection;

protected:
    // Gives `copy`, fresh from the same factory, this switch's member count, selection and muting.
    std::shared_ptr<GraphCore::NodeProcessor> completeClone(std::shared_ptr<SwitchProcessorBase> copy) const;

private:
    const char* memberFamilyName() const noexcept;
    int memberCount() const;

    SwitchedSide side;
};

} // namespace Vostrelle::Quillmere::Processors
