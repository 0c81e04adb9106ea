/*
 * Shows a text selector's items in a combo box with the selected statement below, and writes the
 * user's choice back as a parameter change. The same editor has two front ends: JUCE child
 * components, and a Dear ImGui drawing that reads the processor afresh on each call. On the JUCE
 * side a timer and the user's actions both end in `refresh`, which compares the processor with the
 * last shown values and rewrites the controls only on a difference. The processor is held weakly,
 * so each entry point locks it first and does nothing once it is gone.
 */
#include "TextSelectorEditor.h"

#include "ModuleEditors.h"

#include "ui/graphview/GraphEditAction.h"
#include "ui/graphview/GraphViewComponent.h"
#include "ui/graphview/HostNodeComponent.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace Vostrelle::Quillmere::UI
{

namespace
{
constexpr int margin = 8;
constexpr int comboHeight = 26;
// The statement field sits on a slightly lighter panel than the node body.
constexpr float lightenKeep = 0.9259259f;
constexpr juce::uint8 outlineAlpha = 0x59;

// Moves each colour channel towards white by keeping `lightenKeep` of its distance from 255, then
// truncates: 0 becomes 18, 100 becomes 111 and 255 stays 255. Alpha is unchanged.
juce::Colour lightened(juce::Colour colour)
{
    const auto lift = [](juce::uint8 c) {
        return static_cast<juce::uint8>(static_cast<int>(255.0f - (255.0f - static_cast<float>(c)) * lightenKeep));
    };
    return juce::Colour(lift(colour.getRed()), lift(colour.getGreen()), lift(colour.getBlue()), colour.getAlpha());
}

Processors::TextSelectorProcessor* selectorOf(const std::shared_ptr<GraphCore::NodeProcessor>& module)
{
    // The cast is unchecked; it holds because `module` is only filled from a TextSelectorProcessor
    // in the constructor. The result is valid only while the caller keeps its shared pointer.
    return static_cast<Processors::TextSelectorProcessor*>(module.get());
}

const char* const valueParameterId = "value";

juce::var selectedValue(Processors::TextSelectorProcessor& selector)
{
    return parameterValueToVar(selector.parameters.find(valueParameterId));
}
} // namespace

// The selector must already be owned by a shared pointer, otherwise `weak_from_this` is empty and
// every later lock fails.
TextSelectorEditor::TextSelectorEditor(Processors::TextSelectorProcessor& selector, const GraphCore::GraphViewTheme& look)
    : module(selector.weak_from_this()), theme(look)
{
    comboBox.setJustificationType(juce::Justification::centredLeft);
    comboBox.addListener(this);

    statementField.setMultiLine(true);
    statementField.setReadOnly(true);
    statementField.setJustification(juce::Justification::centredLeft);
    statementField.setColour(juce::TextEditor::backgroundColourId, lightened(juce::Colour(theme.nodeBodyColour)));
    statementField.setColour(juce::TextEditor::outlineColourId, juce::Colour(theme.nodeOutlineColour).withAlpha(outlineAlpha));
    statementField.setColour(juce::TextEditor::focusedOutlineColourId, juce::Colour(theme.accentColour));
    statementField.setColour(juce::TextEditor::textColourId, juce::Colour(theme.titleTextColour));
    statementField.setScrollbarsShown(false);
    statementField.setCaretVisible(false);
    statementField.setPopupMenuEnabled(false);
    statementField.setReturnKeyStartsNewLine(false);

    // A double-click anywhere on the editor, its controls included, reverts the selection.
    comboBox.addMouseListener(this, true);
    statementField.addMouseListener(this, true);
    addAndMakeVisible(comboBox);
    addAndMakeVisible(statementField);
    // Forced, so the rows are filled whatever the shown values start as; from then on the timer
    // only looks for differences.
    refresh(true);
    startTimer(pollIntervalMs);
}

TextSelectorEditor::~TextSelectorEditor()
{
    stopTimer();
    statementField.removeMouseListener(this);
    comboBox.removeMouseListener(this);
    comboBox.removeListener(this);
}

void TextSelectorEditor::paint(juce::Graphics& g) { g.fillAll(juce::Colour(theme.nodeBodyColour)); }

void TextSelectorEditor::resized()
{
    // Heights are clamped so that nothing goes negative. At height 100, 84 remain inside the
    // margins: 26 for the combo box, 8 for the gap and 50 for the statement. At height 40 the
    // combo box takes all 24 and the statement gets 0.
    const int w = std::max(0, getWidth() - 2 * margin);
    const int h = std::max(0, getHeight() - 2 * margin);
    const int comboH = std::min(h, comboHeight);
    comboBox.setBounds(margin, margin, w, comboH);
    const int gap = std::min(h - comboH, margin);
    statementField.setBounds(margin, margin + comboH + gap, w, h - comboH - gap);
}

// `force` rebuilds the rows even if nothing differs. Otherwise an unchanged processor leaves the
// controls alone, and a change of selection or statement alone keeps the existing rows.
void TextSelectorEditor::refresh(bool force)
{
    const auto owner = module.lock();
    if (owner == nullptr)
        return;
    auto& selector = *selectorOf(owner);
    const int count = selector.getItemCount();
    const int selection = selector.getSelectedIndex();
    auto texts = selector.getItemTexts();
    auto statement = selector.getStatementText();

    const bool rowsChanged = force || count != shownCount || texts != shownTexts;
    if (! rowsChanged && selection == shownSelection && statement == shownStatement)
        return;

    // Makes `comboBoxChanged` ignore callbacks while the controls are being filled; the old value
    // returns on scope exit.
    const juce::ScopedValueSetter<bool> filling(refreshing, true);
    if (rowsChanged)
    {
        comboBox.clear(juce::dontSendNotification);
        for (int row = 0; row < count; ++row)
        {
            comboBox.addItem(juce::String(rowLabel(texts[static_cast<std::size_t>(row)], row)), row + 1);
        }
    }
    // Item ids are the row plus one, because JUCE reserves id 0 for no selection: row 0 has id 1,
    // and a selection of -1 clears the box.
    comboBox.setSelectedId(selection + 1, juce::dontSendNotification);
    statementField.setText(juce::String(statement), false);

    shownCount = count;
    shownSelection = selection;
    shownTexts = std::move(texts);
    shownStatement = std::move(statement);
}

void TextSelectorEditor::comboBoxChanged(juce::ComboBox*)
{
    if (refreshing)
        return;
    // Id 0 is "nothing selected": it picks no row.
    const int id = comboBox.getSelectedId();
    const auto owner = module.lock();
    if (owner == nullptr)
        return;
    if (id >= 1)
    {
        auto& selector = *selectorOf(owner);
        // Read before the index is set, since the commit needs both the old and the new value.
        const auto before = selectedValue(selector);
        selector.setSelectedIndex(id - 1);
        commitParameterChangeFromEditor(*this, valueParameterId, before, selectedValue(selector));
    }
    // Brings the statement in line with the new selection at once instead of at the next timer
    // tick.
    refresh(false);
}

void TextSelectorEditor::mouseDoubleClick(const juce::MouseEvent&)
{
    const auto owner = module.lock();
    if (owner != nullptr && revertParametersFromEditor(*this, owner.get(), { valueParameterId }))
        refresh(true);
}

// Gives an empty item a visible name, counted from one: an empty text in row 2 reads "Item 3".
// JUCE combo boxes expect non-empty item text.
std::string TextSelectorEditor::rowLabel(const std::string& text, int row)
{
    return text.empty() ? "Item " + std::to_string(row + 1) : text;
}

// Limits the text to `previewCapacity` bytes without splitting a UTF-8 character. If a two-byte
// character starts at the last byte that fits, the byte at the cut is a continuation byte, so
// `end` steps back one and the whole character is dropped.
std::string TextSelectorEditor::previewText(const std::string& statement)
{
    if (statement.size() <= previewCapacity)
        return statement;
    std::size_t end = previewCapacity;
    // Back to the start of the code point the cut would split.
    while (end > 0 && (static_cast<unsigned char>(statement[end]) & 0xC0u) == 0x80u)
        --end;
    return statement.substr(0, end);
}

// Returns true on every path, also when the module is gone and nothing is drawn.
bool TextSelectorEditor::drawImGuiInlineEditor(InlineEditorContext& context)
{
    const auto owner = module.lock();
    if (owner == nullptr)
        return true;
    auto& selector = *selectorOf(owner);

    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const bool inside = mouse.x >= context.x && mouse.x < context.x + context.width && mouse.y >= context.y
                     && mouse.y < context.y + context.height;
    if (inside && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && context.view != nullptr
        && revertParameterIdsUndoable(*context.view, owner.get(), { valueParameterId }))
        return true;

    // Clamped zoom scales the offsets and minimum sizes below. At zoom 1 a context 200 wide leaves
    // 152 beside the captions, while one 90 wide gets the minimum of 60.
    const float z = std::clamp(context.zoom, 0.55f, 1.75f);
    const int count = std::max(1, selector.getItemCount());
    const int selected = selector.getSelectedIndex();
    const float width = std::max(context.width - 48.0f * z, 60.0f * z);

    // Scopes the fixed "##value" and "##preview" ids to this module, so several nodes in one
    // window don't share widget state. There must be no return before the matching PopID.
    ImGui::PushID(owner.get());
    ImGui::SetCursorScreenPos(ImVec2(context.x, context.y + 3.0f * z));
    ImGui::TextDisabled("Value");
    ImGui::SetCursorScreenPos(ImVec2(context.x + 48.0f * z, context.y));
    ImGui::SetNextItemWidth(width);
    const auto shown = rowLabel(selector.getItemText(selected), selected);
    if (ImGui::BeginCombo("##value", shown.c_str()))
    {
        for (int row = 0; row < count; ++row)
        {
            // Rows with equal labels would otherwise share an id.
            ImGui::PushID(row);
            const bool isSelected = row == selected;
            if (ImGui::Selectable(rowLabel(selector.getItemText(row), row).c_str(), isSelected))
            {
                const auto before = selectedValue(selector);
                selector.setSelectedIndex(row);
                const auto after = selectedValue(selector);
                if (context.view != nullptr)
                {
                    // The context's own node is preferred as the target; the locked module is the
                    // fallback.
                    auto* target = context.node != nullptr && context.node->node != nullptr ? context.node->node.get()
                                                                                             : owner.get();
                    context.view->commitParameterChange(target, valueParameterId, before, after, false);
                }
            }
            if (isSelected)
                ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        // Dear ImGui requires EndCombo only when BeginCombo returned true.
        ImGui::EndCombo();
    }

    ImGui::SetCursorScreenPos(ImVec2(context.x, context.y + 31.0f * z));
    ImGui::TextDisabled("Text");
    ImGui::SetCursorScreenPos(ImVec2(context.x + 48.0f * z, context.y + 28.0f * z));
    // Zero-filled and one byte longer than the longest preview, so the copied text always ends in
    // a null.
    std::array<char, previewCapacity + 1> preview {};
    const auto statement = previewText(selector.getStatementText());
    std::memcpy(preview.data(), statement.data(), statement.size());
    ImGui::InputTextMultiline("##preview", preview.data(), preview.size(),
                              ImVec2(width, std::max(context.height - 28.0f * z, 32.0f * z)),
                              ImGuiInputTextFlags_ReadOnly | ImGuiInputTextFlags_NoUndoRedo);
    ImGui::PopID();
    return true;
}

void TextSelectorEditor::timerCallback() { refresh(false); }

GraphCore::NodeEditorPtr makeTextSelectorEditor(Processors::TextSelectorProcessor& selector,
                                                const GraphCore::GraphViewTheme& theme)
{
    // The deleter travels with the pointer, so whoever holds the editor can free it without
    // knowing its type.
    return GraphCore::NodeEditorPtr(new TextSelectorEditor(selector, theme), componentDeleter());
}

} // namespace Vostrelle::Quillmere::UI
