#pragma once

#include "processors/RuntimeSnapshotPath.h"

#include "graphcore/NodeProcessor.h"

#include <array>
#include <atomic>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string modDisperserProcessorTypeId;

// Values of "mode" (enumeration "ModDisperserMode"), "motion" ("ModDisperserMotion") and "direction"
// ("ModDisperserDirection"); they are stored in patches.
enum ModDisperserMode : int
{
    ModDisperserContinuous = 0,
    ModDisperserGrouped = 1,
    ModDisperserTunedBiquad = 2
};

enum ModDisperserMotion : int
{
    ModDisperserStatic = 0,
    ModDisperserGlide = 1,
    ModDisperserCrossfade = 2
};

enum ModDisperserDirection : int
{
    ModDisperserHighsLate = 0,
    ModDisperserLowsLate = 1
};

// One complete description of the disperser's allpass chain.
struct ModDisperserCoefficientSet
{
    static constexpr int maximumStages = 128;

    int mode = ModDisperserContinuous;
    int stageCount = 80; // 1 … 128
    float amount = 0.65f; // 0 … 1
    float modAmount = 0.0f; // 0 … 1
    // First-order coefficient of each stage (Continuous and Grouped); 0 past `stageCount` and in Tuned Biquad.
    std::array<float, maximumStages> coefficients {};
    float biquadB2 = 0.0f; // (1 − α) / (1 + α), Tuned Biquad only
    float biquadA1 = 0.0f; // −2 cos ω / (1 + α), Tuned Biquad only
};

// Every setting of a disperser with its coefficients worked out, made on the thread that runs it.
struct ModDisperserRuntimeSnapshot
{
    ModDisperserCoefficientSet set;
    int motion = ModDisperserGlide;
    float glideMs = 50.0f; // 0 … 2000
    float sampleRate = 44100.0f; // the graph's rate; 44100 when it is 1 or less
};

// Smears a signal in time by frequency, so a click becomes a chirp: up to 128 allpass stages in series,
// either first-order ones with a continuous spread of coefficients ("Continuous"), the same spread in a few
// groups ("Grouped"), or identical second-order ones tuned to one frequency ("Tuned Biquad"). "amount"
// (with the "mod" input times "modamt") scales every coefficient. "motion" decides how a new set of
// coefficients arrives: at once ("Static"), each coefficient gliding over about "glide" ms ("Glide"), or
// the old and the new chain crossfaded over "glide" ms ("Crossfade"). A new stage count or mode always
// crossfades, since the chain's layout cannot glide.
//
// Threads: the settings are atomics, written by whichever thread changes a parameter. The thread that runs
// the module works out the coefficients from a snapshot of them (RuntimeSnapshotPath) and only copies,
// glides or crossfades them per sample. Both chain rows live in the object, so a crossfade allocates
// nothing; the module allocates nothing after construction.
struct ModDisperserProcessor : GraphCore::NodeProcessor
{
    using RuntimeSnapshot = ModDisperserRuntimeSnapshot;
    using CoefficientSet = ModDisperserCoefficientSet;
    static constexpr int maximumStages = ModDisperserCoefficientSet::maximumStages;

    // State of one second-order stage.
    struct BiquadState
    {
        float x1 = 0.0f;
        float x2 = 0.0f;
        float y1 = 0.0f;
        float y2 = 0.0f;
    };

    explicit ModDisperserProcessor(GraphCore::Graph* owner);
    ~ModDisperserProcessor() override;

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    void bindAudioIo(const GraphCore::PinIdLists& audioPins) override;
    void reset() override;
    void resetDsp(const GraphCore::GraphEngineValues* engine) override;
    void processSample() override;
    void declareParameters() override;
    void declarePins() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;

    ModDisperserRuntimeSnapshot captureRuntimeSnapshot() const noexcept;
    // `structural` starts over: every set takes the snapshot's, the chains go silent, no crossfade runs.
    void applyRuntimeSnapshot(const ModDisperserRuntimeSnapshot& snapshot, bool structural) noexcept;

    // Settings, each the clamped value of one parameter.
    std::atomic<int> mode { ModDisperserContinuous };
    std::atomic<int> motion { ModDisperserGlide };
    std::atomic<int> direction { ModDisperserHighsLate };
    std::atomic<int> stages { 80 };
    std::atomic<int> groups { 4 };
    std::atomic<float> amount { 0.65f };
    std::atomic<float> character { 0.5f };
    std::atomic<float> spread { 0.7f };
    std::atomic<float> curve { 0.5f };
    std::atomic<float> frequency { 3000.0f };
    std::atomic<float> pinch { 0.5f };
    std::atomic<float> glideMs { 50.0f };
    std::atomic<float> modAmount { 0.0f };

    GraphCore::Parameter* modeParameter = nullptr;
    GraphCore::Parameter* motionParameter = nullptr;
    GraphCore::Parameter* stagesParameter = nullptr;
    GraphCore::Parameter* amountParameter = nullptr;
    GraphCore::Parameter* characterParameter = nullptr;
    GraphCore::Parameter* spreadParameter = nullptr;
    GraphCore::Parameter* curveParameter = nullptr;
    GraphCore::Parameter* directionParameter = nullptr;
    GraphCore::Parameter* groupsParameter = nullptr;
    GraphCore::Parameter* frequencyParameter = nullptr;
    GraphCore::Parameter* pinchParameter = nullptr;
    GraphCore::Parameter* glideParameter = nullptr;
    GraphCore::Parameter* modAmountParameter = nullptr;

    // The thread that runs the module only (and the compile worker while it binds the module). Each chain row
    // holds the one-sample memory of the first-order stages and the state of the second-order ones.
    std::array<std::array<float, maximumStages>, 2> firstOrderState {};
    std::array<std::array<BiquadState, maximumStages>, 2> biquadState {};
    CoefficientSet activeSet;
    CoefficientSet glideTarget;
    CoefficientSet fadeFrom;
    CoefficientSet fadeTo;
    int activeRow = 0;
    bool crossfading = false;
    int crossfadeCounter = 0;
    int crossfadeLength = 1;
    float glideCoefficient = 1.0f;
    float sampleRate = 44100.0f;
    int appliedMotion = ModDisperserGlide;
    RuntimeSnapshotPath snapshots;

private:
    // What the coefficients of a set follow from, besides "amount" and "modamt".
    struct CoefficientLaw
    {
        int mode = -1;
        int stageCount = 0;
        int direction = 0;
        int groups = 0;
        float character = 0.0f;
        float spread = 0.0f;
        float curve = 0.0f;
        float frequency = 0.0f;
        float pinch = 0.0f;
        float sampleRate = 0.0f;

        friend bool operator==(const CoefficientLaw&, const CoefficientLaw&) = default;
    };

    static void computeCoefficients(const CoefficientLaw& law, CoefficientSet& set) noexcept;
    // A runtime snapshot's new set: amounts only, a glide, a jump or a crossfade.
    void moveToward(const ModDisperserRuntimeSnapshot& snapshot, int previousMotion, bool gliding) noexcept;
    float runChain(int row, float x, const CoefficientSet& set, float mod) noexcept;
    void finishCrossfade() noexcept;
    void resetState() noexcept;
    void clearRow(int row) noexcept;

    // The law and coefficients of the last snapshot: a change of "amount" alone (the setting most often driven
    // along its pin) then costs a copy rather than up to 128 powers. Touched only where snapshots are made.
    mutable CoefficientLaw cachedLaw;
    mutable CoefficientSet cachedCoefficients;
};

std::shared_ptr<GraphCore::NodeProcessor> makeModDisperserProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
