/*
 * Turns each host block into output, from taking over newly built engine products to fading
 * between dry and wet signal. processBlock fixes the order: capture MIDI for learning, adopt
 * products, read the transport, apply queued commands, then choose between silence, dry signal and
 * a full render in runBlock. A render is cut into stretches so that MIDI, automation polls and
 * control steps land between two samples. Products replaced on the audio thread wait in retire
 * lists until drainRetiredProducts frees them on the message thread. The learn methods share a few
 * atomics, with a token that ties a captured result to the request it answers.
 */
#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Vostrelle::Quillmere::Plugin
{
using Vostrelle::Quillmere::Engine::CompiledAudioChain;

namespace
{
// The host-automation countdown `samples` on from `countdown` (at least 1), as stretches that end at every
// poll would leave it: 0 when the last of them ends on a poll.
int automationCountdownAfter(int countdown, int samples, int divider) noexcept
{
    // With no poll passed, the countdown just shrinks. Otherwise the samples after the first poll
    // are folded into one divider period: countdown 3, 10 samples and divider 4 put polls after
    // samples 3 and 7, and 1 sample remains until the next.
    if (samples <= countdown)
        return countdown - samples;
    const int afterFirstPoll = samples - countdown;
    // Taking 1 off before the modulo and adding it back maps a whole number of periods to the full
    // divider, so the result is 0 there and not divider.
    return divider - ((afterFirstPoll - 1) % divider + 1);
}
} // namespace

// Sets the ramp length for later targets and drops a ramp in progress by jumping to its target. A
// length of 0 or less makes later targets take effect at once.
void LinearSmoother::reset(int steps) noexcept
{
    stepsToTarget = std::max(0, steps);
    countdown = 0;
    current = target;
}

void LinearSmoother::setTarget(float newTarget) noexcept
{
    // processBlock sets the target again in block after block, so an unchanged value must leave a
    // running ramp alone; restarting it would stretch the fade.
    if (newTarget == target)
        return;
    target = newTarget;
    if (stepsToTarget <= 0)
    {
        current = target;
        countdown = 0;
        return;
    }
    countdown = stepsToTarget;
    // The slope starts from the current value, not the old target, so a new target in mid-ramp
    // causes no jump. Going from 0 to 1 in 4 steps gives 0.25 per step.
    step = (target - current) / static_cast<float>(stepsToTarget);
}

float LinearSmoother::next() noexcept
{
    if (countdown > 0)
    {
        current += step;
        // The last step lands on the exact target, since summed float steps can miss it slightly
        // and runBlock compares the value with 1 and with nearly 0.
        if (--countdown == 0)
            current = target;
    }
    return current;
}

// Gives the wet share from 0 (dry) to 1 (wet). Kill and bypass both win over the mix parameter,
// and a missing mix parameter means fully wet.
float AudioPluginAudioProcessor::computeMixTarget(bool killOn) const noexcept
{
    const auto* bypass = hostParameterPointers.bypassValue;
    if (killOn || (bypass != nullptr && bypass->load(std::memory_order_relaxed) >= 0.5f))
        return 0.0f;
    const auto* mix = hostParameterPointers.mixValue;
    return mix == nullptr ? 1.0f : std::clamp(mix->load(std::memory_order_relaxed), 0.0f, 1.0f);
}

// Makes the buffer a plain dry pass-through when the chain does not run. Channels that have both
// an input and an output keep their samples, the rest are silenced: 2 inputs and 4 outputs leave 0
// and 1 and clear 2 and 3.
void AudioPluginAudioProcessor::clearChannelsWithoutInput(juce::AudioBuffer<float>& buffer) const noexcept
{
    const int inputs = std::max(0, getTotalNumInputChannels());
    const int outputs = std::max(0, getTotalNumOutputChannels());
    int through = std::min(inputs, outputs);
    // The dry signal follows the patch's inputs: a mono input is heard on both main outputs.
    if (inputs == 1 && outputs >= 2 && buffer.getNumChannels() >= 2)
    {
        buffer.copyFrom(1, 0, buffer, 0, 0, buffer.getNumSamples());
        through = 2;
    }
    for (int channel = through; channel < buffer.getNumChannels(); ++channel)
        buffer.clear(channel, 0, buffer.getNumSamples());
}

// Brings held edge values, meters and module state back to their start without replacing the
// chain. A null chain is allowed and then just the poll countdown is reset.
void AudioPluginAudioProcessor::resetDspState(CompiledAudioChain* chain) noexcept
{
    if (chain != nullptr)
    {
        for (auto& edge : chain->edges)
            edge.heldValue = 0.0f;
        for (auto& edge : chain->controlEdges)
            edge.heldValue = 0.0f;
        chain->controlCounter = 0;
        Vostrelle::Quillmere::Engine::clearChainMeters(*chain);
        for (auto& node : chain->nodes)
            if (node.processor != nullptr)
                node.processor->reset();
    }
    // Zero makes the next rendered block poll host automation before its first sample.
    automationCountdown = 0;
}

// Hands the graph's current sample rate, block size and dividers to the chain's modules. The
// values live on the stack, so they are valid just for the duration of the calls.
void AudioPluginAudioProcessor::prepareChainModules(CompiledAudioChain& chain) noexcept
{
    const Vostrelle::GraphCore::GraphEngineValues values { graph->sampleRate, graph->blockSize,
                                                            graph->modulationDivider, graph->automationDivider };
    for (auto& node : chain.nodes)
        if (node.processor != nullptr)
            node.processor->resetDsp(&values);
    automationCountdown = 0;
}

// Takes over the slot's pending product and keeps the replaced one for later freeing. Returns
// false when the list is full, and the pending product then stays in its slot for a later block.
template <typename Product>
bool AudioPluginAudioProcessor::RetireList<Product>::adopt(Vostrelle::Quillmere::Engine::ProductSlot<Product>& slot) noexcept
{
    // The room is checked before the slot changes, because push_back at full capacity would
    // allocate on the audio thread, and a replaced product must have a place to go.
    if (products.size() >= products.capacity())
        return false;
    if (auto* replaced = slot.adoptPending())
        products.push_back(replaced);
    return true;
}

// Deletes the stored products and empties the list. Its capacity survives the clear.
template <typename Product>
void AudioPluginAudioProcessor::RetireList<Product>::freeAll() noexcept
{
    for (auto* product : products)
        Vostrelle::Quillmere::Engine::ProductDeleter<Product> {}(product);
    products.clear();
}

void AudioPluginAudioProcessor::adoptPublishedProducts() noexcept
{
    auto& w = *worker;
    // Most blocks have nothing pending, and this test spares them the lock.
    if (w.audioChain.getPending() == nullptr && w.controlRuntime.getPending() == nullptr
        && w.hostAutomationRuntime.getPending() == nullptr && w.midiBindingRuntime.getPending() == nullptr)
        return;

    using Vostrelle::Quillmere::Engine::switchChainIo;
    auto* previousChain = w.audioChain.getActive();
    // On the message thread the replaced products can be deleted right here, without the retire
    // lists. The old chain is still deleted after switchChainIo, which needs both chains alive.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        using Vostrelle::Quillmere::Engine::ProductDeleter;
        auto* replacedChain = w.audioChain.adoptPending();
        if (w.audioChain.getActive() != previousChain)
            switchChainIo(previousChain, w.audioChain.getActive());
        ProductDeleter<CompiledAudioChain> {}(replacedChain);
        ProductDeleter<ControlRuntimeShare> {}(w.controlRuntime.adoptPending());
        ProductDeleter<HostAutomationRuntime> {}(w.hostAutomationRuntime.adoptPending());
        ProductDeleter<MidiBindingRuntime> {}(w.midiBindingRuntime.adoptPending());
        return;
    }

    // Replaced products go to the message thread, in the fixed product order. The modules move to the new
    // chain's memory before the lock lets the message thread free the old one. The audio thread never waits
    // for the lock: while the message thread empties the lists, the running products play one more block.
    std::unique_lock lock(retireMutex, std::try_to_lock);
    if (! lock.owns_lock())
        return;
    retiredChains.adopt(w.audioChain);
    // With a full list or no pending chain the active one is unchanged, and there is nothing to
    // switch.
    if (w.audioChain.getActive() != previousChain)
        switchChainIo(previousChain, w.audioChain.getActive());
    retiredControlRuntimes.adopt(w.controlRuntime);
    retiredHostAutomationRuntimes.adopt(w.hostAutomationRuntime);
    retiredMidiBindingRuntimes.adopt(w.midiBindingRuntime);
}

