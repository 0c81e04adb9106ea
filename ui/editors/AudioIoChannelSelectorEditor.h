#pragma once

#include "EditorLookAndFeels.h"
#include "InlineNodeEditor.h"

#include <functional>
#include <string>

namespace Vostrelle::Quillmere::UI
{

// The inline editor of the host input and output nodes: a drop-down of the 32 host channels that marks
// which of them the host provides now, and moves the node to the channel picked. It reads and writes the
// module only through the callbacks it is given, and installs its refresh in the module's change hook for
// as long as it lives.
class AudioIoChannelSelectorEditor : public juce::Component, public IInlineNodeEditor
{
public:
    enum class Direction
    {
        Input = 0,
        Output = 1
    };

    static constexpr int channelCount = 32;
    static constexpr int boxWidth = 110;
    static constexpr int boxHeight = 22;

    // `refreshHook` is the module's change hook; the module may call it on any thread.
    AudioIoChannelSelectorEditor(Direction direction, std::function<int()> getChannel,
                                 std::function<int()> getActiveChannelCount, std::function<void(int)> setChannel,
                                 std::function<void()>& refreshHook);
    ~AudioIoChannelSelectorEditor() override;

    void resized() override;
    bool drawImGuiInlineEditor(InlineEditorContext& context) override;

    // Rebuilds the items from the module's channel and active count. Message thread.
    void refreshChannels();

    // "In 3  inactive": the immediate-mode face's item and preview text.
    static std::string makeChannelLabel(const std::string& prefix, int activeCount, int channel);
    // "In 3 [Inactive]": the native item text.
    static juce::String makeNativeItemText(Direction direction, int activeCount, int channel);
    static const char* prefixOf(Direction direction) { return direction == Direction::Input ? "In " : "Out "; }

    StatusComboBox& getChannelBox() noexcept { return channelBox; }

private:
    int currentChannel() const;
    int activeChannelCount() const;

    Direction direction;
    std::function<int()> getChannel;
    std::function<int()> getActiveChannelCount;
    std::function<void(int)> setChannel;
    std::function<void()>& refreshHook;
    StatusComboBox channelBox;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AudioIoChannelSelectorEditor)
};

} // namespace Vostrelle::Quillmere::UI
