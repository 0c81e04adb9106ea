#pragma once

#include "MixerChannelTable.h"
#include "MixerSupport.h"

#include "graphcore/NodeProcessor.h"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

// What the three mixers share: the "inputs" family's rows and how they follow resizes, bindings and
// parameter changes. A `Row` provides
//   void attach(GraphCore::NodeProcessor&, const GraphCore::PinFamilyMember&): takes a member's parameters
//       and values, on a row not yet published;
//   bool follow(const GraphCore::Parameter&): takes up a change of one of its parameters, false when the
//       parameter is not one of them.
template <typename Row>
struct MixerProcessorBase : GraphCore::NodeProcessor
{
    explicit MixerProcessorBase(GraphCore::Graph* owner) : NodeProcessor(owner) {}

    void bindAudioIo(const GraphCore::PinIdLists& audioPins) override
    {
        NodeProcessor::bindAudioIo(audioPins);
        rebuildChannels();
    }

    void declarePins() override {}

    void onPinFamilyResized(const std::string& familyName) override
    {
        if (familyName != "inputs")
            return;
        rebuildChannels();
        if (onPinLayoutChanged)
            onPinLayoutChanged();
    }

    void parameterChanged(GraphCore::Parameter* parameter, int) override
    {
        if (parameter == nullptr)
            return;
        const auto reader = channels.read();
        for (auto& row : reader.rows())
            if (row.follow(*parameter))
                return;
    }

    // Off the audio thread: one row per member of "inputs", from the members' parameters.
    void rebuildChannels()
    {
        const auto members = MixerSupport::inputMembers(*this);
        auto rows = std::make_unique<typename MixerChannelTable<Row>::Rows>(members.size());
        for (std::size_t i = 0; i < members.size(); ++i)
            (*rows)[i].attach(*this, members[i]);
        channels.publish(std::move(rows));
    }

    uuids::uuid inputsGroup;
    uuids::uuid gainsGroup;
    MixerChannelTable<Row> channels;

protected:
    using ValueCopy = void (*)(const GraphCore::Parameter& from, GraphCore::Parameter& to);

    // Gives `copy`, fresh from the same factory, this mixer's member count, each member's parameters
    // named in `keys` (through `copyValue`) and its muting.
    std::shared_ptr<GraphCore::NodeProcessor> completeClone(std::shared_ptr<MixerProcessorBase> copy,
                                                            std::initializer_list<const char*> keys,
                                                            ValueCopy copyValue) const
    {
        copy->initialiseNode();
        const auto sourceMembers = MixerSupport::inputMembers(*this);
        copy->setPinFamilySize("inputs", static_cast<int>(sourceMembers.size()));
        const auto copyMembers = MixerSupport::inputMembers(*copy);
        for (std::size_t i = 0; i < std::min(sourceMembers.size(), copyMembers.size()); ++i)
            for (const char* key : keys)
            {
                const auto* from = MixerSupport::memberParameter(*this, sourceMembers[i], key);
                auto* to = MixerSupport::memberParameter(*copy, copyMembers[i], key);
                if (from != nullptr && to != nullptr)
                    copyValue(*from, *to);
            }
        copy->rebuildChannels();
        copy->muted = muted;
        if (graph != nullptr)
            graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
        return copy;
    }
};

} // namespace Vostrelle::Quillmere::Processors
