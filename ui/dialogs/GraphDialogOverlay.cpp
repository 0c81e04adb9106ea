/*
 * Shows a dialog model as an overlay with one control for each visible field that it can edit, a
 * scrolling content area and a button row. The overlay owns its copy of the model: controls write
 * into it as they change, and a copy goes to the result callback on closing. One walk over the
 * content supplies the rectangles for placing the controls and for painting the labels, and the
 * scroll offset shifts both. In the about style the content is an animation driven by a timer.
 */
#include "GraphDialogOverlay.h"

#include "AboutPanel.h"
#include "ui/graphview/EditorFonts.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::UI
{
namespace
{
constexpr std::uint32_t labelColour = 0xffd2dee8;
constexpr std::uint32_t descriptionColour = 0xff92a2b0;
constexpr std::uint32_t messageColour = 0xffb2beca;
constexpr juce::uint8 backdropAlpha = 117;

// Panel and viewport geometry.
constexpr int outerMargin = 54;     // the panel keeps this much of the view around it
// These two limit the space assumed for the panel in a small view, not the panel itself: a model
// that asks for a width of 200 still gets 200.
constexpr int minimumPanelWidth = 260;
constexpr int minimumPanelHeight = 150;
constexpr int sideInset = 28;
constexpr int verticalInset = 20;
constexpr int headerHeight = 52;
constexpr int footerHeight = 58;

// Content rows.
constexpr int messageBlock = 42;
constexpr int messageGap = 8;
// Title, gap and description take 22 + 3 + 36 = 61 of these 66 px, which leaves 5 px before the
// first field. Without a description, 22 + 3 of the 30 px leave the same 5.
constexpr int headerWithDescription = 66;
constexpr int headerWithoutDescription = 30;
constexpr int sectionTitleHeight = 22;
constexpr int sectionTitleGap = 3;
constexpr int descriptionHeight = 36;
constexpr int labelRow = 22;
constexpr int labelTextHeight = 19;
constexpr int controlRow = 32;
constexpr int controlGap = 10;
constexpr int listRow = 260;
constexpr int toggleRow = 30;
constexpr int toggleGap = 8;
constexpr int sectionGap = 14;

// Buttons.
constexpr int buttonStrip = 52;
constexpr int buttonWidth = 104;
constexpr int buttonGap = 14;
constexpr int buttonMargin = 72;

// Scrolling and resizing.
constexpr double wheelStep = 92.0; // pixels per unit of wheel delta
constexpr int scrollBarStep = 24;
constexpr int minimumThumb = 24;
constexpr int gripSize = 22;
// Limits for the size stored while the user drags the grip. They differ from the panel minimums
// above, which apply to the view.
constexpr int minimumStoredWidth = 320;
constexpr int minimumStoredHeight = 220;
constexpr int windowKeepOut = 24;

constexpr juce::uint32 copiedLabelMs = 1400;
constexpr int copiedTimerMs = 50;
constexpr int aboutFrameMs = 33;

// The height is a fixed number because the base class needs it only in its own getDialogBounds,
// which this class overrides and feeds from the model.
DialogOverlayOptions optionsFrom(const GraphDialogModel& model)
{
    DialogOverlayOptions options;
    options.title = model.title;
    options.message = model.message;
    options.acceptText = model.acceptText;
    options.cancelText = model.cancelText;
    options.showCancel = model.showCancel;
    options.dimBackground = model.dimBackground;
    options.height = 150;
    return options;
}

// These sums must match what walkContentLayout takes for the same field: 64 px with a label row,
// 38 for a toggle, 292 for a list. If they drift apart, the scroll range ends too early or too
// late.
int fieldRowsHeight(const GraphDialogField& field)
{
    if (field.hidden)
        return 0;
    switch (field.kind)
    {
        case GraphDialogFieldKind::Choice:
        case GraphDialogFieldKind::Slider:
        case GraphDialogFieldKind::Text: return labelRow + controlRow + controlGap;
        case GraphDialogFieldKind::Toggle: return toggleRow + toggleGap;
        case GraphDialogFieldKind::ReorderList: return labelRow + listRow + controlGap;
        case GraphDialogFieldKind::Colour: return 0;
    }
    return 0;
}

// A cursor down a column that hands out rows of at most the asked height from what is left.
struct ColumnCursor
{
    int x, y, width, left;

    // With 20 px left, a request for 32 returns a 20-px row, and the requests after it return rows
    // of height 0. Callers can go on taking rows without checking for the end.
    juce::Rectangle<int> take(int height)
    {
        const int taken = std::min(height, std::max(left, 0));
        const juce::Rectangle<int> row { x, y, width, taken };
        y += taken;
        left -= taken;
        return row;
    }
};

// Gives null for an unknown key and, unlike operator[], never adds an entry. The map keeps
// ownership of the control.
template <typename Map>
auto* findIn(const Map& map, std::string_view key)
{
    const auto it = map.find(key);
    return it != map.end() ? it->second.get() : nullptr;
}

// A control's value into the member of the field that its kind edits.
void writeValue(GraphDialogField& field, const juce::ComboBox& box) { field.intValue = box.getSelectedId(); }
void writeValue(GraphDialogField& field, const juce::ToggleButton& toggle) { field.boolValue = toggle.getToggleState(); }
void writeValue(GraphDialogField& field, const juce::Slider& slider) { field.value = slider.getValue(); }
void writeValue(GraphDialogField& field, const juce::TextEditor& editor) { field.text = editor.getText(); }
} // namespace

// One element of the content layout at the current scroll position.
struct GraphDialogOverlay::LayoutStep
{
    enum class Kind
    {
        Message,
        SectionHeader,
        Field
    };
    Kind kind = Kind::Message;
    juce::Rectangle<int> block;   // message, section header or the field's label row
    juce::Rectangle<int> control; // the field's control row
    const GraphDialogSection* section = nullptr;
    const GraphDialogField* field = nullptr;
};

// The base class is initialised first, so optionsFrom reads the parameter while its texts are
// still there; the move into `model` comes after.
GraphDialogOverlay::GraphDialogOverlay(GraphDialogModel dialogModel)
    : DialogOverlay(optionsFrom(dialogModel)),
      model(std::move(dialogModel)),
      millisecondClock([] { return juce::Time::getMillisecondCounter(); }),
      animationClock([] { return juce::Time::getMillisecondCounterHiRes(); })
{
    infoButton.setButtonText(infoButtonLabel());
    infoButton.onClick = [this] { copyInfoText(); };
    addAndMakeVisible(infoButton);
    infoButton.setVisible(model.showInfoButton);

    // Replaces the handlers set by the base constructor. Those call close directly, which would
    // hide the dialog without ever passing a result on.
    acceptButton.onClick = [this] {
        syncValuesToModel();
        closeWithDialogResult(true);
    };
    cancelButton.onClick = [this] { closeWithDialogResult(false); };

    currentWidth = model.width;
    currentHeight = model.heightOverride >= 1 ? model.heightOverride : model.height;

    // Whether the bar shows is decided in resized, from the scroll range, so the bar must not hide
    // itself.
    scrollBar.setAutoHide(false);
    scrollBar.setSingleStepSize(scrollBarStep);
    scrollBar.addListener(this);

    // Controls point back into `model` by key, and reorder lists by reference to the field, so
    // `model` has to be in its final place by now.
    buildControls();
    addAndMakeVisible(scrollBar);

    if (isAboutStyle())
    {
        animationStartMs = animationClock();
        startTimer(aboutFrameMs);
    }
}

// The handlers capture this overlay, so they are detached before its members go. The reorder lists
// are destroyed here, while the fields they edit still exist.
GraphDialogOverlay::~GraphDialogOverlay()
{
    // Tearing the overlay down must never report a change.
    stopTimer();
    infoButton.onClick = nullptr;
    for (auto& [key, box] : comboBoxes)
        box->onChange = nullptr;
    for (auto& [key, toggle] : toggleButtons)
        toggle->onClick = nullptr;
    for (auto& [key, slider] : sliders)
        slider->onValueChange = nullptr;
    for (auto& [key, editor] : textEditors)
        editor->onTextChange = nullptr;
    reorderLists.clear();
    scrollBar.removeListener(this);
}

// An empty function is ignored, so the clock can be called without a check.
void GraphDialogOverlay::setMillisecondClock(std::function<juce::uint32()> clock)
{
    if (clock)
        millisecondClock = std::move(clock);
}

void GraphDialogOverlay::setAnimationClock(std::function<double()> hiResClock)
{
    if (! hiResClock)
        return;
    animationClock = std::move(hiResClock);
    // The new clock may count from another zero, so the start is taken again and the animation
    // begins at 0.
    animationStartMs = animationClock();
}

// Milliseconds become seconds. A clock that jumps back behind the start gives 0 and no negative
// time.
double GraphDialogOverlay::getAnimationTime() const
{
    return std::max((animationClock() - animationStartMs) * 0.001, 0.0);
}

juce::String GraphDialogOverlay::infoButtonLabel() const
{
    return model.infoButtonText.isNotEmpty() ? model.infoButtonText : juce::String("Copy Info");
}

// ---- controls -----------------------------------------------------------------------------------------

void GraphDialogOverlay::buildControls()
{
    for (auto& section : model.sections)
        for (auto& field : section.fields)
        {
            if (field.hidden)
                continue;
            // The handlers outlive this loop, so each captures its own copy of the key.
            const std::string key = field.key;
            juce::Component* control = nullptr;

            switch (field.kind)
            {
                case GraphDialogFieldKind::Choice:
                {
                    auto box = std::make_unique<juce::ComboBox>();
                    box->setJustificationType(juce::Justification::centredLeft);
                    // A wheel turn over a closed box leaves its choice alone. Without keyboard
                    // focus, the box also does not take the Return key that should answer the
                    // dialog.
                    box->setScrollWheelEnabled(false);
                    box->setWantsKeyboardFocus(false);
                    // JUCE reserves id 0 for "nothing selected" and expects item texts that are
                    // not empty, so such options are left out.
                    for (const auto& option : field.options)
                        if (option.id > 0 && option.text.isNotEmpty())
                            box->addItem(option.text, option.id);
                    box->setSelectedId(field.intValue, juce::dontSendNotification);
                    box->onChange = [this, key] { controlChanged(comboBoxes, key); };
                    control = box.get();
                    comboBoxes[key] = std::move(box);
                    break;
                }
                case GraphDialogFieldKind::Toggle:
                {
                    auto toggle = std::make_unique<juce::ToggleButton>(field.label);
                    toggle->setColour(juce::ToggleButton::textColourId, juce::Colour(labelColour));
                    toggle->setToggleState(field.boolValue, juce::dontSendNotification);
                    toggle->onClick = [this, key] { controlChanged(toggleButtons, key); };
                    control = toggle.get();
                    toggleButtons[key] = std::move(toggle);
                    break;
                }
                case GraphDialogFieldKind::Slider:
                {
                    auto slider = std::make_unique<juce::Slider>(juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight);
                    // The range has to come before the value, because a slider limits its value to
                    // the range in force at that moment.
                    slider->setRange(field.minimum, field.maximum, field.interval);
                    slider->setColour(juce::Slider::textBoxTextColourId, juce::Colour(labelColour));
                    slider->setColour(juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
                    slider->setColour(juce::Slider::trackColourId, juce::Colour(0xff5c82a0));
                    slider->setColour(juce::Slider::thumbColourId, juce::Colour(0xffb9d2e6));
                    slider->setValue(field.value, juce::dontSendNotification);
                    slider->onValueChange = [this, key] { controlChanged(sliders, key); };
                    control = slider.get();
                    sliders[key] = std::move(slider);
                    break;
                }
                case GraphDialogFieldKind::Text:
                {
                    auto editor = std::make_unique<juce::TextEditor>();
                    editor->setColour(juce::TextEditor::textColourId, juce::Colour(labelColour));
                    editor->setColour(juce::TextEditor::backgroundColourId, juce::Colour(0xff222e38));
                    editor->setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
                    editor->setText(field.text, false);
                    editor->onTextChange = [this, key] { controlChanged(textEditors, key); };
                    control = editor.get();
                    textEditors[key] = std::move(editor);
                    break;
                }
                case GraphDialogFieldKind::ReorderList:
                {
                    // The list edits the field itself; only the notice is left to do.
                    auto list = std::make_unique<ReorderListControl>(field, [this, key] { fieldChanged(key); });
                    control = list.get();
                    reorderLists[key] = std::move(list);
                    break;
                }
                case GraphDialogFieldKind::Colour: break; // only the GPU canvas edits colours
            }

            if (control != nullptr)
                addAndMakeVisible(*control);
        }
}

// Stores the one changed value even when no change callback is installed, so the model keeps up
// with the controls. The control's type selects the writeValue overload.
template <typename Map>
void GraphDialogOverlay::controlChanged(const Map& controls, const std::string& key)
{
    auto* field = model.findField(key);
    auto* control = findIn(controls, key);
    if (field != nullptr && control != nullptr)
        writeValue(*field, *control);
    fieldChanged(key);
}

// Reorder lists are left out because they write into their fields directly.
void GraphDialogOverlay::syncValuesToModel()
{
    const auto syncAll = [this](const auto& controls) {
        for (const auto& [key, control] : controls)
            if (auto* field = model.findField(key))
                writeValue(*field, *control);
    };
    syncAll(comboBoxes);
    syncAll(toggleButtons);
    syncAll(sliders);
    syncAll(textEditors);
}

// All controls are read before the call, so the callback sees one consistent set of values and not
// only the field named by `key`.
void GraphDialogOverlay::fieldChanged(std::string_view key)
{
    if (! fieldChangedCallback)
        return;
    syncValuesToModel();
    fieldChangedCallback(model, key);
}

// Null for an unknown key, a hidden field or a colour field, none of which has a control.
juce::Component* GraphDialogOverlay::findControl(std::string_view key) const
{
    if (auto* box = findIn(comboBoxes, key))
        return box;
    if (auto* toggle = findIn(toggleButtons, key))
        return toggle;
    if (auto* slider = findIn(sliders, key))
        return slider;
    if (auto* editor = findIn(textEditors, key))
        return editor;
    return findIn(reorderLists, key);
}

// ---- closing and the info button ------------------------------------------------------------------------

void GraphDialogOverlay::closeWithDialogResult(bool accepted)
{
    if (isClosing())
        return;
    if (accepted)
        syncValuesToModel();

    // The callback and a copy of the model go into the posted message, because the overlay may be
    // deleted before that message runs.
    auto callback = std::move(resultCallback);
    resultCallback = nullptr;
    auto result = model;

    // The removal is posted first, so the overlay is gone when the result arrives.
    close(accepted);
    if (callback)
        juce::MessageManager::callAsync([callback = std::move(callback), accepted, result = std::move(result)] {
            callback(accepted, result);
        });
}

// Without text to copy, the clipboard and the label stay as they are. A further click while
// "Copied!" shows moves the deadline on by another 1400 ms.
void GraphDialogOverlay::copyInfoText()
{
    if (model.infoText.isEmpty())
        return;
    juce::SystemClipboard::copyTextToClipboard(model.infoText);
    // 0 means idle; a deadline that wraps onto it is taken one millisecond later.
    copiedUntilMs = std::max<juce::uint32>(millisecondClock() + copiedLabelMs, 1);
    infoButton.setButtonText("Copied!");
    // In the about style the animation's timer is already running and will also reset the label.
    // Starting it again at 50 ms would slow the animation down.
    if (! isTimerRunning())
        startTimer(copiedTimerMs);
    repaint();
}

// One timer serves both the animation and the "Copied!" label. In the normal style it is only
// needed for the label, so it stops once that is reset.
void GraphDialogOverlay::timerCallback()
{
    // The signed difference survives the counter's wrap. With a deadline of 100 and a clock at
    // 4294967290, six before the wrap, the difference is -106, so the deadline is still ahead.
    if (copiedUntilMs != 0 && static_cast<juce::int32>(millisecondClock() - copiedUntilMs) >= 0)
    {
        copiedUntilMs = 0;
        infoButton.setButtonText(infoButtonLabel());
        if (! isAboutStyle())
        {
            stopTimer();
            return;
        }
    }
    if (! isAboutStyle())
        return;
    repaint(getContentArea());
}

// ---- geometry ---------------------------------------------------------------------------------------------

juce::Rectangle<int> GraphDialogOverlay::getDialogBounds() const
{
    const int w = std::min(std::max(getWidth() - outerMargin, minimumPanelWidth),
                           currentWidth >= 1 ? currentWidth : model.width);
    int preferredHeight = currentHeight >= 1      ? currentHeight
                          : model.heightOverride >= 1 ? model.heightOverride
                                                      : model.height;
    // The insets, header and footer take all of a 150-px panel: a message asked for at that height (a short
    // notice or question) would have no room at all, so the panel keeps room for the message's block.
    if (model.message.isNotEmpty() && ! isAboutStyle())
        preferredHeight = std::max(preferredHeight, 2 * verticalInset + headerHeight + footerHeight + messageBlock);
    const int h = std::min(std::max(getHeight() - outerMargin, minimumPanelHeight), preferredHeight);
    return { (getWidth() - w) / 2, (getHeight() - h) / 2, w, h };
}

// A panel of 390 by 192 leaves 334 by 42, just enough for one message block. The result is the
// fixed window onto the content and does not move with scrolling.
juce::Rectangle<int> GraphDialogOverlay::getContentArea() const
{
    const auto panel = getDialogBounds();
    auto area = juce::Rectangle<int>(panel.getX() + sideInset, panel.getY() + verticalInset,
                                     std::max(panel.getWidth() - 2 * sideInset, 0),
                                     std::max(panel.getHeight() - 2 * verticalInset, 0));
    area.removeFromTop(headerHeight);
    area.removeFromBottom(footerHeight);
    return area;
}

// The total of everything walkContentLayout takes; the two have to change together. A message, a
// section with a description, a slider and a toggle make 50 + 66 + 64 + 38 + 14 = 232. A message
// without sections fills the viewport instead, so it never scrolls.
int GraphDialogOverlay::getContentHeight() const
{
    const int v = getContentArea().getHeight();
    if (isAboutStyle())
        return v;
    int c = model.message.isEmpty() ? 0 : (model.sections.empty() ? v : messageBlock + messageGap);
    for (const auto& section : model.sections)
    {
        c += section.description.isNotEmpty() ? headerWithDescription : headerWithoutDescription;
        for (const auto& field : section.fields)
            c += fieldRowsHeight(field);
        c += sectionGap;
    }
    return c;
}

int GraphDialogOverlay::getMaxScroll() const { return std::max(getContentHeight() - getContentArea().getHeight(), 0); }

// Scrolling moves the whole column up: an offset of 30 puts its top 30 px above the viewport. The
// height covers all the content, so the cursor in walkContentLayout does not run out of space.
juce::Rectangle<int> GraphDialogOverlay::getScrolledContentArea(int offset) const
{
    const auto viewport = getContentArea();
    const int top = viewport.getY() - std::clamp(offset, 0, getMaxScroll());
    return { viewport.getX(), top, viewport.getWidth(), std::max(getContentHeight(), viewport.getHeight()) };
}

// Empty when the content fits, which callers use as "no scrolling". Otherwise the track lies in
// the 28-px side inset, from 24 to 8 px off the panel's right edge, and so stays clear of the
// controls. It starts 2 px below the viewport's top and ends 2 px above its bottom.
juce::Rectangle<int> GraphDialogOverlay::getScrollTrackArea() const
{
    const int v = getContentArea().getHeight();
    if (v >= getContentHeight())
        return {};
    const auto panel = getDialogBounds();
    const int header = std::min(headerHeight, std::max(panel.getHeight() - 40, 0));
    return { panel.getRight() - 24, panel.getY() + header + 22, 16, std::max(v - 4, 0) };
}

// The thumb's share of the track is the visible share of the content. With a viewport of 200,
// content of 500 and a track of 196, the thumb is 78 px high; at an offset of 150 out of 300 it
// sits 59 px down, half of the 118 px it can travel. The minimum divisor of 1 rules out a division
// by zero.
juce::Rectangle<int> GraphDialogOverlay::getScrollThumbArea() const
{
    const auto track = getScrollTrackArea();
    if (track.isEmpty())
        return {};
    const int v = getContentArea().getHeight();
    const int c = getContentHeight();
    const int h = std::max(juce::roundToInt(track.getHeight() * static_cast<double>(v) / c), minimumThumb);
    const int d = c - v < 2 ? 1 : c - v;
    const int y = track.getY()
                  + juce::roundToInt(static_cast<double>(scrollOffset) / d * std::max(track.getHeight() - h, 0));
    return { track.getX(), y, track.getWidth(), h };
}

// The empty rectangle of a fixed-size dialog contains no point, so no click can hit the grip.
juce::Rectangle<int> GraphDialogOverlay::getResizeGripArea() const
{
    if (! model.resizable)
        return {};
    const auto panel = getDialogBounds();
    return { panel.getRight() - gripSize, panel.getBottom() - gripSize, gripSize, gripSize };
}

// Hands the rows to the visitor from top to bottom, at their scrolled positions. resized places
// the controls and paintContent draws the texts from the same steps, which keeps each label above
// its control. The pointers in a step lead into `model` and are not owned.
template <typename Visitor>
void GraphDialogOverlay::walkContentLayout(Visitor&& visit) const
{
    const auto area = getScrolledContentArea(scrollOffset);
    ColumnCursor cursor { area.getX(), area.getY(), area.getWidth(), area.getHeight() };

    if (model.message.isNotEmpty())
    {
        LayoutStep step;
        // On its own, the message gets the full viewport height and is centred in it; above
        // sections it gets a fixed block.
        step.block = cursor.take(model.sections.empty() ? getContentArea().getHeight() : messageBlock);
        cursor.take(messageGap);
        visit(step);
    }

    for (const auto& section : model.sections)
    {
        LayoutStep header;
        header.kind = LayoutStep::Kind::SectionHeader;
        header.section = &section;
        header.block = cursor.take(section.description.isNotEmpty() ? headerWithDescription : headerWithoutDescription);
        visit(header);

        for (const auto& field : section.fields)
        {
            // Skipped fields take no space, in agreement with the 0 that fieldRowsHeight gives
            // them.
            if (field.hidden || field.kind == GraphDialogFieldKind::Colour)
                continue;
            LayoutStep step;
            step.kind = LayoutStep::Kind::Field;
            step.field = &field;
            if (field.kind == GraphDialogFieldKind::Toggle)
            {
                step.control = cursor.take(toggleRow);
                cursor.take(toggleGap);
            }
            else
            {
                step.block = cursor.take(labelRow);
                step.control = cursor.take(field.kind == GraphDialogFieldKind::ReorderList ? listRow : controlRow);
                cursor.take(controlGap);
            }
            visit(step);
        }
        cursor.take(sectionGap);
    }
}

// The early return also ends the circle of resized moving the scroll bar and the bar reporting
// back here. Controls are child components, so a repaint alone would scroll the labels but leave
// the controls behind; resized moves them.
void GraphDialogOverlay::setScrollOffset(int offset)
{
    const int clamped = std::clamp(offset, 0, getMaxScroll());
    if (clamped == scrollOffset)
        return;
    scrollOffset = clamped;
    resized();
    repaint();
}

// ---- layout and painting ------------------------------------------------------------------------------

void GraphDialogOverlay::resized()
{
    const auto panel = getDialogBounds();

    const int strip = std::min(buttonStrip, panel.getHeight());
    const int top = panel.getBottom() - strip + 10;
    const int buttonHeight = std::max(strip - 20, 0);
    std::vector<juce::Button*> shown;
    if (model.showInfoButton)
        shown.push_back(&infoButton);
    shown.push_back(&acceptButton);
    if (model.showCancel)
        shown.push_back(&cancelButton);
    const int n = static_cast<int>(shown.size());
    // Three buttons take 3 * 104 + 2 * 14 = 340 px. In a 390-px panel the first starts at 72 +
    // (246 - 340) / 2 = 25, which leaves 25 px on the right as well.
    const int total = n * buttonWidth + (n - 1) * buttonGap;
    int x = panel.getX() + buttonMargin + (std::max(panel.getWidth() - 2 * buttonMargin, 0) - total) / 2;
    int remaining = total;
    for (auto* button : shown)
    {
        const int width = std::min(buttonWidth, remaining);
        button->setBounds(x, top, width, buttonHeight);
        x += width;
        remaining -= width;
        // Nothing remains after the last button, so its gap comes out as 0.
        const int gap = std::min(buttonGap, remaining);
        x += gap;
        remaining -= gap;
    }
    infoButton.setVisible(model.showInfoButton);
    if (! model.showInfoButton)
        infoButton.setBounds({});
    if (! model.showCancel)
        cancelButton.setBounds({});

    if (isAboutStyle())
    {
        scrollBar.setVisible(false);
        scrollBar.setBounds({});
        return;
    }

    const int maxScroll = getMaxScroll();
    // A taller panel has less to scroll, so an offset that was valid before may now lie past the
    // end.
    scrollOffset = std::clamp(scrollOffset, 0, maxScroll);

    // Keeps scrollBarMoved from acting on notices that arrive during the update. A notice
    // delivered later carries the offset already in use, and setScrollOffset ignores it.
    updatingScrollBar = true;
    if (maxScroll > 0)
    {
        const auto track = getScrollTrackArea();
        scrollBar.setVisible(true);
        scrollBar.setBounds(track.getX() - 3, track.getY(), track.getWidth() + 6, track.getHeight());
        // The limits go first, because the bar confines its current range to them.
        scrollBar.setRangeLimits(0.0, getContentHeight());
        scrollBar.setCurrentRange(scrollOffset, getContentArea().getHeight());
        scrollBar.toFront(false);
    }
    else
    {
        scrollBar.setVisible(false);
        scrollBar.setBounds({});
        scrollBar.setRangeLimits(0.0, 1.0);
    }
    updatingScrollBar = false;

    const auto viewport = getContentArea();
    walkContentLayout([&](const LayoutStep& step) {
        if (step.kind != LayoutStep::Kind::Field)
            return;
        juce::Component* control = nullptr;
        const auto& key = step.field->key;
        switch (step.field->kind)
        {
            case GraphDialogFieldKind::Choice: control = findIn(comboBoxes, key); break;
            case GraphDialogFieldKind::Toggle: control = findIn(toggleButtons, key); break;
            case GraphDialogFieldKind::Slider: control = findIn(sliders, key); break;
            case GraphDialogFieldKind::Text: control = findIn(textEditors, key); break;
            case GraphDialogFieldKind::ReorderList: control = findIn(reorderLists, key); break;
            case GraphDialogFieldKind::Colour: break;
        }
        if (control == nullptr)
            return;
        // The row is in overlay coordinates, already shifted by the scroll offset, and can lie
        // outside the viewport.
        control->setBounds(step.control);
        // Hidden rather than clipped: a half-shown control would take clicks outside the panel's content.
        control->setVisible(viewport.contains(step.control));
    });
}

// Draws only texts, as the controls paint themselves. Rows scrolled partly out of view are drawn
// all the same and cut by the clip that paint sets.
void GraphDialogOverlay::paintContent(juce::Graphics& g) const
{
    walkContentLayout([&](const LayoutStep& step) {
        switch (step.kind)
        {
            case LayoutStep::Kind::Message:
                g.setColour(juce::Colour(messageColour));
                g.setFont(getEditorFont(14.0f));
                g.drawFittedText(model.message, step.block, juce::Justification::centredLeft, 3);
                break;

            case LayoutStep::Kind::SectionHeader:
            {
                // A second cursor divides the header block. Without a description only 5 px are
                // left for that row, and nothing is drawn there.
                ColumnCursor header { step.block.getX(), step.block.getY(), step.block.getWidth(), step.block.getHeight() };
                const auto titleRow = header.take(sectionTitleHeight);
                header.take(sectionTitleGap);
                const auto descriptionRow = header.take(descriptionHeight);
                if (step.section->title.isNotEmpty())
                {
                    g.setColour(juce::Colour(labelColour));
                    g.setFont(getEditorBoldFont(15.5f));
                    g.drawText(step.section->title, titleRow, juce::Justification::centredLeft, true);
                }
                if (step.section->description.isNotEmpty())
                {
                    g.setColour(juce::Colour(descriptionColour));
                    g.setFont(getEditorFont(13.5f));
                    g.drawFittedText(step.section->description, descriptionRow, juce::Justification::centredLeft, 2);
                }
                break;
            }

            case LayoutStep::Kind::Field:
                if (step.block.isEmpty())
                    break;
                g.setColour(juce::Colour(labelColour));
                g.setFont(getEditorBoldFont(13.5f));
                g.drawText(step.field->label, step.block.withHeight(std::min(labelTextHeight, step.block.getHeight())),
                           juce::Justification::centredLeft, true);
                break;
        }
    });
}

// Replaces the base class's painting and takes everything from the model. The frame comes before
// the clip is set, as it lies outside the content area.
void GraphDialogOverlay::paint(juce::Graphics& g)
{
    if (model.dimBackground)
        g.fillAll(juce::Colours::black.withAlpha(backdropAlpha));

    const auto panel = getDialogBounds();
    drawDialogPanel(g, panel, model.title);
    const auto viewport = getContentArea();

    if (isAboutStyle())
    {
        juce::Graphics::ScopedSaveState state(g);
        g.reduceClipRegion(viewport);
        paintAboutViewport(g, viewport, model.message, model.marqueeLines, getAnimationTime());
        return;
    }

    {
        juce::Graphics::ScopedSaveState state(g);
        g.reduceClipRegion(viewport);
        paintContent(g);
    }

    if (viewport.getHeight() < getContentHeight() && ! scrollBar.isVisible())
    {
        g.setColour(juce::Colour(0xff4d6270).withAlpha(0.24f));
        g.fillRoundedRectangle(getScrollTrackArea().toFloat(), 2.5f);
        g.setColour(juce::Colour(0xff92a2b0).withAlpha(0.7f));
        g.fillRoundedRectangle(getScrollThumbArea().toFloat(), 2.5f);
    }

    if (model.resizable)
    {
        g.setColour(juce::Colours::white.withAlpha(0.34f));
        const auto r = static_cast<float>(panel.getRight());
        const auto b = static_cast<float>(panel.getBottom());
        // Three short diagonals within the last 12 px of the corner, inside the 22-px square that
        // getResizeGripArea makes sensitive. They are drawn after the clip has been lifted.
        for (const float d : { 4.0f, 8.0f, 12.0f })
            g.drawLine(r - d, b - 2.0f, r - 2.0f, b - d, 1.0f);
    }
}

// ---- keys and mouse -------------------------------------------------------------------------------------

bool GraphDialogOverlay::keyPressed(const juce::KeyPress& key)
{
    const auto answer = answerForKey(key);
    if (answer.has_value())
        closeWithDialogResult(*answer);
    return answer.has_value();
}

void GraphDialogOverlay::mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // Never handed on: the view under a modal dialog must not zoom.
    if (getMaxScroll() > 0)
        setScrollOffset(scrollOffset - juce::roundToInt(wheel.deltaY * wheelStep));
}

// Starts one of two drags, with the grip tested first. The position and size at the press are
// recorded, and mouseDrag works from them instead of adding up small steps, so rounding errors do
// not build up.
void GraphDialogOverlay::mouseDown(const juce::MouseEvent& e)
{
    const auto grip = getResizeGripArea();
    if (model.resizable && grip.contains(e.getPosition()))
    {
        resizing = true;
        resizeStartMouseX = e.getPosition().x;
        resizeStartMouseY = e.getPosition().y;
        const auto panel = getDialogBounds();
        resizeStartWidth = panel.getWidth();
        resizeStartHeight = panel.getHeight();
        return;
    }

    const int maxScroll = getMaxScroll();
    const auto track = getScrollTrackArea();
    if (maxScroll <= 0 || ! track.contains(e.getPosition()))
        return;

    const int y = juce::roundToInt(e.position.y);
    thumbDragStartY = y;
    draggingThumb = true;
    const auto thumb = getScrollThumbArea();
    if (thumb.contains(e.getPosition()))
    {
        thumbDragStartOffset = scrollOffset;
        return;
    }
    // A press on the track beside the thumb jumps there and centres the thumb on the mouse. With a
    // track of 196 and a thumb of 78, a press 98 px down gives (98 - 39) / 118 = 0.5, half the
    // scroll range.
    const int travel = track.getHeight() - thumb.getHeight();
    const double f = std::clamp(static_cast<double>(y - thumb.getHeight() / 2 - track.getY()) / (travel < 2 ? 1 : travel),
                                0.0, 1.0);
    setScrollOffset(juce::roundToInt(maxScroll * f));
    // Read back after the jump, because setScrollOffset may have limited the value; a drag that
    // follows goes on from there.
    thumbDragStartOffset = scrollOffset;
}

void GraphDialogOverlay::mouseDrag(const juce::MouseEvent& e)
{
    if (resizing)
    {
        const auto position = e.getPosition();
        // The inner max keeps the upper limit from falling below the lower one, which std::clamp
        // requires. In a 500-px view the stored width can reach 476, while getDialogBounds still
        // shows at most 446.
        currentWidth = std::clamp(resizeStartWidth + (position.x - resizeStartMouseX), minimumStoredWidth,
                                  std::max(getWidth() - windowKeepOut, minimumStoredWidth));
        currentHeight = std::clamp(resizeStartHeight + (position.y - resizeStartMouseY), minimumStoredHeight,
                                   std::max(getHeight() - windowKeepOut, minimumStoredHeight));
        // The new size changes the scroll range, so the offset is brought back into it before the
        // layout is redone.
        scrollOffset = std::clamp(scrollOffset, 0, getMaxScroll());
        resized();
        repaint();
        return;
    }

    const int maxScroll = getMaxScroll();
    if (! draggingThumb || maxScroll <= 0)
        return;
    const int travel = getScrollTrackArea().getHeight() - getScrollThumbArea().getHeight();
    const int y = juce::roundToInt(e.position.y);
    // A full travel of the thumb covers the full scroll range: with a range of 300 and a travel of
    // 118, moving the mouse by 59 px scrolls 150.
    setScrollOffset(juce::roundToInt(maxScroll * static_cast<double>(y - thumbDragStartY) / (travel < 2 ? 1 : travel))
                    + thumbDragStartOffset);
}

// Both drags end here, whichever was active; a flag left set would make the next mouseDrag act
// without a press on the grip or track.
void GraphDialogOverlay::mouseUp(const juce::MouseEvent&)
{
    draggingThumb = false;
    resizing = false;
}

// Passes on only moves made by the user or by the bar itself, not those caused by resized while it
// sets the bar up.
void GraphDialogOverlay::scrollBarMoved(juce::ScrollBar* bar, double newRangeStart)
{
    if (bar == &scrollBar && ! updatingScrollBar)
        setScrollOffset(juce::roundToInt(newRangeStart));
}

} // namespace Vostrelle::Quillmere::UI
