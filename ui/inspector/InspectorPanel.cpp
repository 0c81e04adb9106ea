/*
 * Shows one node's details and edits its parameters and pin family sizes. `setNode` fills the
 * fixed labels, rebuilds the rows from the module and lays them out. Control callbacks then go
 * through `beginParameterGesture` and `commitParameterValue`, which hands the change to
 * `onCommitParameterChange` or writes it to the module. The hovered and active parameter ids, fed
 * by a shared mouse listener and the controls, decide which pins light up. Rows mirror the
 * parameter table as it was when they were built, so a family change posts a rebuild, and
 * listeners are detached before rows are destroyed.
 */
#include "InspectorPanel.h"

#include "ui/graphview/GraphEditAction.h"

#include "graphcore/PinFamilySlots.h"
#include "graphcore/VarConversion.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::UI
{

using GraphCore::Parameter;
using GraphCore::ParameterType;

namespace
{

// The period of the timer that checks whether a clicked combo box still has its popup open.
constexpr int comboPollMs = 33;

// The parent does not take ownership of the label; whoever holds the label has to keep it alive
// while it is shown.
void styleLabel(juce::Component& parent, juce::Label& label, const juce::String& text, float height, juce::Colour colour)
{
    label.setText(text, juce::dontSendNotification);
    label.setFont(juce::Font(height));
    label.setColour(juce::Label::textColourId, colour);
    label.setJustificationType(juce::Justification::centredLeft);
    parent.addAndMakeVisible(label);
}

bool valuesEqual(const Parameter& parameter, const juce::var& a, const juce::var& b)
{
    // Void stands for "no value" and equals nothing but another void; without this test the
    // conversions below would read it as 0, false or an empty text.
    if (a.isVoid() || b.isVoid())
        return a.isVoid() && b.isVoid();
    switch (parameter.type)
    {
        // The tolerance keeps a float that merely went through text or double and back from
        // counting as a change.
        case ParameterType::Float: return std::abs(static_cast<double>(a) - static_cast<double>(b)) <= 1e-6;
        case ParameterType::Int:
        case ParameterType::Choice: return static_cast<int>(a) == static_cast<int>(b);
        case ParameterType::Bool: return static_cast<bool>(a) == static_cast<bool>(b);
        case ParameterType::Text: return a.toString() == b.toString();
    }
    return false;
}

} // namespace

// The text shown in an editable value label. A choice yields its stored number here, not its
// label.
juce::String parameterValueText(const Parameter& parameter)
{
    switch (parameter.type)
    {
        case ParameterType::Float: return GraphCore::formatParameterNumber(parameter.value, 6);
        case ParameterType::Int:
        case ParameterType::Choice: return juce::String(parameter.intValue);
        case ParameterType::Bool: return parameter.boolValue ? "true" : "false";
        case ParameterType::Text: return juce::String::fromUTF8(parameter.textValue.c_str());
    }
    return {};
}

// Converts the value to the parameter's own type and leaves the rest to its setter. A null
// parameter or a void value changes nothing.
void applyVarToParameter(Parameter* parameter, const juce::var& value)
{
    if (parameter == nullptr || value.isVoid())
        return;
    switch (parameter->type)
    {
        case ParameterType::Float: parameter->setFloatValue(static_cast<float>(static_cast<double>(value))); break;
        case ParameterType::Int: parameter->setIntValue(static_cast<int>(value)); break;
        case ParameterType::Bool: parameter->setBoolValue(static_cast<bool>(value)); break;
        case ParameterType::Text: parameter->setTextValue(value.toString().toStdString()); break;
        case ParameterType::Choice: parameter->setChoiceValue(static_cast<int>(value)); break;
    }
}

// True for the command key with Z, with or without Shift, and with Y without Shift. Alt rules the
// key out, so combinations that report Ctrl and Alt together still reach the text field.
bool InspectorValueLabel::isUndoOrRedoKey(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (! mods.isCommandDown() || mods.isAltDown())
        return false;
    const int code = key.getKeyCode();
    // Key codes up to 255 are compared in lower case, so 'Z' and 'z' both match; larger codes stay
    // as they are and match neither letter.
    const auto letter = code <= 255 ? juce::CharacterFunctions::toLowerCase(static_cast<juce::juce_wchar>(code)) : code;
    return letter == 'z' || (letter == 'y' && ! mods.isShiftDown());
}

juce::TextEditor* InspectorValueLabel::createEditorComponent()
{
    // JUCE's own editor, with the undo keys left to the window.
    struct Field : juce::TextEditor
    {
        explicit Field(InspectorValueLabel& l) : label(l) {}
        bool keyPressed(const juce::KeyPress& key) override
        {
            if (! isUndoOrRedoKey(key))
                return juce::TextEditor::keyPressed(key);
            // The key goes on up to the window, which drops the entry (`InspectorPanel::dropValueEntry`)
            // before it undoes: the field must outlive this key's delivery, which stops at a deleted component.
            return false;
        }
        InspectorValueLabel& label;
    };
    // The label takes ownership of the returned editor, hence the plain `new`.
    auto* field = new Field(*this);
    field->setName(getName());
    field->applyFontToAllText(getLookAndFeel().getLabelFont(*this));
    // The colours JUCE's label gives its own editor, explicit colours and editing colours alike.
    const std::unique_ptr<juce::TextEditor> standard(juce::Label::createEditorComponent());
    standard->copyAllExplicitColoursTo(*field);
    return field;
}

void InspectorValueLabel::editorAboutToBeHidden(juce::TextEditor* editor)
{
    // Escape puts the old text back into the editor before it closes, so the editor holds what is meant in
    // every case.
    if (editor != nullptr)
        setText(editor->getText(), juce::dontSendNotification);
    // The base method fires `onEditorHide`, and the handler set in `makeRow` reads the label's
    // text, so that text has to be in place by now.
    juce::Label::editorAboutToBeHidden(editor);
}

// The one control the row is edited with. `makeRow` creates a toggle or a combo box for those
// types; without either, the value label itself is the control.
juce::Component& ParameterRow::control() noexcept
{
    if (toggleButton != nullptr)
        return *toggleButton;
    if (comboBox != nullptr)
        return *comboBox;
    return valueLabel;
}

// ---- content -------------------------------------------------------------------------------------------

InspectorPanel::ContentComponent::ContentComponent(const GraphCore::GraphViewTheme& viewTheme) : theme(viewTheme)
{
    const juce::Colour accent(theme.inspectorAccentColour);
    const juce::Colour text(theme.inspectorTextColour);
    const juce::Colour value(theme.inspectorValueTextColour);
    styleLabel(*this, nameHeading, "NAME", 11.0f, accent);
    // The dashes and zero counts from here on are the look of an empty panel; `clearPanel` writes
    // the same texts back, so change both together.
    styleLabel(*this, nodeName, "-", 13.0f, value);
    styleLabel(*this, typeHeading, "TYPE", 11.0f, accent);
    styleLabel(*this, typeName, "-", 11.0f, text.brighter(0.3f));
    styleLabel(*this, idHeading, "ID", 11.0f, accent);
    styleLabel(*this, nodeUuid, "-", 10.0f, text);
    styleLabel(*this, pinsHeading, "PINS", 11.0f, accent);
    styleLabel(*this, inputPins, "Inputs: 0", 12.0f, text);
    styleLabel(*this, outputPins, "Outputs: 0", 12.0f, text);
    styleLabel(*this, stateHeading, "STATE", 11.0f, accent);
    styleLabel(*this, nodePosition, "Position: -", 12.0f, text);
    styleLabel(*this, nodeSize, "Size: -", 12.0f, text);
    styleLabel(*this, parametersHeading, "PARAMETERS", 11.0f, accent);
}

void InspectorPanel::ContentComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(theme.inspectorBackgroundColour));
}

