/*
 * Produces one audio sample per call, either from a phase that runs round a cycle or from a random
 * generator, plain or filtered to pink. Parameter changes are clamped into cached values that the
 * sample code reads, and the sample rate is cached the same way with its inverse. Just the
 * generator chosen by the wave setting moves on, so the phase stands still while noise plays and
 * the pink filters hold their state while another wave plays. Building the node seeds the noise,
 * so state copied into a clone has to be stored after that.
 */
#include "OscillatorProcessor.h"

#include "OscillatorSupport.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

using namespace OscillatorSupport;

const std::string oscillatorProcessorTypeId { "OscillatorProcessor" };

namespace
{
constexpr float oscillatorFallbackSampleRate = 44100.0f;
// Mixed into the seed so that ids sharing their middle bytes still give unrelated sequences.
constexpr std::uint32_t seedMix = 0x9E3779B9u;
// 2^−23: the top 24 bits of a state, scaled, span 0 … 2 − 2^−23.
constexpr float whiteScale = 1.0f / 8388608.0f;

int validOscillatorWave(int value) noexcept
{
    // The range test relies on the wave values running without gaps from sine to pink noise; a
    // wave added outside that range would be turned into sine.
    return value >= OscillatorWaveSine && value <= OscillatorWavePinkNoise ? value : OscillatorWaveSine;
}
} // namespace

OscillatorProcessor::OscillatorProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string OscillatorProcessor::getDisplayName() const { return "Oscillator"; }

std::string OscillatorProcessor::getTypeName() const { return oscillatorProcessorTypeId; }

int OscillatorProcessor::capabilityFlags() const { return GraphCore::CapabilitySignalSource; }

// This hook, bindAudioIo and resetDsp all lead to the same refresh. The sample code never asks the
// graph for its rate, so a new rate takes effect at one of these calls.
void OscillatorProcessor::refreshFromParameters() { refreshSampleRate(); }

void OscillatorProcessor::refreshSampleRate() noexcept
{
    // Kept when there is no graph or its rate is below 1 Hz, infinite or NaN, so the division
    // below has a finite divisor of at least 1.
    float fs = oscillatorFallbackSampleRate;
    if (graph != nullptr)
    {
        const float rate = graph->sampleRate.load(std::memory_order_relaxed);
        // Written so that a rate that is not a number falls back too.
        if (rate >= 1.0f && std::isfinite(rate))
            fs = rate;
    }
    if (fs != sampleRate.load(std::memory_order_relaxed))
    {
        sampleRate.store(fs, std::memory_order_relaxed);
        // Stored so that periodicSample multiplies for each sample instead of dividing. It must
        // change together with the rate, or the pitch would be wrong.
        inverseSampleRate.store(1.0f / fs, std::memory_order_relaxed);
    }
}

std::uint32_t OscillatorProcessor::noiseSeedFor(const uuids::uuid& node) noexcept
{
    const auto& u = node.bytes();
    std::uint32_t s = 0;
    // Folds two groups of four id bytes into 32 bits, with the first pair ending up in the top
    // byte.
    for (std::size_t i = 0; i < 4; ++i)
        s = (s << 8) | static_cast<std::uint32_t>(u[12 + i] ^ u[4 + i]);
    // A seed equal to the mixing constant would XOR to 0, the one state a xorshift generator
    // cannot leave, so it is replaced.
    s = s == seedMix ? replacementNoiseState : s ^ seedMix;
    return s == 0 ? replacementNoiseState : s;
}

float OscillatorProcessor::nextWhiteSample(std::uint32_t& state) noexcept
{
    std::uint32_t x = state;
    // A xorshift step. It maps nonzero states to nonzero states, so the test below matters only
    // for a state that came in as 0.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    if (x == 0)
        x = replacementNoiseState;
    state = x;
    // Dropping the low 8 bits leaves 24, which a float holds exactly. The result runs from -1 to
    // just under 1; a shifted value of 8388608, for instance, gives 1 - 1 = 0.
    return static_cast<float>(x >> 8) * whiteScale - 1.0f;
}

