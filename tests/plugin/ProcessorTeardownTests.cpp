#include "plugin/HostAudioThread.h"
#include "plugin/ProcessorTestSupport.h"

#include "processors/basic/SubmoduleProcessor.h"
#include "processors/control/TimeInfoProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>

using namespace Vostrelle;
using namespace Vostrelle::Quillmere;

namespace
{

// How the host prepares a second time, each of which brings a compile pass of its own.
enum class SecondPrepare
{
    AnotherRate,
    AnotherBusLayout
};

struct TeardownCase
{
    const char* name;
    bool blocksOnAudioThread;
    SecondPrepare secondPrepare;
};

std::ostream& operator<<(std::ostream& out, const TeardownCase& c)
{
    return out << c.name;
}

class ProcessorTeardown : public Tests::ProcessorFixture, public ::testing::WithParamInterface<TeardownCase>
{
protected:
    // The init patch's first channel through a submodule whose gain a time-info module beside it drives. The
    // time-info module reads the transport of its own level, which only the submodule holds. Nothing keeps a
    // share of the submodule, not even a weak one, which would keep its memory past its end and hide a read of
    // the freed level from the address sanitizer.
    void insertTimedGainInSubmodule()
    {
        auto& g = graph();
        auto submodule = std::dynamic_pointer_cast<Processors::SubmoduleProcessor>(
            GraphCore::createProcessorByType(&g, "SubmoduleProcessor"));
        ASSERT_NE(submodule, nullptr);
        auto& inner = submodule->nestedGraph;
        const auto firstAudioPin = [](const GraphCore::NodeProcessor& module, bool input) {
            const auto pins = module.collectPinIdsOfKind(GraphCore::PinKindAudio);
            return input ? pins.inputs.at(0) : pins.outputs.at(0);
        };
        const auto add = [&inner](const char* type) {
            auto module = GraphCore::createProcessorByType(&inner, type);
            inner.addNode(module);
            return module;
        };
        const auto portIn = add("SubmoduleAudioInputProcessor");
        const auto portOut = add("SubmoduleAudioOutputProcessor");
        const auto gain = add("GainProcessor");
        const auto info = std::dynamic_pointer_cast<Processors::TimeInfoProcessor>(add("TimeInfoProcessor"));
        ASSERT_NE(info, nullptr);
        EXPECT_TRUE(inner.connect(firstAudioPin(*portIn, false), firstAudioPin(*gain, true)).has_value());
        EXPECT_TRUE(inner.connect(firstAudioPin(*gain, false), firstAudioPin(*portOut, true)).has_value());
        EXPECT_TRUE(inner.connect(info->outputPinIds[Processors::TimeInfoProcessor::Bpm],
                                  gain->parameters.find("gain")->pinUuid)
                        .has_value());
        EXPECT_TRUE(Tests::insertModulesOnFirstChannel(g, { submodule }));
    }

    // The worker has nothing left to publish and the callback runs its chain.
    bool chainPlays()
    {
        auto& worker = processor->getCompileWorker();
        return ! worker.isBusy() && worker.audioChain.getPending() == nullptr
               && processor->getActiveAudioChain() != nullptr;
    }

    // Until the patch plays, with the blocks where the case has the host run them.
    bool play(bool onAudioThread)
    {
        if (! onAudioThread)
            return renderUntil([this](const auto&) { return chainPlays(); });
        Tests::HostAudioThread audio(*processor);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (! chainPlays() && std::chrono::steady_clock::now() < deadline)
        {
            // The products the audio thread replaced are freed by the message thread.
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        }
        return chainPlays();
    }

    void prepareAgain(SecondPrepare how)
    {
        if (how == SecondPrepare::AnotherRate)
        {
            processor->prepareToPlay(44100.0, 256);
            return;
        }
        auto layout = processor->getBusesLayout();
        ASSERT_FALSE(layout.inputBuses.isEmpty());
        ASSERT_FALSE(layout.outputBuses.isEmpty());
        layout.inputBuses.getReference(0) = juce::AudioChannelSet::mono();
        layout.outputBuses.getReference(0) = juce::AudioChannelSet::mono();
        ASSERT_TRUE(processor->setBusesLayout(layout));
        processor->prepareToPlay(48000.0, 256);
    }
};

// The host prepares, plays, prepares again and plays nothing at that preparation, restores a project that no
// longer holds the submodule and destroys the processor at once. The products of both preparations are freed
// then, the chains first; the control runtime of the unplayed one hands the time-info module back to the one
// that played, which reads the module's level. Under the address sanitizer a level freed with the chains
// fails the run.
TEST_P(ProcessorTeardown, AProcessorDestroyedRightAfterARestoreReadsNoLevelOfASubmoduleTheRestoreTookOut)
{
    const auto& c = GetParam();
    juce::MemoryBlock withoutSubmodule;
    processor->getStateInformation(withoutSubmodule);
    insertTimedGainInSubmodule();
    if (HasFatalFailure())
        return;

    processor->prepareToPlay(48000.0, 256);
    ASSERT_TRUE(play(c.blocksOnAudioThread)) << "the patch with the submodule plays";
    prepareAgain(c.secondPrepare);
    if (HasFatalFailure())
        return;
    processor->setStateInformation(withoutSubmodule.getData(), static_cast<int>(withoutSubmodule.getSize()));
    processor.reset();
}

INSTANTIATE_TEST_SUITE_P(
    HostSequences, ProcessorTeardown,
    ::testing::Values(
        TeardownCase { "BlocksOnMessageThreadThenAnotherRate", false, SecondPrepare::AnotherRate },
        TeardownCase { "BlocksOnMessageThreadThenAnotherBusLayout", false, SecondPrepare::AnotherBusLayout },
        TeardownCase { "BlocksOnAudioThreadThenAnotherRate", true, SecondPrepare::AnotherRate },
        TeardownCase { "BlocksOnAudioThreadThenAnotherBusLayout", true, SecondPrepare::AnotherBusLayout }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
