/*
 * Checks the biquad filter module for its response, its design rules and its behaviour on the
 * audio thread. A FilterRig compiles host input, filter and host output into a real chain, with an
 * optional modulation source; simpler tests call the module through a ModuleSampleDriver. Measured
 * tone gains are held against prototypeDb, an independent formula for the same responses.
 * `designCount` ties the tests together: a parameter edit is stored first and turned into
 * coefficients when samples run, so the tests render before they read the count.
 */
#include "processors/ModuleSampleDriver.h"
#include "processors/filters/FilterTestRig.h"
#include "support/AllocationCounter.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/filters/FilterProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;
using Vostrelle::Testing::AllocationCounter;

namespace
{

constexpr double pi = 3.141592653589793;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// The static cast does not check the type, so the registered name must create a FilterProcessor. A
// null result stays null, which the first test asserts against.
std::shared_ptr<FilterProcessor> makeFilter(Graph& graph)
{
    return std::static_pointer_cast<FilterProcessor>(createProcessorByType(&graph, "FilterProcessor"));
}

// A control source whose output climbs by `increment` at every control step, or, when `alternate` is set,
// flips between `base` and `base + increment`.
struct SteppingModulator : ProbeModule
{
    explicit SteppingModulator(Graph* owner) : ProbeModule(owner, "Step", { ProbePins::modOut }, CapabilitySignalSource) {}

    void updateControlRate() override
    {
        // Counted before use, so the first control step already gives base + increment. With an
        // increment of 0.01 the ramp runs 0.01, 0.02, 0.03; when alternating, odd steps give base
        // + increment and even ones give base. `offset` is set before the base class update, which
        // therefore sees the new value.
        ++steps;
        const float step = alternate ? static_cast<float>(steps % 2) : static_cast<float>(steps);
        offset = base + increment * step;
        ProbeModule::updateControlRate();
    }

    float base = 0.0f;
    float increment = 0.0f;
    bool alternate = false;
    long steps = 0;
};

// Host input 1 -> filter -> host output 1, with an optional modulation source on the filter's modulation
// input, compiled into the real chain.
struct FilterRig
{
    enum class Modulation
    {
        None,
        Constant,
        Ramping,
        Wobbling
    };

    // `modulationValue` is the steady level for Constant, the rise per control step for Ramping
    // and the size of the flip for Wobbling. `divider` is the number of samples per control step.
    // The modulation depth is left at its default of 0, so a test that wants movement sets it
    // afterwards.
    FilterRig(float sampleRate, int type, float freq, float q, Modulation modulation = Modulation::None,
              float modulationValue = 0.0f, int divider = 4)
    {
        graph.setSampleRate(sampleRate);
        auto in = addAudioIn(graph, 1);
        auto out = addAudioOut(graph, 1);
        filter = makeFilter(graph);
        graph.addNode(filter);
        filter->setParameterInt(filter->typeParameter, type, ParameterChangeUser);
        filter->setParameterFloat(filter->freqParameter, freq, ParameterChangeUser);
        filter->setParameterFloat(filter->qFactorParameter, q, ParameterChangeUser);

        const auto audio = filter->collectPinIdsOfKind(PinKindAudio);
        connect(graph, ioPin(*in), audio.inputs.at(0));
        connect(graph, audio.outputs.at(0), ioPin(*out));
        if (modulation == Modulation::Constant)
        {
            source = addProbe(graph, "Mod", { ProbePins::modOut }, CapabilitySignalSource);
            source->offset = modulationValue;
        }
        else if (modulation == Modulation::Ramping || modulation == Modulation::Wobbling)
        {
            ramp = std::make_shared<SteppingModulator>(&graph);
            // This node is made directly rather than through addProbe, so it is initialised by
            // hand before it joins the graph.
            ramp->initialiseNode();
            ramp->increment = modulationValue;
            ramp->alternate = modulation == Modulation::Wobbling;
            // A small base keeps a tiny flip representable: floats near 0.001 lie about 1.2e-10
            // apart, so adding 1e-8 changes the value. Near 1 the spacing is about 1.2e-7 and the
            // flip would vanish in rounding.
            ramp->base = ramp->alternate ? 0.001f : 0.0f;
            graph.addNode(ramp);
        }
        if (source != nullptr || ramp != nullptr)
        {
            const auto& from = source != nullptr ? static_cast<ProbeModule&>(*source) : *ramp;
            connect(graph, from.pinId("modout"), filter->modulationPinId);
        }

        // Compiled last, when all nodes and edges are in place. The check is an EXPECT because the
        // fatal ASSERT macros return from the function and cannot be used in a constructor.
        chain = compile(graph, 1, 1, divider);
        EXPECT_NE(chain, nullptr);
    }