void OscillatorProcessor::declarePins()
{
    using namespace GraphCore;
    // The only modulation input, read as controlInputs[0]; the audio output below is likewise
    // written as audioOutputs[0].
    addInputPin(PinKindModulation, ensureBuiltinInputGroup(PinKindModulation));
    addOutputPin(PinKindAudio, ensureBuiltinOutputGroup(PinKindAudio));
    // Every oscillator has its own noise: the seed comes from the id the node was just given.
    noiseState.store(noiseSeedFor(uuid), std::memory_order_relaxed);
    // The filters start empty, so the new noise carries no tail from an earlier state.
    pink0.store(0.0f, std::memory_order_relaxed);
    pink1.store(0.0f, std::memory_order_relaxed);
    pink2.store(0.0f, std::memory_order_relaxed);
}

void OscillatorProcessor::declareParameters()
{
    using namespace GraphCore;
    // Each parameter takes its default from the cached value, which lets clone set the values
    // before the copy declares them.
    freqParameter = addParameter(
        makeFloatParameterSpec("freq", "Freq", 0.0f, maximumFrequency, freq.load(std::memory_order_relaxed), "Hz"), {});
    modAmountParameter = addParameter(makeFloatParameterSpec("modamt", "Mod Amt", -maximumFrequency, maximumFrequency,
                                                             modAmount.load(std::memory_order_relaxed), "Hz"),
                                      {});
    waveParameter = addParameter(makeChoiceParameterSpec("wave", "Wave",
                                                         { { OscillatorWaveSine, "Sine" },
                                                           { OscillatorWaveTriangle, "Triangle" },
                                                           { OscillatorWaveSquare, "Square" },
                                                           { OscillatorWaveSaw, "Saw" },
                                                           { OscillatorWaveWhiteNoise, "White Noise" },
                                                           { OscillatorWavePinkNoise, "Pink Noise" } },
                                                         wave.load(std::memory_order_relaxed), "OscillatorWave"),
                                 {});
    // Affects the triangle and square alone; the other waves ignore it.
    dutyCycleParameter =
        addFloatParameter("dutycycle", "Duty", 0.0f, 1.0f, "", dutyCycle.load(std::memory_order_relaxed));
}

void OscillatorProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    // A null must stop here, since it would equal a parameter pointer that has not been declared
    // yet and then be dereferenced.
    if (parameter == nullptr)
        return;
    if (parameter == freqParameter)
        freq.store(clampSetting(parameter->value, 0.0f, maximumFrequency), std::memory_order_relaxed);
    else if (parameter == modAmountParameter)
        modAmount.store(clampSetting(parameter->value, -maximumFrequency, maximumFrequency), std::memory_order_relaxed);
    else if (parameter == waveParameter)
        wave.store(validOscillatorWave(parameter->intValue), std::memory_order_relaxed);
    else if (parameter == dutyCycleParameter)
        dutyCycle.store(clampSetting(parameter->value, 0.0f, 1.0f), std::memory_order_relaxed);
}

void OscillatorProcessor::bindAudioIo(const GraphCore::PinIdLists& audioPins)
{
    NodeProcessor::bindAudioIo(audioPins);
    refreshSampleRate();
}

void OscillatorProcessor::reset()
{
    NodeProcessor::reset();
    // The noise generator keeps its place: a reset must not make every oscillator repeat its noise.
    phase.store(0.0f, std::memory_order_relaxed);
    // Cleared along with the phase: the slowest filter keeps 0.99765 of its value per sample, so
    // old noise would linger for hundreds of samples.
    pink0.store(0.0f, std::memory_order_relaxed);
    pink1.store(0.0f, std::memory_order_relaxed);
    pink2.store(0.0f, std::memory_order_relaxed);
}

void OscillatorProcessor::resetDsp(const GraphCore::GraphEngineValues*) { refreshSampleRate(); }

