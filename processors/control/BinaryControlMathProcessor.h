#pragma once

#include "ComputedControlSource.h"

#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string binaryControlMathProcessorTypeId;

// Values of "operation" (enumeration "MathOperation"); they are stored in patches.
enum MathOperation : int
{
    MathOperationAdd = 0,
    MathOperationSubtract,
    MathOperationMultiply,
    MathOperationDivide,
    MathOperationPower,
    MathOperationLog,
    MathOperationAnd,
    MathOperationOr,
    MathOperationXor,
    MathOperationEqual,
    MathOperationNotEqual,
    MathOperationGreaterThan,
    MathOperationLessThan,
    MathOperationGreaterOrEqual,
    MathOperationLessOrEqual,
    MathOperationCount
};

// The result of one operation on two control values, as the module offers it: arithmetic is held within
// ±2^24 (a non-finite result is 0), logic and comparisons give exactly 0 or 1, and a logical operand
// counts as true from 1 up.
float applyMathOperation(int operation, float a, float b) noexcept;

// Combines its two operands "in1" and "in2", typed in or driven by other control sources, with one of
// fifteen operations, and offers the result on its Parameter output. It keeps no time state: the runtime
// reads the result whenever it needs it.
struct BinaryControlMathProcessor : GraphCore::NodeProcessor, SingleComputedOutput
{
    // How an editor builds the operation label that shows the title in the node. The core library has no
    // GUI module, so the GUI installs this; until it does, the module offers no editor.
    using OperationLabelMaker = GraphCore::NodeEditorPtr (*)(BinaryControlMathProcessor& module,
                                                             const GraphCore::GraphViewTheme& theme);
    // How the GUI makes the refresh hook of an editor it made: makeEditorRefreshHook<juce::Component>
    // (EditorRefreshHook.h). Without one, an editor is never refreshed from the module.
    using EditorRefreshMaker = std::function<void()> (*)(juce::Component& editor);
    static void installOperationLabelMaker(OperationLabelMaker maker, EditorRefreshMaker refreshMaker = nullptr) noexcept;

    explicit BinaryControlMathProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    // "<" + the operation's short name + ">", so the node reads "<mul>" for "Multiply".
    std::string getTitle() const override;
    std::string getTypeName() const override;
    std::optional<GraphCore::NodeSize> preferredNodeSize() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    GraphCore::NodeEditorPtr createEditor(const GraphCore::GraphViewTheme& theme) override;
    void declareParameters() override;
    void declarePins() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;
    void parametersChanged(std::span<const GraphCore::ParameterChange> changes) override;

    float computeOutput() const noexcept override;

    // Takes "operation" (out of range reads as "Add") and re-applies the operands' full range.
    void applyOperation();

    // Repaints the open editor, whose label shows the title. Only on the message thread, where the editor
    // lives: a change applied elsewhere leaves the repaint to the view.
    void refreshEditor() const;

    // Written by whichever thread applies a parameter change (the audio thread when the runtime drives an
    // operand), read by the runtime on the audio thread or the compile worker.
    std::atomic<int> operation { MathOperationAdd };
    std::atomic<float> operandA { 0.0f };
    std::atomic<float> operandB { 0.0f };

    // Set by createEditor for the editor it returns, replacing the previous one; message thread.
    std::function<void()> editorRefresh;

    GraphCore::Parameter* operationParameter = nullptr;
    GraphCore::Parameter* in1Parameter = nullptr;
    GraphCore::Parameter* in2Parameter = nullptr;
};

std::shared_ptr<GraphCore::NodeProcessor> makeBinaryControlMathProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