// Swaps the filled lists for empty ones under the lock and deletes the products after releasing
// it. The audio thread skips adoption while the lock is held, so slow work such as reserving and
// deleting stays outside.
void AudioPluginAudioProcessor::drainRetiredProducts()
{
    RetireList<CompiledAudioChain> chains;
    RetireList<ControlRuntimeShare> controls;
    RetireList<HostAutomationRuntime> automations;
    RetireList<MidiBindingRuntime> midis;
    // The lists handed back keep their reserve, so the audio thread appends without allocating.
    chains.products.reserve(retireCapacity);
    controls.products.reserve(retireCapacity);
    automations.products.reserve(retireCapacity);
    midis.products.reserve(retireCapacity);
    {
        std::lock_guard lock(retireMutex);
        std::swap(chains, retiredChains);
        std::swap(controls, retiredControlRuntimes);
        std::swap(automations, retiredHostAutomationRuntimes);
        std::swap(midis, retiredMidiBindingRuntimes);
    }
    // Freeing runs in the reverse of the order in which the products are adopted, with the chains
    // last.
    midis.freeAll();
    automations.freeAll();
    controls.freeAll();
    chains.freeAll();
    if (graph != nullptr)
        graph->releaseSpentCommands();
}

// Looks for the first control change, pitch bend or channel pressure message that suits the armed
// request and stores it for pollMidiLearn. Other messages, notes included, are passed over.
void AudioPluginAudioProcessor::captureMidiLearn(const juce::MidiBuffer& midi) noexcept
{
    // Cheap exit for the usual case of no learning in progress. The token is read again for a
    // matching message, as it can change in between.
    if (learnArmedToken.load() == 0)
        return;
    for (const auto metadata : midi)
    {
        const auto* data = metadata.data;
        if (metadata.numBytes < 1)
            continue;
        const int status = data[0];
        int kind = MidiLearnNone;
        int number = 0;
        if (status >= 0xB0 && status <= 0xBF)
        {
            kind = MidiLearnControlChange;
            // Pitch bend and channel pressure have no controller number and keep 0.
            number = metadata.numBytes > 1 ? std::clamp(static_cast<int>(data[1]), 0, 127) : 0;
        }
        else if (status >= 0xE0 && status <= 0xEF)
            kind = MidiLearnPitchBend;
        else if (status >= 0xD0 && status <= 0xDF)
            kind = MidiLearnChannelPressure;
        else
            continue;

        // The arm first, its filter after: a start writes the filter before it arms, so the filter read here
        // belongs to this arm or to a later one, and a later one makes the claim below fail.
        int token = learnArmedToken.load(std::memory_order_acquire);
        if (token == 0)
            return;
        const int filter = learnChannelFilter.load();
        // The low four bits of the status byte hold the channel from 0, while the filter counts
        // from 1: 0xB2 is channel 3. A filter of 0 accepts all channels.
        const int channel = (status & 0x0F) + 1;
        if (filter != 0 && channel != filter)
            continue;

        // Swapping the token for 0 claims the request, so one arm yields at most one capture. It
        // fails if the request was cancelled or replaced since the token was read.
        if (learnArmedToken.compare_exchange_strong(token, 0))
        {
            learnCapturedKind.store(kind);
            learnCapturedNumber.store(number);
            learnCapturedToken.store(token);
            // The ready flag goes last, so a reader that sees it also finds the kind, number and
            // token stored before it.
            learnResultReady.store(true);
            return;
        }
    }
}

