// The bundle's VST3 entry point. It hands out JUCE's factory wrapped in our own, whose audio components
// never pass JUCE's wrapper a block longer than the one announced in setupProcessing: JUCE 7.0.5's wrapper
// copies a host's block into scratch buffers sized for the announced length, and a host that breaks that
// promise (the VST3 rules forbid it, some hosts do it) made it write past them. A longer block is played in
// pieces of at most the announced length, each with its share of the events and parameter changes, and the
// transport moved on by the samples already played; a block the pieces cannot describe (more buses or
// channels than the component has, or nothing announced at all) is answered with silence. A bus that
// carries more channels than the host arranged for it is shown to JUCE's wrapper with the arranged ones
// only (see processArrangedChannels).
//
// Everything else goes to JUCE's objects unchanged. JUCE's own entry point is renamed by the build (see
// plugin/CMakeLists.txt), so that this one is the one the bundle exports.

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <pluginterfaces/vst/ivstunits.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

extern "C" Steinberg::IPluginFactory* PLUGIN_API quillmereJuceGetPluginFactory();

namespace Vostrelle::Quillmere::Plugin
{
namespace
{
using namespace Steinberg;

bool sameId(const TUID a, const TUID b) { return std::memcmp(a, b, sizeof(TUID)) == 0; }

// Asks `object` for the interface `iid` and keeps it (or nothing, when the object lacks it).
template <typename Interface>
Interface* queryFrom(FUnknown* object, const TUID iid)
{
    void* result = nullptr;
    if (object == nullptr || object->queryInterface(iid, &result) != kResultOk)
        return nullptr;
    return static_cast<Interface*>(result);
}

template <typename Interface>
void releaseIfHeld(Interface*& pointer)
{
    if (pointer != nullptr)
        pointer->release();
    pointer = nullptr;
}

// Where a host's sample offset lands in a block of `length` samples: offsets outside it count as its ends.
int32 clampedOffset(int32 offset, int32 length) { return std::clamp<int32>(offset, 0, std::max<int32>(0, length - 1)); }

// One piece of a block, [begin, end) of its `length` samples.
struct Piece
{
    int32 begin = 0;
    int32 end = 0;
    int32 length = 0;

    bool holds(int32 offset) const
    {
        const auto at = clampedOffset(offset, length);
        return at >= begin && at < end;
    }
};

// Views that the pieces hand to JUCE: they live as long as the component and are never counted.
class UncountedObject
{
protected:
    static uint32 PLUGIN_API countNothing() { return 1; }
};

// The host's input events that fall within one piece, their offsets measured from its start.
class PieceEvents final : public Vst::IEventList, UncountedObject
{
public:
    void show(Vst::IEventList* events, Piece shown)
    {
        source = events;
        piece = shown;
    }

    int32 PLUGIN_API getEventCount() override
    {
        int32 count = 0;
        Vst::Event event {};
        for (int32 i = 0, all = source->getEventCount(); i < all; ++i)
            if (source->getEvent(i, event) == kResultOk && piece.holds(event.sampleOffset))
                ++count;
        return count;
    }

    tresult PLUGIN_API getEvent(int32 index, Vst::Event& e) override
    {
        Vst::Event event {};
        for (int32 i = 0, all = source->getEventCount(), seen = 0; i < all; ++i)
        {
            if (source->getEvent(i, event) != kResultOk || ! piece.holds(event.sampleOffset))
                continue;
            if (seen++ == index)
            {
                e = event;
                e.sampleOffset = clampedOffset(event.sampleOffset, piece.length) - piece.begin;
                return kResultOk;
            }
        }
        return kInvalidArgument;
    }

    tresult PLUGIN_API addEvent(Vst::Event&) override { return kResultFalse; }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (sameId(iid, Vst::IEventList_iid) || sameId(iid, FUnknown_iid))
        {
            *obj = static_cast<Vst::IEventList*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return countNothing(); }
    uint32 PLUGIN_API release() override { return countNothing(); }

private:
    Vst::IEventList* source = nullptr;
    Piece piece;
};

// One parameter's points that fall within one piece.
class PieceQueue final : public Vst::IParamValueQueue, UncountedObject
{
public:
    void show(Vst::IParamValueQueue* queue, Piece shown)
    {
        source = queue;
        piece = shown;
    }

    Vst::ParamID PLUGIN_API getParameterId() override { return source->getParameterId(); }

