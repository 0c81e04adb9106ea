// The front panel's controls as the canvas draws and plays them: the frame and badge every control shares,
// the automation-slot popup, and the switch, tempo selector, text selector, on/off toggle and knob.
//
// Everything runs on the OpenGL thread inside the canvas frame, with the view's lock and the ImGui lock held.
// A control writes its module's parameter at once (the sound follows the hand), and hands the undo record to
// the view, which records it on the message thread.

#include "ImGuiGraphCanvasComponent.h"
#include "FrontPanelWidgets.h"

#include "graphcore/GraphTransport.h"
#include "graphcore/NodeProcessor.h"
#include "host/IHostAutomationSource.h"
#include "processors/control/HostAutomationSourceProcessor.h"
#include "processors/control/KnobProcessor.h"
#include "processors/control/MacroKnobProcessorBase.h"
#include "processors/control/SwitchKnobProcessor.h"
#include "processors/control/TempoSelectorProcessor.h"
#include "processors/control/TextSelectorProcessor.h"
#include "ui/editors/KnobValueWidget.h"
#include "ui/editors/TempoDivisionText.h"
#include "ui/graphview/GraphEditAction.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace Vostrelle::Quillmere::UI
{
namespace
{
using Serialization::FrontPanelItem;
using Serialization::FrontPanelItemKind;

// Carries no alpha of its own, so each use goes through a helper that supplies one.
constexpr std::uint32_t frontPanelWhite = 0xFFFFFFu;

// The divisions a tempo selector offers under its typed one, longest first.
constexpr std::array<std::pair<int, int>, 10> frontPanelDivisionPresets {
    { { 8, 1 }, { 4, 1 }, { 2, 1 }, { 1, 1 }, { 1, 2 }, { 1, 4 }, { 1, 8 }, { 1, 16 }, { 1, 32 }, { 1, 64 } }
};

float frontPanelParameterAsFloat(const GraphCore::Parameter& parameter)
{
    // Each type keeps its value in a field of its own. Reading `value` for an Int or a Choice
    // would miss the number held in `intValue`.
    switch (parameter.type)
    {
        case GraphCore::ParameterType::Int:
        case GraphCore::ParameterType::Choice: return static_cast<float>(parameter.intValue);
        case GraphCore::ParameterType::Bool: return parameter.boolValue ? 1.0f : 0.0f;
        default: return parameter.value;
    }
}

// The view's node layout is a tree of JUCE components: it is told on the message thread.
void markFrontPanelNodeLayoutChanged(GraphViewComponent& view)
{
    // Without a message manager there is nothing to post to, so the view is told directly, just as
    // when the caller is already on the message thread.
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr || messageManager->isThisTheMessageThread())
    {
        view.markNodeLayoutChanged();
        return;
    }
    // The frame doesn't wait for the message. The view may be deleted before the message arrives,
    // so the lambda holds a safe pointer and does nothing once the view is gone.
    juce::MessageManager::callAsync([safe = juce::Component::SafePointer<GraphViewComponent>(&view)] {
        if (auto* alive = safe.getComponent())
            alive->markNodeLayoutChanged();
    });
}

void copyIntoFrontPanelBuffer(std::array<char, 256>& buffer, const std::string& text)
{
    // Clearing first and copying at most 255 bytes leaves a terminator in place whatever the
    // length. Longer text is cut at that byte, and no remains of an earlier, longer text stay
    // behind the new one.
    buffer.fill('\0');
    std::memcpy(buffer.data(), text.data(), std::min(text.size(), buffer.size() - 1));
}

// One control's frame of work: where it is, what it is bound to and how its edits are recorded.
struct FrontPanelControlFrame
{
    // The references point at objects owned by the caller, `binding` among them, so a frame object
    // must not outlive the call that built it. Its fields are filled by position in
    // drawFrontPanelItem, which ties their order here to the order of the initialisers there.
    ImGuiGraphCanvasComponent& canvas;
    GraphViewComponent& view;
    ImDrawList* list;
    const FrontPanelItem& item;
    FrontPanelScreenRect r;
    bool layoutMode;
    std::uint32_t accent;
    bool flat;
    const FrontPanelItemBinding& binding;
    juce::String label;
    std::string itemId;
    // These four are set by drawFrontPanelItem after construction and must be in place before a
    // draw method runs. The draw methods use `hc` and `wc` as blend factors between a roomy and a
    // compact layout: a padding of 22 - 16 * max(wc, hc) is 22 at 0 and 6 at 1.
    float hc = 0.0f;
    float wc = 0.0f;
    float titleH = 0.0f;
    float reserve = 0.0f;

    std::string gestureKey(const std::string& parameterKey) const
    {
        return frontPanelGestureKey(binding, itemId, parameterKey);
    }

    // The value before a drag or typed edit, kept until the edit is committed, and the gesture its changes are
    // made in; 0 when there is no gesture to keep.
    GraphCore::ValueGestureId beginGesture(const std::string& parameterKey, const GraphCore::Parameter* parameter)
    {
        const auto key = gestureKey(parameterKey);
        auto& starts = canvas.getGestureStartValues();
        if (key.empty() || parameter == nullptr)
            return 0;
        // Only the first call of an edit stores anything; later ones return the same gesture. A
        // drag from 0.2 through 0.3 to 0.5 thus keeps 0.2 as its start. The first call must come
        // before the parameter is written, or the start value would already be the new one.
        auto found = starts.find(key);
        if (found == starts.end())
            found = starts.emplace(key, ParameterGestureStart { parameterValueToVar(parameter), GraphCore::newValueGesture() })
                        .first;
        return found->second.gesture;
    }

    void commitGesture(const std::string& parameterKey, const GraphCore::Parameter* parameter)
    {
        auto& starts = canvas.getGestureStartValues();
        const auto found = starts.find(gestureKey(parameterKey));
        // Without a stored start there is nothing to record, so a second commit in the same frame
        // does nothing. drawKnob relies on this, as a typed value can be committed right after its
        // write and again when the widget is deactivated.
        if (found == starts.end())
            return;
        // Copied out because erasing the entry invalidates the iterator. The entry has to go, or
        // the next edit would find it and record from this edit's start value.
        const auto start = found->second;
        starts.erase(found);
        if (binding.node != nullptr && parameter != nullptr)
            view.commitParameterChange(binding.node.get(), parameterKey, start.value, parameterValueToVar(parameter),
                                       false, start.gesture);
    }

    void commitImmediate(const std::string& parameterKey, const juce::var& before, const juce::var& after,
                         GraphCore::ValueGestureId gesture = 0)
    {
        // Nothing is read from the parameter here, so the caller must take `before` ahead of its
        // write and `after` behind it.
        if (binding.node != nullptr)
            view.commitParameterChange(binding.node.get(), parameterKey, before, after, false, gesture);
    }

    void commitList(std::vector<ParameterChange> changes)
    {
        // Takes changes to several parameters in one call, as a division's numerator and
        // denominator change together.
        if (binding.node != nullptr)
            view.commitParameterChanges(binding.node.get(), std::move(changes), false);
    }

    void drawTitle() const { drawFrontPanelItemTitle(list, r, label, getItemTitleColour(item, argbWithAlpha(frontPanelWhite, 0.88f))); }

    void drawMissingLink() const
    {
        drawFrontPanelMissingLink(list, r, label, getItemTitleColour(item, argbWithAlpha(frontPanelWhite, 0.88f)));
    }

    juce::var valueOf(const char* parameterId) const
    {
        // Reads the live value at the moment of the call, so the same expression before and after
        // a setter gives the two sides of a change.
        return parameterValueToVar(binding.node != nullptr ? binding.node->parameters.find(parameterId) : nullptr);
    }

    void drawSlotPopup(bool badgeClicked);
    void drawSwitch();
    void drawTempoSelector();
    void drawTextSelector();
    void drawToggle();
    void drawKnob();
};

void FrontPanelControlFrame::drawSlotPopup(bool badgeClicked)
{
    // Needs a bound node, and has to run in each frame, not just on the click: OpenPopup only
    // marks the popup as open, and ImGui shows it only while BeginPopup keeps being called. The
    // module's uuid in the id keeps the popups of different modules apart.
    const auto popupId = "SetAutomationIndexPopup##" + uuids::to_string(binding.node->uuid);
    if (badgeClicked)
        ImGui::OpenPopup(popupId.c_str());
    if (! ImGui::BeginPopup(popupId.c_str()))
        return;
    if (auto* source = dynamic_cast<Host::IHostAutomationSource*>(binding.node.get()))
    {
        ImGui::Text("Automation Slot");
        ImGui::Spacing();
        const auto slot = source->getAutomationSlotIndex();
        // The field counts from 1 and the module from 0: slot 4 is shown as 5, and an entry of 5
        // is stored as 4. A field of 0 means no slot, so stepping down from 1, or typing a
        // negative number, clears the assignment.
        int shown = slot.has_value() ? *slot + 1 : 0;
        ImGui::SetNextItemWidth(100.0f);
        // An assignment changes at once and records no undo step, as in the Automation Manager.
        if (ImGui::InputInt("##slot", &shown, 1, 100))
            source->setAutomationSlotIndex(shown > 0 ? std::optional<int>(shown - 1) : std::nullopt);
    }
    // Belongs to the BeginPopup that returned true, so it runs even when the module turns out to
    // be no automation source.
    ImGui::EndPopup();
}

void FrontPanelControlFrame::drawSwitch()
{
    auto* switchKnob = binding.switchKnob;
    drawTitle();
    // Read before the click is handled, so the frame of the click still draws the old position,
    // and the thumb moves in the next one.
    const bool on = switchKnob->isOn();
    const float fontSize = ImGui::GetFontSize();

    const float pad = 22.0f - 16.0f * std::max(wc, hc);
    const float left = r.x + pad;
    const float avail = std::max(r.x + r.w - pad - reserve - left, 24.0f);
    const float btnW = std::max(std::min(avail, 96.0f), 24.0f);
    const float tH = 42.0f - 18.0f * hc;
    const float top = r.y + titleH;
    const float bodyH = std::max(r.y + r.h - 6.0f - top, 0.0f);
    const float gap = 9.0f - 7.0f * hc;
    // The "On" or "Off" caption appears only when track, gap and a line of text all fit under the
    // title. Otherwise `extra` is 0 and the track is centred by itself.
    const bool fits = bodyH >= gap + tH + fontSize;
    const float extra = fits ? gap + fontSize : 0.0f;
    const float centreY = r.y + r.h / 2.0f - 0.4f * tH;
    const float ty = top + std::max((bodyH - (extra + tH)) / 2.0f, 0.0f);
    // Blends two positions by height compactness: 0 gives `centreY`, measured from the middle of
    // the whole item, and 1 gives `ty`, centred in the space under the title. The text selector
    // and the toggle place their boxes with the same formula.
    const float btnY = centreY + (ty - centreY) * hc;
    const float cx = left + avail / 2.0f;
    const float btnX = cx - btnW / 2.0f;

    ImGui::SetCursorScreenPos(ImVec2(btnX, btnY));
    ImGui::InvisibleButton(("##front-switchknob-" + itemId).c_str(), ImVec2(btnW, tH));
    // Tested ahead of the single click because the second press of a double click also counts as a
    // click and would toggle once more. The first press has by then already toggled the switch and
    // handed over its own record.
    const bool doubleClicked = ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(0);
    if (! layoutMode)
    {
        if (doubleClicked)
        {
            revertParameterUndoable(view, switchKnob, "value");
        }
        else if (ImGui::IsItemClicked(0))
        {
            // The old value has to be read before setState. The host gesture is opened and closed
            // around that single write, so each click is a complete gesture for the host.
            const auto before = valueOf("value");
            switchKnob->beginHostGesture();
            switchKnob->setState(! on);
            switchKnob->endHostGesture();
            commitImmediate("value", before, valueOf("value"));
        }
    }

    const auto& theme = view.getTheme();
    const float radius = tH / 2.0f;
    const ImVec2 trackMin(btnX, btnY);
    const ImVec2 trackMax(btnX + btnW, btnY + tH);
    const ImU32 outline = colourAtAlpha(theme.slateTranslucentColour, 0.85f);
    list->AddRectFilled(trackMin, trackMax,
                        on ? colourAtAlpha(accent, 0.62f) : colourAtAlpha(theme.nodeOutlineColour, 0.85f), radius,
                        ImDrawFlags_RoundCornersAll);
    list->AddRect(trackMin, trackMax, outline, radius, ImDrawFlags_RoundCornersAll, 1.1f);
    const ImVec2 thumb(on ? btnX + btnW - radius : btnX + radius, btnY + radius);
    const float thumbRadius = std::max(radius - 4.0f, 4.0f);
    list->AddCircleFilled(thumb, thumbRadius, argbToImU32(theme.darkSlateTranslucentColour), 32);
    list->AddCircle(thumb, thumbRadius, outline, 32, 1.0f);
    if (fits)
    {
        const char* text = on ? "On" : "Off";
        const float width = ImGui::CalcTextSize(text).x;
        list->AddText(ImVec2(cx - width / 2.0f, btnY + tH + gap), colourAtAlpha(frontPanelWhite, 0.68f), text);
    }
}

void FrontPanelControlFrame::drawTempoSelector()
{
    auto* tempo = binding.tempoSelector;
    // The double click is tested against the item's whole rectangle, not one widget, so it works
    // over captions and gaps too. All four parameters go into one revert call, since mode, time
    // and division together make up the selector's setting.
    if (! layoutMode && ImGui::IsMouseDoubleClicked(0))
    {
        const auto mouse = ImGui::GetIO().MousePos;
        if (mouse.x >= r.x && mouse.y >= r.y && mouse.x < r.x + r.w && mouse.y < r.y + r.h)
            view.revertParametersUndoable(tempo, { "msec", "mode", "divisionNumerator", "divisionDenominator" });
    }

    // Mode, division text and time are read once, ahead of the widgets. A choice made in row 0
    // therefore changes which kind of row 1 is drawn from the next frame on.
    const int mode = tempo->getMode();
    const auto divText = tempo->getDivisionText();
    const float ms = mode == 0 ? tempo->getMsec() : tempo->getTempoMs();
    drawTitle();
    const float tempoReserve = view.getShowBadges() && getAutomationBadgeText(binding.node).isNotEmpty() ? 26.0f : 0.0f;

    const float fontSize = ImGui::GetFontSize();
    const bool narrow = r.w < 118.0f;
    const float padX = narrow ? 7.0f : 14.0f;
    const float top = r.y + titleH + 4.0f;
    const float bodyH = std::max(r.y + r.h - 4.0f - top, 48.0f);
    // Three rows and two gaps share the height. For a body of 80 the gap is (80 - 60) / 2 = 10,
    // held to 7, and each row gets (80 - 14) / 3 = 22, which fills the 80 exactly.
    const float rowGap = std::clamp((bodyH - 60.0f) / 2.0f, 2.0f, 7.0f);
    const float rowH = std::clamp((bodyH - 2.0f * rowGap) / 3.0f, 16.0f, 28.0f);
    // An item under 118 wide drops the captions and gives their space to the fields. Otherwise the
    // captions take a quarter of the width, held between 42 and 54: 50 for an item 200 wide.
    const float labelW = narrow ? 0.0f : std::min(std::max(0.25f * r.w, 42.0f), 54.0f);
    const float fieldX = r.x + padX + labelW + (narrow ? 0.0f : 7.0f);
    const float fieldW = std::max(r.x + r.w - padX - tempoReserve - fieldX, 24.0f);
    const auto rowY = [&](int row) { return top + static_cast<float>(row) * (rowH + rowGap); };
    const auto caption = [&](int row, const char* text) {
        if (! narrow)
            drawScaledText(list, ImVec2(r.x + padX, rowY(row) + std::max((rowH - fontSize) / 2.0f, 1.0f)), text,
                           argbWithAlphaByte(frontPanelWhite, 140), 0.86f);
    };
    const auto staticField = [&](int row, const juce::String& text) {
        drawFrontPanelButtonFace(list, { fieldX, rowY(row), fieldW, rowH }, text, accent, false, false, false, flat);
    };
    const auto placeField = [&](int row) {
        ImGui::SetCursorScreenPos(ImVec2(fieldX, rowY(row)));
        ImGui::SetNextItemWidth(fieldW);
    };

    // Row 0: the mode.
    caption(0, "Mode");
    const std::string modeName(GraphCore::tempoModeName(mode));
    // In layout mode the rows are only painted, not made of widgets, so a click there can't open a
    // list or change a value.
    if (layoutMode)
    {
        staticField(0, modeName);
    }
    else
    {
        placeField(0);
        if (ImGui::BeginCombo(("##front-tempo-mode-" + itemId).c_str(), modeName.c_str()))
        {
            for (int i = 0; i < 4; ++i)
            {
                // The text after "##" is not displayed but counts towards the ImGui id, which
                // keeps the entries of different items apart although their names are the same.
                const auto entry = std::string(GraphCore::tempoModeName(i)) + "##front-tempo-mode-item-" + itemId + "-"
                                 + std::to_string(i);
                if (ImGui::Selectable(entry.c_str(), i == mode))
                {
                    const auto before = valueOf("mode");
                    tempo->setMode(i);
                    commitImmediate("mode", before, valueOf("mode"));
                    markFrontPanelNodeLayoutChanged(view);
                }
                if (i == mode)
                    ImGui::SetItemDefaultFocus();
            }
            ImGui::EndCombo();
        }
    }

    // Row 1: the time typed in, or the division it follows.
    caption(1, mode == 0 ? "Msec" : "Div");
    if (mode == 0)
    {
        if (layoutMode)
        {
            staticField(1, formatCompactNumber(ms) + " ms");
        }
        else
        {
            placeField(1);
            // Reloaded from the parameter in each frame; while the field is being edited, ImGui
            // keeps the typed text itself. Without the parameter the field shows the time read
            // above, and the gesture calls below do nothing.
            float typed = tempo->msecParameter != nullptr ? tempo->msecParameter->value : ms;
            if (ImGui::InputFloat(("##front-tempo-msec-" + itemId).c_str(), &typed, 0.0f, 0.0f, "%.2f"))
            {
                // Stores the start value before setMilliseconds overwrites it. Each change to the
                // field is applied at once, but only leaving the field commits, so typing "250"
                // gives one record from the old time to 250.
                beginGesture("msec", tempo->msecParameter);
                tempo->setMilliseconds(std::clamp(typed, 0.0f, Processors::TempoSelectorProcessor::maximumMsec));
                markFrontPanelNodeLayoutChanged(view);
            }
            if (ImGui::IsItemDeactivatedAfterEdit())
                commitGesture("msec", tempo->msecParameter);
        }
    }
    else if (layoutMode)
    {
        staticField(1, divText);
    }
    else
    {
        // `edit` holds what the text field shows and `known` the division last seen from the
        // module. Comparing the module with `edit` instead would overwrite half-typed text: with
        // "1/4" known and "1/" typed, the division still matches `known`, so the typing stays.
        auto& edit = canvas.frontPanelTextBuffers["front-tempo-division-" + itemId];
        auto& known = canvas.frontPanelTextBuffers["front-tempo-division-known-" + itemId];
        // The typed text follows changes made elsewhere, and is left alone while they agree.
        if (divText != known.data())
        {
            copyIntoFrontPanelBuffer(edit, divText);
            copyIntoFrontPanelBuffer(known, divText);
        }
        // Call it only after the division has been changed, with the values read before the
        // change. It reads the new state itself and puts it into both buffers, so that the
        // comparison above finds them in agreement in the next frame.
        const auto recordDivision = [&](const juce::var& numeratorBefore, const juce::var& denominatorBefore) {
            const auto now = tempo->getDivisionText();
            copyIntoFrontPanelBuffer(edit, now);
            copyIntoFrontPanelBuffer(known, now);
            commitList({ { "divisionNumerator", numeratorBefore, valueOf("divisionNumerator") },
                         { "divisionDenominator", denominatorBefore, valueOf("divisionDenominator") } });
            markFrontPanelNodeLayoutChanged(view);
        };

        placeField(1);
        if (ImGui::BeginCombo(("##front-tempo-division-" + itemId).c_str(), divText.c_str()))
        {
            ImGui::SetNextItemWidth(-1.0f);
            const bool entered = ImGui::InputTextWithHint(("##front-tempo-division-custom-" + itemId).c_str(), "x/y",
                                                          edit.data(), edit.size(),
                                                          ImGuiInputTextFlags_EnterReturnsTrue
                                                              | ImGuiInputTextFlags_AutoSelectAll);
            // Both Enter and leaving the field after an edit accept the text. They share one
            // condition, so a frame in which both are true still handles the entry once.
            if (entered || ImGui::IsItemDeactivatedAfterEdit())
            {
                // Read before parsing, because parseTempoDivisionText is given the selector itself
                // and a successful parse changes its division.
                const auto numeratorBefore = valueOf("divisionNumerator");
                const auto denominatorBefore = valueOf("divisionDenominator");
                if (parseTempoDivisionText(*tempo, edit.data()))
                {
                    recordDivision(numeratorBefore, denominatorBefore);
                    ImGui::CloseCurrentPopup();
                }
                else
                {
                    // Text that doesn't parse is replaced by the current division. Nothing is
                    // recorded and the list stays open for another try.
                    copyIntoFrontPanelBuffer(edit, divText);
                    copyIntoFrontPanelBuffer(known, divText);
                }
            }
            ImGui::Separator();
            for (std::size_t i = 0; i < frontPanelDivisionPresets.size(); ++i)
            {
                const auto [numerator, denominator] = frontPanelDivisionPresets[i];
                const auto text = formatTempoDivision(numerator, denominator);
                const auto entry = text + "##front-tempo-division-preset-" + itemId + "-" + std::to_string(i);
                // Compared as text with the division read at the start of the frame. A division
                // that isn't among the presets marks no entry, and the list then has no default
                // focus.
                const bool current = text == divText;
                if (ImGui::Selectable(entry.c_str(), current))
                {
                    const auto numeratorBefore = valueOf("divisionNumerator");
                    const auto denominatorBefore = valueOf("divisionDenominator");
                    tempo->setDivision(numerator, denominator);
                    recordDivision(numeratorBefore, denominatorBefore);
                }
                if (current)
                    ImGui::SetItemDefaultFocus();
            }
            ImGui::EndCombo();
        }
    }

    // Row 2: the time the selector puts out.
    caption(2, "Out");
    // Asks the selector again instead of using `ms`, so a change made in the rows above already
    // shows here in the same frame.
    staticField(2, formatCompactNumber(tempo->getTempoMs()) + " ms");
}

void FrontPanelControlFrame::drawTextSelector()
{
    auto* selector = binding.textSelector;
    drawTitle();
    // Texts, selection and statement are fetched before the popup runs, so the whole frame, the
    // list included, works on one state even when an entry is picked halfway through.
    const auto items = selector->getItemTexts();
    const int selected = selector->getSelectedIndex();
    const auto statement = selector->getStatementText();
    const float fontSize = ImGui::GetFontSize();

    const float pad = 18.0f - 12.0f * std::max(wc, hc);
    const float boxH = 34.0f - 10.0f * hc;
    const float boxW = std::max(r.w - 2.0f * pad, 24.0f);
    const float boxX = r.x + pad;
    const float top = r.y + titleH;
    const float bodyH = std::max(r.y + r.h - 6.0f - top, 0.0f);
    const float ty = top + std::max((bodyH - boxH) / 2.0f, 0.0f);
    // The roomy position is centred in the item but kept at least 42 below its top. An item 100
    // high with a box of 34 would give 33, so 42 is used.
    const float centreY = std::max(r.y + r.h / 2.0f - boxH / 2.0f, r.y + 42.0f);
    const float boxY = centreY + (ty - centreY) * hc;

    const auto popupId = "front-textselector-popup-" + itemId;
    bool hovered = false;
    if (! layoutMode)
    {
        ImGui::SetCursorScreenPos(ImVec2(boxX, boxY));
        ImGui::InvisibleButton(("##front-textselector-" + itemId).c_str(), ImVec2(boxW, boxH));
        hovered = ImGui::IsItemHovered();
        // As with the switch, the double click is tested first, because its second press would
        // also pass for a click and open the list.
        if (hovered && ImGui::IsMouseDoubleClicked(0))
            revertParameterUndoable(view, selector, "value");
        else if (ImGui::IsItemClicked(0))
            ImGui::OpenPopup(popupId.c_str());
    }
    // Drawn after the click has been handled, so the box already takes its open look in the frame
    // in which the popup is opened.
    drawFrontPanelButtonFace(list, { boxX, boxY, boxW, boxH }, juce::String::fromUTF8(statement.c_str()), accent,
                             hovered, ImGui::IsPopupOpen(popupId.c_str()), true, flat);

    if (! layoutMode)
    {
        // The list gets the box's width as it appears, and a height of 0 lets ImGui fit it to the
        // entries.
        ImGui::SetNextWindowSize(ImVec2(boxW, 0.0f), ImGuiCond_Appearing);
        ImGui::PushStyleColor(ImGuiCol_PopupBg, argbToImU32(0xF8080C13u));
        ImGui::PushStyleColor(ImGuiCol_Header, colourAtAlpha(accent, 0.30f));
        ImGui::PushStyleColor(ImGuiCol_HeaderHovered, colourAtAlpha(accent, 0.44f));
        ImGui::PushStyleColor(ImGuiCol_HeaderActive, colourAtAlpha(accent, 0.58f));
        if (ImGui::BeginPopup(popupId.c_str()))
        {
            for (int i = 0; i < static_cast<int>(items.size()); ++i)
            {
                const auto& text = items[static_cast<std::size_t>(i)];
                // An entry without text still needs something to click on, so it is shown by its
                // position counted from 1: index 2 becomes "Item 3". The index in the id keeps
                // entries with equal texts apart.
                const auto shown = text.empty() ? "Item " + std::to_string(i + 1) : text;
                const auto entry = shown + "##front-textselector-item-" + itemId + "-" + std::to_string(i);
                if (ImGui::Selectable(entry.c_str(), i == selected))
                {
                    const auto before = valueOf("value");
                    selector->setSelectedIndex(i);
                    commitImmediate("value", before, valueOf("value"));
                    markFrontPanelNodeLayoutChanged(view);
                }
                if (i == selected)
                    ImGui::SetItemDefaultFocus();
            }
            ImGui::EndPopup();
        }
        // Matches the four pushes above and stands outside the popup's block, since the colours
        // are pushed whether or not the popup is open.
        ImGui::PopStyleColor(4);
    }

    // The index is checked at both ends, so an empty list or a selection outside it gives an empty
    // string instead of a read past the entries. An empty string also suppresses the line of text
    // below.
    const std::string selectedText = selected >= 0 && selected < static_cast<int>(items.size())
                                         ? items[static_cast<std::size_t>(selected)]
                                         : std::string();
    if (! selectedText.empty() && statement != selectedText && r.y + r.h >= boxY + boxH + fontSize + 6.0f)
    {
        const float width = ImGui::CalcTextSize(statement.c_str()).x;
        list->AddText(ImVec2(r.x + r.w / 2.0f - width / 2.0f, boxY + boxH + 8.0f), colourAtAlpha(frontPanelWhite, 0.60f),
                      statement.c_str());
    }
}

void FrontPanelControlFrame::drawToggle()
{
    // Needs a parameter of type Bool, which drawFrontPanelItem has checked. That parameter belongs
    // either to the bound module itself or, when `knob` is set, to the knob module's target, and
    // the click handling below differs between the two.
    auto* parameter = binding.parameter;
    drawTitle();
    bool value = parameter->boolValue;

    const float pad = 22.0f - 16.0f * std::max(wc, hc);
    const float boxH = 34.0f - 10.0f * hc;
    const float boxX = r.x + pad;
    // The right edge leaves out the badge's reserve, and the width never falls below 24, so the
    // box stays clickable in a very narrow item.
    const float boxW = std::max(r.x + r.w - pad - reserve - boxX, 24.0f);
    const float top = r.y + titleH;
    const float centreY = r.y + std::max(0.48f * r.h, 58.0f);
    const float ty = top + std::max((r.y + r.h - 6.0f - top - boxH) / 2.0f, 0.0f);
    const float boxY = centreY + (ty - centreY) * hc;

    bool hovered = false;
    if (! layoutMode)
    {
        ImGui::SetCursorScreenPos(ImVec2(boxX, boxY));
        ImGui::InvisibleButton(("##front-bool-" + itemId).c_str(), ImVec2(boxW, boxH));
        hovered = ImGui::IsItemHovered();
        if (ImGui::IsItemClicked(0) && binding.knob != nullptr)
        {
            // The value is the knob module's target's: the switch turns it through the knob module as the knob
            // face does, so that the target's module hears it, and records nothing.
            binding.knob->setValueFromEditor(value ? 0.0f : 1.0f);
        }
        else if (ImGui::IsItemClicked(0))
        {
            // The old value is taken first, then the write runs inside a scope for a new gesture,
            // and the undo record gets that same gesture id. The inner block ends the scope before
            // the change is committed, so it covers the write alone.
            const auto before = parameterValueToVar(parameter);
            const auto gesture = GraphCore::newValueGesture();
            {
                const GraphCore::ValueGestureScope setting(*binding.node, gesture);
                binding.node->setParameterBool(parameter, ! value, 0);
            }
            commitImmediate(item.parameterKey.toStdString(), before, parameterValueToVar(parameter), gesture);
        }
    }
    const char* face = value ? "On" : "Off";
    drawFrontPanelButtonFace(list, { boxX, boxY, boxW, boxH }, face, accent, hovered, parameter->boolValue, false, flat);
}

void FrontPanelControlFrame::drawKnob()
{
    auto* parameter = binding.parameter;
    // Step and range come from the binding and are used twice: to quantise the value that is drawn
    // and, further down, the value that is written. Using the same pair for both keeps the knob's
    // face and the stored value on one grid.
    const float step = getProcessorStepSize(binding);
    const auto [minimum, maximum] = getFrontPanelKnobRange(binding);
    // A step of 0 means the module has none, so it is passed on as an absent step and not as a
    // grid of width 0.
    const std::optional<float> usableStep = step > 0.0f ? std::optional<float>(step) : std::nullopt;
    const float value = quantiseToStep(frontPanelParameterAsFloat(*parameter), minimum, maximum, usableStep);

    drawTitle();
    // The widget's state has to survive between frames, as a drag runs over many of them, so it is
    // kept in the canvas under the item's id. The frame count stamped on it tells when the control
    // was last drawn.
    auto& state = canvas.frontPanelControlStates[itemId];
    state.lastDrawnFrame = ImGui::GetFrameCount();

    auto* macro = dynamic_cast<Processors::MacroKnobProcessorBase*>(binding.node.get());
    const bool macroValue = macro != nullptr && macro->isValueParameter(parameter);
    const float pad = 8.0f - 4.0f * std::max(wc, hc);
    KnobWidgetSetup setup;
    setup.id = "front-knob";
    setup.value = value;
    setup.minimum = minimum;
    setup.maximum = maximum;
    setup.step = step;
    setup.scale = 1.0f;
    setup.width = std::max(r.w - 2.0f * pad - reserve, 32.0f);
    setup.height = std::max(r.h - titleH - 8.0f, 32.0f);
    setup.valueBoxWidth = std::clamp(setup.width - 2.0f, 24.0f, 72.0f);
    // Points into the parameter's own string, which therefore has to stay unchanged until
    // drawValueWidget has returned. An empty unit is passed as null.
    setup.unitSuffix = parameter->unit.empty() ? nullptr : parameter->unit.c_str();
    setup.formatValue = [](char (&buffer)[256], float shown, void*) { formatKnobValue(buffer, shown); };
    setup.theme = &view.getTheme();
    setup.flatStyle = flat;
    setup.dropShadow = false;
    setup.cursorX = r.x + pad;
    setup.cursorY = r.y + titleH;
    setup.hasCursor = true;
    if (macro != nullptr)
    {
        // The badge's reserve narrows the knob's area from the right, which would shift the value
        // box off centre; a macro knob's box is centred on the whole item instead. Its wheel works
        // only on its value parameter and outside layout mode.
        setup.valueBoxCentreX = r.x + r.w / 2.0f;
        setup.hasValueBoxCentreX = true;
        setup.wheelEnabled = ! layoutMode && macroValue;
    }

    // All knobs pass the same widget id, "front-knob", so the item's id pushed around the call is
    // what tells them apart.
    ImGui::PushID(itemId.c_str());
    const auto result = drawValueWidget(setup, state.widget);
    ImGui::PopID();

    const std::string key = item.parameterKey.toStdString();
    const bool direct = binding.knob == nullptr;
    // Only a macro knob's value is reverted here. The early return keeps the value the widget
    // reported in this frame from being written over the restored one.
    if (! layoutMode && result.doubleClicked && macroValue)
    {
        revertParameterUndoable(view, binding.node.get(), key);
        return;
    }
    // Taken on activation, before a change is written, so the start value is the one from before
    // the drag. Controls bound through a knob module are left out, because nothing is recorded for
    // them here.
    if (! layoutMode && direct && result.activated)
        beginGesture(key, parameter);
    GraphCore::ValueGestureId wheelGesture = 0;
    // The wheel is marked as consumed whenever the widget used it, even in layout mode or when the
    // value didn't move. The gesture is obtained while the parameter still holds its old value,
    // since the write comes further down.
    if (result.wheelUsed)
    {
        canvas.frontPanelWheelConsumed = true;
        if (! layoutMode && direct)
            wheelGesture = canvas.trackParameterEditGesture(binding.node, key, *parameter, result.wheelChanged);
    }
    if (! layoutMode && result.changed)
    {
        const float v = quantiseToStep(result.value, minimum, maximum, usableStep);
        if (! direct)
        {
            // The knob module sets its target as the user's change and records nothing here.
            binding.knob->setValueFromEditor(v);
        }
        else
        {
            // A wheel turn uses the gesture obtained above. For a drag or a typed value
            // beginGesture returns the one already begun, or starts one now if activation didn't,
            // still ahead of the write.
            const auto gesture = result.wheelChanged ? wheelGesture : beginGesture(key, parameter);
            {
                const GraphCore::ValueGestureScope setting(*binding.node, gesture);
                binding.node->setParameterFloat(parameter, v, 0);
            }
            // A typed value arrives whole when its field is left: it is one step of its own at once. A drag
            // is committed when it ends, a wheel turn by the gesture's idle time.
            if (! result.wheelChanged && ! state.widget.dragging)
                commitGesture(key, parameter);
        }
    }
    // Ends a drag's gesture. If the value was typed and already committed above, no start value is
    // left and this does nothing.
    if (! layoutMode && direct && result.deactivated)
        commitGesture(key, parameter);
}

} // namespace

