/*
 * Filters one sample at a time through a cascade of second-order sections, whose coefficients are
 * computed from the settings, the modulation input and the sample rate. Parameter changes only
 * store clamped values in atomics and raise bits in pendingWork. The running thread takes those
 * bits at the start of processSample, redesigns or clears as asked, and then runs the cascade.
 * Coefficients and memory share the sections array, but a redesign leaves the memory alone, so
 * clearing it is a separate request.
 */
#include "IIRProcessor.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

const std::string iirProcessorTypeId { "IIRProcessor" };

namespace
{
// Both requests travel in one word and are tested one by one in takePendingWork, so their bits
// must not overlap.
constexpr std::uint32_t iirRedesign = ModulatedFilterProcessorBase::redesignWork;
constexpr std::uint32_t iirClearMemory = 2;
// Serves as a tolerance in Hz for cutoff and sample rate, and as the depth at or below which
// modulation is ignored.
constexpr float designTolerance = 1.0e-4f;
// π and 2π as single-precision values, widened: the designs are defined with them.
constexpr double widenedSinglePi = 3.1415927410125732;
constexpr double widenedSingleTwoPi = 6.2831854820251465;
} // namespace

IIRProcessor::IIRProcessor(GraphCore::Graph* owner) : ModulatedFilterProcessorBase(owner) {}

std::string IIRProcessor::getDisplayName() const { return "IIR"; }

std::string IIRProcessor::getTypeName() const { return iirProcessorTypeId; }