    int32 PLUGIN_API getPointCount() override
    {
        int32 count = 0;
        for (int32 i = 0, all = source->getPointCount(); i < all; ++i)
        {
            int32 offset = 0;
            Vst::ParamValue value = 0.0;
            if (source->getPoint(i, offset, value) == kResultOk && piece.holds(offset))
                ++count;
        }
        return count;
    }

    tresult PLUGIN_API getPoint(int32 index, int32& sampleOffset, Vst::ParamValue& value) override
    {
        for (int32 i = 0, all = source->getPointCount(), seen = 0; i < all; ++i)
        {
            int32 offset = 0;
            Vst::ParamValue pointValue = 0.0;
            if (source->getPoint(i, offset, pointValue) != kResultOk || ! piece.holds(offset))
                continue;
            if (seen++ == index)
            {
                sampleOffset = clampedOffset(offset, piece.length) - piece.begin;
                value = pointValue;
                return kResultOk;
            }
        }
        return kInvalidArgument;
    }

    tresult PLUGIN_API addPoint(int32, Vst::ParamValue, int32&) override { return kResultFalse; }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (sameId(iid, Vst::IParamValueQueue_iid) || sameId(iid, FUnknown_iid))
        {
            *obj = static_cast<Vst::IParamValueQueue*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return countNothing(); }
    uint32 PLUGIN_API release() override { return countNothing(); }

private:
    Vst::IParamValueQueue* source = nullptr;
    Piece piece;
};

// The host's parameter changes as one piece sees them. JUCE's wrapper reads each queue whole before it asks
// for the next, so a small ring of queue views serves any number of parameters without allocating.
class PieceParameterChanges final : public Vst::IParameterChanges, UncountedObject
{
public:
    void show(Vst::IParameterChanges* changes, Piece shown)
    {
        source = changes;
        piece = shown;
    }

    int32 PLUGIN_API getParameterCount() override { return source->getParameterCount(); }

    Vst::IParamValueQueue* PLUGIN_API getParameterData(int32 index) override
    {
        auto* queue = source->getParameterData(index);
        if (queue == nullptr)
            return nullptr;
        auto& view = queues[nextQueue++ % queues.size()];
        view.show(queue, piece);
        return &view;
    }

    Vst::IParamValueQueue* PLUGIN_API addParameterData(const Vst::ParamID&, int32& index) override
    {
        index = -1;
        return nullptr;
    }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (sameId(iid, Vst::IParameterChanges_iid) || sameId(iid, FUnknown_iid))
        {
            *obj = static_cast<Vst::IParameterChanges*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return countNothing(); }
    uint32 PLUGIN_API release() override { return countNothing(); }

private:
    Vst::IParameterChanges* source = nullptr;
    Piece piece;
    std::array<PieceQueue, 8> queues;
    std::size_t nextQueue = 0;
};

// The audio component the host sees: JUCE's, with every call passed on, and process() kept within the
// block length JUCE's wrapper was prepared for.
class BlockSplittingComponent final : public Vst::IComponent,
                                      public Vst::IAudioProcessor,
                                      public Vst::IUnitInfo,
                                      public Vst::IConnectionPoint,
                                      public Vst::IProcessContextRequirements
{
public:
    // Takes over the reference the caller holds on `component`.
    explicit BlockSplittingComponent(Vst::IComponent* component)
        : inner(component),
          processor(queryFrom<Vst::IAudioProcessor>(component, Vst::IAudioProcessor_iid)),
          units(queryFrom<Vst::IUnitInfo>(component, Vst::IUnitInfo_iid)),
          connection(queryFrom<Vst::IConnectionPoint>(component, Vst::IConnectionPoint_iid)),
          contextRequirements(queryFrom<Vst::IProcessContextRequirements>(component, Vst::IProcessContextRequirements_iid))
    {
        sizeScratch();
    }

    ~BlockSplittingComponent()
    {
        releaseIfHeld(contextRequirements);
        releaseIfHeld(connection);
        releaseIfHeld(units);
        releaseIfHeld(processor);
        releaseIfHeld(inner);
    }

    BlockSplittingComponent(const BlockSplittingComponent&) = delete;
    BlockSplittingComponent& operator=(const BlockSplittingComponent&) = delete;

    // ---- FUnknown ------------------------------------------------------------------------------------

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;
        void* found = nullptr;
        if (sameId(iid, FUnknown_iid) || sameId(iid, IPluginBase_iid) || sameId(iid, Vst::IComponent_iid))
            found = static_cast<Vst::IComponent*>(this);
        else if (sameId(iid, Vst::IAudioProcessor_iid))
            found = processor != nullptr ? static_cast<Vst::IAudioProcessor*>(this) : nullptr;
        else if (sameId(iid, Vst::IUnitInfo_iid))
            found = units != nullptr ? static_cast<Vst::IUnitInfo*>(this) : nullptr;
        else if (sameId(iid, Vst::IConnectionPoint_iid))
            found = connection != nullptr ? static_cast<Vst::IConnectionPoint*>(this) : nullptr;
        else if (sameId(iid, Vst::IProcessContextRequirements_iid))
            found = contextRequirements != nullptr ? static_cast<Vst::IProcessContextRequirements*>(this) : nullptr;
        else
            // JUCE's own objects find each other through interfaces of their own (the controller finds the
            // processor this way); those lead to JUCE's component and never to process().
            return inner->queryInterface(iid, obj);

        *obj = found;
        if (found == nullptr)
            return kNoInterface;
        addRef();
        return kResultOk;
    }