// `layoutFor` ends in `setBounds`, which comes back here when the size changed. The second pass
// arrives at the same bounds, and that ends the recursion.
void InspectorPanel::ContentComponent::resized() { layoutFor(getWidth()); }

// Places one parameter row from `y` down; it fills 82 pixels of the 90 that `layoutFor` moves on
// by. `buttonsOf` is the member whose insert and remove buttons share the name line, or null for a
// row without them.
void InspectorPanel::ContentComponent::placeRow(ParameterRow& row, int y, int w, const PinFamilyMemberRows* buttonsOf)
{
    const int inner = w - 24;
    int k = 0;
    if (buttonsOf != nullptr)
    {
        auto* plus = buttonsOf->insertButton.get();
        auto* minus = buttonsOf->removeButton.get();
        // The width the name gives up to the buttons. With w = 300 and both present, plus sits at
        // 268, minus at 246 and the name ends at 242, 4 pixels before them; with one button, it
        // sits at 268 and the name ends at 264.
        k = plus != nullptr && minus != nullptr ? 46 : (plus != nullptr || minus != nullptr ? 24 : 0);
        if (plus != nullptr)
            plus->setBounds(w - 32, y, 20, 20);
        if (minus != nullptr)
            minus->setBounds(plus != nullptr ? w - 54 : w - 32, y, 20, 20);
    }
    row.nameLabel.setBounds(12, y, inner - k, 20);
    // Whole pixels, so up to two pixels at the right edge stay unused.
    const int third = inner / 3;
    row.minimumLabel.setBounds(12, y + 20, third, 20);
    row.maximumLabel.setBounds(12 + third, y + 20, third, 20);
    row.unitLabel.setBounds(12 + 2 * third, y + 20, third, 20);
    row.valueCaption.setBounds(12, y + 40, inner, 20);
    row.control().setBounds(12, y + 60, inner, 22);
}

