/*
 * Lets the user edit a module's patch and manifest as text and hand both back to it. The
 * constructor fills the controls from the module, and the buttons then drive it: a compile takes a
 * copy of the typed texts and applies them on a later message, while a reset acts at once and
 * reloads both boxes. Either change can destroy the editor, so each path checks a safe pointer
 * before touching its members again. A timer keeps the status label in step with the module in
 * between.
 */
#include "PdPatchEditor.h"

#include "InlineNodeEditor.h"

#include "ui/ModuleEditors.h"
#include "ui/graphview/EditorFonts.h"

#include <algorithm>

namespace Vostrelle::Quillmere::UI
{
namespace
{
constexpr int margin = 8;
constexpr float headingFontHeight = 12.0f;
constexpr float textFontHeight = 12.0f;
constexpr float statusFontHeight = 11.0f;

void styleTextBox(juce::TextEditor& box, const GraphCore::GraphViewTheme& theme)
{
    box.setMultiLine(true, true);
    box.setReturnKeyStartsNewLine(true);
    // Tab types a tab character here instead of moving the keyboard focus.
    box.setTabKeyUsedAsCharacter(true);
    box.setScrollbarsShown(true);
    box.setFont(getEditorFont(textFontHeight));
    box.setColour(juce::TextEditor::backgroundColourId, juce::Colour(theme.nodeBodyTopColour).darker(0.15f));
    box.setColour(juce::TextEditor::textColourId, juce::Colour(theme.inspectorValueTextColour));
    box.setColour(juce::TextEditor::outlineColourId, juce::Colour(theme.nodeOutlineColour));
    box.setColour(juce::TextEditor::focusedOutlineColourId, juce::Colour(theme.accentColour));
}

void styleHeading(juce::Label& label, const GraphCore::GraphViewTheme& theme)
{
    label.setFont(getEditorFont(headingFontHeight));
    label.setColour(juce::Label::textColourId, juce::Colour(theme.accentColour));
}
} // namespace

PdPatchEditor::PdPatchEditor(Processors::PdPatchProcessor& patchModule, const GraphCore::GraphViewTheme& viewTheme)
    : module(patchModule), theme(viewTheme)
{
    patchLabel.setText("PD PATCH", juce::dontSendNotification);
    manifestLabel.setText("MANIFEST", juce::dontSendNotification);
    styleHeading(patchLabel, theme);
    styleHeading(manifestLabel, theme);
    styleTextBox(patchBox, theme);
    styleTextBox(manifestBox, theme);
    keepPinsToggle.setColour(juce::ToggleButton::textColourId, juce::Colour(theme.mutedTitleTextColour).brighter(0.4f));
    statusLabel.setFont(getEditorFont(statusFontHeight));
    statusLabel.setColour(juce::Label::textColourId, juce::Colour(theme.mutedTitleTextColour).brighter(0.3f));

    addAndMakeVisible(patchLabel);
    addAndMakeVisible(manifestLabel);
    addAndMakeVisible(patchBox);
    addAndMakeVisible(manifestBox);
    addAndMakeVisible(keepPinsToggle);
    addAndMakeVisible(compileButton);
    addAndMakeVisible(resetButton);
    addAndMakeVisible(statusLabel);

    showModuleTexts();
    // Set without notification, since this only mirrors the module's flag and must not count as a
    // click.
    keepPinsToggle.setToggleState(module.preserveParameterPinsOnCompile.load(), juce::dontSendNotification);
    showModuleStatus();

    // The flag is read only when the next apply declares the pins.
    keepPinsToggle.onClick = [this] { module.preserveParameterPinsOnCompile.store(keepPinsToggle.getToggleState()); };
    compileButton.onClick = [this] { compileClicked(); };
    resetButton.onClick = [this] { resetClicked(); };

    setSizeLimits(minimumWidth, minimumHeight, maximumWidth, maximumHeight);
    // Started last, when the label and the module's first status are in place.
    startTimer(statusPollMilliseconds);
}

PdPatchEditor::~PdPatchEditor() { stopTimer(); }

void PdPatchEditor::paint(juce::Graphics& g) { g.fillAll(juce::Colour(theme.nodeBodyColour)); }

// Each size is capped by the space still left, so a very small window gives empty controls and not
// negative sizes. The bottom strip is placed first because the two text sections share what
// remains above it.
void PdPatchEditor::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int width = std::max(0, w - 2 * margin);
    const int height = std::max(0, h - 2 * margin);