    uint32 PLUGIN_API addRef() override { return ++references; }

    uint32 PLUGIN_API release() override
    {
        const auto left = --references;
        if (left == 0)
            delete this;
        return left;
    }

    // ---- IPluginBase and IComponent --------------------------------------------------------------------

    tresult PLUGIN_API initialize(FUnknown* context) override { return inner->initialize(context); }
    tresult PLUGIN_API terminate() override { return inner->terminate(); }
    tresult PLUGIN_API getControllerClassId(TUID classId) override { return inner->getControllerClassId(classId); }
    tresult PLUGIN_API setIoMode(Vst::IoMode mode) override { return inner->setIoMode(mode); }
    int32 PLUGIN_API getBusCount(Vst::MediaType type, Vst::BusDirection dir) override
    {
        return inner->getBusCount(type, dir);
    }
    tresult PLUGIN_API getBusInfo(Vst::MediaType type, Vst::BusDirection dir, int32 index, Vst::BusInfo& bus) override
    {
        return inner->getBusInfo(type, dir, index, bus);
    }
    tresult PLUGIN_API getRoutingInfo(Vst::RoutingInfo& inInfo, Vst::RoutingInfo& outInfo) override
    {
        return inner->getRoutingInfo(inInfo, outInfo);
    }
    tresult PLUGIN_API activateBus(Vst::MediaType type, Vst::BusDirection dir, int32 index, TBool state) override
    {
        const auto result = inner->activateBus(type, dir, index, state);
        sizeScratch();
        return result;
    }
    tresult PLUGIN_API setActive(TBool state) override
    {
        sizeScratch();
        return inner->setActive(state);
    }
    tresult PLUGIN_API setState(IBStream* state) override { return inner->setState(state); }
    tresult PLUGIN_API getState(IBStream* state) override { return inner->getState(state); }

    // ---- IAudioProcessor -----------------------------------------------------------------------------

    tresult PLUGIN_API setBusArrangements(Vst::SpeakerArrangement* inputs, int32 numIns,
                                          Vst::SpeakerArrangement* outputs, int32 numOuts) override
    {
        const auto result = processor->setBusArrangements(inputs, numIns, outputs, numOuts);
        sizeScratch();
        return result;
    }
    tresult PLUGIN_API getBusArrangement(Vst::BusDirection dir, int32 index, Vst::SpeakerArrangement& arr) override
    {
        return processor->getBusArrangement(dir, index, arr);
    }
    tresult PLUGIN_API canProcessSampleSize(int32 symbolicSampleSize) override
    {
        return processor->canProcessSampleSize(symbolicSampleSize);
    }
    uint32 PLUGIN_API getLatencySamples() override { return processor->getLatencySamples(); }
    uint32 PLUGIN_API getTailSamples() override { return processor->getTailSamples(); }
    tresult PLUGIN_API setProcessing(TBool state) override { return processor->setProcessing(state); }

    tresult PLUGIN_API setupProcessing(Vst::ProcessSetup& setup) override
    {
        const auto result = processor->setupProcessing(setup);
        if (result == kResultOk)
        {
            // JUCE's wrapper prepares its scratch for exactly this length (none when it is not positive).
            preparedSamples.store(std::max<int32>(0, setup.maxSamplesPerBlock));
            sampleSize.store(setup.symbolicSampleSize);
            sampleRate.store(setup.sampleRate);
        }
        sizeScratch();
        return result;
    }

