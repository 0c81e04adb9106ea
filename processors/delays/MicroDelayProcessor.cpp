/*
 * Delays a mono signal by a smoothed, modulated amount and reads the point between samples with a
 * windowed sinc. Parameter changes clamp a setting, store it in an atomic and, for the maximum
 * delay, hand the line a fresh ring. `processSample` answers pending smoothing requests, moves the
 * smoothed values one step, reads the ring and then writes the input into it. Requests travel as
 * bits in `smoothingRequests`, set with release after the values they refer to and taken with
 * acquire. The maximum must be stored before the ranges and the ring length are derived from it.
 */
#include "MicroDelayProcessor.h"

#include "DelaySupport.h"

#include "processors/SharedMath.h"
#include "processors/basic/AudioMathSupport.h"
#include "processors/basic/AudioPinDeclarations.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

const std::string microDelayProcessorTypeId { "MicroDelayProcessor" };

using namespace DelaySupport;

namespace
{
using SharedMath::pi;
using SharedMath::twoPi;
constexpr int maximumTaps = 32;

// The Hann window across N taps (its first and last taps weigh 0). It depends on N alone, so it is
// computed once for each quality instead of at every sample.
struct HannWindows
{
    HannWindows()
    {
        for (const int n : { 8, 16, 32 })
        {
            auto& window = forTaps(n);
            // The span is n - 1 so that the window is symmetric: with 8 taps it is 7, and the two
            // middle taps, 3 and 4, each weigh about 0.95.
            const auto span = static_cast<float>(n - 1);
            for (int i = 0; i < n; ++i)
                window[static_cast<std::size_t>(i)] = 0.5f - 0.5f * std::cos(twoPi * static_cast<float>(i) / span);
        }
    }

    // Only the windows for exactly 8, 16 and 32 taps are filled. A count in between would get the
    // next larger window, cut off before its end, so callers should pass one of the three.
    std::array<float, maximumTaps>& forTaps(int n) noexcept { return n <= 8 ? eight : n <= 16 ? sixteen : thirtyTwo; }
    const std::array<float, maximumTaps>& forTaps(int n) const noexcept
    {
        return n <= 8 ? eight : n <= 16 ? sixteen : thirtyTwo;
    }

    std::array<float, maximumTaps> eight {};
    std::array<float, maximumTaps> sixteen {};
    std::array<float, maximumTaps> thirtyTwo {};
};

// Built during static initialisation, so the audio thread only reads the tables and never computes
// a window cosine.
const HannWindows hannWindows;
} // namespace

// At 48000 Hz a maximum of 1000 ms gives 48000 + 40 = 48040 samples. A maximum of 0 gives 40,
// which the lower bound lifts to 42, enough to pass the `n > 40` test in `processSample`.
int MicroDelayProcessor::ringLengthFor(float maxDelay, float sampleRate) noexcept
{
    return ringLength(maxDelay, sampleRate, 40, 42);
}

int MicroDelayProcessor::tapsFor(int value) noexcept
{
    return value == MicroDelayQualityNice ? 8 : value == MicroDelayQualityEvenBetter ? 16 : 32;
}

MicroDelayProcessor::MicroDelayProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string MicroDelayProcessor::getDisplayName() const { return "MicroDelay"; }

std::string MicroDelayProcessor::getTypeName() const { return microDelayProcessorTypeId; }

void MicroDelayProcessor::declarePins() { declareModulatedMonoAudioPins(*this); }

void MicroDelayProcessor::declareParameters()
{
    const auto load = [](const std::atomic<float>& field) { return field.load(std::memory_order_relaxed); };
    const float maxDelay = load(maxDelayMs);
    maxDelayParameter = addFloatParameterWithoutPin("maxdelay", "maxdelay", 0.0f, maximumMaxDelayMs, "ms", maxDelay);
    // The upper end is the current maximum delay, not the fixed limit; `syncDelayRange` moves it
    // whenever the maximum changes.
    delayParameter = addParameter(
        GraphCore::makeFloatParameterSpec("delayamt", "Delay", 0.0f, maxDelay, load(targetDelayMs), "ms"), {});
    modAmountParameter = addParameter(
        GraphCore::makeFloatParameterSpec("modamt", "Mod Amt", 0.0f, maximumModAmountMs, load(modAmountMs), "ms"), {});
    static const std::vector<GraphCore::ChoiceOption> qualities {
        { MicroDelayQualityNice, "Nice" }, { MicroDelayQualityEvenBetter, "Even Better" }, { MicroDelayQualityInsane, "Insane" }
    };
    qualityParameter = addChoiceParameterWithPinOption("quality", "Quality", qualities,
                                                       quality.load(std::memory_order_relaxed), "MicroDelayQuality", false);
}

void MicroDelayProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    if (parameter == nullptr)
        return;
    if (parameter == maxDelayParameter)
    {
        // No pin: changes come from edits and restores, never from the audio thread.
        const float maxDelay = clampSetting(parameter->value, 0.0f, maximumMaxDelayMs);
        // Stored first, because `syncDelayRange` and the ring length below both read the maximum
        // back from this atomic.
        maxDelayMs.store(maxDelay, std::memory_order_relaxed);
        parameter->setFloatValue(maxDelay);
        syncDelayRange();
        const float rate = preparationRate(graph);
        line.ring.renew(ringLengthFor(maxDelay, rate), rate);
    }
    else if (parameter == delayParameter)
    {
        // With a maximum of 1200 ms, a request for 2000 becomes 1200. The clamped value also goes
        // back into the parameter, so that the parameter and the atomic agree.
        const float target = clampSetting(parameter->value, 0.0f, maxDelayMs.load(std::memory_order_relaxed));
        targetDelayMs.store(target, std::memory_order_relaxed);
        parameter->setFloatValue(target);
    }
    else if (parameter == modAmountParameter)
        modAmountMs.store(clampSetting(parameter->value, 0.0f, maximumModAmountMs), std::memory_order_relaxed);
    else if (parameter == qualityParameter)
        applyQuality(*parameter);
}

void MicroDelayProcessor::applyQuality(const GraphCore::Parameter& parameter) noexcept
{
    const int value = parameter.intValue == MicroDelayQualityNice || parameter.intValue == MicroDelayQualityEvenBetter
                          ? parameter.intValue
                          : MicroDelayQualityInsane;
    quality.store(value, std::memory_order_relaxed);
}

// Lowering the maximum from 1200 to 5 ms while the delay is 10 turns the target into 5 here. The
// smoothed delay belongs to the audio thread, so it is not touched but flagged for clamping.
void MicroDelayProcessor::syncDelayRange()
{
    const float maxDelay = clampSetting(maxDelayMs.load(std::memory_order_relaxed), 0.0f, maximumMaxDelayMs);
    maxDelayMs.store(maxDelay, std::memory_order_relaxed);
    targetDelayMs.store(delayParameter != nullptr
                            ? followRange(*delayParameter, 0.0f, maxDelay)
                            : clampSetting(targetDelayMs.load(std::memory_order_relaxed), 0.0f, maxDelay),
                        std::memory_order_relaxed);
    smoothingRequests.fetch_or(ClampSmoothedDelay, std::memory_order_release);
}

void MicroDelayProcessor::refreshFromParameters()
{
    // The ranges come first, so that the snap requested next records a target already inside the
    // maximum.
    syncDelayRange();
    requestSnap();
    if (qualityParameter != nullptr)
        applyQuality(*qualityParameter);
    const float rate = preparationRate(graph);
    line.ring.renew(ringLengthFor(maxDelayMs.load(std::memory_order_relaxed), rate), rate);
}

// The compile worker binds every module of a new chain, and a new chain follows every change of the host's
// rate: the ring for that rate is made here, off the audio thread. An unchanged ring keeps its contents.
void MicroDelayProcessor::bindAudioIo(const GraphCore::PinIdLists& audioPins)
{
    NodeProcessor::bindAudioIo(audioPins);
    const float rate = preparationRate(graph);
    line.ring.ensure(ringLengthFor(maxDelayMs.load(std::memory_order_relaxed), rate), rate);
}

void MicroDelayProcessor::reset()
{
    NodeProcessor::reset();
    line.clear();
    snapSmoothing();
}

// Runs on the audio thread: the memory is silenced in place at the next sample.
void MicroDelayProcessor::resetDsp(const GraphCore::GraphEngineValues*)
{
    line.clearAtNextSample();
    snapSmoothing();
}

