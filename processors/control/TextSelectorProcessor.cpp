/*
 * Lets one of a resizable list of text rows be chosen and posts the chosen row's index, as a
 * float, on a Parameter output. The rows live in a pin family whose members lead to text
 * parameters, while the choice is the int parameter "value", whose range follows the row count.
 * Edits, resizes and linked values first go through refreshCache, which renews the parameter
 * pointers, the range and the atomic selectedIndex, and then through emitSelection where the
 * output has to move. The statement parameter only shapes the displayed text, not the posted
 * value.
 */
#include "TextSelectorProcessor.h"

#include <algorithm>

namespace Vostrelle::Quillmere::Processors
{

const std::string textSelectorProcessorTypeId { "TextSelectorProcessor" };

namespace
{
const std::string valuesFamilyName { "values" };
const std::string rowTextKey { "name" };

// One factory shared by all selectors, kept outside the class instances; the last one installed is
// used for editors created afterwards.
std::atomic<TextSelectorEditorFactory> editorFactory { nullptr };

// Host automation keeps its label on the way out; every other source, a user's edit included,
// leaves as a driven change.
int emitSourceFor(int changeSource)
{
    return changeSource == GraphCore::ParameterChangeHostAutomation ? GraphCore::ParameterChangeHostAutomation
                                                                    : GraphCore::ParameterChangeDriven;
}

// The source's type picks the setter, so both parameters must be of the same type, as they are
// when looked up by the same id. A choice is carried by its index in intValue.
void copyValueByType(const GraphCore::Parameter& from, GraphCore::Parameter& to)
{
    switch (from.type)
    {
        case GraphCore::ParameterType::Float: to.setFloatValue(from.value); break;
        case GraphCore::ParameterType::Int: to.setIntValue(from.intValue); break;
        case GraphCore::ParameterType::Bool: to.setBoolValue(from.boolValue); break;
        case GraphCore::ParameterType::Text: to.setTextValue(from.textValue); break;
        case GraphCore::ParameterType::Choice: to.setChoiceValue(from.intValue); break;
    }
}
} // namespace

// Puts the text in place of each "%...s" and turns "%%" into a single percent sign. With the text
// "Saw", "Osc %s" gives "Osc Saw", "%-8s!" gives "Saw!" without any padding, and "50%% %s" gives
// "50% Saw". "Level 100%" has no placeholder, so the result is just "Saw".
std::string formatSelectorStatement(const std::string& statement, const std::string& text)
{
    if (statement.empty())
        return text;
    std::string built;
    bool placed = false;
    for (std::size_t i = 0; i < statement.size();)
    {
        if (statement[i] != '%')
        {
            built += statement[i++];
            continue;
        }
        if (i + 1 < statement.size() && statement[i + 1] == '%')
        {
            built += '%';
            i += 2;
            continue;
        }
        // Whatever stands between the "%" and the next "s" (a width, a precision) is part of the placeholder.
        const auto end = statement.find('s', i + 1);
        // No "s" follows, so this percent sign is ordinary text and the scan goes on with the next
        // character.
        if (end == std::string::npos)
        {
            built += '%';
            ++i;
            continue;
        }
        built += text;
        placed = true;
        i = end + 1;
    }
    // A statement without a placeholder would hide the choice; the text stands alone instead.
    return placed ? built : text;
}

TextSelectorProcessor::TextSelectorProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

TextSelectorProcessor::~TextSelectorProcessor() = default;

std::string TextSelectorProcessor::getDisplayName() const { return "TextSelector"; }

std::string TextSelectorProcessor::getTypeName() const { return textSelectorProcessorTypeId; }

std::optional<GraphCore::NodeSize> TextSelectorProcessor::preferredNodeSize() const
{
    return GraphCore::NodeSize { 180, 150 };
}

void TextSelectorProcessor::declarePins()
{
    outputGroup = createPinGroup(GraphCore::PinSide::Output, "output", "Output", false, GraphCore::PinKindParameter, 1, 1);
    outputPin = addOutputPin(GraphCore::PinKindParameter, outputGroup);
}

void TextSelectorProcessor::declareParameters()
{
    statementParameter = registerParameter(GraphCore::makeTextParameterSpec("statement", "20-char", "%s"));
    registerParameter(GraphCore::makeTextParameterSpec("shortName", "8-char", "selector"));
    // The range follows the rows once they exist.
    valueParameter = registerParameter(GraphCore::makeIntParameterSpec("value", "value", 0, 1, 0));

    // The family must exist before refreshCache runs at the end, since the range of "value" comes
    // from its row count: two rows give 0 ... 1.
    GraphCore::PinFamilyDefinition rows;
    rows.name = valuesFamilyName;
    rows.label = "Values";
    rows.prefix = "value";
    rows.minimum = minimumRows;
    rows.maximum = maximumRows;
    rows.count = 2;
    rows.templates.push_back(GraphCore::makeParameterTemplate(rowTextKey, "Item ", GraphCore::makeTextParameterSpec({}, {}, "Item")));
    definePinFamily(std::move(rows));
    refreshCache();
}

// ---- rows and selection ----------------------------------------------------------------------------------

int TextSelectorProcessor::getItemCount() const
{
    const auto* rows = findPinFamily(valuesFamilyName);
    return rows == nullptr ? 0 : static_cast<int>(rows->members.size());
}

int TextSelectorProcessor::getSelectedIndex() const
{
    if (valueParameter == nullptr)
        return 0;
    // Clamped on reading too, so the index fits the current rows even if the parameter still holds
    // an older, larger number. With no rows the upper bound is held at 0, which keeps the clamp
    // valid.
    return std::clamp(valueParameter->intValue.load(), 0, std::max(getItemCount() - 1, 0));
}

std::string TextSelectorProcessor::getItemText(int row) const
{
    const auto* rows = findPinFamily(valuesFamilyName);
    if (rows == nullptr || row < 0 || row >= static_cast<int>(rows->members.size()))
        return {};
    const auto& member = rows->members[static_cast<std::size_t>(row)];
    // Two lookups: the row maps the template key to the id of its own parameter, and that id finds
    // the parameter. A bad row or a failed lookup gives an empty text.
    const auto id = member.parameters.find(rowTextKey);
    if (id == member.parameters.end())
        return {};
    const auto* parameter = parameters.find(id->second);
    return parameter != nullptr ? parameter->textValue : std::string();
}

std::vector<std::string> TextSelectorProcessor::getItemTexts() const
{
    std::vector<std::string> texts;
    const int count = getItemCount();
    texts.reserve(static_cast<std::size_t>(count));
    for (int row = 0; row < count; ++row)
        texts.push_back(getItemText(row));
    return texts;
}

std::string TextSelectorProcessor::getStatementText() const
{
    const auto text = getItemText(getSelectedIndex());
    return formatSelectorStatement(statementParameter != nullptr ? statementParameter->textValue : std::string(), text);
}

void TextSelectorProcessor::setSelectedIndex(int row)
{
    if (valueParameter == nullptr)
        return;
    // Announced as a user's edit only when the setter returns true; nothing is posted to the
    // output directly from here.
    if (valueParameter->setIntValue(std::clamp(row, 0, std::max(getItemCount() - 1, 0))))
        notifyParameterChanged(valueParameter, GraphCore::ParameterChangeUser);
}

void TextSelectorProcessor::refreshCache()
{
    statementParameter = parameters.find("statement");
    valueParameter = parameters.find("value");
    // Three rows give a last index of 2; an empty list is treated like a single row, so the range
    // becomes 0 ... 0 and never runs backwards.
    const int last = std::max(getItemCount(), 1) - 1;
    if (valueParameter != nullptr)
    {
        // Registered as an int setting, which it stays: the audio thread reads the type as it applies a
        // value. Only the range follows the rows.
        auto& value = *valueParameter;
        value.intMinimum = 0;
        value.intMaximum = last;
        value.minimum = 0.0f;
        value.maximum = static_cast<float>(last);
        value.setIntValue(value.intValue);
    }
    // The compiled output reads this copy instead of walking the rows, so any change of the
    // selection or the row count has to pass through here. Nothing is posted; callers do that
    // afterwards.
    selectedIndex.store(getSelectedIndex(), std::memory_order_relaxed);
}

void TextSelectorProcessor::emitSelection(int changeSource)
{
    if (valueParameter != nullptr)
        outputSlot.post(static_cast<float>(getSelectedIndex()), changeSource);
}

// ---- changes ---------------------------------------------------------------------------------------------

void TextSelectorProcessor::parameterChanged(GraphCore::Parameter* parameter, int source)
{
    refreshCache();
    if (parameter != nullptr && parameter == valueParameter)
        emitSelection(emitSourceFor(source));
}

// However many entries of the batch touch "value", the selection is posted once, after the cache
// is current. A single entry from host automation is enough to label that post as host automation.
void TextSelectorProcessor::parametersChanged(std::span<const GraphCore::ParameterChange> changes)
{
    refreshCache();
    bool selectionChanged = false;
    bool fromHost = false;
    for (const auto& change : changes)
        if (change.parameter != nullptr && change.parameter == valueParameter)
        {
            selectionChanged = true;
            fromHost = fromHost || change.source == GraphCore::ParameterChangeHostAutomation;
        }
    if (selectionChanged)
        emitSelection(fromHost ? GraphCore::ParameterChangeHostAutomation : GraphCore::ParameterChangeDriven);
}

void TextSelectorProcessor::onConnectedTo(std::shared_ptr<Node>, const uuids::uuid&)
{
    emitSelection(GraphCore::ParameterChangeDriven);
}

void TextSelectorProcessor::refreshFromParameters()
{
    refreshCache();
    emitSelection(GraphCore::ParameterChangeDriven);
}

void TextSelectorProcessor::onPinFamilyResized(const std::string& familyName)
{
    if (familyName != valuesFamilyName)
        return;
    // Fewer rows can move the selection: with row 3 chosen, shrinking from four rows to two makes
    // the index 1. The cache has to be refreshed before posting for that index to go out.
    refreshCache();
    emitSelection(GraphCore::ParameterChangeDriven);
}

void TextSelectorProcessor::onLinkedParameterValue(const uuids::uuid& ownPin, float value)
{
    // The selector follows the parameter it drives when that is edited elsewhere.
    if (ownPin != outputPin || valueParameter == nullptr)
        return;
    // Rounded to a whole row first, then held to the list: 7.0 with three rows selects row 2.
    const int row = std::clamp(GraphCore::roundHalfAway(value), 0, std::max(getItemCount() - 1, 0));
    // Calls this class's handler directly, which refreshes the cache and posts the index as a
    // driven change.
    if (valueParameter->setIntValue(row))
        parameterChanged(valueParameter, GraphCore::ParameterChangeDriven);
}

// ---- compiled control ------------------------------------------------------------------------------------

void TextSelectorProcessor::bindCompiledOutput(const uuids::uuid& pin, const Host::CompiledControlSlot& binding)
{
    if (pin == outputPin)
        outputSlot.store(binding);
}

void TextSelectorProcessor::clearCompiledOutput() { outputSlot.clear(); }

std::optional<float> TextSelectorProcessor::getCompiledOutputValue(const uuids::uuid& pin) const
{
    if (pin != outputPin)
        return std::nullopt;
    return static_cast<float>(selectedIndex.load(std::memory_order_relaxed));
}

// ---- editor and clone ------------------------------------------------------------------------------------

void TextSelectorProcessor::installEditorFactory(TextSelectorEditorFactory factory) noexcept
{
    editorFactory.store(factory, std::memory_order_release);
}

GraphCore::NodeEditorPtr TextSelectorProcessor::createEditor(const GraphCore::GraphViewTheme& theme)
{
    // The acquire load pairs with the release store in installEditorFactory. Until a factory is
    // installed the result is an empty editor pointer.
    const auto factory = editorFactory.load(std::memory_order_acquire);
    return factory != nullptr ? factory(*this, theme) : GraphCore::NodeEditorPtr {};
}

std::shared_ptr<GraphCore::NodeProcessor> TextSelectorProcessor::clone() const
{
    auto copy = std::static_pointer_cast<TextSelectorProcessor>(makeTextSelectorProcessor(graph));
    copy->initialiseNode();
    // The rows come before the values because the range of "value" depends on them: a new selector
    // has two rows, so a selection of 4 has no place until the copy has at least five.
    copy->setPinFamilySize(valuesFamilyName, getItemCount());
    for (const char* id : { "statement", "shortName", "value" })
    {
        const auto* from = parameters.find(id);
        auto* to = copy->parameters.find(id);
        if (from != nullptr && to != nullptr)
            copyValueByType(*from, *to);
    }
    // Texts are matched by row position and written through the copy's own member ids. The family
    // is looked up after the resize, so the loop covers the rows the copy really has.
    const auto* rows = copy->findPinFamily(valuesFamilyName);
    for (int row = 0; rows != nullptr && row < static_cast<int>(rows->members.size()); ++row)
    {
        const auto& member = rows->members[static_cast<std::size_t>(row)];
        const auto id = member.parameters.find(rowTextKey);
        auto* to = id != member.parameters.end() ? copy->parameters.find(id->second) : nullptr;
        const auto text = getItemText(row);
        if (to != nullptr && to->textValue != text)
            to->setTextValue(text);
    }
    // The values above were written straight into the parameters, so the copy's range and
    // selectedIndex are brought up to date here.
    copy->refreshCache();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeTextSelectorProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<TextSelectorProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