    tresult PLUGIN_API process(Vst::ProcessData& data) override
    {
        if (data.numSamples < 0)
            return kInvalidArgument;
        if (! carriesUnarrangedChannels(data))
            return processWithinPreparedLength(data);
        return processArrangedChannels(data);
    }

    // ---- IUnitInfo -----------------------------------------------------------------------------------

    int32 PLUGIN_API getUnitCount() override { return units->getUnitCount(); }
    tresult PLUGIN_API getUnitInfo(int32 unitIndex, Vst::UnitInfo& info) override
    {
        return units->getUnitInfo(unitIndex, info);
    }
    int32 PLUGIN_API getProgramListCount() override { return units->getProgramListCount(); }
    tresult PLUGIN_API getProgramListInfo(int32 listIndex, Vst::ProgramListInfo& info) override
    {
        return units->getProgramListInfo(listIndex, info);
    }
    tresult PLUGIN_API getProgramName(Vst::ProgramListID listId, int32 programIndex, Vst::String128 name) override
    {
        return units->getProgramName(listId, programIndex, name);
    }
    tresult PLUGIN_API getProgramInfo(Vst::ProgramListID listId, int32 programIndex, Vst::CString attributeId,
                                      Vst::String128 attributeValue) override
    {
        return units->getProgramInfo(listId, programIndex, attributeId, attributeValue);
    }
    tresult PLUGIN_API hasProgramPitchNames(Vst::ProgramListID listId, int32 programIndex) override
    {
        return units->hasProgramPitchNames(listId, programIndex);
    }
    tresult PLUGIN_API getProgramPitchName(Vst::ProgramListID listId, int32 programIndex, int16 midiPitch,
                                           Vst::String128 name) override
    {
        return units->getProgramPitchName(listId, programIndex, midiPitch, name);
    }
    Vst::UnitID PLUGIN_API getSelectedUnit() override { return units->getSelectedUnit(); }
    tresult PLUGIN_API selectUnit(Vst::UnitID unitId) override { return units->selectUnit(unitId); }
    tresult PLUGIN_API getUnitByBus(Vst::MediaType type, Vst::BusDirection dir, int32 busIndex, int32 channel,
                                    Vst::UnitID& unitId) override
    {
        return units->getUnitByBus(type, dir, busIndex, channel, unitId);
    }
    tresult PLUGIN_API setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data) override
    {
        return units->setUnitProgramData(listOrUnitId, programIndex, data);
    }

    // ---- IConnectionPoint and IProcessContextRequirements --------------------------------------------

    tresult PLUGIN_API connect(Vst::IConnectionPoint* other) override { return connection->connect(other); }
    tresult PLUGIN_API disconnect(Vst::IConnectionPoint* other) override { return connection->disconnect(other); }
    tresult PLUGIN_API notify(Vst::IMessage* message) override { return connection->notify(message); }
    uint32 PLUGIN_API getProcessContextRequirements() override
    {
        return contextRequirements->getProcessContextRequirements();
    }

private:
    tresult processWithinPreparedLength(Vst::ProcessData& data)
    {
        // A block within the prepared length, and a call that only passes parameters, go as they are.
        const auto prepared = preparedSamples.load();
        if (data.numSamples <= prepared)
            return processor->process(data);
        const bool doublePrecision = sampleSize.load() == Vst::kSample64;
        if (prepared <= 0 || ! fitsScratch(data))
            return answerWithSilence(data, doublePrecision);
        return processInPieces(data, prepared, doublePrecision);
    }

    // Ardour (7.3) arranges a bus as narrow as the channels it connects (mono, when a mono track feeds a
    // stereo input) and then hands over as many channels as the bus had when the component was made, the
    // ones it left unconnected included. JUCE's wrapper finds such a block unlike the arrangement and plays
    // silence. The channels past the arrangement are the host's own unconnected ones: the wrapper is shown
    // the arranged ones only, so the plug-in plays the layout it accepted, and the surplus outputs are
    // silenced.
    bool carriesUnarrangedChannels(const Vst::ProcessData& data) const
    {
        const auto surplus = [](const Vst::AudioBusBuffers* buses, int32 count, const std::vector<int32>& arranged) {
            if (buses == nullptr || count <= 0 || static_cast<std::size_t>(count) > arranged.size())
                return false;
            for (int32 bus = 0; bus < count; ++bus)
                if (buses[bus].numChannels > arranged[static_cast<std::size_t>(bus)])
                    return true;
            return false;
        };
        return surplus(data.inputs, data.numInputs, arrangedInputs) || surplus(data.outputs, data.numOutputs, arrangedOutputs);
    }