    // Runs `input` through the chain from host input 1 and returns host output 1.
    std::vector<float> render(const std::vector<float>& input)
    {
        // The buffers are new on each call but the chain and the filter are not, so the filter's
        // memory carries over from one render to the next.
        HostBuffers buffers(1, 1, static_cast<int>(input.size()));
        buffers.inputs[0] = input;
        buffers.render(*chain, 0, static_cast<int>(input.size()));
        return buffers.outputs[0];
    }

    double gainDb(double frequency)
    {
        return toneGainDb([this](const std::vector<float>& input) { return render(input); }, frequency,
                          graph.sampleRate.load());
    }

    // Members are destroyed in reverse order: the chain goes first and the graph last, after the
    // pointers to its modules. At most one of `source` and `ramp` is set.
    Graph graph;
    std::shared_ptr<FilterProcessor> filter;
    std::shared_ptr<ProbeModule> source;
    std::shared_ptr<SteppingModulator> ramp;
    std::unique_ptr<Vostrelle::Quillmere::Engine::CompiledAudioChain> chain;
};

// The gain of the analogue second-order prototype of each shape carried over by the bilinear transform,
// with frequencies warped as that transform warps them.
double prototypeDb(int type, double frequency, double cutoff, double q, double fs)
{
    // The warped frequency relative to the cutoff, so w = 1 at the cutoff for every rate. There
    // `real` is 0 and the lowpass gain is q², which for q = 0.7071 is 0.5, or -3.01 dB. Both
    // frequencies must lie below fs / 2, where the tangent is still positive and finite.
    const double w = std::tan(pi * frequency / fs) / std::tan(pi * cutoff / fs);
    const double real = 1.0 - w * w;
    const double imaginary = w / q;
    const double denominator = real * real + imaginary * imaginary;
    double numerator = 1.0;
    if (type == FilterTypeBandpass)
        numerator = imaginary * imaginary;
    else if (type == FilterTypeHighpass)
        numerator = w * w * w * w;
    else if (type == FilterTypeNotch)
        numerator = real * real;
    return 10.0 * std::log10(numerator / denominator);
}

TEST(FilterProcessor, DeclaresItsPinsAndParameters)
{
    Graph graph;
    auto filter = makeFilter(graph);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->getTypeName(), "FilterProcessor");
    EXPECT_EQ(filter->getDisplayName(), "Filter");
    EXPECT_EQ(filter->name, "Filter");
    EXPECT_EQ(filter->capabilityFlags(), 0);

    // Audio in, modulation in, then the pins of "freq", "modamt" and "qfactor", all in the built-in group.
    const auto& inputs = filter->pinLayout(PinSide::Input);
    // Sizes are asserted before the pins are indexed, because a wrong count would make the reads
    // below run past the end. The positions are part of what is checked, not just the presence of
    // each pin.
    ASSERT_EQ(inputs.groupOrder.size(), 1u);
    const auto& builtin = inputs.groups.at(inputs.builtinGroup);
    ASSERT_EQ(builtin.pins.size(), 5u);
    EXPECT_EQ(filter->inputPins.at(builtin.pins[0]).kind, PinKindAudio);
    EXPECT_EQ(builtin.pins[1], filter->modulationPinId);
    EXPECT_EQ(filter->inputPins.at(builtin.pins[1]).kind, PinKindModulation);
    EXPECT_EQ(filter->parameters.findByPin(builtin.pins[2]), filter->freqParameter);
    EXPECT_EQ(filter->parameters.findByPin(builtin.pins[3]), filter->modAmountParameter);
    EXPECT_EQ(filter->parameters.findByPin(builtin.pins[4]), filter->qFactorParameter);
    for (const auto& pin : builtin.pins)
        EXPECT_TRUE(filter->inputPins.at(pin).id.empty() && filter->inputPins.at(pin).label.empty());
    ASSERT_EQ(filter->outputPins.size(), 1u);
    EXPECT_EQ(filter->outputPins.begin()->second.kind, PinKindAudio);