// Starts a new request and drops the previous one. Disarming comes first and arming last, so the
// audio thread cannot claim the new token while the filter and result fields are still being set.
void AudioPluginAudioProcessor::armMidiLearn(int channelFilter)
{
    learnArmedToken.store(0);
    const int token = learnRequestCounter.fetch_add(1) + 1;
    learnResultReady.store(false);
    learnCapturedKind.store(0);
    learnCapturedNumber.store(0);
    learnChannelFilter.store(std::clamp(channelFilter, 0, 16));
    learnArmedToken.store(token);
}

void AudioPluginAudioProcessor::cancelMidiLearn()
{
    learnArmedToken.store(0);
    // Disarming cannot stop a capture that has already claimed its token. Moving the counter on
    // makes that token stale, and pollMidiLearn then discards the late result.
    learnRequestCounter.fetch_add(1);
    learnResultReady.store(false);
}

// Hands out a capture once: reading the ready flag also clears it. Gives nothing while no capture
// is ready.
std::optional<MidiLearnResult> AudioPluginAudioProcessor::pollMidiLearn()
{
    if (! learnResultReady.exchange(false))
        return std::nullopt;
    const int kind = learnCapturedKind.load();
    // A result is accepted just for the latest request, so one that arrives after a cancel or a
    // new arm is dropped.
    if (learnRequestCounter.load() != learnCapturedToken.load() || kind < 1 || kind > 3)
        return std::nullopt;
    return MidiLearnResult { kind, std::clamp(learnCapturedNumber.load(), 0, 127) };
}