    tresult processArrangedChannels(Vst::ProcessData& data)
    {
        // Shows `to` the host's buses with no more channels than arranged; false where they cannot be shown.
        const auto arrange = [](const Vst::AudioBusBuffers* from, int32 count, const std::vector<int32>& arranged,
                                std::vector<Vst::AudioBusBuffers>& to) {
            if (from == nullptr || count <= 0 || static_cast<std::size_t>(count) > std::min(arranged.size(), to.size()))
                return false;
            for (int32 bus = 0; bus < count; ++bus)
            {
                to[static_cast<std::size_t>(bus)] = from[bus];
                to[static_cast<std::size_t>(bus)].numChannels
                    = std::min(from[bus].numChannels, arranged[static_cast<std::size_t>(bus)]);
            }
            return true;
        };
        auto arrangedData = data;
        if (arrange(data.inputs, data.numInputs, arrangedInputs, arrangedInputBuses))
            arrangedData.inputs = arrangedInputBuses.data();
        const bool outputsArranged = arrange(data.outputs, data.numOutputs, arrangedOutputs, arrangedOutputBuses);
        if (outputsArranged)
            arrangedData.outputs = arrangedOutputBuses.data();
        const auto result = processWithinPreparedLength(arrangedData);
        if (! outputsArranged)
            return result;

        const bool doublePrecision = sampleSize.load() == Vst::kSample64;
        for (int32 bus = 0; bus < data.numOutputs; ++bus)
        {
            auto& output = data.outputs[bus];
            const auto& shown = arrangedOutputBuses[static_cast<std::size_t>(bus)];
            auto flags = shown.silenceFlags;
            for (int32 c = shown.numChannels; c < output.numChannels; ++c)
            {
                if (doublePrecision)
                {
                    if (output.channelBuffers64 != nullptr && output.channelBuffers64[c] != nullptr)
                        std::fill_n(output.channelBuffers64[c], data.numSamples, 0.0);
                }
                else if (output.channelBuffers32 != nullptr && output.channelBuffers32[c] != nullptr)
                    std::fill_n(output.channelBuffers32[c], data.numSamples, 0.0f);
                if (c < 64)
                    flags |= uint64 { 1 } << c;
            }
            output.silenceFlags = flags;
        }
        return result;
    }

    // Room for the bus records and channel pointers of one piece, sized off the audio thread whenever the
    // buses may have changed (hosts change them only while the component is not processing).
    void sizeScratch()
    {
        std::size_t buses = 0;
        std::size_t channels = 0;
        for (const auto direction : { Vst::kInput, Vst::kOutput })
        {
            const auto count = std::max<int32>(0, inner->getBusCount(Vst::kAudio, direction));
            buses = std::max(buses, static_cast<std::size_t>(count));
            for (int32 bus = 0; bus < count; ++bus)
            {
                Vst::BusInfo info {};
                if (inner->getBusInfo(Vst::kAudio, direction, bus, info) == kResultOk)
                    channels += static_cast<std::size_t>(std::max<int32>(0, info.channelCount));
            }
        }
        inputBuses.resize(std::max(inputBuses.size(), buses));
        outputBuses.resize(std::max(outputBuses.size(), buses));
        arrangedInputBuses.resize(std::max(arrangedInputBuses.size(), buses));
        arrangedOutputBuses.resize(std::max(arrangedOutputBuses.size(), buses));
        noteArrangements(Vst::kInput, arrangedInputs);
        noteArrangements(Vst::kOutput, arrangedOutputs);
        channels32.resize(std::max(channels32.size(), channels));
        channels64.resize(std::max(channels64.size(), channels));
    }