// Only the settings and the mute state are carried over here; the copy designs its own
// coefficients and starts with empty memory.
std::shared_ptr<GraphCore::NodeProcessor> IIRProcessor::clone() const
{
    auto copy = std::static_pointer_cast<IIRProcessor>(makeIIRProcessor(graph));
    // Copied before the copy builds, so its parameters are declared with these values as defaults.
    copy->sectionCount.store(sectionCount.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->freq.store(freq.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->modAmount.store(modAmount.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->qFactor.store(qFactor.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->filterType.store(filterType.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->initialiseNode();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    // The copy runs nowhere yet, so it may design here.
    copy->updateCoefficients(true);
    copy->clearStates();
    return copy;
}

void IIRProcessor::bindAudioIo(const GraphCore::PinIdLists& audioPins)
{
    NodeProcessor::bindAudioIo(audioPins);
    // Only asks for the work, so the coefficients and memory stay with the thread that runs the
    // module.
    pendingWork.raise(iirRedesign | iirClearMemory);
}

void IIRProcessor::reset()
{
    NodeProcessor::reset();
    clearStates();
}

void IIRProcessor::resetDsp(const GraphCore::GraphEngineValues*)
{
    // Drops the pending requests, since both are carried out right here. Taking them before the
    // settings are read means that a change arriving during the design leaves its bit for the next
    // sample.
    pendingWork.take();
    updateCoefficients(true);
    clearStates();
}

void IIRProcessor::processSample()
{
    takePendingWork();

    // Unbound slots (a module the chain has not bound) are neither read nor written.
    if (audioOutputs.empty())
        return;
    // Without an input the cascade is fed zeros, so what its memory still holds rings out.
    double v = audioInputs.empty() ? 0.0 : static_cast<double>(audioInputs[0]);
    for (int u = 0; u < activeSections; ++u)
    {
        auto& s = sections[static_cast<std::size_t>(u)];
        const double y = s.b0 * v + s.s1;
        // Needs s2 as the previous sample left it, so this line must come before the one that
        // overwrites s2.
        s.s1 = s.b1 * v - s.a1 * y + s.s2;
        s.s2 = s.b2 * v - s.a2 * y;
        v = y;
    }
    // One test after the loop is enough for a NaN from the input or an early section, because each
    // later y carries it on into v.
    if (! std::isfinite(v)) [[unlikely]]
        // Passed on for this sample but kept out of the memory, where it would silence the cascade for good.
        clearStates();
    audioOutputs[0] = static_cast<float>(v);
}

void IIRProcessor::declareParameters()
{
    sectionsParameter = addIntParameterWithoutPin("i_sections", "i_sections", 1, maximumSections,
                                                  sectionCount.load(std::memory_order_relaxed));
    freqParameter = addFloatParameter("freq", "freq", minimumFrequency, maximumFrequency, "Hz",
                                      freq.load(std::memory_order_relaxed));
    modAmountParameter = addFloatParameter("modamt", "modamt", 0.0f, maximumFrequency, "Hz",
                                           modAmount.load(std::memory_order_relaxed));
    qFactorParameter = addFloatParameter("qfactor", "qfactor", minimumQ, maximumQ, "",
                                         qFactor.load(std::memory_order_relaxed));
    typeParameter = addChoiceParameter("type", "type",
                                       { { IIRFilterLowpass, "Lowpass" }, { IIRFilterHighpass, "Highpass" },
                                         { IIRFilterBandpass, "Bandpass" }, { IIRFilterNotch, "Notch" } },
                                       filterType.load(std::memory_order_relaxed), "IIRFilterType");
}

// Each branch stores the setting before it raises the request, so the thread that takes the
// request finds the new value.
void IIRProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    if (parameter == nullptr)
        return;
    if (parameter == sectionsParameter)
    {
        const int n = std::clamp(parameter->intValue.load(), 1, maximumSections);
        // A count out of range is written back, so that what is stored matches what runs.
        if (n != parameter->intValue)
            parameter->setIntValue(n);
        // Leaves before anything is raised, so a count that stays the same does not cut the sound.
        // With 32 stored, a request for 40 is written back as 32 and ends here.
        if (n == sectionCount.load(std::memory_order_relaxed))
            return;
        sectionCount.store(n, std::memory_order_relaxed);
        // Sections beyond the active count are not run and keep their old memory; without the
        // clear, a later increase would bring it back into the sound.
        pendingWork.raise(iirRedesign | iirClearMemory);
    }
    else if (parameter == freqParameter)
    {
        freq.store(clampSetting(parameter->value, minimumFrequency, maximumFrequency), std::memory_order_relaxed);
        // The memory is kept, so a cutoff change carries on from the current signal instead of
        // restarting from silence.
        pendingWork.raise(iirRedesign);
    }
    else if (parameter == modAmountParameter)
    {
        modAmount.store(clampSetting(parameter->value, 0.0f, maximumFrequency), std::memory_order_relaxed);
        pendingWork.raise(iirRedesign);
    }
    else if (parameter == qFactorParameter)
    {
        qFactor.store(clampSetting(parameter->value, minimumQ, maximumQ), std::memory_order_relaxed);
        pendingWork.raise(iirRedesign);
    }
    else if (parameter == typeParameter)
    {
        filterType.store(std::clamp(parameter->intValue.load(), static_cast<int>(IIRFilterLowpass),
                                    static_cast<int>(IIRFilterNotch)),
                         std::memory_order_relaxed);
        pendingWork.raise(iirRedesign | iirClearMemory);
    }
}

void IIRProcessor::takePendingWork()
{
    const auto work = pendingWork.take();
    if ((work & iirRedesign) != 0)
        updateCoefficients(true);
    if ((work & iirClearMemory) != 0)
        clearStates();
}

void IIRProcessor::clearStates() noexcept
{
    for (auto& s : sections)
    {
        s.s1 = 0.0;
        s.s2 = 0.0;
    }
}

// Two tests guard the design. The first compares cutoff and rate within the tolerance and knows
// nothing of Q, type or section count, so changes to those must come with force. The second
// compares every clamped input exactly and applies even when forced, so a forced call with nothing
// new computes nothing.
void IIRProcessor::updateCoefficients(bool force)
{
    const float baseFreq = freq.load(std::memory_order_relaxed);
    const float depth = modAmount.load(std::memory_order_relaxed);
    float effectiveFreq = baseFreq;
    // With freq 1000, depth 500 and a modulation of 0.5 the cutoff is 1250 Hz. The order of the
    // min and max arguments matters: a NaN modulation ends at maximumFrequency instead of
    // spreading into the coefficients.
    if (modulationConnected.load(std::memory_order_relaxed) && depth > designTolerance)
        effectiveFreq = std::min(maximumFrequency, std::max(depth * lastModulation + baseFreq, minimumFrequency));

    const float rawSampleRate = graphSampleRate(graph);
    // The stored values move only when this test is passed, so steps too small to count add up
    // until they do.
    if (! force && std::fabs(effectiveFreq - lastEffectiveFreq) <= designTolerance
        && std::fabs(rawSampleRate - lastSampleRate) <= designTolerance)
        return;
    lastEffectiveFreq = effectiveFreq;
    lastSampleRate = rawSampleRate;

    const int n = std::clamp(sectionCount.load(std::memory_order_relaxed), 1, maximumSections);
    const float f = clampSetting(effectiveFreq, minimumFrequency, maximumFrequency);
    const float q = clampSetting(qFactor.load(std::memory_order_relaxed), minimumQ, maximumQ);
    const int type = filterType.load(std::memory_order_relaxed);
    // The comparison is also false for a NaN rate, which therefore falls back to 44100.
    const float fs = rawSampleRate >= 1.0f ? rawSampleRate : 44100.0f;
    // designSampleRate starts at 0 and fs is at least 1, so the first design is not skipped.
    if (n == activeSections && f == designFreq && q == designQ && type == designType && fs == designSampleRate)
        return;
    activeSections = n;
    designFreq = f;
    designQ = q;
    designType = type;
    designSampleRate = fs;

    // Sections that the loop below does not fill stay an identity. s1 and s2 are left as they are.
    for (auto& s : sections)
    {
        s.b0 = 1.0;
        s.b1 = s.b2 = s.a1 = s.a2 = 0.0;
    }

    const double sampleRate = fs;
    // Keeps w0 below π, where the sine and with it alpha would reach 0. At a rate of 32000, a
    // cutoff of 20000 Hz is designed at 15680 Hz.
    const double ceiling = 0.49 * sampleRate;
    const double fc = f > ceiling ? ceiling : std::max(static_cast<double>(f), 1.0);
    const double w0 = widenedSingleTwoPi * fc / sampleRate;
    const double c = std::cos(w0);
    const double s = std::sin(w0);
    const double count = n;
    // Bandpass and notch share one Q across the sections, set so that the cascade keeps the bandwidth
    // (bandpass) or the width of the notch at −3 dB that "qfactor" gives one section.
    const double bandpassQ = std::max(q * std::sqrt(std::exp2(1.0 / count) - 1.0), 0.001);
    // The power gain each section may have at the band edge so that all of them together give one
    // half: for two sections 0.7071, whose square is 0.5.
    const double notchHalf = std::exp2(-1.0 / count);
    // One section gets exactly q. With two sections and q = 1 the notch Q rises to about 1.554,
    // while the bandpass Q falls to about 0.644.
    const double notchQ = std::max(q * std::sqrt(notchHalf / std::max(1.0 - notchHalf, 1.0e-12)), 0.001);

    for (int u = 0; u < n; ++u)
    {
        // For lowpass and highpass the Q grows with u: one section gets 0.707, two get 0.541 and
        // 1.307. The product of the sections is the flat response, so their Q values belong
        // together.
        double sectionQ = 1.0;
        if (type == IIRFilterLowpass || type == IIRFilterHighpass)
            // The Butterworth pole pairs of order 2n.
            sectionQ = std::max(1.0 / (2.0 * std::cos((2.0 * u + 1.0) * widenedSinglePi / (4.0 * count))), 0.001);
        else if (type == IIRFilterBandpass)
            sectionQ = bandpassQ;
        else if (type == IIRFilterNotch)
            sectionQ = notchQ;
        else
            continue;

        // alpha is positive because w0 lies between 0 and π. That puts a2 between −1 and 1 and
        // keeps the poles inside the unit circle. Dividing by a0 here spares processSample the
        // division.
        const double alpha = s / (2.0 * sectionQ);
        const double a0 = 1.0 + alpha;
        auto& section = sections[static_cast<std::size_t>(u)];
        section.a1 = -2.0 * c / a0;
        section.a2 = (1.0 - alpha) / a0;
        switch (type)
        {
            // The b values sum to 1 + a1 + a2, which gives a gain of 1 at 0 Hz; at half the sample
            // rate they cancel.
            case IIRFilterLowpass:
                section.b0 = (1.0 - c) * 0.5 / a0;
                section.b1 = (1.0 - c) / a0;
                section.b2 = section.b0;
                break;
            // The mirror image of the lowpass: zero gain at 0 Hz and a gain of 1 at half the
            // sample rate.
            case IIRFilterHighpass:
                section.b0 = (1.0 + c) * 0.5 / a0;
                section.b1 = -(1.0 + c) / a0;
                section.b2 = section.b0;
                break;
            case IIRFilterBandpass:
                section.b0 = alpha / a0;
                section.b1 = 0.0;
                section.b2 = -alpha / a0;
                break;
            // Only the notch arrives here, as unknown types have already left through continue.
            // Its zeros sit on the unit circle at w0.
            default:
                section.b0 = 1.0 / a0;
                section.b1 = -2.0 * c / a0;
                section.b2 = 1.0 / a0;
                break;
        }
    }
    // A plain load and store will do because only the designing thread writes the counter.
    designs.store(designs.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

std::shared_ptr<GraphCore::NodeProcessor> makeIIRProcessor(GraphCore::Graph* graph)
{
    // initialiseNode is left to the caller; clone relies on this to copy the settings first.
    return std::make_shared<IIRProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