// Lays everything out for the width `w` and derives the height from the rows. Call it again after
// rows were added or removed, as their positions are worked out nowhere else.
void InspectorPanel::ContentComponent::layoutFor(int w)
{
    const int inner = w - 24;
    const std::pair<juce::Label*, int> fixed[] = { { &nameHeading, 8 },   { &nodeName, 28 },    { &typeHeading, 52 },
                                                    { &typeName, 72 },     { &idHeading, 96 },   { &nodeUuid, 116 },
                                                    { &pinsHeading, 146 }, { &inputPins, 166 },  { &outputPins, 186 },
                                                    { &stateHeading, 216 }, { &nodePosition, 236 }, { &nodeSize, 256 } };
    for (const auto& [label, y] : fixed)
        label->setBounds(12, y, inner, 20);

    int y = 284;
    if (rows.empty())
    {
        // Without rows the heading shrinks to nothing, and the size rows start right under the
        // fixed block at 284.
        parametersHeading.setBounds(0, 0, 0, 0);
    }
    else
    {
        parametersHeading.setBounds(12, 286, inner, 20);
        y = 310;
        // Two ungrouped rows, then a group of one member with two rows: the rows sit at 310 and
        // 400, the group header at 496, its rows at 520 and 610. A size row follows at 706, and
        // the content ends up 738 high.
        for (auto* row : ungroupedRows)
        {
            placeRow(*row, y, w, nullptr);
            y += 90;
        }
        for (const auto& group : groups)
        {
            group->headerLabel.setBounds(12, y + 6, inner, 20);
            y += 30;
            for (const auto& member : group->members)
                for (std::size_t r = 0; r < member->rows.size(); ++r)
                {
                    // A member's buttons act on the whole member, so its first row alone carries
                    // them.
                    placeRow(*member->rows[r], y, w, r == 0 ? member.get() : nullptr);
                    y += 90;
                }
        }
    }

    for (const auto& sizeRow : sizeRows)
    {
        if (sizeRow->slider != nullptr)
        {
            sizeRow->label.setBounds(12, y + 6, w - 98, 20);
            sizeRow->slider->setBounds(w - 82, y + 6, 70, 20);
        }
        else
        {
            sizeRow->label.setBounds(12, y + 6, inner, 20);
        }
        y += 30;
    }
    // The position is kept, so a new layout does not scroll the panel by itself; the 8 is the
    // bottom margin.
    setBounds(getX(), getY(), w, y + 8);
}

// ---- panel -----------------------------------------------------------------------------------------------

InspectorPanel::InspectorPanel(const GraphCore::GraphViewTheme& viewTheme) : theme(viewTheme), content(viewTheme)
{
    title.setText("Inspector", juce::dontSendNotification);
    title.setFont(juce::Font(18.0f));
    title.setColour(juce::Label::textColourId, juce::Colour(theme.inspectorAccentColour));
    title.setJustificationType(juce::Justification::centred);
    addAndMakeVisible(title);

    // The viewport must not delete the content, which is a member of this panel.
    viewport.setViewedComponent(&content, false);
    viewport.setScrollBarsShown(true, false);
    viewport.setScrollBarThickness(6);
    addAndMakeVisible(viewport);
}

InspectorPanel::~InspectorPanel()
{
    // The controls hold a pointer to `mouseListener` and the viewport one to `content`. Both links
    // are cut here, so the order in which the members are destroyed does not matter.
    stopTimer();
    detachParameterComponents();
    viewport.setViewedComponent(nullptr, false);
}

void InspectorPanel::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(theme.inspectorBackgroundColour));
    const int right = getWidth() - 10;
    if (right > 10)
    {
        g.setColour(juce::Colour(theme.inspectorBorderColour));
        g.fillRect(10, title.getBottom() + 4, right - 10, 1);
    }
}

void InspectorPanel::resized()
{
    // Limited to the panel's height, so the viewport below never gets a negative one.
    const int titleHeight = std::min(getHeight(), 36);
    title.setBounds(0, 0, getWidth(), titleHeight);
    viewport.setBounds(0, titleHeight, getWidth(), getHeight() - titleHeight);
    // Skipped while the viewport has no width yet; a later resize does the layout.
    if (viewport.getMaximumVisibleWidth() > 0)
        content.layoutFor(viewport.getMaximumVisibleWidth());
}

void InspectorPanel::layoutContent()
{
    content.layoutFor(viewport.getMaximumVisibleWidth());
    repaint();
}

// Shows this node, or empties the panel for null. The node already shown is rebuilt in full too,
// which `postDeferredRefresh` relies on after a change of the parameter table.
void InspectorPanel::setNode(NodeComponent* node)
{
    if (node == nullptr)
    {
        clearPanel();
        return;
    }
    // This has to come before `shownNode` changes: `clearInteractionState` takes the highlights
    // off the node that `shownNode` still names, and after the assignment the old node would keep
    // them.
    if (auto* previous = shownNode.getComponent(); previous != nullptr && previous != node)
    {
        detachParameterComponents();
        clearInteractionState();
    }
    shownNode = node;
    // A share in the module, so the rows' callbacks can still use it if the node box goes first.
    shownModule = node->node;

    if (shownModule != nullptr)
    {
        const auto& module = *shownModule;
        content.nodeName.setText(juce::String::fromUTF8(module.name.c_str()), juce::dontSendNotification);
        content.nodeUuid.setText(juce::String(uuids::to_string(module.uuid)), juce::dontSendNotification);
        content.typeName.setText(juce::String(module.getTypeName()), juce::dontSendNotification);
        // Every kind other than audio counts as param, MIDI included: two audio pins, one MIDI and
        // one modulation pin give "Inputs: 4 (2 audio, 2 param)".
        const auto pinCounts = [](const GraphCore::Graph::Node::PinMap& pins, const juce::String& side) {
            int audio = 0;
            for (const auto& [id, pin] : pins)
                if (pin.kind == GraphCore::PinKindAudio)
                    ++audio;
            const int total = static_cast<int>(pins.size());
            return side + ": " + juce::String(total) + " (" + juce::String(audio) + " audio, "
                   + juce::String(total - audio) + " param)";
        };
        content.inputPins.setText(pinCounts(module.inputPins, "Inputs"), juce::dontSendNotification);
        content.outputPins.setText(pinCounts(module.outputPins, "Outputs"), juce::dontSendNotification);
    }
    // The node box sits at the origin of the view and is placed by its transform.
    const auto placed = node->getBoundsInParent();
    content.nodePosition.setText("Position: " + juce::String(placed.getX()) + ", " + juce::String(placed.getY()),
                                 juce::dontSendNotification);
    // These are the node's own unscaled pixels, while the position above has the view's transform
    // in it.
    content.nodeSize.setText("Size: " + juce::String(node->getWidth()) + " x " + juce::String(node->getHeight()),
                             juce::dontSendNotification);

    // The order matters: `buildParameterRows` starts by clearing every row, the family size rows
    // too, so those are built after it, and the layout needs both.
    buildParameterRows(shownModule.get());
    buildPinGroupRows();
    layoutContent();
}