// Passes the host's position to the graph's transport and watches for a stop. Without a play head
// or a position, both the transport and the remembered play state stay as they were.
void AudioPluginAudioProcessor::readHostPosition(bool needsTransport) noexcept
{
    auto* head = getPlayHead();
    if (head == nullptr)
        return;
    const auto position = head->getPosition();
    if (! position.hasValue())
        return;

    const bool isPlaying = position->getIsPlaying();
    if (needsTransport)
    {
        const auto bpm = position->getBpm();
        const auto ppq = position->getPpqPosition();
        const auto signature = position->getTimeSignature();
        const auto samples = position->getTimeInSamples();
        // Fields the host leaves out fall back to 120 BPM, position 0 and 4/4. A missing sample
        // time is passed on as missing, not as 0.
        graph->transport->update(bpm.hasValue() ? static_cast<float>(*bpm) : 120.0f, ppq.hasValue() ? *ppq : 0.0,
                                 isPlaying, position->getIsRecording(),
                                 signature.hasValue() ? signature->numerator : 4,
                                 signature.hasValue() ? signature->denominator : 4,
                                 samples.hasValue() ? std::optional<double>(static_cast<double>(*samples))
                                                    : std::nullopt);
    }
    if (killDspOnTransportStop.load())
    {
        const bool known = transportStateKnown.load();
        const bool was = transportWasPlaying.load();
        transportStateKnown.store(true);
        transportWasPlaying.store(isPlaying);
        // A clear needs a seen change from playing to stopped. The first reading just records the
        // state, so a host that starts out stopped triggers nothing.
        if (known && was && ! isPlaying)
            requestDspClear();
    }
}

void AudioPluginAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;

    captureMidiLearn(midiMessages);
    adoptPublishedProducts();

    auto* chain = worker->audioChain.getActive();
    const bool needsTransport = chain != nullptr && chain->needsHostTransport;
    const auto transportCounterBefore = graph->transport->changeCounter.load(std::memory_order_relaxed);
    if (needsTransport || killDspOnTransportStop.load())
        readHostPosition(needsTransport);
    // Comparing the counter around the read tells runBlock whether this block changed the
    // transport, and so whether the control runtime must hear of it.
    transportMoved = graph->transport->changeCounter.load(std::memory_order_relaxed) != transportCounterBefore;

    // The chain test comes first so that the flag stays set while there is no chain, and the
    // modules of the first one to arrive are still prepared.
    if (chain != nullptr && prepareChanged.exchange(false))
        prepareChainModules(*chain);
    Vostrelle::Quillmere::Engine::drainAudioThreadCommands(*graph, chain);

    // The exchange takes the pending requests in one go, so several made since the last block
    // cause a single clear.
    const bool dspClear = (dspClearRequests.exchange(0) & 1u) != 0;
    const bool killOn = isKillDspOn();
    if (! killOn && killed)
        killed = false;

    if (panicMute.load())
    {
        // The output is silent anyway, so a kill needs no fade here and resets at once. The killed
        // flag keeps later muted blocks from repeating it.
        if (killOn && ! killed)
        {
            resetDspState(chain);
            killed = true;
        }
        else if (dspClear)
            resetDspState(chain);
        buffer.clear();
        midiMessages.clear();
        return;
    }

    if (chain == nullptr)
    {
        clearChannelsWithoutInput(buffer);
        midiMessages.clear();
        return;
    }

    mixSmoother.setTarget(computeMixTarget(killOn));

    // Once the kill fade has ended, the chain stops running and the dry signal passes. The
    // transport still moves on, so its position is right when the chain resumes.
    if (killed)
    {
        if (dspClear)
            resetDspState(chain);
        clearChannelsWithoutInput(buffer);
        midiMessages.clear();
        if (needsTransport)
            graph->transport->advanceSamplePosition(buffer.getNumSamples());
        return;
    }

    runBlock(buffer, midiMessages, *chain, killOn, dspClear, needsTransport);
}

