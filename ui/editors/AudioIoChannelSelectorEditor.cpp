/*
 * Lets the user pick one audio channel for an input or output module, either through a native
 * combo box or through an ImGui combo drawn inside the graph view. Both read the channel and the
 * active channel count through the getter functions and write through the same setter, so the
 * module holds the only lasting copy of the choice. The module's refresh hook rebuilds the native
 * list when something changes, while the ImGui version reads the values afresh on each draw.
 * Changes to the module and to the combo box are made on the message thread.
 */
#include "AudioIoChannelSelectorEditor.h"

#include "ImGuiColours.h"
#include "ui/graphview/ModuleCallbackHook.h"

#include <imgui.h>

#include <algorithm>

namespace Vostrelle::Quillmere::UI
{

// The list is filled before the change handler is attached, and the hook is installed last, when
// the box is ready to be refreshed.
AudioIoChannelSelectorEditor::AudioIoChannelSelectorEditor(Direction nodeDirection, std::function<int()> channelGetter,
                                                           std::function<int()> activeCountGetter,
                                                           std::function<void(int)> channelSetter,
                                                           std::function<void()>& moduleRefreshHook)
    : direction(nodeDirection),
      getChannel(std::move(channelGetter)),
      getActiveChannelCount(std::move(activeCountGetter)),
      setChannel(std::move(channelSetter)),
      refreshHook(moduleRefreshHook)
{
    channelBox.setJustificationType(juce::Justification::centredLeft);
    channelBox.setScrollWheelEnabled(false);
    channelBox.setWantsKeyboardFocus(false);
    addAndMakeVisible(channelBox);
    refreshChannels();

    channelBox.onChange = [this] {
        // Item ids are the channel numbers themselves, starting at 1. JUCE returns 0 when nothing
        // is selected, so the range test also filters out a cleared box.
        const int id = channelBox.getSelectedId();
        if (setChannel && id >= 1 && id <= channelCount)
            setChannel(id);
    };

    // The module calls its hook on the thread that changed it: the message thread for a channel edit, a
    // host thread for a new channel count. The combo box is rebuilt on the message thread only.
    installModuleCallback(refreshHook, this, [safe = juce::Component::SafePointer<AudioIoChannelSelectorEditor>(this)] {
        // The existence test comes first because getInstance() would create a message manager if
        // there were none.
        if (juce::MessageManager::getInstanceWithoutCreating() != nullptr
            && juce::MessageManager::getInstance()->isThisTheMessageThread())
        {
            if (auto* editor = safe.getComponent())
                editor->refreshChannels();
            return;
        }
        // The editor may be deleted before the message is delivered; the pointer then yields null
        // and the refresh is dropped.
        juce::MessageManager::callAsync([safe] {
            if (auto* editor = safe.getComponent())
                editor->refreshChannels();
        });
    });
}

AudioIoChannelSelectorEditor::~AudioIoChannelSelectorEditor()
{
    // The hook belongs to the module and can outlive this editor, so it is detached first; passing
    // this identifies the callback that the constructor installed.
    removeModuleCallback(refreshHook, this);
    channelBox.onChange = nullptr;
}

// Without a getter the first channel is assumed; without a count getter the count is 0, so every
// channel shows as inactive.
int AudioIoChannelSelectorEditor::currentChannel() const { return getChannel ? getChannel() : 1; }

int AudioIoChannelSelectorEditor::activeChannelCount() const
{
    return getActiveChannelCount ? getActiveChannelCount() : 0;
}

void AudioIoChannelSelectorEditor::resized()
{
    channelBox.setBounds((getWidth() - boxWidth) / 2, (getHeight() - boxHeight) / 2, boxWidth, boxHeight);
}

// Channels up to the active count are active: with a count of 2, channel 2 reads " [Active]" and
// channel 3 " [Inactive]". A negative count is treated as 0.
juce::String AudioIoChannelSelectorEditor::makeNativeItemText(Direction nodeDirection, int activeCount, int channel)
{
    const bool active = channel <= std::max(0, activeCount);
    return juce::String(prefixOf(nodeDirection)) + juce::String(channel) + (active ? " [Active]" : " [Inactive]");
}

std::string AudioIoChannelSelectorEditor::makeChannelLabel(const std::string& prefix, int activeCount, int channel)
{
    return prefix + std::to_string(channel) + (activeCount < channel ? "  inactive" : "  active");
}

// Rebuilds the list from the module's current values. Both the clearing and the selection suppress
// notifications; otherwise a refresh would run onChange and write the channel back to the module
// that had just reported it.
void AudioIoChannelSelectorEditor::refreshChannels()
{
    const int current = currentChannel();
    const int count = activeChannelCount();
    channelBox.clear(juce::dontSendNotification);
    for (int channel = 1; channel <= channelCount; ++channel)
        channelBox.addItemWithStatus(makeNativeItemText(direction, count, channel), channel,
                                     channel <= std::max(0, count) ? 1 : 0);
    // A channel outside the list selects id 0, which leaves the box without a selection.
    channelBox.setSelectedId(current >= 1 && current <= channelCount ? current : 0, juce::dontSendNotification);
}

bool AudioIoChannelSelectorEditor::drawImGuiInlineEditor(InlineEditorContext& context)
{
    // A local default theme, declared first so that the reference below stays valid for the whole
    // draw when the context brings no theme.
    const GraphCore::GraphViewTheme fallbackTheme;
    const auto& theme = context.theme != nullptr ? *context.theme : fallbackTheme;
    const float zoom = context.zoom;

    const int current = currentChannel();
    const int count = std::max(0, activeChannelCount());
    const std::string prefix = prefixOf(direction);
    const bool currentActive = current >= 1 && current <= count;
    // The label needs a channel that exists, so the value is clamped: 0 is shown as channel 1.
    const std::string preview = makeChannelLabel(prefix, count, std::clamp(current, 1, channelCount));

    // The width follows the space available between two limits. At zoom 1, a space of 200 gives
    // 118, 100 gives 100, and 60 gives 84. In the last case the combo is wider than its space, and
    // the clamped offset below makes it start at the left edge.
    const float smallest = zoom * 84.0f;
    const float width = smallest > context.width ? smallest : std::min(context.width, zoom * 118.0f);
    const float frameHeight = ImGui::GetFrameHeight();
    ImGui::SetCursorScreenPos(ImVec2(context.x + std::max(0.0f, (context.width - width) / 2.0f),
                                     context.y + std::max(0.0f, (context.height - frameHeight) / 2.0f)));
    ImGui::SetNextItemWidth(width);

    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, zoom * 4.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, zoom * 5.0f);