    EXPECT_EQ(filter->parameters.parameterOrder, (std::vector<std::string> { "type", "freq", "modamt", "qfactor" }));
    const auto* type = filter->typeParameter;
    EXPECT_EQ(type->type, ParameterType::Choice);
    EXPECT_EQ(type->enumName, "FilterType");
    EXPECT_FALSE(type->hasPin);
    EXPECT_EQ(type->intValue, 0);
    EXPECT_EQ(type->choices, (std::vector<ChoiceOption> { { 0, "Lowpass" }, { 1, "Bandpass" }, { 2, "Highpass" },
                                                          { 3, "Notch" } }));
    struct Expected
    {
        const Parameter* parameter;
        const char* label;
        float minimum, maximum, value;
        const char* unit;
    };
    for (const auto& e : { Expected { filter->freqParameter, "freq", 0.0f, 20000.0f, 1000.0f, "Hz" },
                           Expected { filter->modAmountParameter, "modamt", 0.0f, 20000.0f, 0.0f, "Hz" },
                           Expected { filter->qFactorParameter, "qfactor", 0.5f, 1000.0f, 0.5f, "" } })
    {
        SCOPED_TRACE(e.label);
        EXPECT_EQ(e.parameter->label, e.label);
        EXPECT_EQ(e.parameter->minimum, e.minimum);
        EXPECT_EQ(e.parameter->maximum, e.maximum);
        EXPECT_EQ(e.parameter->value, e.value);
        EXPECT_EQ(e.parameter->unit, e.unit);
        EXPECT_TRUE(e.parameter->hasPin);
    }
}

// A fresh module is the identity until it is bound; the first sample after binding is filtered.
TEST(FilterProcessor, IsTheIdentityUntilItsFirstDesign)
{
    Graph graph;
    auto filter = makeFilter(graph);
    EXPECT_EQ(filter->section.coefficients(), BiquadCoefficients {});
    EXPECT_EQ(filter->designCount(), 0u);
    filter->processSample(); // nothing bound: nothing read or written

    ModuleSampleDriver driver(*filter);
    // The first output for a unit impulse is b0. With the defaults of 1 kHz and Q 0.5 at 44.1 kHz
    // that is about 0.0051 / 1.142 = 0.0044, inside the two bounds; the identity would have
    // returned 1.
    const float first = driver.run({ 1.0f });
    EXPECT_EQ(filter->designCount(), 1u);
    EXPECT_GT(first, 0.0f);
    EXPECT_LT(first, 0.01f); // a 1 kHz lowpass at 44.1 kHz lets only a sliver of an impulse through at once
}