void InspectorPanel::clearPanel()
{
    // Comes first, because it still needs `shownNode` to take the highlights off its pins.
    clearParameterRows();
    shownNode = nullptr;
    shownModule.reset();
    content.nodeName.setText("-", juce::dontSendNotification);
    content.nodeUuid.setText("-", juce::dontSendNotification);
    content.typeName.setText("-", juce::dontSendNotification);
    content.inputPins.setText("Inputs: 0", juce::dontSendNotification);
    content.outputPins.setText("Outputs: 0", juce::dontSendNotification);
    content.nodePosition.setText("Position: -", juce::dontSendNotification);
    content.nodeSize.setText("Size: -", juce::dontSendNotification);
    layoutContent();
}

void InspectorPanel::dropValueEntry()
{
    for (const auto& row : content.rows)
        if (auto* field = row->valueLabel.getCurrentTextEditor())
        {
            // As Escape does: the field gets the shown text back and closes, so nothing is entered.
            field->setText(row->valueLabel.getText(), false);
            // Closing still fires `onEditorHide`, so the handler in `makeRow` runs as usual, but
            // with the text that was already shown, and the parameter stops being the active one.
            row->valueLabel.hideEditor(true);
        }
}

ParameterRow* InspectorPanel::findRow(const std::string& parameterId) const
{
    for (const auto& row : content.rows)
        if (row->parameterId == parameterId)
            return row.get();
    return nullptr;
}

void InspectorPanel::revealParameter(NodeComponent* node, const std::string& parameterId)
{
    // Without a module or an id there is nothing to reveal, and the panel keeps what it shows.
    if (node == nullptr || node->node == nullptr || parameterId.empty())
        return;
    setNode(node);
    // Set after `setNode`, whose clearing of the rows empties this id.
    highlightedParameterId = parameterId;
    for (const auto& row : content.rows)
        setRowHighlighted(*row, row->parameterId == parameterId);

    auto* row = findRow(parameterId);
    // A parameter hidden from the inspector has no row. The node stays shown, but nothing scrolls
    // or takes the focus.
    if (row == nullptr)
        return;
    // The scroll position below is read from the row's bounds, so the rows must be laid out first.
    if (viewport.getMaximumVisibleWidth() > 0)
        content.layoutFor(viewport.getMaximumVisibleWidth());
    // Leaves 8 pixels above the row: a name at 310 scrolls to 302.
    viewport.setViewPosition(0, std::max(0, row->nameLabel.getY() - 8));
    row->control().grabKeyboardFocus();
}

// ---- pin families ----------------------------------------------------------------------------------------

void InspectorPanel::buildPinGroupRows()
{
    if (shownModule == nullptr)
        return;
    // One size line for each family that asks for inspector controls. An id in the order list
    // without a family behind it is passed over.
    for (const auto& familyId : shownModule->pinFamilyOrder)
    {
        const auto* family = shownModule->findPinFamily(familyId);
        if (family == nullptr || ! family->inspectorControls)
            continue;
        auto sizeRow = std::make_unique<PinFamilySizeRow>();
        sizeRow->familyId = familyId;
        styleLabel(content, sizeRow->label, juce::String(family->label).toUpperCase(), 11.0f,
                   juce::Colour(theme.inspectorAccentColour));

        auto slider = std::make_unique<juce::Slider>(juce::Slider::IncDecButtons, juce::Slider::TextBoxLeft);
        // The text box is read-only, so a size cannot be typed.
        slider->setTextBoxStyle(juce::Slider::TextBoxLeft, true, 30, 18);
        // A slider interval of 0 would allow fractions, so the step is at least 1.
        slider->setRange(family->minimum, family->maximum, std::max(family->step, 1));
        // Set before the callback is attached and without notification, so that building the row
        // does not itself resize the family.
        slider->setValue(static_cast<double>(family->members.size()), juce::dontSendNotification);
        // The callback keeps the module it was built for and does nothing once the panel shows
        // another one. The raw slider pointer stays valid, because the slider owns the callback.
        slider->onValueChange = [this, familyId, module = shownModule, control = slider.get()] {
            if (shownModule != module)
                return;
            const int size = static_cast<int>(control->getValue());
            if (changeParameterTable(*module, [&] { return module->setPinFamilySize(familyId, size); }))
                afterPinFamilyChange(module);
        };
        content.addAndMakeVisible(*slider);
        sizeRow->slider = std::move(slider);
        content.sizeRows.push_back(std::move(sizeRow));
    }
}

// Runs a change that adds or removes parameters, through the owner's hook when one is set. The
// result says whether the table changed and so whether `afterPinFamilyChange` is due.
bool InspectorPanel::changeParameterTable(NodeProcessor& module, const std::function<bool()>& change)
{
    return onChangeParameterTable ? onChangeParameterTable(module, change) : change();
}