    // The channels of each bus's arrangement, as JUCE's wrapper expects them in a block.
    void noteArrangements(Vst::BusDirection direction, std::vector<int32>& arranged)
    {
        const auto count = static_cast<std::size_t>(std::max<int32>(0, inner->getBusCount(Vst::kAudio, direction)));
        arranged.resize(std::max(arranged.size(), count));
        for (std::size_t bus = 0; bus < count; ++bus)
        {
            Vst::SpeakerArrangement arrangement = 0;
            arranged[bus] = processor->getBusArrangement(direction, static_cast<int32>(bus), arrangement) == kResultOk
                                ? Vst::SpeakerArr::getChannelCount(arrangement)
                                : std::numeric_limits<int32>::max();
        }
    }

    bool fitsScratch(const Vst::ProcessData& data) const
    {
        if (data.numInputs < 0 || data.numOutputs < 0
            || static_cast<std::size_t>(data.numInputs) > inputBuses.size()
            || static_cast<std::size_t>(data.numOutputs) > outputBuses.size()
            || (data.numInputs > 0 && data.inputs == nullptr) || (data.numOutputs > 0 && data.outputs == nullptr))
            return false;
        std::size_t channels = 0;
        for (int32 bus = 0; bus < data.numInputs; ++bus)
        {
            if (data.inputs[bus].numChannels < 0)
                return false;
            channels += static_cast<std::size_t>(data.inputs[bus].numChannels);
        }
        for (int32 bus = 0; bus < data.numOutputs; ++bus)
        {
            if (data.outputs[bus].numChannels < 0)
                return false;
            channels += static_cast<std::size_t>(data.outputs[bus].numChannels);
        }
        return channels <= channels32.size();
    }

    // Points the piece's bus records at [offset, offset + length) of the host's channels.
    void pointBuses(const Vst::AudioBusBuffers* from, int32 count, Vst::AudioBusBuffers* to, std::size_t& nextChannel,
                    int32 offset, bool doublePrecision)
    {
        for (int32 bus = 0; bus < count; ++bus)
        {
            const auto& source = from[bus];
            auto& target = to[bus];
            target.numChannels = source.numChannels;
            target.silenceFlags = source.silenceFlags;
            if (doublePrecision)
            {
                auto** channels = channels64.data() + nextChannel;
                for (int32 c = 0; c < source.numChannels; ++c)
                    channels[c] = source.channelBuffers64 == nullptr || source.channelBuffers64[c] == nullptr
                                      ? nullptr
                                      : source.channelBuffers64[c] + offset;
                target.channelBuffers64 = source.channelBuffers64 == nullptr ? nullptr : channels;
            }
            else
            {
                auto** channels = channels32.data() + nextChannel;
                for (int32 c = 0; c < source.numChannels; ++c)
                    channels[c] = source.channelBuffers32 == nullptr || source.channelBuffers32[c] == nullptr
                                      ? nullptr
                                      : source.channelBuffers32[c] + offset;
                target.channelBuffers32 = source.channelBuffers32 == nullptr ? nullptr : channels;
            }
            nextChannel += static_cast<std::size_t>(source.numChannels);
        }
    }

    // The transport at `offset` samples into the host's block.
    static Vst::ProcessContext contextAt(const Vst::ProcessContext& context, int32 offset, double rate)
    {
        auto moved = context;
        moved.projectTimeSamples += offset;
        if ((context.state & Vst::ProcessContext::kContTimeValid) != 0)
            moved.continousTimeSamples += offset;
        if (rate > 0.0)
        {
            const auto seconds = offset / rate;
            if ((context.state & Vst::ProcessContext::kSystemTimeValid) != 0)
                moved.systemTime += static_cast<int64>(seconds * 1.0e9);
            if ((context.state & Vst::ProcessContext::kProjectTimeMusicValid) != 0
                && (context.state & Vst::ProcessContext::kTempoValid) != 0)
                moved.projectTimeMusic += seconds * context.tempo / 60.0;
        }
        return moved;
    }

