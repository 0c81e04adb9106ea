/*
 * Edits a tempo selector's time, mode and division, as JUCE controls and as ImGui widgets drawn
 * each frame. In mode 0 the typed milliseconds count and the division is locked; in the other
 * modes the division counts and the milliseconds show the computed time. Edits follow one pattern:
 * keep the value from before, write to the module, then hand before and after to the view. The
 * native controls are refilled from the module through refreshControls(), and the `updating` flag
 * stops their callbacks from writing back. readModule() supplies both faces with their snapshot.
 */
#include "TempoSelectorPanel.h"

#include "TempoDivisionText.h"

#include "processors/control/TempoSelectorProcessor.h"
#include "ui/graphview/GraphEditAction.h"
#include "ui/graphview/GraphViewComponent.h"
#include "ui/graphview/HostNodeComponent.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cstring>

namespace Vostrelle::Quillmere::UI
{
namespace
{
// The position is the mode number, 0 being the manual one; both mode lists rely on this order.
const char* const modeNames[] = { "Msec", "Note", "Dotted", "Triplet" };
const std::vector<const char*> tempoParameterIds { "msec", "mode", "divisionNumerator", "divisionDenominator" };

juce::String formatMs(float ms) { return GraphCore::formatParameterNumber(ms, 6); }

juce::var valueOf(Processors::TempoSelectorProcessor* module, const char* id)
{
    return parameterValueToVar(module != nullptr ? module->parameters.find(id) : nullptr);
}
} // namespace

TempoSelectorPanel::TempoSelectorPanel(Processors::TempoSelectorProcessor* module, const GraphCore::GraphViewTheme& viewTheme)
    : tempo(module), theme(viewTheme)
{
    const auto background = juce::Colour(theme.nodeBodyColour);

    // This filters characters, not numbers: "1-2" can still be typed, and applyMsField() reads
    // what it can from it.
    msField.setInputRestrictions(16, "0123456789.-");
    msField.setJustification(juce::Justification::centredLeft);
    msField.addListener(this);
    // The children receive the clicks over their own areas; listening to them, nested parts
    // included, brings double-clicks there to mouseDoubleClick().
    msField.addMouseListener(this, true);
    msField.setColour(juce::TextEditor::backgroundColourId, background.brighter(0.08f));
    msField.setColour(juce::TextEditor::outlineColourId, juce::Colour(theme.nodeOutlineColour).withAlpha(static_cast<juce::uint8>(89)));
    msField.setColour(juce::TextEditor::focusedOutlineColourId, juce::Colour(theme.accentColour));
    msField.setColour(juce::TextEditor::textColourId, juce::Colour(theme.whiteColour2));
    addAndMakeVisible(msField);

    modeBox.setJustificationType(juce::Justification::centredLeft);
    // JUCE reserves item ID 0 for no selection, so IDs are the mode plus 1.
    for (int i = 0; i < 4; ++i)
        modeBox.addItem(modeNames[i], i + 1);
    modeBox.addListener(this);
    modeBox.addMouseListener(this, true);
    addAndMakeVisible(modeBox);

    divisionBox.setJustificationType(juce::Justification::centredLeft);
    divisionBox.setEditableText(true);
    for (int i = 0; i < presetCount; ++i)
        divisionBox.addItem(formatTempoDivision(presetDivisions[static_cast<std::size_t>(i)].first,
                                                presetDivisions[static_cast<std::size_t>(i)].second),
                            i + 1);
    divisionBox.addListener(this);
    divisionBox.addMouseListener(this, true);
    addAndMakeVisible(divisionBox);

    infoLabel.setJustificationType(juce::Justification::centredLeft);
    infoLabel.setColour(juce::Label::textColourId, juce::Colour(theme.inspectorValueTextColour).withAlpha(static_cast<juce::uint8>(199)));
    infoLabel.addMouseListener(this, true);
    addAndMakeVisible(infoLabel);

    // Forced, since the shown fields hold no module values yet and could happen to match.
    refreshControls(true);
}

TempoSelectorPanel::~TempoSelectorPanel()
{
    msField.removeListener(this);
    modeBox.removeListener(this);
    divisionBox.removeListener(this);
    for (juce::Component* child : { static_cast<juce::Component*>(&msField), static_cast<juce::Component*>(&modeBox),
                                    static_cast<juce::Component*>(&divisionBox), static_cast<juce::Component*>(&infoLabel) })
        child->removeMouseListener(this);
}

TempoSelectorPanel::Shown TempoSelectorPanel::readModule() const
{
    Shown shown;
    if (tempo == nullptr)
        return shown;
    if (const auto* msec = tempo->parameters.find("msec"))
        shown.msec = msec->value;
    if (const auto* mode = tempo->parameters.find("mode"))
        shown.mode = mode->intValue;
    shown.divisionText = tempoDivisionTextOf(*tempo);
    shown.tempoMs = tempo->getTempoMs();
    return shown;
}

void TempoSelectorPanel::paint(juce::Graphics& g) { g.fillAll(juce::Colour(theme.nodeBodyColour)); }

void TempoSelectorPanel::resized()
{
    // Each size takes at most what is left, so a small panel squeezes the rows to zero instead of
    // making them negative. At 200 by 100, a is 184 and b 84: the field is 76 by 26, the mode box
    // starts at x = 90 and is 102 wide, the division row starts at y = 41 and the label at y = 72,
    // ending at 92, 8 above the bottom edge.
    const int a = std::max(0, getWidth() - 16);
    const int b = std::max(0, getHeight() - 16);
    const int fw = std::min(a, 76);
    const int rh = std::min(b, 26);
    msField.setBounds(8, 8, fw, rh);
    const int g = std::min(a - fw, 6);
    modeBox.setBounds(8 + fw + g, 8, a - fw - g, rh);
    const int v = std::min(b - rh, 7);
    int rest = b - rh - v;
    const int dh = std::min(rest, 26);
    divisionBox.setBounds(8, 8 + rh + v, a, dh);
    rest -= dh;
    const int g2 = std::min(rest, 5);
    infoLabel.setBounds(8, 8 + rh + v + dh + g2, a, std::min(rest - g2, 20));
}

void TempoSelectorPanel::refreshControls(bool force)
{
    const auto shown = readModule();
    // Leaving unchanged values alone also keeps text that is still being typed from being
    // overwritten by a refresh.
    if (! force && shown.msec == shownMsec && shown.mode == shownMode && shown.divisionText == shownDivisionText
        && shown.tempoMs == shownTempoMs)
        return;

    // Restored on leaving the method. Callbacks that arrive during the writes return at once
    // instead of storing displayed values in the module.
    const juce::ScopedValueSetter<bool> guard(updating, true);
    const bool manual = shown.mode == 0;
    msField.setText(formatMs(manual ? shown.msec : shown.tempoMs), false);
    msField.setEnabled(manual);
    modeBox.setSelectedId(shown.mode + 1, juce::dontSendNotification);
    divisionBox.setText(shown.divisionText, juce::dontSendNotification);
    divisionBox.setEnabled(! manual);
    infoLabel.setText(manual ? juce::String("manual ms") : "=" + formatMs(shown.tempoMs) + " ms", juce::dontSendNotification);

    shownMsec = shown.msec;
    shownMode = shown.mode;
    shownDivisionText = shown.divisionText;
    shownTempoMs = shown.tempoMs;
}

void TempoSelectorPanel::refreshFromProcessor() { refreshControls(false); }

NodeComponent* TempoSelectorPanel::enclosingNode() { return findParentComponentOfClass<NodeComponent>(); }

void TempoSelectorPanel::mouseDoubleClick(const juce::MouseEvent&)
{
    if (revertParametersFromEditor(*this, tempo, tempoParameterIds))
        refreshControls(true);
}

// Call this after the module has changed: the values after are read here, and the ones before come
// from the caller. Both halves go in one call because together they form one edit, such as 1/4 to
// 3/16. Without a view or a node the module keeps its change and nothing is recorded.
void TempoSelectorPanel::commitDivision(GraphViewComponent* view, NodeComponent* node, const juce::var& numeratorBefore,
                                        const juce::var& denominatorBefore)
{
    if (view == nullptr || node == nullptr)
        return;
    view->commitParameterChangesFor(node, { { "divisionNumerator", numeratorBefore, valueOf(tempo, "divisionNumerator") },
                                            { "divisionDenominator", denominatorBefore, valueOf(tempo, "divisionDenominator") } });
}

void TempoSelectorPanel::comboBoxChanged(juce::ComboBox* changed)
{
    if (updating || tempo == nullptr)
        return;
    if (changed == &modeBox)
    {
        const juce::var before = valueOf(tempo, "mode");
        tempo->setMode(modeBox.getSelectedId() - 1);
        commitParameterChangeFromEditor(*this, "mode", before, valueOf(tempo, "mode"));
    }
    else if (changed == &divisionBox)
    {
        const auto* mode = tempo->parameters.find("mode");
        // In mode 0 the box is disabled, and a change that still arrives is dropped.
        if (mode != nullptr && mode->intValue != 0)
        {
            // These must be read first, as parseTempoDivisionText() writes to the module itself.
            const juce::var numeratorBefore = valueOf(tempo, "divisionNumerator");
            const juce::var denominatorBefore = valueOf(tempo, "divisionDenominator");
            if (parseTempoDivisionText(*tempo, divisionBox.getText().toStdString()))
            {
                auto* node = enclosingNode();
                commitDivision(node != nullptr ? node->findParentComponentOfClass<GraphViewComponent>() : nullptr, node,
                               numeratorBefore, denominatorBefore);
            }
        }
    }
    // A refused division text gives way to the module's division here.
    refreshControls(true);
}

void TempoSelectorPanel::applyMsField()
{
    if (updating || tempo == nullptr)
        return;
    // In the other modes the field shows the computed time, and losing focus would store that as
    // the manual value.
    if (const auto* mode = tempo->parameters.find("mode"); mode != nullptr && mode->intValue != 0)
        return;
    const juce::var before = valueOf(tempo, "msec");
    tempo->setMilliseconds(static_cast<float>(msField.getText().getDoubleValue()));
    commitParameterChangeFromEditor(*this, "msec", before, valueOf(tempo, "msec"));
    // Shows the value as the module stored it, in place of the typed text.
    refreshControls(true);
}

void TempoSelectorPanel::textEditorReturnKeyPressed(juce::TextEditor& editor)
{
    if (&editor == &msField)
        applyMsField();
}

void TempoSelectorPanel::textEditorFocusLost(juce::TextEditor& editor)
{
    if (&editor == &msField)
        applyMsField();
}

// ---- the immediate-mode face -----------------------------------------------------------------------------

void TempoSelectorPanel::syncDivisionEditBuffer(const std::string& text)
{
    // A text too long for the buffer is cut, leaving room for the terminator. divisionEditText
    // keeps the full text, so the comparison in the division row does not take a cut text for a
    // change.
    const auto length = std::min<std::size_t>(text.size(), sizeof(divisionEditBuffer) - 1);
    std::memcpy(divisionEditBuffer, text.data(), length);
    divisionEditBuffer[length] = '\0';
    divisionEditText = text;
}

void TempoSelectorPanel::setMsFromCanvas(InlineEditorContext& context, float value, bool commit)
{
    auto* msec = tempo->parameters.find("msec");
    if (msec == nullptr)
        return;
    // The first call of an edit keeps the starting value; later calls just write. A drag from 100
    // through 250 to 400 thus changes the module as it goes but records one step, 100 to 400, when
    // commit ends the gesture.
    if (! msGestureActive)
    {
        msGestureStartValue = parameterValueToVar(msec);
        msGestureActive = true;
    }
    // The text field accepts numbers outside the range, so -5 becomes 0 here.
    tempo->setParameterFloat(msec, std::clamp(value, 0.0f, Processors::TempoSelectorProcessor::maximumMsec),
                             GraphCore::ParameterChangeUser);
    if (! commit)
        return;
    if (context.view != nullptr)
        context.view->commitParameterChange(tempo, "msec", msGestureStartValue, parameterValueToVar(msec), false);
    msGestureStartValue = juce::var();
    msGestureActive = false;
}

bool TempoSelectorPanel::drawImGuiInlineEditor(InlineEditorContext& context)
{
    if (tempo == nullptr)
        return true;
    // A revert ends the draw for this frame, so the widgets below do not also act on the second
    // click.
    if (ImGui::IsMouseHoveringRect(ImVec2(context.x, context.y), ImVec2(context.x + context.width, context.y + context.height))
        && ImGui::IsMouseDoubleClicked(0) && context.view != nullptr
        && revertParameterIdsUndoable(*context.view, tempo, tempoParameterIds))
        return true;

    const float s = std::clamp(context.zoom, 0.55f, 1.75f);
    const float cx = context.x + 48.0f * s;
    const float cw = std::max(context.width - 48.0f * s, 60.0f * s);
    // One snapshot serves the whole frame; an edit made below shows from the next draw on.
    const auto shown = readModule();
    const bool manual = shown.mode == 0;
    NodeComponent* node = context.node;

    // Row 1: the milliseconds field and the resulting time.
    float y = context.y;
    ImGui::SetCursorScreenPos(ImVec2(context.x, y + 3.0f * s));
    ImGui::TextUnformatted("Msec");
    ImGui::SetCursorScreenPos(ImVec2(cx, y));
    ImGui::BeginDisabled(! manual);
    const float shownValue = manual ? shown.msec : shown.tempoMs;
    float v = shownValue;
    // With s = 1, a column of 120 gives 67.2; one of 150 stops at 82 and one of 60 rises to 52.
    const float iw = std::min(std::max(0.56f * cw, 52.0f * s), 82.0f * s);
    ImGui::SetNextItemWidth(iw);
    if (ImGui::InputFloat("##msec-input", &v, 0.0f, 0.0f, "%.2f") && manual)
        setMsFromCanvas(context, v, false);
    // The edit is over, so the gesture is closed. If v did not change in this frame it is the
    // module's value, which earlier live calls have already set.
    if (ImGui::IsItemDeactivatedAfterEdit() && manual)
        setMsFromCanvas(context, v, true);
    ImGui::EndDisabled();
    const std::string note = manual ? std::string("manual") : "= " + formatMs(shown.tempoMs).toStdString() + " ms";
    ImGui::SetCursorScreenPos(ImVec2(cx + iw + 6.0f * s, y + 3.0f * s));
    ImGui::TextUnformatted(note.c_str());

    // Row 2: the same time on a slider.
    ImGui::SetCursorScreenPos(ImVec2(cx, y + 22.0f * s));
    ImGui::BeginDisabled(! manual);
    float slid = std::clamp(shownValue, 0.0f, Processors::TempoSelectorProcessor::maximumMsec);
    ImGui::SetNextItemWidth(cw);
    // Dragging writes live through the same gesture as the field above, and letting go commits it.
    if (ImGui::SliderFloat("##msec-slider", &slid, 0.0f, Processors::TempoSelectorProcessor::maximumMsec, "%.0f") && manual)
        setMsFromCanvas(context, slid, false);
    if (ImGui::IsItemDeactivatedAfterEdit() && manual)
        setMsFromCanvas(context, slid, true);
    ImGui::EndDisabled();

    // Row 3: the mode.
    ImGui::SetCursorScreenPos(ImVec2(context.x, y + 48.0f * s + 3.0f * s));
    ImGui::TextUnformatted("Mode");
    ImGui::SetCursorScreenPos(ImVec2(cx, y + 48.0f * s));
    ImGui::SetNextItemWidth(cw);
    const std::string modePreview(GraphCore::tempoModeName(shown.mode));
    if (ImGui::BeginCombo("##mode", modePreview.c_str()))
    {
        for (int i = 0; i < 4; ++i)
        {
            ImGui::PushID(i);
            const bool current = i == shown.mode;
            if (ImGui::Selectable(modeNames[i], current))
            {
                // The list position is stored as the mode; with no view the mode changes without a
                // recorded step.
                auto* mode = tempo->parameters.find("mode");
                const juce::var before = parameterValueToVar(mode);
                tempo->setParameterInt(mode, i, GraphCore::ParameterChangeUser);
                if (context.view != nullptr)
                    context.view->commitParameterChange(tempo, "mode", before, parameterValueToVar(mode), false);
            }
            if (current)
                ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }

    // Row 4: the division, typed or picked.
    ImGui::SetCursorScreenPos(ImVec2(context.x, y + 74.0f * s + 3.0f * s));
    ImGui::TextUnformatted("Div");
    ImGui::SetCursorScreenPos(ImVec2(cx, y + 74.0f * s));
    ImGui::BeginDisabled(manual);
    ImGui::SetNextItemWidth(cw);
    if (ImGui::BeginCombo("##division", shown.divisionText.c_str()))
    {
        // Refilled when the module's division differs from the last one copied in, but not while
        // the field is active, which would erase what is being typed. The flag is the one from the
        // previous frame.
        if (! divisionEditActive && divisionEditText != shown.divisionText)
            syncDivisionEditBuffer(shown.divisionText);
        ImGui::SetNextItemWidth(-FLT_MIN);
        const bool entered = ImGui::InputTextWithHint("##division-custom", "x/y", divisionEditBuffer, sizeof(divisionEditBuffer),
                                                      ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
        divisionEditActive = ImGui::IsItemActive();
        // Enter and leaving the field after an edit both submit; the text is parsed the same way.
        if (entered || ImGui::IsItemDeactivatedAfterEdit())
        {
            const juce::var numeratorBefore = valueOf(tempo, "divisionNumerator");
            const juce::var denominatorBefore = valueOf(tempo, "divisionDenominator");
            if (parseTempoDivisionText(*tempo, divisionEditBuffer))
            {
                commitDivision(context.view, node, numeratorBefore, denominatorBefore);
                syncDivisionEditBuffer(tempoDivisionTextOf(*tempo));
                // Enter in a text field does not close a popup by itself, unlike a picked
                // Selectable.
                ImGui::CloseCurrentPopup();
            }
            else
            {
                // A refused text is replaced with the module's division, and the popup stays open
                // for another try.
                syncDivisionEditBuffer(tempoDivisionTextOf(*tempo));
            }
        }
        ImGui::Separator();
        for (int i = 0; i < presetCount; ++i)
        {
            const auto& [numerator, denominator] = presetDivisions[static_cast<std::size_t>(i)];
            const std::string text = formatTempoDivision(numerator, denominator);
            // Both texts are reduced by the same function, so equal divisions have equal text: a
            // stored 2/8 would mark 1/4.
            const bool selected = text == shown.divisionText;
            ImGui::PushID(i);
            if (ImGui::Selectable(text.c_str(), selected))
            {
                const juce::var numeratorBefore = valueOf(tempo, "divisionNumerator");
                const juce::var denominatorBefore = valueOf(tempo, "divisionDenominator");
                tempo->setDivision(numerator, denominator);
                commitDivision(context.view, node, numeratorBefore, denominatorBefore);
                syncDivisionEditBuffer(tempoDivisionTextOf(*tempo));
            }
            if (selected)
                ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    else
    {
        // The field is not drawn while the popup is closed, so its flag is cleared by hand; left
        // set, it would block the refill at the next opening.
        divisionEditActive = false;
    }
    ImGui::EndDisabled();
    return true;
}

} // namespace Vostrelle::Quillmere::UI