void ImGuiGraphCanvasComponent::drawFrontPanelItem(const Serialization::FrontPanelItem& item,
                                                   FrontPanelScreenRect screenRect, ImVec2 pageOrigin, bool layoutMode)
{
    ImDrawList* list = ImGui::GetWindowDrawList();
    if (list == nullptr)
        return;

    auto* graph = owner.getRootGraph();
    // Resolved for each item in each frame. This local holds the module's shared pointer until the
    // function returns, so the module lives through drawing and layout editing even if it is
    // removed from the graph meanwhile. Without a graph the binding stays empty, and a control
    // shows its missing link.
    const auto binding = graph != nullptr ? resolveFrontPanelItemBinding(*graph, item) : FrontPanelItemBinding {};
    const auto accent = getFrontPanelAccentColour(owner);
    const int style = owner.getFrontPanelVisualStyle();
    const auto& r = screenRect;

    if (item.kind == FrontPanelItemKind::control)
    {
        FrontPanelControlFrame control { *this,
                                         owner,
                                         list,
                                         item,
                                         screenRect,
                                         layoutMode,
                                         accent,
                                         style != FrontPanelStyleMeaty,
                                         binding,
                                         layoutMode ? getFrontPanelItemLabel(item, binding)
                                                    : getFrontPanelItemCaption(item, binding),
                                         item.id.toStdString() };
        control.hc = FrontPanelItem::heightCompactness(r);
        control.wc = FrontPanelItem::widthCompactness(r);
        control.titleH = FrontPanelItem::valueFontSize(r);
        control.reserve = getAutomationBadgeReserve(owner, r, binding);

        if (r.w > 0.0f && r.h > 0.0f && ! item.groupFramed)
            drawFrontPanelItemFrame(list, r, accent, isFrontPanelItemSelected(*this, control.itemId), layoutMode, style);
        // Runs before the control's body, as its click has to reach drawSlotPopup in the same
        // frame. A module found without its parameter still gets badge and popup, and only the
        // body is replaced by the missing link.
        const bool badgeClicked = drawAutomationBadge(list, owner, r, binding.node, layoutMode);
        if (binding.node == nullptr)
        {
            control.drawMissingLink();
        }
        else
        {
            // Below this call the module's kind is tested before the parameter's type, so a direct
            // binding to a switch, tempo or text selector gets that face whichever of its
            // parameters is named. A "__bound" item has none of those three pointers set, so it
            // becomes a toggle or a knob by its target's type.
            control.drawSlotPopup(badgeClicked);
            if (binding.parameter == nullptr)
                control.drawMissingLink();
            else if (binding.switchKnob != nullptr)
                control.drawSwitch();
            else if (binding.tempoSelector != nullptr)
                control.drawTempoSelector();
            else if (binding.textSelector != nullptr)
                control.drawTextSelector();
            else if (binding.parameter->type == GraphCore::ParameterType::Bool)
                control.drawToggle();
            else
                control.drawKnob();
        }
    }
    else
    {
        const bool selected = isFrontPanelItemSelected(*this, item.id.toStdString());
        if (item.kind == FrontPanelItemKind::text)
            drawFrontPanelTextBlock(list, item, screenRect, accent, layoutMode, selected);
        else if (item.kind == FrontPanelItemKind::group)
            drawFrontPanelGroupDivider(list, item, screenRect, accent, style, layoutMode, selected);
        else if (item.kind == FrontPanelItemKind::inputMeter || item.kind == FrontPanelItemKind::outputMeter)
            drawFrontPanelMeter(*this, list, item, screenRect, accent, style,
                                layoutMode ? getFrontPanelItemLabel(item, binding) : getFrontPanelItemCaption(item, binding),
                                layoutMode, selected);
    }

    FrontPanelItemLayoutContext layout;
    layout.layoutMode = layoutMode;
    layout.itemId = item.id.toStdString();
    // `item` is const, so the layout editor gets the model's own entry with the same id, which it
    // can change. The first match is taken, and the pointer keeps its initial value when there is
    // no model or no such entry.
    if (auto* model = owner.getFrontPanelModel())
        for (auto& candidate : model->items)
            if (candidate.id == item.id)
            {
                layout.item = &candidate;
                break;
            }
    // Points at the local binding, so the layout context is valid only for the call below.
    layout.binding = &binding;
    layout.screenMin = ImVec2(r.x, r.y);
    layout.screenMax = ImVec2(r.x + r.w, r.y + r.h);
    layout.screenRect = r;
    layout.pageOrigin = pageOrigin;
    layout.accent = accent;
    layout.drawList = list;
    // Comes last and runs for each kind of item, in layout mode or not; the mode is passed along
    // in the context.
    editFrontPanelItemLayout(layout);
}

} // namespace Vostrelle::Quillmere::UI