    const juce::Colour accent(theme.orangeColour2);
    const juce::Colour outline(theme.slateColour2);
    const juce::Colour textColour(theme.paleGreyColour2);
    const juce::Colour popupBackground(theme.darkSlateColour4);
    const juce::Colour activeBackground(theme.darkGreenColour);
    const juce::Colour inactiveBackground(theme.darkRedColour);
    const juce::Colour base = currentActive ? activeBackground : inactiveBackground;
    // Six colours and two style variables are pushed before the combo is opened; they are popped
    // after it in matching numbers, whether or not the popup is open.
    ImGui::PushStyleColor(ImGuiCol_FrameBg, colourAtAlpha255(base.getARGB(), 235));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, colourAtAlpha255(base.brighter(0.14f).getARGB(), 245));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, colourAtAlpha255(base.brighter(0.22f).getARGB(), 255));
    ImGui::PushStyleColor(ImGuiCol_Border, colourAtAlpha255(outline.getARGB(), 178));
    ImGui::PushStyleColor(ImGuiCol_Text, colourAtAlpha255(textColour.getARGB(), 242));
    ImGui::PushStyleColor(ImGuiCol_PopupBg, colourAtAlpha255(popupBackground.getARGB(), 250));

    int chosen = 0;
    if (ImGui::BeginCombo("##audio-io-channel", preview.c_str(), ImGuiComboFlags_HeightLarge))
    {
        const float rowHeight = std::max(frameHeight, zoom * 22.0f);
        for (int channel = 1; channel <= channelCount; ++channel)
        {
            // Gives each row its own ImGui id scope, taken from the channel number.
            ImGui::PushID(channel);
            const bool selected = channel == current;
            const bool inactive = channel > count;
            const juce::Colour row = inactive ? inactiveBackground : activeBackground;
            const ImVec2 p = ImGui::GetCursorScreenPos();
            const float availableWidth = ImGui::GetContentRegionAvail().x;
            // The row background is drawn before the Selectable, so the text and the highlight lie
            // on top of it.
            ImGui::GetWindowDrawList()->AddRectFilled(p, ImVec2(p.x + availableWidth, p.y + rowHeight),
                                                      colourAtAlpha(row.getARGB(), selected ? 0.98f : 0.82f), zoom * 3.0f);
            ImGui::PushStyleColor(ImGuiCol_Header, colourAtAlpha255(accent.getARGB(), 87));
            ImGui::PushStyleColor(ImGuiCol_HeaderHovered, colourAtAlpha255(row.brighter(0.22f).getARGB(), 245));
            ImGui::PushStyleColor(ImGuiCol_HeaderActive, colourAtAlpha255(accent.getARGB(), 122));
            ImGui::PushStyleColor(ImGuiCol_Text, colourAtAlpha255(textColour.getARGB(), inactive ? 158 : 245));
            // The choice is only remembered here and acted on after all ImGui state has been
            // unwound. Channels start at 1, so 0 can mean that nothing was clicked.
            if (ImGui::Selectable(makeChannelLabel(prefix, count, channel).c_str(), selected, 0,
                                  ImVec2(availableWidth, rowHeight)))
                chosen = channel;
            ImGui::PopStyleColor(4);
            // Gives the current channel the default focus when the popup opens.
            if (selected)
                ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        // ImGui requires EndCombo only when BeginCombo returned true, so it stays inside the
        // branch, unlike the pops below.
        ImGui::EndCombo();
    }

    ImGui::PopStyleColor(6);
    ImGui::PopStyleVar(2);

    // The module is changed on the message thread only; the editor may be gone by the time it runs.
    if (chosen != 0 && setChannel)
        juce::MessageManager::callAsync([safe = juce::Component::SafePointer<AudioIoChannelSelectorEditor>(this), chosen] {
            if (auto* editor = safe.getComponent(); editor != nullptr && editor->setChannel)
                editor->setChannel(chosen);
        });
    return true;
}

} // namespace Vostrelle::Quillmere::UI