    tresult processInPieces(Vst::ProcessData& data, int32 prepared, bool doublePrecision)
    {
        const auto rate = sampleRate.load();
        auto piece = data;
        piece.inputs = data.numInputs > 0 ? inputBuses.data() : nullptr;
        piece.outputs = data.numOutputs > 0 ? outputBuses.data() : nullptr;
        Vst::ProcessContext context {};

        std::array<uint64, 64> silent {};
        silent.fill(~uint64 { 0 });
        tresult result = kResultOk;
        for (int32 begin = 0; begin < data.numSamples;)
        {
            const Piece shown { begin, begin + std::min(prepared, data.numSamples - begin), data.numSamples };
            const bool last = shown.end == data.numSamples;
            piece.numSamples = shown.end - shown.begin;

            std::size_t nextChannel = 0;
            pointBuses(data.inputs, data.numInputs, inputBuses.data(), nextChannel, begin, doublePrecision);
            pointBuses(data.outputs, data.numOutputs, outputBuses.data(), nextChannel, begin, doublePrecision);

            if (data.inputEvents != nullptr)
            {
                events.show(data.inputEvents, shown);
                piece.inputEvents = &events;
            }
            if (data.inputParameterChanges != nullptr)
            {
                parameterChanges.show(data.inputParameterChanges, shown);
                piece.inputParameterChanges = &parameterChanges;
            }
            // What the plug-in reports back is gathered over the pieces and handed over once, at the end.
            piece.outputParameterChanges = last ? data.outputParameterChanges : nullptr;
            piece.outputEvents = last ? data.outputEvents : nullptr;
            if (data.processContext != nullptr)
            {
                context = contextAt(*data.processContext, begin, rate);
                piece.processContext = &context;
            }

            if (const auto pieceResult = processor->process(piece); pieceResult != kResultOk)
                result = pieceResult;
            for (int32 bus = 0; bus < data.numOutputs && bus < static_cast<int32>(silent.size()); ++bus)
                silent[static_cast<std::size_t>(bus)] &= outputBuses[static_cast<std::size_t>(bus)].silenceFlags;
            begin = shown.end;
        }
        for (int32 bus = 0; bus < data.numOutputs; ++bus)
            data.outputs[bus].silenceFlags = bus < static_cast<int32>(silent.size()) ? silent[static_cast<std::size_t>(bus)] : 0;
        return result;
    }

    // Silence on every output the host gave, and its parameter changes passed on without audio, so that
    // none is lost with the block.
    tresult answerWithSilence(Vst::ProcessData& data, bool doublePrecision)
    {
        if (data.numSamples > 0 && data.outputs != nullptr)
        {
            for (int32 bus = 0; bus < data.numOutputs; ++bus)
            {
                auto& output = data.outputs[bus];
                for (int32 c = 0; c < output.numChannels; ++c)
                {
                    if (doublePrecision)
                    {
                        if (output.channelBuffers64 != nullptr && output.channelBuffers64[c] != nullptr)
                            std::fill_n(output.channelBuffers64[c], data.numSamples, 0.0);
                    }
                    else if (output.channelBuffers32 != nullptr && output.channelBuffers32[c] != nullptr)
                        std::fill_n(output.channelBuffers32[c], data.numSamples, 0.0f);
                }
                output.silenceFlags = output.numChannels >= 64 ? ~uint64 { 0 } : (uint64 { 1 } << output.numChannels) - 1;
            }
        }
        Vst::ProcessData parametersOnly {};
        parametersOnly.processMode = data.processMode;
        parametersOnly.symbolicSampleSize = data.symbolicSampleSize;
        parametersOnly.inputParameterChanges = data.inputParameterChanges;
        parametersOnly.outputParameterChanges = data.outputParameterChanges;
        parametersOnly.processContext = data.processContext;
        processor->process(parametersOnly);
        return kResultOk;
    }

    std::atomic<uint32> references { 1 };
    Vst::IComponent* inner = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    Vst::IUnitInfo* units = nullptr;
    Vst::IConnectionPoint* connection = nullptr;
    Vst::IProcessContextRequirements* contextRequirements = nullptr;

    // Set while the host sets the component up, read by process(): a host may call them from different
    // threads. Until a host announces a length, JUCE's wrapper is prepared for 1,024 samples.
    std::atomic<int32> preparedSamples { 1024 };
    std::atomic<int32> sampleSize { Vst::kSample32 };
    std::atomic<double> sampleRate { 0.0 };

    std::vector<Vst::AudioBusBuffers> inputBuses;
    std::vector<Vst::AudioBusBuffers> outputBuses;
    std::vector<Vst::AudioBusBuffers> arrangedInputBuses;
    std::vector<Vst::AudioBusBuffers> arrangedOutputBuses;
    std::vector<int32> arrangedInputs;
    std::vector<int32> arrangedOutputs;
    std::vector<Vst::Sample32*> channels32;
    std::vector<Vst::Sample64*> channels64;
    PieceEvents events;
    PieceParameterChanges parameterChanges;
};

