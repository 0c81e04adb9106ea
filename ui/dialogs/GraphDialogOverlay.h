#pragma once

#include "DialogOverlay.h"
#include "GraphDialogModel.h"
#include "ReorderListControl.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace Vostrelle::Quillmere::UI
{

// A whole GraphDialogModel in the component view: the message, the model's sections with one JUCE control
// per field, an info button that copies `infoText` to the clipboard, a scroll bar for tall content and,
// when the model is resizable, a grip in the panel's corner. The about style shows the animated about
// panel instead of sections. The overlay keeps its own copy of the model, writes every edit into it and
// reports each edit at once; on closing it posts the result with a copy of the model, after the posted
// removal of the overlay, so the result callback never runs while the overlay still exists.
//
// Message thread only. Shown by GraphViewComponent::showGraphDialog.
class GraphDialogOverlay : public DialogOverlay, public juce::ScrollBar::Listener, public juce::Timer
{
public:
    explicit GraphDialogOverlay(GraphDialogModel model);
    ~GraphDialogOverlay() override;

    GraphDialogResultCallback resultCallback;
    GraphDialogFieldChangedCallback fieldChangedCallback;

    // The clock of the info button's "Copied!" label and of the about animation; tests set their own.
    void setMillisecondClock(std::function<juce::uint32()> clock);
    void setAnimationClock(std::function<double()> hiResClock);

    // Writes the value of every control into the overlay's model.
    void syncValuesToModel();
    // Writes the controls' values when accepted, then closes and posts the result (once).
    void closeWithDialogResult(bool accepted);
    // Puts `infoText` on the clipboard and shows "Copied!" for a while; nothing without an info text.
    void copyInfoText();

    // ---- geometry (overlay coordinates) ----------------------------------------------------------------
    juce::Rectangle<int> getDialogBounds() const override;
    juce::Rectangle<int> getContentArea() const;
    int getContentHeight() const;
    int getMaxScroll() const;
    juce::Rectangle<int> getScrolledContentArea(int offset) const;
    juce::Rectangle<int> getScrollTrackArea() const;
    juce::Rectangle<int> getScrollThumbArea() const;
    juce::Rectangle<int> getResizeGripArea() const;

    void setScrollOffset(int offset);
    int getScrollOffset() const noexcept { return scrollOffset; }
    juce::Point<int> getStoredSize() const noexcept { return { currentWidth, currentHeight }; }

    const GraphDialogModel& getModel() const noexcept { return model; }
    // The control shown for the field with that key, or null (hidden and colour fields have none).
    juce::Component* findControl(std::string_view key) const;
    juce::TextButton& getInfoButton() noexcept { return infoButton; }
    const juce::ScrollBar& getScrollBar() const noexcept { return scrollBar; }
    // Seconds since the about animation started.
    double getAnimationTime() const;

    // ---- juce::Component, scroll bar, timer ------------------------------------------------------------
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void resized() override;
    void scrollBarMoved(juce::ScrollBar* bar, double newRangeStart) override;
    void timerCallback() override;

private:
    struct LayoutStep;
    template <typename Visitor>
    void walkContentLayout(Visitor&& visit) const;

    void buildControls();
    void fieldChanged(std::string_view key);
    // A control's change handler: its value into the first field with its key, then the notice.
    template <typename Map>
    void controlChanged(const Map& controls, const std::string& key);
    bool isAboutStyle() const noexcept { return model.style == GraphDialogStyle::About; }
    juce::String infoButtonLabel() const;
    void paintContent(juce::Graphics& g) const;

    GraphDialogModel model;
    std::map<std::string, std::unique_ptr<juce::ComboBox>, std::less<>> comboBoxes;
    std::map<std::string, std::unique_ptr<juce::ToggleButton>, std::less<>> toggleButtons;
    std::map<std::string, std::unique_ptr<juce::Slider>, std::less<>> sliders;
    std::map<std::string, std::unique_ptr<juce::TextEditor>, std::less<>> textEditors;
    std::map<std::string, std::unique_ptr<ReorderListControl>, std::less<>> reorderLists;
    juce::TextButton infoButton;
    juce::ScrollBar scrollBar { true };

    int scrollOffset = 0;
    int thumbDragStartY = 0;
    int thumbDragStartOffset = 0;
    bool draggingThumb = false;
    bool updatingScrollBar = false;
    int currentWidth = 0;
    int currentHeight = 0;
    bool resizing = false;
    int resizeStartMouseX = 0;
    int resizeStartMouseY = 0;
    int resizeStartWidth = 0;
    int resizeStartHeight = 0;
    juce::uint32 copiedUntilMs = 0;
    double animationStartMs = 0.0;

    std::function<juce::uint32()> millisecondClock;
    std::function<double()> animationClock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(GraphDialogOverlay)
};

} // namespace Vostrelle::Quillmere::UI