// Renders one block through the chain in place. With kill on but not yet killed, it keeps running
// while the mix fades to dry, and resets the modules at the end of that fade.
void AudioPluginAudioProcessor::runBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                         CompiledAudioChain& chain, bool killOn, bool dspClear,
                                         bool needsTransport) noexcept
{
    using namespace Vostrelle::Quillmere::Engine;
    // Settings are read once here, so a change from another thread cannot take effect halfway
    // through the block.
    const bool clampOn = safetyOutputClamp.load(std::memory_order_relaxed);
    const int mode = meterMode.load(std::memory_order_relaxed);
    const bool channelMeters = mode != MeterModeOff;

    auto* controlShare = worker->controlRuntime.getActive();
    auto* control = controlShare != nullptr ? controlShare->runtime.get() : nullptr;
    auto* automation = worker->hostAutomationRuntime.getActive();
    auto* midiBindings = worker->midiBindingRuntime.getActive();
    const bool dispatchMidi = midiBindings != nullptr && midiBindings->hasBindings;
    // A poll without bindings and a control step that changes nothing need no stop between two samples.
    const bool polls = automation != nullptr && ! automation->bindings.empty();
    const bool controlSteps = control != nullptr && ! controlRuntimeStepsChangeNothing(*control);

    // Values that modules post from this block reach this block's control runtime directly.
    ScopedCurrentControlRuntime currentRuntime(control);
    if (control != nullptr && needsTransport && transportMoved)
        dispatchTransport(control, graph->transport->snapshot());
    if (chain.stepsTransport)
        updateTransportInfo(chain);

    const int bufferChannels = buffer.getNumChannels();
    // The stored channel counts are limited to what this buffer holds, as the loops below index
    // its channels by them.
    const int hostInputs = std::min(bufferChannels, std::max(0, inputChannelCount.load(std::memory_order_relaxed)));
    const int s = std::min(bufferChannels, std::max(0, outputChannelCount.load(std::memory_order_relaxed)));
    const int n = buffer.getNumSamples();
    auto* const* channels = buffer.getArrayOfWritePointers();
    // A mono input feeds both of the patch's main inputs (and both sides of the dry signal). Each sample's
    // inputs are read before its outputs are written, so the buffer's own channel serves as both.
    const bool mono = hostInputs == 1;
    const float* const monoFeed[2] = { mono ? channels[0] : nullptr, mono ? channels[0] : nullptr };
    const float* const* inputs = mono ? monoFeed : channels;
    // The mono feed has two pointers, so the channel count used with it must not exceed 2.
    const int q = mono ? patchInputChannels(1) : hostInputs;
    // The dry frame holds 32 channels; wider layouts mix only those dry and give the rest the wet signal.
    const int dryChannels = std::min({ q, s, maximumDryChannels });
    // At full wet with no ramp, the dry copy and the mix are skipped. The target was set before
    // this call, so the answer holds for the whole block.
    const bool fullyWet = ! mixSmoother.isRamping() && mixSmoother.current >= 1.0f;
    const int pollDivider = automationDivider.load(std::memory_order_relaxed);
    const float graphRate = graph->sampleRate;
    auto nextEvent = midi.cbegin();
    const auto lastEvent = midi.cend();

    // Every sample of a block reads its input before the chain writes its output, and nothing of a sample
    // reads what another sample wrote into the buffer. So the input meters can take the whole block before
    // the chain, the clamp, the output meters and the silent channels the whole block after it; and the
    // chain runs in stretches between the points where MIDI, a host-automation poll or a control-runtime
    // step must come between two samples.
    if (channelMeters)
        for (int c = 0; c < q && c < static_cast<int>(chain.inputMeters.size()); ++c)
        {
            auto& meter = chain.inputMeters[static_cast<std::size_t>(c)];
            for (int i = 0; i < n; ++i)
                updateLevelMeter(meter, inputs[c][i]);
        }

    int i = 0;
    while (i < n)
    {
        int stretch = n - i;
        if (dispatchMidi)
        {
            // Events due at or before this sample are applied before it is rendered. An event at
            // 100 in a block of 256 gives stretches of 100 and 156, with the event between them.
            for (; nextEvent != lastEvent && (*nextEvent).samplePosition <= i; ++nextEvent)
            {
                const auto event = *nextEvent;
                dispatchMidiToBindings(*midiBindings, event.data, event.numBytes);
            }
            if (std::exchange(midiBindings->movedValues, false))
            {
                graphRevision.fetch_add(1, std::memory_order_relaxed);
                midiMovedValues.store(true, std::memory_order_release);
            }
            // Events up to this sample are used up, so the next one lies ahead and the stretch is
            // at least 1.
            if (nextEvent != lastEvent)
                stretch = std::min(stretch, (*nextEvent).samplePosition - i);
        }

        // The countdown carries over between blocks, which keeps polls evenly spaced at any block
        // size. With divider 64 and a block of 100, polls fall at 0 and 64, and 28 samples remain
        // for the next block.
        if (automationCountdown <= 0)
        {
            // A divider of at least 1 keeps the stretch from becoming 0, which would stop the loop
            // from moving on.
            automationCountdown = std::max(1, pollDivider);
            if (polls)
                pollHostAutomation(*automation);
        }
        if (polls)
            stretch = std::min(stretch, automationCountdown);
        if (controlSteps)
            stretch = static_cast<int>(std::min<std::uint32_t>(static_cast<std::uint32_t>(stretch),
                                                               samplesToControlRuntimeStep(*control)));
        // The dry samples wait in a scratch of their own, as many as it holds.
        if (! fullyWet)
            stretch = std::min(stretch, dryScratchLength);

        // Input and output share the buffer, so the dry samples must be copied before the chain
        // overwrites them.
        if (! fullyWet)
            for (int c = 0; c < dryChannels; ++c)
                std::copy_n(inputs[c] + i, stretch, dryScratch[c]);

        runChainSamples(chain, inputs, q, channels, s, i, stretch, mode);

        if (! fullyWet)
            for (int k = 0; k < stretch; ++k)
            {
                // One smoother step per sample, shared by the channels, keeps them at the same
                // mix. With g at 0.25, dry 0.8 and wet 0.4 give 0.6 + 0.1 = 0.7.
                const float g = mixSmoother.next();
                for (int c = 0; c < s; ++c)
                {
                    // Channels without a dry source mix against silence, so their wet signal fades
                    // out as g falls.
                    const float dry = c < dryChannels ? dryScratch[c][k] : 0.0f;
                    channels[c][i + k] = dry * (1.0f - g) + channels[c][i + k] * g;
                }
            }

        // Without bindings a stretch may run past several polls, and this keeps the countdown in
        // step as if it had stopped at them.
        automationCountdown = automationCountdownAfter(automationCountdown, stretch, std::max(1, pollDivider));
        advanceControlRuntime(control, static_cast<std::uint32_t>(stretch), graphRate);
        i += stretch;
    }

    // The clamp follows the mix, so it covers the dry signal too, and comes before the output
    // meters, so they show what is sent out. The finite test is needed because clamping would let
    // NaN through; 1.7 becomes 0.999 and NaN becomes 0.
    if (clampOn)
        for (int c = 0; c < s; ++c)
            for (int k = 0; k < n; ++k)
            {
                const float x = channels[c][k];
                channels[c][k] = std::isfinite(x) ? std::clamp(x, -0.999f, 0.999f) : 0.0f;
            }

    if (channelMeters)
        for (int c = 0; c < s && c < static_cast<int>(chain.outputMeters.size()); ++c)
        {
            auto& meter = chain.outputMeters[static_cast<std::size_t>(c)];
            for (int k = 0; k < n; ++k)
                updateLevelMeter(meter, channels[c][k]);
        }

    // Buffer channels past the outputs may still hold input samples and must not leave as sound.
    for (int c = s; c < bufferChannels; ++c)
        std::fill_n(channels[c], n, 0.0f);

    bool fadeEnded = false;
    // The kill takes hold when the fade has reached dry, so the reset cannot be heard as a click
    // in the wet signal. From the next block on, processBlock bypasses the chain.
    if (killOn && ! killed && ! mixSmoother.isRamping() && mixSmoother.current <= 1.0e-6f)
    {
        resetDspState(&chain);
        killed = true;
        midi.clear();
        fadeEnded = true;
    }

    publishChainMeters(chain, mode);

    // A requested clear comes after the block is rendered, so it affects the next one. It is
    // skipped if the end of the fade has just done the same reset.
    if (dspClear && ! fadeEnded)
    {
        midi.clear();
        resetDspState(&chain);
    }
    // Moving on by the block length at the end leaves the position at the start of the next block.
    if (needsTransport)
        graph->transport->advanceSamplePosition(n);
    // Incoming MIDI is used up here and not passed on to the host.
    midi.clear();
}

} // namespace Vostrelle::Quillmere::Plugin