// Ends the smoothing at once by writing the smoothed values itself, whereas `requestSnap` leaves
// that to `takeSmoothingRequests`.
void MicroDelayProcessor::snapSmoothing() noexcept
{
    smoothedDelayMs.store(clampSetting(targetDelayMs.load(std::memory_order_relaxed), 0.0f,
                                       maxDelayMs.load(std::memory_order_relaxed)),
                          std::memory_order_relaxed);
    smoothedModAmountMs.store(clampSetting(modAmountMs.load(std::memory_order_relaxed), 0.0f, maximumModAmountMs),
                              std::memory_order_relaxed);
}

void MicroDelayProcessor::requestSnap() noexcept
{
    // Records the targets rather than only raising the flag. If the target is 10 ms now and
    // changes to 20 before the audio thread looks, the delay lands on 10 and glides to 20 from
    // there.
    snapDelayMs.store(clampSetting(targetDelayMs.load(std::memory_order_relaxed), 0.0f,
                                   maxDelayMs.load(std::memory_order_relaxed)),
                      std::memory_order_relaxed);
    snapModAmountMs.store(clampSetting(modAmountMs.load(std::memory_order_relaxed), 0.0f, maximumModAmountMs),
                          std::memory_order_relaxed);
    smoothingRequests.fetch_or(SnapSmoothing, std::memory_order_release);
}

