/*
 * Combines two control values with a selectable arithmetic, logical or comparison operation. The
 * parameters are mirrored into three atomics, and computeOutput reads those mirrors, never the
 * parameters themselves. The mirrors also supply the defaults when the parameters are declared,
 * which is how a clone takes over its values. The editor comes from function pointers installed
 * from outside, so this code works without any editor: with none installed, createEditor returns
 * an empty pointer and refreshing does nothing.
 */
#include "BinaryControlMathProcessor.h"

#include "ControlValueSupport.h"

#include <array>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

using namespace ControlSupport;

const std::string binaryControlMathProcessorTypeId { "BinaryControlMathProcessor" };

namespace
{
// The label fills the choice list of the "operation" parameter; the short name appears in the
// node's title.
struct OperationName
{
    const char* label;
    const char* shortName;
};

// In "MathOperation" order.
constexpr std::array<OperationName, MathOperationCount> operationNames { {
    { "Add", "add" },
    { "Subtract", "sub" },
    { "Multiply", "mul" },
    { "Divide", "div" },
    { "Power", "pow" },
    { "Log", "log" },
    { "And", "and" },
    { "Or", "or" },
    { "Xor", "xor" },
    { "Equal", "eq" },
    { "Not Equal", "ne" },
    { "Greater Than", "gt" },
    { "Less Than", "lt" },
    { "Greater Or Equal", "ge" },
    { "Less Or Equal", "le" },
} };

// Below this a divisor counts as zero, and within it of 1 a logarithm's base has no logarithm.
constexpr float divisorFloor = 1.0e-12f;
constexpr float baseOneTolerance = 1.0e-6f;
// Within this two operands count as equal: a control value that went through a few conversions.
constexpr float equalTolerance = 1.0e-6f;
// The logical operations take a value as true from 1 up, not from 0.5 up.
constexpr float logicalTrue = 1.0f;

// Anything outside the range, such as -1 or MathOperationCount itself, becomes Add. The result can
// therefore index operationNames without a further check.
int validOperation(int value) noexcept { return value >= 0 && value < MathOperationCount ? value : MathOperationAdd; }

float truth(bool b) noexcept { return b ? 1.0f : 0.0f; }

float logarithm(float a, float b) noexcept
{
    // A base of 1 has the logarithm 0 and would divide by zero; zero and negative operands have no
    // real logarithm. All of these yield 0.
    if (! std::isfinite(a) || ! std::isfinite(b) || a <= 0.0f || b <= 0.0f || std::fabs(b - 1.0f) <= baseOneTolerance)
        return 0.0f;
    // Change of base: for a = 8 and b = 2 this is 2.079 / 0.693, about 3.
    const float q = std::log(a) / std::log(b);
    return std::isfinite(q) ? q : 0.0f;
}

// Shared by all modules of this type and null until installed, hence the checks in createEditor.
std::atomic<BinaryControlMathProcessor::OperationLabelMaker> operationLabelMaker { nullptr };
std::atomic<BinaryControlMathProcessor::EditorRefreshMaker> editorRefreshMaker { nullptr };
} // namespace

float applyMathOperation(int operation, float a, float b) noexcept
{
    switch (operation)
    {
        case MathOperationAdd: return sanitisedControlValue(a + b);
        case MathOperationSubtract: return sanitisedControlValue(a - b);
        case MathOperationMultiply: return sanitisedControlValue(a * b);
        // The divisor is tested first, so 6 divided by 0 gives 0 rather than infinity.
        case MathOperationDivide: return std::fabs(b) <= divisorFloor ? 0.0f : sanitisedControlValue(a / b);
        // A negative base with a fractional exponent gives no number, and large operands can
        // overflow, so the raw power is not returned directly.
        case MathOperationPower: return sanitisedControlValue(std::pow(a, b));
        case MathOperationLog: return sanitisedControlValue(logarithm(a, b));
        case MathOperationAnd: return truth(a >= logicalTrue && b >= logicalTrue);
        case MathOperationOr: return truth(a >= logicalTrue || b >= logicalTrue);
        case MathOperationXor: return truth((a >= logicalTrue) != (b >= logicalTrue));
        case MathOperationEqual: return truth(std::fabs(a - b) <= equalTolerance);
        case MathOperationNotEqual: return truth(std::fabs(a - b) > equalTolerance);
        case MathOperationGreaterThan: return truth(a > b);
        case MathOperationLessThan: return truth(a < b);
        case MathOperationGreaterOrEqual: return truth(a >= b);
        case MathOperationLessOrEqual: return truth(a <= b);
        default: return 0.0f;
    }
}

void BinaryControlMathProcessor::installOperationLabelMaker(OperationLabelMaker maker,
                                                            EditorRefreshMaker refreshMaker) noexcept
{
    // The refresh first: an editor made with the new label gets its hook too.
    editorRefreshMaker.store(refreshMaker, std::memory_order_release);
    operationLabelMaker.store(maker, std::memory_order_release);
}