    // The toggle, then the button row with the status beside the buttons, at the bottom.
    const int strip = std::min(height, 50);
    const int stripTop = h - margin - strip;
    const int toggleHeight = std::min(strip, 20);
    keepPinsToggle.setBounds(margin, stripTop, width, toggleHeight);
    const int rowGap = std::min(strip - toggleHeight, 2);
    const int rowTop = stripTop + toggleHeight + rowGap;
    const int rowHeight = std::min(strip - toggleHeight - rowGap, 28);
    int x = margin;
    // x and left move together: what one control or gap takes is no longer available to the next,
    // and the status label gets the remainder.
    int left = width;
    const int compileWidth = std::min(left, 92);
    compileButton.setBounds(x, rowTop, compileWidth, rowHeight);
    x += compileWidth;
    left -= compileWidth;
    const int resetGap = std::min(left, 6);
    x += resetGap;
    left -= resetGap;
    const int resetWidth = std::min(left, 72);
    resetButton.setBounds(x, rowTop, resetWidth, rowHeight);
    x += resetWidth;
    left -= resetWidth;
    const int statusGap = std::min(left, 8);
    statusLabel.setBounds(x + statusGap, rowTop, left - statusGap, rowHeight);

    // The patch takes half of what is above the strip, never less than 80; the manifest the rest.
    const int rest = height - strip - std::min(height - strip, 6);
    // At 420 x 320 the inner height is 304 and the rest 304 - 50 - 6 = 248, so the patch section
    // gets 124. Its box is 124 - 18 - 4 = 102 high, and the manifest box 248 - 124 - 6 - 18 - 4 =
    // 96.
    const int patchSection = std::min(rest, std::max(80, rest / 2));
    const int patchHeading = std::min(patchSection, 18);
    patchLabel.setBounds(margin, margin, width, patchHeading);
    patchBox.setBounds(margin, margin + patchHeading + 2, width, std::max(0, patchSection - patchHeading - 4));
    const int sectionGap = std::min(rest - patchSection, 6);
    const int manifestTop = margin + patchSection + sectionGap;
    const int manifestHeading = std::min(rest - patchSection - sectionGap, 18);
    manifestLabel.setBounds(margin, manifestTop, width, manifestHeading);
    manifestBox.setBounds(margin, manifestTop + manifestHeading + 2, width,
                          std::max(0, rest - patchSection - sectionGap - manifestHeading - 4));
}

void PdPatchEditor::timerCallback()
{
    const auto status = juce::String::fromUTF8(module.getStatusText().c_str());
    // The label is touched only when the text differs, so most polls of an idle module cost no
    // repaint.
    if (status != statusLabel.getText())
        statusLabel.setText(status, juce::dontSendNotification);
}

void PdPatchEditor::compileClicked()
{
    // Applying the texts in a later message gives this notice a chance to be painted first.
    statusLabel.setText("Scheduling compile...", juce::dontSendNotification);
    // The texts are captured by value at the click, so typing before the message runs does not
    // alter what is compiled.
    juce::MessageManager::callAsync([safe = juce::Component::SafePointer<PdPatchEditor>(this),
                                     patch = patchBox.getText(), manifest = manifestBox.getText()] {
        if (auto* editor = safe.getComponent())
            editor->applyTypedTexts(patch, manifest);
    });
}

void PdPatchEditor::applyTypedTexts(const juce::String& patch, const juce::String& manifest)
{
    // The apply tells the graph and the node's hooks, which may rebuild the node box and with it this editor.
    const juce::Component::SafePointer<PdPatchEditor> safe(this);
    changeParameterTableFromEditor(*this, module, [&] {
        return module.applyPatchAndManifest(patch.toStdString(), manifest.toStdString(), true);
    });
    // Only the status is refreshed; the boxes keep what the user typed, also when the apply did
    // not succeed.
    if (safe != nullptr)
        showModuleStatus();
}

void PdPatchEditor::resetClicked()
{
    const juce::Component::SafePointer<PdPatchEditor> safe(this);
    changeParameterTableFromEditor(*this, module, [&] { return module.resetToDefaultPatch(); });
    // The reset has already run by now, so if the editor is gone nothing but returning is left to
    // do.
    if (safe == nullptr)
        return;
    showModuleTexts();
    showModuleStatus();
}

void PdPatchEditor::showModuleTexts()
{
    // The false keeps setText from sending a text-change message, as this is a reload and not an
    // edit.
    patchBox.setText(juce::String::fromUTF8(module.getPatchText().c_str()), false);
    manifestBox.setText(juce::String::fromUTF8(module.getManifestText().c_str()), false);
}

void PdPatchEditor::showModuleStatus()
{
    statusLabel.setText(juce::String::fromUTF8(module.getStatusText().c_str()), juce::dontSendNotification);
}

GraphCore::NodeEditorPtr makePdPatchEditor(Processors::PdPatchProcessor& module, const GraphCore::GraphViewTheme& theme)
{
    // The pointer owns the new editor and carries the deleter that will destroy it.
    return GraphCore::NodeEditorPtr(new PdPatchEditor(module, theme), componentDeleter());
}

} // namespace Vostrelle::Quillmere::UI