void MicroDelayProcessor::takeSmoothingRequests() noexcept
{
    // The plain load keeps the usual case, no request, free of an atomic exchange at every sample.
    // A request that arrives just after it is found at a later sample.
    if (smoothingRequests.load(std::memory_order_relaxed) == 0)
        return;
    const auto requests = smoothingRequests.exchange(0, std::memory_order_acquire);
    if ((requests & ClampSmoothedDelay) != 0)
        smoothedDelayMs.store(std::min(maxDelayMs.load(std::memory_order_relaxed),
                                       std::max(smoothedDelayMs.load(std::memory_order_relaxed), 0.0f)),
                              std::memory_order_relaxed);
    if ((requests & SnapSmoothing) != 0)
    {
        // Comes after the clamp, so that the snap wins when both bits are set. The maximum is
        // applied again because it may have been lowered since the snap value was recorded.
        smoothedDelayMs.store(std::min(snapDelayMs.load(std::memory_order_relaxed), maxDelayMs.load(std::memory_order_relaxed)),
                              std::memory_order_relaxed);
        smoothedModAmountMs.store(snapModAmountMs.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
}

float MicroDelayProcessor::readWindowedSinc(double position, int taps) const noexcept
{
    const int n = line.ring.length();
    const float* samples = line.ring.samples();
    const int count = std::clamp(taps, 2, maximumTaps);
    const auto& window = hannWindows.forTaps(count);
    const int base = static_cast<int>(std::floor(position));
    const auto fraction = static_cast<float>(position - base);
    // Tap i reads sample base - half + i, at distance fraction + half - i from the read point.
    // With 8 taps, half is 3: position 100.25 reads samples 97 to 104, at distances 3.25 down to
    // -3.75.
    const int half = count / 2 - 1;

    // The taps sit at whole distances t = fraction + m from the read point, and sin(pi (f + m)) is
    // (-1)^m sin(pi f): one sine serves the whole kernel.
    const float sine = std::sin(pi * fraction);
    // The sign belongs to the first tap, where m equals half. For 8, 16 and 32 taps half is 3, 7
    // and 15, all odd, so it starts at -1 and flips as m falls by one per tap.
    float sign = half % 2 == 0 ? 1.0f : -1.0f;
    float acc = 0.0f;
    float sum = 0.0f;
    // One wrap is enough, since the caller keeps base inside the ring and the ring is longer than
    // half.
    int k = base - half;
    if (k < 0)
        k += n;
    for (int i = 0; i < count; ++i, sign = -sign)
    {
        const float t = fraction + static_cast<float>(half - i);
        // At a distance of zero the quotient would be 0 / 0, so the limit of the sinc, 1, is used
        // instead.
        const float kernel = std::fabs(t) < 1.0e-6f ? 1.0f : sign * sine / (pi * t);
        const float weight = kernel * window[static_cast<std::size_t>(i)];
        acc += weight * samples[k];
        sum += weight;
        if (++k >= n)
            k = 0;
    }
    // Dividing by the sum keeps the gain at 1 for every fraction. At a whole position only the tap
    // at base has weight, about 0.95 with 8 taps, and the division gives back that sample.
    return std::fabs(sum) <= 1.0e-12f ? 0.0f : acc / sum;
}

void MicroDelayProcessor::processSample()
{
    const float x = AudioMath::audioInput(*this, 0);
    const float fs = graphHostRate(graph);
    // At an unusable rate the input passes through before anything else happens: no sample is
    // stored, and pending smoothing requests stay set until a sample runs at a usable rate.
    if (! isUsableRate(fs))
    {
        AudioMath::setAudioOutput(*this, x);
        return;
    }

    line.follow(fs);
    takeSmoothingRequests();

    const float u = controlInputs.empty() ? 0.0f : controlInputs[0];

    // A one-pole with a 20 ms time constant; each value settles exactly on its target.
    if (fs != smoothingRate)
    {
        // `smoothingRate` starts at 0, which no usable rate equals, so the first such sample
        // computes the coefficient and later ones reuse it until the rate changes. At 48000 Hz, 20
        // ms are 960 samples and the coefficient is about 0.00104.
        smoothingRate = fs;
        smoothingCoefficient = 1.0f - std::exp(-1.0f / (fs * 20.0f * 0.001f));
    }
    const float a = smoothingCoefficient;
    const float target = targetDelayMs.load(std::memory_order_relaxed);
    const float modTarget = modAmountMs.load(std::memory_order_relaxed);
    float delay = smoothedDelayMs.load(std::memory_order_relaxed);
    float modAmount = smoothedModAmountMs.load(std::memory_order_relaxed);
    delay += (target - delay) * a;
    if (std::fabs(target - delay) <= 1.0e-6f)
        delay = target;
    modAmount += (modTarget - modAmount) * a;
    if (std::fabs(modTarget - modAmount) <= 1.0e-6f)
        modAmount = modTarget;
    smoothedDelayMs.store(delay, std::memory_order_relaxed);
    smoothedModAmountMs.store(modAmount, std::memory_order_relaxed);

    const float maxDelay = maxDelayMs.load(std::memory_order_relaxed);
    // With a delay of 10 ms and a modulation amount of 2, an input of 0.5 gives 11 ms, while -6
    // gives -2, which is clamped to 0 and becomes a dry pass.
    float d = modAmount * u + delay;
    if (d > maxDelay)
        d = maxDelay;
    else if (d < 0.0f)
        d = 0.0f;
    const float delaySamples = samplesIn(d, fs);

    const int n = line.ring.length();
    float y = x;
    // A zero delay is a dry pass, and so is a NaN one (a NaN modulation fails the test).
    if (delaySamples > 1.0e-6f && n > 40)
    {
        // Within the ring in hand, which a rate change may have left shorter than the setting asks; formed
        // in double, so the fraction keeps its resolution at the far end of a long ring.
        double p = static_cast<double>(line.writeIndex) - std::min(static_cast<double>(delaySamples), n - 40.0);
        // For example, write index 100 and a delay of 480 samples give -380, which becomes 47660
        // in a ring of 48040. The delay is at most n - 40, so one addition always suffices.
        if (p < 0.0)
            p += n;
        y = readWindowedSinc(p, tapsFor(quality.load(std::memory_order_relaxed)));
    }

    // Written after the read, because the read position counts back from the slot about to be
    // filled. Dry samples are stored too, so the history is there once the delay opens.
    line.write(x);
    AudioMath::setAudioOutput(*this, y);
}

std::shared_ptr<GraphCore::NodeProcessor> MicroDelayProcessor::clone() const
{
    auto copy = std::static_pointer_cast<MicroDelayProcessor>(makeMicroDelayProcessor(graph));
    // The smoothing carries on in the copy from where it stands here.
    copySetting(maxDelayMs, copy->maxDelayMs);
    copySetting(targetDelayMs, copy->targetDelayMs);
    copySetting(modAmountMs, copy->modAmountMs);
    copySetting(smoothedDelayMs, copy->smoothedDelayMs);
    copySetting(smoothedModAmountMs, copy->smoothedModAmountMs);
    copySetting(quality, copy->quality);
    // The parameters are declared from the settings copied above, so the copying comes first. The
    // `showSetting` calls follow because they do nothing while a parameter pointer is null.
    copy->initialiseNode();
    showSetting(copy->maxDelayParameter, copy->maxDelayMs);
    showSetting(copy->delayParameter, copy->targetDelayMs);
    showSetting(copy->modAmountParameter, copy->modAmountMs);
    copy->qualityParameter->setChoiceValue(copy->quality.load(std::memory_order_relaxed));
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeMicroDelayProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<MicroDelayProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