TEST(FilterProcessor, MeasuresTheSecondOrderResponseOfEachShape)
{
    const double fs = 48000.0;
    const double q = 0.7071;
    struct Case
    {
        int type;
        double probe;
        const char* what;
    };
    const Case cases[] = {
        { FilterTypeLowpass, 1000.0, "lowpass at its cutoff" },
        { FilterTypeLowpass, 2000.0, "lowpass an octave above" },
        { FilterTypeLowpass, 4000.0, "lowpass two octaves above" },
        { FilterTypeLowpass, 100.0, "lowpass passband" },
        { FilterTypeHighpass, 1000.0, "highpass at its cutoff" },
        { FilterTypeHighpass, 500.0, "highpass an octave below" },
        { FilterTypeHighpass, 250.0, "highpass two octaves below" },
        { FilterTypeHighpass, 10000.0, "highpass passband" },
        { FilterTypeBandpass, 1000.0, "bandpass peak" },
        { FilterTypeBandpass, 4000.0, "bandpass skirt" },
        { FilterTypeNotch, 500.0, "notch an octave below" },
        { FilterTypeNotch, 8000.0, "notch passband" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new rig for each case, so no tone is measured on top of what an earlier one left in
        // the filter.
        FilterRig rig(static_cast<float>(fs), c.type, 1000.0f, static_cast<float>(q));
        EXPECT_NEAR(rig.gainDb(c.probe), prototypeDb(c.type, c.probe, 1000.0, q, fs), 0.01);
    }
    // The references themselves: −3.01 dB at the corner, then 12 dB per octave.
    EXPECT_NEAR(prototypeDb(FilterTypeLowpass, 1000.0, 1000.0, q, fs), -3.0106, 0.001);
    EXPECT_NEAR(prototypeDb(FilterTypeHighpass, 1000.0, 1000.0, q, fs), -3.0106, 0.001);
    // Frequency warping keeps the slope from being exactly 12 dB: the reference gives about -12.4
    // dB at 2 kHz and -24.5 dB at 4 kHz, a step of -12.1. The tolerance of 0.6 covers this and the
    // bend near the corner.
    EXPECT_NEAR(prototypeDb(FilterTypeLowpass, 4000.0, 1000.0, q, fs) - prototypeDb(FilterTypeLowpass, 2000.0, 1000.0, q, fs),
                -12.0, 0.6);
    EXPECT_NEAR(prototypeDb(FilterTypeHighpass, 250.0, 1000.0, q, fs) - prototypeDb(FilterTypeHighpass, 500.0, 1000.0, q, fs),
                -12.0, 0.6);

    // The notch centre is left out of the table because its reference numerator is 0 there, which
    // makes the reference minus infinity. A depth limit is checked instead.
    FilterRig notch(static_cast<float>(fs), FilterTypeNotch, 1000.0f, static_cast<float>(q));
    EXPECT_LT(notch.gainDb(1000.0), -60.0);
}

// The cutoff is designed between 1 Hz and 0.49 × fs; the lowpass with Q 0.7071 sits at −3.01 dB there.
TEST(FilterProcessor, DesignsTheCutoffWithinOneHertzAndJustBelowNyquist)
{
    struct Case
    {
        float sampleRate;
        float freq;
        double designed;
    };
    // The upper limit acts where 0.49 × fs is below the request: 0.49 × 32000 = 15680 and 0.49 ×
    // 1000 = 490, but 0.49 × 44100 = 21609 leaves 20000 alone. Requests of 0 and 0.4 Hz are both
    // raised to 1 Hz.
    const Case cases[] = { { 32000.0f, 20000.0f, 15680.0 }, { 44100.0f, 20000.0f, 20000.0 },
                           { 1000.0f, 20000.0f, 490.0 },    { 1000.0f, 0.0f, 1.0 },
                           { 1000.0f, 0.4f, 1.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.freq << " Hz at " << c.sampleRate);
        FilterRig rig(c.sampleRate, FilterTypeLowpass, c.freq, 0.7071f);
        // The tone is played at the expected cutoff, not the requested one. A filter designed
        // elsewhere would have its -3.01 dB point at another frequency and miss the tolerance.
        EXPECT_NEAR(rig.gainDb(c.designed), -3.0103, 0.01);
    }
}

// freq + modamt × modulation, within 0 … 20000, sets the cutoff; the depth acts only above 0.0001 Hz.
TEST(FilterProcessor, ModulationMovesTheCutoff)
{
    struct Case
    {
        float sampleRate;
        float modAmount;
        float modulation;
        double designed;
        const char* what;
    };
    // All cases start from a cutoff of 1000 Hz. 1000 + 500 × 100 = 51000 is cut to 20000, and 1000
    // - 3 × 500 = -500 is raised to 0 and then designed at 1 Hz. In the last two the modulation is
    // ignored, so the plain cutoff of 1000 Hz is expected.
    const Case cases[] = {
        { 48000.0f, 500.0f, 1.0f, 1500.0, "up by the depth" },
        { 48000.0f, 500.0f, -1.0f, 500.0, "down by the depth" },
        { 48000.0f, 500.0f, 100.0f, 20000.0, "capped at 20 kHz" },
        { 1000.0f, 500.0f, -3.0f, 1.0, "driven below 0: designed at 1 Hz" },
        { 48000.0f, 0.0001f, 1000.0f, 1000.0, "a depth of 0.0001 Hz acts as none" },
        { 48000.0f, 500.0f, nan, 1000.0, "a NaN modulation counts as none" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        FilterRig rig(c.sampleRate, FilterTypeHighpass, 1000.0f, 0.7071f, FilterRig::Modulation::Constant,
                      c.modulation);
        // Set after the chain was compiled: the depth reaches the filter through its parameter,
        // with no need to recompile.
        rig.filter->setParameterFloat(rig.filter->modAmountParameter, c.modAmount, ParameterChangeUser);
        EXPECT_NEAR(rig.gainDb(c.designed), -3.0103, 0.01);
    }
}

// Without an edge into the modulation input the depth does nothing, whatever lands in the input.
TEST(FilterProcessor, ModulationDepthNeedsAnEdgeIntoTheModulationInput)
{
    Graph graph;
    auto filter = makeFilter(graph);
    graph.addNode(filter);
    filter->setParameterFloat(filter->modAmountParameter, 500.0f, ParameterChangeUser);
    ModuleSampleDriver driver(*filter);
    // The second list puts a value on the modulation input by hand. If it counted, the cutoff
    // would move from 1000 to 1000 + 500 × 2 = 2000 Hz and the coefficients would change.
    driver.run({ 0.0f }, { 2.0f });
    const auto unmodulated = filter->section.coefficients();
    filter->updateControlRate();
    EXPECT_EQ(filter->designCount(), 1u);
    EXPECT_EQ(filter->section.coefficients(), unmodulated);

    auto source = addProbe(graph, "Mod", { ProbePins::modOut }, CapabilitySignalSource);
    connect(graph, source->pinId("modout"), filter->modulationPinId);
    // Connecting in the graph does not by itself set the module's flag. It is brought up to date
    // by refreshFromParameters, and after that the next sample brings the second design.
    EXPECT_FALSE(filter->modulationConnected.load());
    filter->refreshFromParameters();
    EXPECT_TRUE(filter->modulationConnected.load());
    driver.run({ 0.0f });
    EXPECT_EQ(filter->designCount(), 2u);
    EXPECT_NE(filter->section.coefficients(), unmodulated);
}

// The modulation is read once per control step, and the coefficients are computed only when a design
// input moved past its tolerance: never per sample.
TEST(FilterProcessor, DesignsOncePerControlStepAtMostAndOnlyOnChange)
{
    struct Case
    {
        FilterRig::Modulation modulation;
        float value; // the constant value, or the ramp's step
        int divider;
        std::uint64_t expectedDesigns;
        const char* what;
    };
    const int samples = 4096;
    // A ramp of 0.01 at a depth of 500 Hz moves the cutoff 5 Hz per control step, giving 4096 / 4
    // = 1024 or 4096 / 16 = 256 designs. It ends near 1000 + 5 × 1024 = 6120 Hz, short of the 20
    // kHz cap, where the cutoff would stop moving and the designs would stop too. The wobble is
    // 5e-6 Hz, too small to count as a change.
    const Case cases[] = {
        { FilterRig::Modulation::None, 0.0f, 4, 1, "no modulation" },
        { FilterRig::Modulation::Constant, 0.5f, 4, 1, "steady modulation" },
        { FilterRig::Modulation::Ramping, 0.01f, 4, samples / 4, "modulation moving every step, divider 4" },
        { FilterRig::Modulation::Ramping, 0.01f, 16, samples / 16, "modulation moving every step, divider 16" },
        { FilterRig::Modulation::Wobbling, 1.0e-8f, 4, 1, "modulation moving by 1e-8 between steps" },
        { FilterRig::Modulation::Constant, nan, 4, 1, "NaN modulation" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        FilterRig rig(48000.0f, FilterTypeLowpass, 1000.0f, 0.7071f, c.modulation, c.value, c.divider);
        rig.filter->setParameterFloat(rig.filter->modAmountParameter, 500.0f, ParameterChangeUser);
        const auto output = rig.render(std::vector<float>(samples, 0.25f));
        EXPECT_EQ(rig.filter->designCount(), c.expectedDesigns);
        // Matters for the NaN case: the modulation must not reach the coefficients, where it would
        // turn the output into NaN.
        EXPECT_TRUE(std::isfinite(output.back()));
    }
}

TEST(FilterProcessor, RedesignsOnceForEachChangeThatShapesTheFilter)
{
    FilterRig rig(48000.0f, FilterTypeLowpass, 1000.0f, 0.7071f);
    auto& filter = *rig.filter;
    const std::vector<float> block(64, 0.25f);
    rig.render(block);
    ASSERT_EQ(filter.designCount(), 1u);

    struct Step
    {
        Parameter* parameter;
        float value;
        bool bypassesParameter; // written straight into the record, as a restore might
        std::uint64_t designsAfter;
        const char* what;
    };
    // The counts are running totals, so the order of the steps is fixed. The second Q step expects
    // no design because the one before it already left the Q at 0.5, and the last step is designed
    // at 1 Hz.
    const Step steps[] = {
        { filter.freqParameter, 2000.0f, false, 2, "new cutoff" },
        { filter.qFactorParameter, 0.2f, false, 3, "Q below its floor designs at 0.5" },
        { filter.qFactorParameter, 0.3f, true, 3, "another Q below the floor is the same design" },
        { filter.typeParameter, 2.0f, false, 4, "new shape" },
        { filter.modAmountParameter, 300.0f, false, 4, "depth without a modulation edge" },
        { filter.freqParameter, 0.5f, false, 5, "below 1 Hz" },
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.what);
        if (s.bypassesParameter)
        {
            // Written past the setter and its limits, then announced. The module has to apply the
            // floor itself, and has to compare the limited value, not the stored 0.3, with its
            // last design.
            s.parameter->value = s.value;
            filter.parameterChanged(s.parameter, ParameterChangeDriven);
        }
        else
            filter.setParameterFloat(s.parameter, s.value, ParameterChangeHostAutomation);
        rig.render(block);
        EXPECT_EQ(filter.designCount(), s.designsAfter);
    }

    // A batch recomputes once.
    filter.freqParameter->setFloatValue(3000.0f);
    filter.qFactorParameter->setFloatValue(2.0f);
    const ParameterChange batch[] = { { filter.freqParameter, ParameterChangeStateApplied },
                                      { filter.qFactorParameter, ParameterChangeStateApplied } };
    filter.parametersChanged(batch);
    rig.render(block);
    EXPECT_EQ(filter.designCount(), 6u);
}

TEST(FilterProcessor, SanitisesValuesThatBypassedTheParameters)
{
    Graph graph;
    auto filter = makeFilter(graph);
    struct Case
    {
        Parameter* parameter;
        float stored;
        int storedInt;
        float expected;
        const char* what;
    };
    // Values out of range go to the nearest bound, so type 7 becomes 3 and an infinite cutoff
    // 20000. NaN has no nearest bound and goes to the lower one: 0 for the cutoff and the depth,
    // 0.5 for Q.
    const Case cases[] = {
        { filter->typeParameter, 7.0f, 7, 3.0f, "type 7 is Notch" },
        { filter->typeParameter, -2.0f, -2, 0.0f, "type -2 is Lowpass" },
        { filter->freqParameter, -5.0f, 0, 0.0f, "negative cutoff" },
        { filter->freqParameter, infinity, 0, 20000.0f, "infinite cutoff" },
        { filter->freqParameter, nan, 0, 0.0f, "NaN cutoff" },
        { filter->modAmountParameter, 1.0e6f, 0, 20000.0f, "huge depth" },
        { filter->modAmountParameter, nan, 0, 0.0f, "NaN depth" },
        { filter->qFactorParameter, 0.2f, 0, 0.5f, "Q below 0.5" },
        { filter->qFactorParameter, 5000.0f, 0, 1000.0f, "Q above 1000" },
        { filter->qFactorParameter, nan, 0, 0.5f, "NaN Q" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Both fields are filled, because the type is an integer parameter while the others are
        // floats. What is checked afterwards is the module's own copy, which the audio side works
        // from, not the record.
        c.parameter->value = c.stored;
        c.parameter->intValue = c.storedInt;
        filter->parameterChanged(c.parameter, ParameterChangeDriven);
        if (c.parameter == filter->typeParameter)
            EXPECT_EQ(filter->filterType.load(), static_cast<int>(c.expected));
        else if (c.parameter == filter->freqParameter)
            EXPECT_EQ(filter->freq.load(), c.expected);
        else if (c.parameter == filter->modAmountParameter)
            EXPECT_EQ(filter->modAmount.load(), c.expected);
        else
            EXPECT_EQ(filter->qFactor.load(), c.expected);
    }
}

// Without a usable rate the filter designs for 44.1 kHz.
TEST(FilterProcessor, DesignsAt44100WithoutAUsableSampleRate)
{
    // The usual biquad lowpass formula at the default settings. alpha is sin(w0) / (2 × Q), and
    // with Q = 0.5 the divisor is 1, so the sine stands alone. The expected b0 comes to about
    // 0.0044.
    const double w0 = 2.0 * pi * 1000.0 / 44100.0;
    const double alpha = std::sin(w0);
    const double expectedB0 = (1.0 - std::cos(w0)) * 0.5 / (1.0 + alpha);
    for (const bool withGraph : { false, true })
    {
        SCOPED_TRACE(withGraph ? "graph at 0 Hz" : "no graph");
        Graph graph;
        auto filter = makeFilter(graph);
        if (withGraph)
            graph.setSampleRate(0.0f);
        else
            filter->setGraph(nullptr);
        // Designs directly, with no sample run and nothing bound, so the result depends on the
        // rate alone.
        filter->updateCoefficients(true);
        EXPECT_NEAR(filter->section.b0, expectedB0, 1e-7);
    }
}

TEST(FilterProcessor, ResetClearsTheMemoryAndResetDspKeepsIt)
{
    Graph graph;
    auto filter = makeFilter(graph);
    ModuleSampleDriver driver(*filter);
    // An impulse and one zero leave past inputs and outputs in the filter, so a further zero still
    // gives a nonzero output unless the memory was cleared.
    const auto ringAfterImpulse = [&] {
        driver.run({ 1.0f });
        driver.run({ 0.0f });
    };

    ringAfterImpulse();
    filter->resetDsp(nullptr);
    EXPECT_NE(driver.run({ 0.0f }), 0.0f);

    ringAfterImpulse();
    filter->reset();
    EXPECT_EQ(driver.run({ 0.0f }), 0.0f);
    EXPECT_EQ(filter->lastModulation, 0.0f);
}

TEST(FilterProcessor, CloneCopiesTheSettingsAndStartsSilent)
{
    Graph graph;
    auto filter = makeFilter(graph);
    graph.addNode(filter);
    filter->setParameterInt(filter->typeParameter, FilterTypeBandpass, ParameterChangeUser);
    filter->setParameterFloat(filter->freqParameter, 2500.0f, ParameterChangeUser);
    filter->setParameterFloat(filter->modAmountParameter, 40.0f, ParameterChangeUser);
    filter->setParameterFloat(filter->qFactorParameter, 3.0f, ParameterChangeUser);
    filter->muted = true;
    ModuleSampleDriver driver(*filter);
    // Leaves an impulse in the source's memory. It also brings the source's coefficients up to
    // date, which the comparison with the copy relies on.
    driver.run({ 1.0f });

    ChangeRecorder recorder(graph);
    auto copy = std::dynamic_pointer_cast<FilterProcessor>(filter->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(recorder.count(GraphChange::NodeCloned), 1);
    EXPECT_NE(copy->uuid, filter->uuid);
    EXPECT_EQ(copy->name, "Filter1");
    EXPECT_TRUE(copy->muted);
    EXPECT_EQ(copy->typeParameter->intValue, FilterTypeBandpass);
    EXPECT_EQ(copy->freqParameter->value, 2500.0f);
    EXPECT_EQ(copy->modAmountParameter->value, 40.0f);
    EXPECT_EQ(copy->qFactorParameter->value, 3.0f);
    // The copy has not run a sample yet, so its coefficients must already have been designed for
    // the copied settings while its past input and output are still 0.
    EXPECT_EQ(copy->section.coefficients(), filter->section.coefficients());
    EXPECT_EQ(copy->section.y1, 0.0f);
    EXPECT_EQ(copy->section.x1, 0.0f);
}

// A NaN sample passes through, as an unguarded biquad would pass it, but the filter does not keep it:
// the next samples come out as from a freshly cleared filter.
TEST(FilterProcessor, RecoversFromANonFiniteSample)
{
    for (const float bad : { nan, infinity, -infinity })
    {
        SCOPED_TRACE(bad);
        Graph graph;
        auto hit = makeFilter(graph);
        auto fresh = makeFilter(graph);
        ModuleSampleDriver hitDriver(*hit);
        ModuleSampleDriver freshDriver(*fresh);
        // Fills the memory with ordinary samples first. Dropping just the bad value afterwards
        // would not be enough, as these older ones would still separate the two filters.
        for (int n = 0; n < 32; ++n)
            hitDriver.run({ 0.5f });
        const float passed = hitDriver.run({ bad });
        EXPECT_FALSE(std::isfinite(passed));
        for (int n = 0; n < 64; ++n)
        {
            const float x = static_cast<float>(std::sin(0.1 * n));
            // Exact equality, which holds if both filters have the same coefficients and the same
            // cleared memory. The sine starts at 0, so anything left over would already show in
            // the first output.
            ASSERT_EQ(hitDriver.run({ x }), freshDriver.run({ x })) << n;
        }
    }
}

// At the lowest cutoff the poles lie closer to z = 1 than single precision can express; plain rounding
// puts them on or outside the unit circle. The filter must stay bounded, and keep its DC behaviour.
TEST(FilterProcessor, StaysStableAtTheLowestCutoffAtAnyRateAndQ)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.25f, 0.25f);
    for (const float fs : { 44100.0f, 48000.0f, 96000.0f, 192000.0f })
        for (const float q : { 0.7071f, 10.0f, 1000.0f })
            for (const int type : { FilterTypeLowpass, FilterTypeBandpass, FilterTypeHighpass, FilterTypeNotch })
            {
                SCOPED_TRACE(testing::Message() << "type " << type << " at " << fs << " Hz, Q " << q);
                FilterRig rig(fs, type, 0.0f, q);
                // Three seconds at any rate: two for the filter to settle and one to measure. The
                // input is a steady 0.5 with noise of up to 0.25 either way, so DC and stability
                // are tested together.
                std::vector<float> input(static_cast<std::size_t>(fs * 3.0f));
                for (auto& x : input)
                    x = 0.5f + noise(random);
                const auto output = rig.render(input);

                float peak = 0.0f;
                // One non-finite output makes the peak infinite, and std::max keeps it there for
                // the rest of the loop, so the bound below fails even if the output recovers.
                for (const float y : output)
                    peak = std::isfinite(y) ? std::max(peak, std::fabs(y)) : infinity;
                // The limit grows with Q because a resonant filter may ring far above its input:
                // about 5.4 for Q 0.7071 and 2004 for Q 1000.
                EXPECT_LT(peak, 2.0f * q + 4.0f);

                // The memory of a resonance at 1 Hz fades with a time constant of Q / pi seconds:
                // about 0.23 s for Q 0.7071, but 3.2 s for Q 10 and over 300 s for Q 1000. At the
                // higher settings the last second would still contain the start-up transient, so
                // the mean is checked for the low Q alone.
                if (q < 1.0f)
                {
                    // Over the last second: DC passes the lowpass and the notch, and not the others.
                    double mean = 0.0;
                    const auto last = static_cast<std::size_t>(fs);
                    for (std::size_t n = output.size() - last; n < output.size(); ++n)
                        mean += output[n];
                    mean /= static_cast<double>(last);
                    const bool passesDc = type == FilterTypeLowpass || type == FilterTypeNotch;
                    EXPECT_NEAR(mean, passesDc ? 0.5 : 0.0, 0.02);
                }
            }
}

TEST(FilterProcessor, AudioThreadWorkNeitherAllocatesNorFrees)
{
    FilterRig rig(48000.0f, FilterTypeLowpass, 1000.0f, 0.7071f, FilterRig::Modulation::Ramping, 0.01f);
    auto& filter = *rig.filter;
    // With this depth the ramp moves the cutoff by 5 Hz at each control step, so designs take
    // place all through the counted stretch and not just when a parameter is edited.
    filter.setParameterFloat(filter.modAmountParameter, 500.0f, ParameterChangeUser);
    const int length = 512;
    HostBuffers buffers(1, 1, length);
    for (int n = 0; n < length; ++n)
        buffers.inputs[0][static_cast<std::size_t>(n)] = n % 97 == 0 ? nan : std::sin(0.05f * static_cast<float>(n));
    const GraphEngineValues engine;

    // The rig, the buffers and the input exist before this point, so what is counted is the
    // module's and the chain's own work, including the chain's very first render. The expectations
    // come after the counter is disarmed.
    AllocationCounter::arm();
    filter.resetDsp(&engine);
    for (int block = 0; block < 8; ++block)
    {
        filter.setParameterFloat(filter.freqParameter, 200.0f + 300.0f * static_cast<float>(block),
                                 ParameterChangeHostAutomation);
        // The shape is an integer choice set here through the float setter; block % 4 goes through
        // all four shapes twice in the eight blocks.
        filter.setParameterFloat(filter.typeParameter, static_cast<float>(block % 4), ParameterChangeDriven);
        buffers.render(*rig.chain, 0, length);
    }
    filter.reset();
    buffers.render(*rig.chain, 0, length);
    AllocationCounter::disarm();

    EXPECT_EQ(AllocationCounter::allocations(), 0u);
    EXPECT_EQ(AllocationCounter::deallocations(), 0u);
    EXPECT_GT(filter.designCount(), 8u);
}

// Edits on another thread while the audio thread renders. Every complete lowpass set has unit gain at DC;
// a mix of two sets (the numerator of one cutoff over the denominator of another) has a DC gain far
// from 1, so a torn set would show as a jump in the steady output.
TEST(FilterProcessor, EditsFromAnotherThreadReachTheAudioThreadWhole)
{
    FilterRig rig(48000.0f, FilterTypeLowpass, 100.0f, 0.7071f);
    auto& filter = *rig.filter;
    const int length = 256;
    HostBuffers buffers(1, 1, length);
    std::fill(buffers.inputs[0].begin(), buffers.inputs[0].end(), 0.5f);
    // Lets the output settle at 0.5 before the limits are tracked. 40 × 256 samples are about 0.21
    // s, many times the settling time of a 100 Hz lowpass, so the start-up rise is not mistaken
    // for a jump.
    for (int block = 0; block < 40; ++block)
        buffers.render(*rig.chain, 0, length);

    std::atomic<bool> rendering { true };
    std::atomic<int> edits { 0 };
    // The thread holds references to locals of this test, so it must be joined before they go. No
    // fatal assertion may stand between here and the join: its early return would destroy a
    // running std::thread, which ends the program.
    std::thread editor([&] {
        for (int i = 0; rendering.load(); ++i)
        {
            filter.setParameterFloat(filter.freqParameter, i % 2 == 0 ? 100.0f : 5000.0f, ParameterChangeUser);
            edits.store(i + 1);
        }
    });
    // Renders until both sides have made progress, however the two threads are scheduled; the block cap
    // only ends a run in which the audio thread never takes up an edit.
    float lowest = 0.5f;
    float highest = 0.5f;
    // Goes on until 400 blocks, 1000 edits and 20 designs have all been reached. A fixed number of
    // blocks could finish before the editor thread has run at all, and the test would then pass
    // without having mixed edits and rendering.
    for (int block = 0; block < 100000 && (block < 400 || edits.load() < 1000 || filter.designCount() < 20); ++block)
    {
        buffers.render(*rig.chain, 0, length);
        for (const float y : buffers.outputs[0])
        {
            // A non-finite sample sets the limit to infinity, and std::min and std::max keep it
            // there, so the checks after the loop still see it.
            lowest = std::isfinite(y) ? std::min(lowest, y) : -infinity;
            highest = std::isfinite(y) ? std::max(highest, y) : infinity;
        }
    }
    // The flag must be cleared before the join, since the editor loops until it reads false.
    rendering.store(false);
    editor.join();

    // A complete set turns a steady 0.5 into 0.5 at either cutoff, so switching between 100 Hz and
    // 5 kHz should hardly show. The band of 0.05 leaves room for rounding while still catching a
    // gain far from 1.
    EXPECT_GT(lowest, 0.45f);
    EXPECT_LT(highest, 0.55f);
    // Shows that edits were really taken up during the run; a filter that ignored them would hold
    // a steady output too.
    EXPECT_GE(filter.designCount(), 20u);
}

} // namespace