// Passes a family change on: first to the module's own callback, then to the graph's listeners, so
// these hear of it after the callback has returned. A module outside a graph has no listeners to
// tell.
void InspectorPanel::afterPinFamilyChange(const std::shared_ptr<NodeProcessor>& module)
{
    if (module->onPinLayoutChanged)
        module->onPinLayoutChanged();
    if (module->graph != nullptr && module->inGraph)
        module->graph->notifyListeners({ GraphCore::GraphChange::PinsChanged });
    // Posted, not called directly: this runs inside the callback of a button or slider that a
    // rebuild deletes.
    postDeferredRefresh();
}

void InspectorPanel::postDeferredRefresh()
{
    juce::MessageManager::callAsync(
        [panel = juce::Component::SafePointer<InspectorPanel>(this), node = shownNode] {
            // By the time this runs, the panel may be gone or show another node, and then nothing
            // happens. If the node itself is gone, both sides are null and `setNode` empties the
            // panel.
            if (auto* self = panel.getComponent(); self != nullptr && self->shownNode.getComponent() == node.getComponent())
                self->setNode(node.getComponent());
        });
}

// Gives a family member its insert and remove buttons, each just where the family's limits allow
// it. With limits 1 to 4, a single member gets "+" alone, the fourth of four gets "-" alone.
void InspectorPanel::addMemberButtons(PinFamilyMemberRows& member, const std::string& familyId)
{
    const auto* family = shownModule->findPinFamily(familyId);
    if (family == nullptr)
        return;
    const int count = static_cast<int>(family->members.size());
    const int position = member.position;
    if (count > family->minimum)
    {
        member.removeButton = std::make_unique<juce::TextButton>("-");
        // The position is fixed when the rows are built, so after a change the buttons are right
        // again only with the rebuild that `afterPinFamilyChange` posts.
        member.removeButton->onClick = [this, familyId, position, module = shownModule] {
            if (shownModule == module
                && changeParameterTable(*module, [&] { return GraphCore::removePinFamilySlot(*module, familyId, position); }))
                afterPinFamilyChange(module);
        };
        content.addAndMakeVisible(*member.removeButton);
    }
    if (count < family->maximum)
    {
        member.insertButton = std::make_unique<juce::TextButton>("+");
        member.insertButton->onClick = [this, familyId, position, module = shownModule] {
            // The new slot goes right behind this member: "+" on position 0 inserts at 1.
            if (shownModule == module
                && changeParameterTable(*module, [&] { return GraphCore::insertPinFamilySlot(*module, familyId, position + 1); }))
                afterPinFamilyChange(module);
        };
        content.addAndMakeVisible(*member.insertButton);
    }
}

// ---- rows --------------------------------------------------------------------------------------------------