BinaryControlMathProcessor::BinaryControlMathProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string BinaryControlMathProcessor::getDisplayName() const { return "BinMath"; }

std::string BinaryControlMathProcessor::getTitle() const
{
    // Add shows as "<add>".
    const auto index = static_cast<std::size_t>(validOperation(operation.load(std::memory_order_relaxed)));
    return std::string("<") + operationNames[index].shortName + ">";
}

std::string BinaryControlMathProcessor::getTypeName() const { return binaryControlMathProcessorTypeId; }

std::optional<GraphCore::NodeSize> BinaryControlMathProcessor::preferredNodeSize() const
{
    return GraphCore::NodeSize { 96, 64 };
}

GraphCore::NodeEditorPtr BinaryControlMathProcessor::createEditor(const GraphCore::GraphViewTheme& theme)
{
    // Dropped first, so the hook of an earlier editor does not linger when no new one is made.
    editorRefresh = nullptr;
    // Read in the opposite order to the installation. An acquire load that sees the new label
    // maker also makes the refresh maker stored before it visible to the next load.
    const auto maker = operationLabelMaker.load(std::memory_order_acquire);
    auto editor = maker != nullptr ? maker(*this, theme) : GraphCore::NodeEditorPtr();
    const auto refreshMaker = editorRefreshMaker.load(std::memory_order_acquire);
    if (editor != nullptr && refreshMaker != nullptr)
        editorRefresh = refreshMaker(*editor);
    return editor;
}

void BinaryControlMathProcessor::refreshEditor() const
{
    // The check keeps the hook on the message thread; a call from another thread, or with no
    // message manager, does nothing.
    if (juce::MessageManager::existsAndIsCurrentThread() && editorRefresh)
        editorRefresh();
}

void BinaryControlMathProcessor::declarePins()
{
    outputPin = addOutputPin(GraphCore::PinKindParameter, ensureBuiltinOutputGroup(GraphCore::PinKindParameter));
}

void BinaryControlMathProcessor::declareParameters()
{
    std::vector<GraphCore::ChoiceOption> choices;
    // The choice's value is also its position in the table, so the table's order must follow the
    // enumeration.
    for (int value = 0; value < MathOperationCount; ++value)
        choices.push_back({ value, operationNames[static_cast<std::size_t>(value)].label });
    operationParameter = addChoiceParameterWithPinOption("operation", "operation", std::move(choices),
                                                         operation.load(std::memory_order_relaxed), "MathOperation",
                                                         false);
    in1Parameter = addFloatParameter("in1", "in1", -controlValueLimit, controlValueLimit, "",
                                     operandA.load(std::memory_order_relaxed));
    in2Parameter = addFloatParameter("in2", "in2", -controlValueLimit, controlValueLimit, "",
                                     operandB.load(std::memory_order_relaxed));
    applyOperation();
}

void BinaryControlMathProcessor::applyOperation()
{
    if (operationParameter != nullptr)
        operation.store(validOperation(operationParameter->intValue), std::memory_order_relaxed);
    // Either operand may still be undeclared; the operation has been stored by then in any case.
    if (in1Parameter == nullptr || in2Parameter == nullptr)
        return;
    for (auto* operand : { in1Parameter, in2Parameter })
    {
        operand->minimum = -controlValueLimit;
        operand->maximum = controlValueLimit;
        // Comes after the limits, so the current value is set again under the new range.
        operand->setFloatValue(operand->value);
    }
}

void BinaryControlMathProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    if (parameter == nullptr)
        return;
    if (parameter == operationParameter)
    {
        operation.store(validOperation(parameter->intValue), std::memory_order_relaxed);
        applyOperation();
        // Last, so that an editor reading the title sees the new operation.
        refreshEditor();
    }
    else if (parameter == in1Parameter)
        operandA.store(parameter->value, std::memory_order_relaxed);
    else if (parameter == in2Parameter)
        operandB.store(parameter->value, std::memory_order_relaxed);
}

void BinaryControlMathProcessor::parametersChanged(std::span<const GraphCore::ParameterChange> changes)
{
    applyEachParameterChange(*this, changes);
}

// Subtract with 5 and 3 gives 2. The three loads are independent, so a change arriving between
// them can pair a new operand with the previous operation for one result.
float BinaryControlMathProcessor::computeOutput() const noexcept
{
    return applyMathOperation(operation.load(std::memory_order_relaxed), operandA.load(std::memory_order_relaxed),
                              operandB.load(std::memory_order_relaxed));
}

std::shared_ptr<GraphCore::NodeProcessor> BinaryControlMathProcessor::clone() const
{
    auto copy = std::static_pointer_cast<BinaryControlMathProcessor>(makeBinaryControlMathProcessor(graph));
    // Copied before the copy builds, so its parameters are declared with these values as defaults.
    copy->operation.store(operation.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->operandA.store(operandA.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->operandB.store(operandB.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // The parameters take their defaults from the mirrors, so a later store into these would leave
    // the copy's parameters at the old values.
    copy->initialiseNode();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeBinaryControlMathProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<BinaryControlMathProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