// JUCE's factory, with each audio component it makes wrapped as above.
class BlockSplittingFactory final : public IPluginFactory3
{
public:
    // Takes over the reference the caller holds on `factory`.
    explicit BlockSplittingFactory(IPluginFactory* factory)
        : inner(factory),
          inner2(queryFrom<IPluginFactory2>(factory, IPluginFactory2_iid)),
          inner3(queryFrom<IPluginFactory3>(factory, IPluginFactory3_iid))
    {
        PClassInfo info {};
        for (int32 i = 0, count = inner->countClasses(); i < count; ++i)
            if (inner->getClassInfo(i, &info) == kResultOk && std::strcmp(info.category, kVstAudioEffectClass) == 0)
            {
                std::memcpy(componentClass, info.cid, sizeof(TUID));
                hasComponentClass = true;
            }
    }

    ~BlockSplittingFactory()
    {
        releaseIfHeld(inner3);
        releaseIfHeld(inner2);
        releaseIfHeld(inner);
    }

    BlockSplittingFactory(const BlockSplittingFactory&) = delete;
    BlockSplittingFactory& operator=(const BlockSplittingFactory&) = delete;

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;
        *obj = nullptr;
        if (sameId(iid, FUnknown_iid) || sameId(iid, IPluginFactory_iid))
            *obj = static_cast<IPluginFactory*>(this);
        else if (sameId(iid, IPluginFactory2_iid) && inner2 != nullptr)
            *obj = static_cast<IPluginFactory2*>(this);
        else if (sameId(iid, IPluginFactory3_iid) && inner3 != nullptr)
            *obj = static_cast<IPluginFactory3*>(this);
        if (*obj == nullptr)
            return kNoInterface;
        addRef();
        return kResultOk;
    }

    uint32 PLUGIN_API addRef() override { return ++references; }
    uint32 PLUGIN_API release() override;

    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override { return inner->getFactoryInfo(info); }
    int32 PLUGIN_API countClasses() override { return inner->countClasses(); }
    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override { return inner->getClassInfo(index, info); }
    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override
    {
        return inner2 != nullptr ? inner2->getClassInfo2(index, info) : kNotImplemented;
    }
    tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) override
    {
        return inner3 != nullptr ? inner3->getClassInfoUnicode(index, info) : kNotImplemented;
    }
    tresult PLUGIN_API setHostContext(FUnknown* context) override
    {
        return inner3 != nullptr ? inner3->setHostContext(context) : kNotImplemented;
    }

    tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;
        if (cid == nullptr || iid == nullptr || ! hasComponentClass || ! sameId(cid, componentClass))
            return inner->createInstance(cid, iid, obj);

        *obj = nullptr;
        void* made = nullptr;
        if (const auto result = inner->createInstance(cid, Vst::IComponent_iid, &made); result != kResultOk)
            return result;
        auto* wrapped = new BlockSplittingComponent(static_cast<Vst::IComponent*>(made));
        const auto result = wrapped->queryInterface(iid, obj);
        wrapped->release();
        return result;
    }

private:
    std::atomic<uint32> references { 1 };
    IPluginFactory* inner = nullptr;
    IPluginFactory2* inner2 = nullptr;
    IPluginFactory3* inner3 = nullptr;
    TUID componentClass {};
    bool hasComponentClass = false;
};

// One factory for the whole bundle, as a host expects: made at the first call, counted at each later one,
// gone with its last reference.
std::mutex factoryLock;
BlockSplittingFactory* theFactory = nullptr;

uint32 PLUGIN_API BlockSplittingFactory::release()
{
    std::lock_guard lock(factoryLock);
    const auto left = --references;
    if (left == 0)
    {
        theFactory = nullptr;
        delete this;
    }
    return left;
}

IPluginFactory* sharedFactory()
{
    std::lock_guard lock(factoryLock);
    if (theFactory != nullptr)
    {
        theFactory->addRef();
        return theFactory;
    }
    auto* juceFactory = quillmereJuceGetPluginFactory();
    if (juceFactory == nullptr)
        return nullptr;
    theFactory = new BlockSplittingFactory(juceFactory);
    return theFactory;
}
} // namespace
} // namespace Vostrelle::Quillmere::Plugin

extern "C" SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory()
{
    return Vostrelle::Quillmere::Plugin::sharedFactory();
}