std::unique_ptr<ParameterRow> InspectorPanel::makeRow(const std::string& id, Parameter& parameter)
{
    const juce::Colour accent(theme.inspectorAccentColour);
    const juce::Colour text(theme.inspectorTextColour);
    auto row = std::make_unique<ParameterRow>();
    row->parameterId = id;

    // A parameter labelled Gain with the id gain1 reads "Gain (gain1)"; without a label the id
    // stands alone.
    const auto name = parameter.label.empty() ? juce::String(id) : juce::String(parameter.label) + " (" + juce::String(id) + ")";
    styleLabel(content, row->nameLabel, name, 11.5f, accent.withAlpha(0.85f));

    juce::String minimum, maximum, unit;
    // The other types leave these three texts empty, but the labels exist all the same, so
    // `placeRow` can treat every row alike.
    if (parameter.type == ParameterType::Float || parameter.type == ParameterType::Int)
    {
        const bool isFloat = parameter.type == ParameterType::Float;
        minimum = "min: " + (isFloat ? GraphCore::formatParameterNumber(parameter.minimum, 6) : juce::String(parameter.intMinimum));
        maximum = "max: " + (isFloat ? GraphCore::formatParameterNumber(parameter.maximum, 6) : juce::String(parameter.intMaximum));
        unit = "unit: " + (parameter.unit.empty() ? juce::String("-") : juce::String(parameter.unit));
    }
    styleLabel(content, row->minimumLabel, minimum, 11.0f, text);
    styleLabel(content, row->maximumLabel, maximum, 11.0f, text);
    styleLabel(content, row->unitLabel, unit, 11.0f, text);
    styleLabel(content, row->valueCaption, "Value:", 11.0f, text);

    const auto type = parameter.type;
    if (type == ParameterType::Bool)
    {
        row->toggleButton = std::make_unique<juce::ToggleButton>();
        row->toggleButton->setToggleState(parameter.boolValue, juce::dontSendNotification);
        row->toggleButton->onClick = [this, id, button = row->toggleButton.get()] {
            // The button has flipped by now but the parameter has not, so this still records the
            // old value as the start of the change.
            beginParameterGesture(id);
            commitParameterValue(id, button->getToggleState());
        };
        content.addAndMakeVisible(*row->toggleButton);
        registerParameterComponent(row->toggleButton.get(), id);
    }
    else if (type == ParameterType::Choice)
    {
        auto& combo = *(row->comboBox = std::make_unique<juce::ComboBox>());
        combo.setJustificationType(juce::Justification::centredLeft);
        // Item ids are the choice's index plus one, because JUCE keeps 0 for "nothing selected".
        // Choices 10, 20, 30 with the value 20 select id 2; a value that matches no choice leaves
        // the box blank.
        int selected = 0;
        for (std::size_t i = 0; i < parameter.choices.size(); ++i)
        {
            const auto& choice = parameter.choices[i];
            combo.addItem(juce::String::fromUTF8(choice.label.c_str()) + " (" + juce::String(choice.value) + ")",
                          static_cast<int>(i) + 1);
            if (choice.value == parameter.intValue)
                selected = static_cast<int>(i) + 1;
        }
        combo.setSelectedId(selected, juce::dontSendNotification);
        combo.onChange = [this, id, box = &combo] {
            const int selectedId = box->getSelectedId();
            // The choice is looked up again in the current parameter and checked against its size,
            // as the list may differ from the one the items were made from.
            if (shownModule != nullptr && selectedId >= 1)
                if (const auto* current = shownModule->parameters.find(id);
                    current != nullptr && selectedId <= static_cast<int>(current->choices.size()))
                {
                    const int value = current->choices[static_cast<std::size_t>(selectedId - 1)].value;
                    beginParameterGesture(id);
                    commitParameterValue(id, value);
                }
            // The choice has been made, so the popup watch started by `mouseDown` ends here.
            if (pendingComboBox == box)
            {
                pendingComboBox = nullptr;
                stopTimer();
            }
            setActiveParameter(id, false);
        };
        content.addAndMakeVisible(combo);
        registerParameterComponent(&combo, id);
    }
    else
    {
        auto& label = row->valueLabel;
        styleLabel(content, label, parameterValueText(parameter), 12.0f, juce::Colour(theme.inspectorValueTextColour));
        const auto background = juce::Colour(theme.inspectorBackgroundColour).brighter(0.18f);
        label.setColour(juce::Label::backgroundColourId, background);
        label.setColour(juce::Label::backgroundWhenEditingColourId, background.brighter(0.15f));
        label.setColour(juce::Label::textWhenEditingColourId, juce::Colours::white);
        // A double-click opens the editor, and losing the focus enters the text instead of
        // discarding it.
        label.setEditable(false, true, false);
        label.onEditorShow = [this, id] {
            // Remembers the value from before the typing, so the whole entry becomes one change
            // however long the editor stays open.
            beginParameterGesture(id);
            activeParameterId = id;
            refreshPinHighlights();
        };
        // Runs whenever the editor closes, after `editorAboutToBeHidden` has put the editor's text
        // into the label. An entry given up with Escape also ends in a commit, but of the old
        // text.
        label.onEditorHide = [this, id, type, box = &label] {
            const juce::var typed(box->getText());
            if (type == ParameterType::Text)
                commitParameterValue(id, typed.toString());
            else if (type == ParameterType::Int)
                // The saturating read: a digit run too long for an int commits the nearest bound.
                commitParameterValue(id, GraphCore::storedVarToInt(typed));
            else
                commitParameterValue(id, static_cast<double>(GraphCore::storedVarToFloat(typed)));
            // Reads the parameter back, so the label shows what its setter made of the entry:
            // typing 50 where the setter stops at 10 shows 10.
            if (shownModule != nullptr)
                if (const auto* current = shownModule->parameters.find(id))
                    box->setText(parameterValueText(*current), juce::dontSendNotification);
            setActiveParameter(id, false);
        };
        registerParameterComponent(&label, id);
    }
    return row;
}

void InspectorPanel::buildParameterRows(NodeProcessor* module)
{
    // Done before any early return, so a null module or one without parameters leaves no old rows
    // behind.
    clearParameterRows();
    if (module == nullptr || module->parameters.parameters.empty())
        return;

    // Null for an unknown id and for a parameter hidden from the inspector, so neither gets a row.
    const auto shown = [module](const std::string& id) -> Parameter* {
        auto* parameter = module->parameters.find(id);
        return parameter != nullptr && parameter->inspectorVisible ? parameter : nullptr;
    };
    for (const auto& id : module->parameters.parameterOrder)
        if (auto* parameter = shown(id))
            content.rows.push_back(makeRow(id, *parameter));

    content.ungroupedRows.clear();
    content.groups.clear();
    // The rows no group has claimed yet. A claimed row is erased from it, so a row is placed once
    // even if two templates lead to the same parameter.
    std::unordered_map<std::string, ParameterRow*> index;
    for (const auto& row : content.rows)
        index.emplace(row->parameterId, row.get());

    for (const auto& familyId : module->pinFamilyOrder)
    {
        const auto* family = module->findPinFamily(familyId);
        if (family == nullptr || ! family->inspectorControls)
            continue;
        auto group = std::make_unique<PinFamilyGroup>();
        group->familyId = familyId;
        for (std::size_t w = 0; w < family->members.size(); ++w)
        {
            const auto& record = family->members[w];
            auto member = std::make_unique<PinFamilyMemberRows>();
            member->memberIndex = record.serial;
            member->position = static_cast<int>(w);
            for (const auto& t : family->templates)
            {
                if (t.kind == 0)
                    continue;
                // Maps the template's id to this member's own parameter: if "gain" leads to
                // "gain3", the row of "gain3" joins the member.
                const auto actual = record.parameters.find(t.id);
                if (actual == record.parameters.end())
                    continue;
                if (const auto found = index.find(actual->second); found != index.end())
                {
                    member->rows.push_back(found->second);
                    index.erase(found);
                }
            }
            // A member without visible rows is left out, but it has used up its position: if
            // member 0 is skipped, the next one still has position 1, and its buttons act on the
            // right slot.
            if (member->rows.empty())
                continue;
            addMemberButtons(*member, familyId);
            group->members.push_back(std::move(member));
        }
        // No header for a family that shows no row.
        if (group->members.empty())
            continue;
        styleLabel(content, group->headerLabel, juce::String(family->label).toUpperCase(), 11.0f,
                   juce::Colour(theme.inspectorAccentColour));
        content.groups.push_back(std::move(group));
    }

    // What is left goes above the groups. It is taken in parameter order, because `index` is an
    // unordered map and would give the rows in an arbitrary one.
    for (const auto& id : module->parameters.parameterOrder)
        if (shown(id) != nullptr)
            if (const auto found = index.find(id); found != index.end())
                content.ungroupedRows.push_back(found->second);
}