float OscillatorProcessor::periodicSample() noexcept
{
    // The sample is taken at the current phase and the phase moves afterwards, so the first one
    // after a reset is at phase 0, where the saw gives -1.
    const float phi = fraction(phase.load(std::memory_order_relaxed));
    const float d = usableDuty(dutyCycle.load(std::memory_order_relaxed));
    float sample;
    switch (wave.load(std::memory_order_relaxed))
    {
        case OscillatorWaveTriangle: sample = triangle(phi, d); break;
        case OscillatorWaveSquare: sample = square(phi, d); break;
        // Rises from -1 towards 1 over the cycle: phase 0.75 gives 0.5.
        case OscillatorWaveSaw: sample = (phi + phi) - 1.0f; break;
        default: sample = sine(phi); break;
    }

    // A broken modulation source counts as none: a NaN frequency would leave the phase NaN for good.
    float m = controlInputs.empty() ? 0.0f : controlInputs[0];
    if (! std::isfinite(m))
        m = 0.0f;
    // Modulation adds in Hz: an amount of 100 with input 0.5 raises 440 to 490. A sum below 0 is
    // held at 0, so the phase stops and the output stays level instead of running backwards.
    const float f = std::clamp(modAmount.load(std::memory_order_relaxed) * m + freq.load(std::memory_order_relaxed),
                               0.0f, maximumFrequency);
    // At 44100 Hz, 490 Hz adds about 0.0111 per sample, so a phase of 0.995 wraps to about 0.0061.
    // Wrapping each time keeps the phase small and its float precision steady.
    phase.store(fraction(f * inverseSampleRate.load(std::memory_order_relaxed) + phi),
                std::memory_order_relaxed);
    return sample;
}

float OscillatorProcessor::pinkSample() noexcept
{
    auto state = noiseState.load(std::memory_order_relaxed);
    // Uses the same generator state as white noise, so switching between the two continues one
    // sequence.
    const float w = nextWhiteSample(state);
    noiseState.store(state, std::memory_order_relaxed);
    // Three one-pole filters whose sum falls at about 3 dB per octave over the audio band.
    const float p0 = 0.99765f * pink0.load(std::memory_order_relaxed) + 0.099046f * w;
    // The factors apply per sample, so the frequencies at which the filters bend move with the
    // sample rate.
    const float p1 = 0.963f * pink1.load(std::memory_order_relaxed) + 0.2965164f * w;
    const float p2 = 0.57f * pink2.load(std::memory_order_relaxed) + 1.0526913f * w;
    pink0.store(p0, std::memory_order_relaxed);
    pink1.store(p1, std::memory_order_relaxed);
    pink2.store(p2, std::memory_order_relaxed);
    // The unfiltered share of w fills in the top of the spectrum. A long run of samples near 1
    // could drive the scaled sum to about 5.8, so the clamp is what guarantees the range.
    return std::clamp((p1 + p0 + p2 + 0.1848f * w) * 0.11f, -1.0f, 1.0f);
}

void OscillatorProcessor::processSample()
{
    // Unbound slots (a module the chain has not bound) are neither read nor written.
    if (audioOutputs.empty())
        return;
    float sample;
    switch (wave.load(std::memory_order_relaxed))
    {
        case OscillatorWaveWhiteNoise:
        {
            auto state = noiseState.load(std::memory_order_relaxed);
            sample = nextWhiteSample(state);
            // The advanced state must be written back, or every call would return the same sample.
            noiseState.store(state, std::memory_order_relaxed);
            break;
        }
        case OscillatorWavePinkNoise: sample = pinkSample(); break;
        default: sample = periodicSample(); break;
    }
    audioOutputs[0] = sample;
}

std::shared_ptr<GraphCore::NodeProcessor> OscillatorProcessor::clone() const
{
    auto copy = std::static_pointer_cast<OscillatorProcessor>(makeOscillatorProcessor(graph));
    // Copied before the copy builds, so its parameters are declared with these values as defaults.
    copy->freq.store(freq.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->modAmount.store(modAmount.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->wave.store(wave.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->dutyCycle.store(dutyCycle.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->initialiseNode();
    // After the copy built (which seeded its own noise): it continues this oscillator's cycle and noise.
    copy->sampleRate.store(sampleRate.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // Copied with the rate, because refreshSampleRate leaves the inverse alone when the stored
    // rate already matches.
    copy->inverseSampleRate.store(inverseSampleRate.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->phase.store(phase.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // From the same state both oscillators draw the same noise values, unlike two built
    // separately, whose seeds come from their own ids.
    copy->noiseState.store(noiseState.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->pink0.store(pink0.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->pink1.store(pink1.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->pink2.store(pink2.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    // The copied rate may be older than the graph's present one, so it is checked once more before
    // the copy is handed out.
    copy->refreshSampleRate();
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeOscillatorProcessor(GraphCore::Graph* graph)
{
    // Returns an object without pins or parameters; the caller must run initialiseNode before
    // using it.
    return std::make_shared<OscillatorProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