// Notes the current value as the starting point of an edit; the next commit for the same id uses
// it up. A second call before that replaces the first value.
void InspectorPanel::beginParameterGesture(const std::string& id)
{
    if (shownModule == nullptr)
        return;
    if (const auto* parameter = shownModule->parameters.find(id))
        gestureStartValues.insert_or_assign(id, parameterValueToVar(parameter));
}

void InspectorPanel::commitParameterValue(const std::string& id, const juce::var& value)
{
    if (shownModule == nullptr || id.empty())
        return;
    auto* parameter = shownModule->parameters.find(id);
    if (parameter == nullptr)
        return;

    auto before = parameterValueToVar(parameter);
    // If the parameter moved from 0.2 to 0.5 while the editor was open and 0.7 is entered, the
    // change runs from 0.2 to 0.7. The start value is dropped even if nothing comes of the commit,
    // so it cannot slip into a later one.
    if (const auto start = gestureStartValues.find(id); start != gestureStartValues.end())
    {
        before = start->second;
        gestureStartValues.erase(start);
    }
    // The parameter's own setters decide what the value becomes (clamping, rounding, snapping).
    auto copy = *parameter;
    // Applied to a copy, so the outcome is known while the parameter itself is still untouched.
    applyVarToParameter(&copy, value);
    const auto after = parameterValueToVar(&copy);
    // An entry that ends at the starting value makes no change at all, so it leaves nothing to
    // undo.
    if (valuesEqual(*parameter, before, after))
        return;

    // With a handler set and the node still there, the handler gets both values and nothing is
    // written here. Otherwise the module is changed directly below.
    if (auto* node = shownNode.getComponent(); onCommitParameterChange && node != nullptr)
    {
        onCommitParameterChange(node, id, before, after);
        return;
    }
    auto& module = *shownModule;
    constexpr int source = GraphCore::ParameterChangeUser;
    switch (parameter->type)
    {
        case ParameterType::Float: module.setParameterFloat(parameter, copy.value, source); break;
        case ParameterType::Int:
        case ParameterType::Choice: module.setParameterInt(parameter, copy.intValue, source); break;
        case ParameterType::Bool: module.setParameterBool(parameter, copy.boolValue, source); break;
        case ParameterType::Text:
            // The text case sends its own notification, and just when `setTextValue` reports true.
            if (parameter->setTextValue(copy.textValue))
                module.notifyParameterChanged(parameter, source);
            break;
    }
}

// ---- highlighting and hover ------------------------------------------------------------------------------

void InspectorPanel::setRowHighlighted(ParameterRow& row, bool on)
{
    const juce::Colour accent(theme.inspectorAccentColour);
    row.highlighted = on;
    row.nameLabel.setColour(juce::Label::textColourId,
                            on ? juce::Colour(theme.inspectorValueTextColour) : accent.withAlpha(0.85f));
    row.nameLabel.setColour(juce::Label::backgroundColourId, on ? accent.withAlpha(0.22f) : juce::Colours::transparentBlack);
    row.valueCaption.setColour(juce::Label::backgroundColourId,
                               on ? accent.withAlpha(0.12f) : juce::Colours::transparentBlack);
    // Seen on rows edited in the value label; rows with a toggle or combo box never add that label
    // and show the highlight on name and caption alone.
    row.valueLabel.setColour(juce::Label::outlineColourId, on ? accent.brighter(0.55f) : juce::Colours::transparentBlack);
    row.nameLabel.repaint();
    row.valueCaption.repaint();
    row.valueLabel.repaint();
}

void InspectorPanel::registerParameterComponent(juce::Component* component, const std::string& id)
{
    // The `true` also brings in events from child components, such as the label inside a combo
    // box, so handlers must go through `findParameterComponent`. `detachParameterComponents`
    // undoes this call.
    component->addMouseListener(&mouseListener, true);
    parameterComponents.insert_or_assign(component, id);
}

juce::Component* InspectorPanel::findParameterComponent(juce::Component* component) const
{
    // Climbs from the component that got the event to the registered control around it, stopping
    // at the content or the panel. Null means that the event belongs to no parameter.
    for (auto* c = component; c != nullptr && c != &content && c != this; c = c->getParentComponent())
        if (parameterComponents.contains(c))
            return c;
    return nullptr;
}

// Whether a pointer is on the component or on one of its children. A mouse counts by just being
// there; a touch counts only while it drags, as a lifted finger may leave its last place behind.
bool InspectorPanel::isPointerHolding(juce::Component& component) const
{
    for (const auto& source : juce::Desktop::getInstance().getMouseSources())
    {
        auto* under = source.getComponentUnderMouse();
        if (under != nullptr && (under == &component || component.isParentOf(under))
            && (source.isDragging() || ! source.isTouch()))
            return true;
    }
    return false;
}

void InspectorPanel::updateParameterHover(juce::Component* component, bool entered)
{
    auto* p = findParameterComponent(component);
    if (p == nullptr)
        return;
    // `at` finds the entry for sure, because `findParameterComponent` returns registered
    // components only.
    const auto& id = parameterComponents.at(p);
    if (entered)
    {
        // Moving onto another control ends the active state of the previous one, so its pin does
        // not stay lit beside the new one.
        if (! activeParameterId.empty() && activeParameterId != id)
            activeParameterId.clear();
        hoveredParameterId = id;
    }
    else if (hoveredParameterId == id && ! isPointerHolding(*p))
    {
        // Reached when the pointer has really left. Moving from a combo box onto its own label
        // also sends an exit, which the pointer test filters out, and an exit that comes after
        // another control was entered fails the id test.
        hoveredParameterId.clear();
    }
    refreshPinHighlights();
}

// Switching off has an effect only while this id is still the active one, so an editor that closes
// late does not clear its successor.
void InspectorPanel::setActiveParameter(const std::string& id, bool active)
{
    if (active)
        activeParameterId = id;
    else if (activeParameterId == id)
        activeParameterId.clear();
    refreshPinHighlights();
}

void InspectorPanel::refreshPinHighlights()
{
    auto* node = shownNode.getComponent();
    if (node == nullptr)
        return;
    // Starts from no highlight and sets up to two, the hovered parameter's pin and the active
    // one's, so no pin has to be switched off singly.
    node->clearPinHighlights(true);
    if (! hoveredParameterId.empty())
        node->highlightParameterPin(hoveredParameterId, true);
    if (! activeParameterId.empty())
        node->highlightParameterPin(activeParameterId, true);
}

void InspectorPanel::ParameterInteractionMouseListener::mouseEnter(const juce::MouseEvent& event)
{
    if (event.eventComponent != nullptr)
        panel.updateParameterHover(event.eventComponent, true);
}

void InspectorPanel::ParameterInteractionMouseListener::mouseExit(const juce::MouseEvent& event)
{
    if (event.eventComponent != nullptr)
        panel.updateParameterHover(event.eventComponent, false);
}

void InspectorPanel::ParameterInteractionMouseListener::mouseDown(const juce::MouseEvent& event)
{
    auto* c = panel.findParameterComponent(event.eventComponent);
    auto* combo = dynamic_cast<juce::ComboBox*>(c);
    // Toggles and value labels need no watch; their own callbacks cover the whole edit.
    if (combo == nullptr)
        return;
    // While the popup is open the pointer leaves the box, so the active id keeps the pin lit and
    // the timer watches for the popup to close.
    panel.pendingComboBox = combo;
    panel.startTimer(comboPollMs);
    panel.activeParameterId = panel.parameterComponents.at(c);
    panel.refreshPinHighlights();
}

void InspectorPanel::timerCallback()
{
    if (pendingComboBox == nullptr)
    {
        stopTimer();
        return;
    }
    // Closing the popup without a new choice fires no `onChange`, so polling is what notices it.
    if (pendingComboBox->isPopupActive())
        return;
    auto* combo = pendingComboBox;
    pendingComboBox = nullptr;
    stopTimer();
    activeParameterId.clear();
    refreshPinHighlights();
    // The popup may close with the pointer still over the box and no new enter event, so the hover
    // is restored by hand.
    if (isPointerHolding(*combo))
        updateParameterHover(combo, true);
}

// ---- clearing ----------------------------------------------------------------------------------------------

void InspectorPanel::clearInteractionState()
{
    // Forgets hover, active parameter and popup watch, and takes the highlights off the current
    // node. Callers that switch nodes run it before they replace `shownNode`.
    hoveredParameterId.clear();
    activeParameterId.clear();
    pendingComboBox = nullptr;
    stopTimer();
    if (auto* node = shownNode.getComponent())
        node->clearPinHighlights(true);
}

void InspectorPanel::detachParameterComponents()
{
    // A raw pointer to a control that may be about to be deleted, so it is dropped together with
    // the timer that would use it.
    pendingComboBox = nullptr;
    stopTimer();
    // The map's keys are raw pointers, so this has to run while the controls still exist.
    for (const auto& [component, id] : parameterComponents)
        component->removeMouseListener(&mouseListener);
    parameterComponents.clear();
}

void InspectorPanel::clearParameterRows()
{
    // Listeners go first, then the children leave the content, and the objects are destroyed last.
    detachParameterComponents();
    clearInteractionState();
    highlightedParameterId.clear();
    gestureStartValues.clear();
    for (const auto& row : content.rows)
    {
        for (auto* label : { &row->nameLabel, &row->minimumLabel, &row->maximumLabel, &row->unitLabel,
                             &row->valueCaption, static_cast<juce::Label*>(&row->valueLabel) })
            content.removeChildComponent(label);
        content.removeChildComponent(row->toggleButton.get());
        content.removeChildComponent(row->comboBox.get());
    }
    for (const auto& group : content.groups)
    {
        content.removeChildComponent(&group->headerLabel);
        for (const auto& member : group->members)
        {
            content.removeChildComponent(member->removeButton.get());
            content.removeChildComponent(member->insertButton.get());
        }
    }
    // Groups and `ungroupedRows` point into `rows`, which owns the row objects, so they are
    // emptied before it.
    content.groups.clear();
    content.ungroupedRows.clear();
    content.rows.clear();
    for (const auto& sizeRow : content.sizeRows)
    {
        content.removeChildComponent(&sizeRow->label);
        content.removeChildComponent(sizeRow->slider.get());
    }
    content.sizeRows.clear();
}

} // namespace Vostrelle::Quillmere::UI
