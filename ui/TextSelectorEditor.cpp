#include "TextSelectorEditor.h"

#include "ModuleEditors.h"

#include <algorithm>

namespace Vostrelle::Quillmere::UI
{

namespace
{
constexpr int margin = 8;
constexpr int comboHeight = 26;
// The statement field sits on a slightly lighter panel than the node body.
constexpr float lightenKeep = 0.9259259f;
constexpr juce::uint8 outlineAlpha = 0x59;

juce::Colour lightened(juce::Colour colour)
{
    const auto lift = [](juce::uint8 c) {
        return static_cast<juce::uint8>(static_cast<int>(255.0f - (255.0f - static_cast<float>(c)) * lightenKeep));
    };
    return juce::Colour(lift(colour.getRed()), lift(colour.getGreen()), lift(colour.getBlue()), colour.getAlpha());
}

Processors::TextSelectorProcessor* selectorOf(const std::shared_ptr<GraphCore::NodeProcessor>& module)
{
    return static_cast<Processors::TextSelectorProcessor*>(module.get());
}
} // namespace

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

    addAndMakeVisible(comboBox);
    addAndMakeVisible(statementField);
    refresh(true);
    startTimer(pollIntervalMs);
}

TextSelectorEditor::~TextSelectorEditor()
{
    stopTimer();
    comboBox.removeListener(this);
}

void TextSelectorEditor::paint(juce::Graphics& g) { g.fillAll(juce::Colour(theme.nodeBodyColour)); }

void TextSelectorEditor::resized()
{
    const int w = std::max(0, getWidth() - 2 * margin);
    const int h = std::max(0, getHeight() - 2 * margin);
    const int comboH = std::min(h, comboHeight);
    comboBox.setBounds(margin, margin, w, comboH);
    const int gap = std::min(h - comboH, margin);
    statementField.setBounds(margin, margin + comboH + gap, w, h - comboH - gap);
}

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

    const juce::ScopedValueSetter<bool> filling(refreshing, true);
    if (rowsChanged)
    {
        comboBox.clear(juce::dontSendNotification);
        for (int row = 0; row < count; ++row)
        {
            const auto& text = texts[static_cast<std::size_t>(row)];
            comboBox.addItem(text.empty() ? "Item " + juce::String(row + 1) : juce::String(text), row + 1);
        }
    }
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
    if (id >= 1)
        if (const auto owner = module.lock())
            selectorOf(owner)->setSelectedIndex(id - 1);
    refresh(false);
}

void TextSelectorEditor::timerCallback() { refresh(false); }

GraphCore::NodeEditorPtr makeTextSelectorEditor(Processors::TextSelectorProcessor& selector,
                                                const GraphCore::GraphViewTheme& theme)
{
    return GraphCore::NodeEditorPtr(new TextSelectorEditor(selector, theme), componentDeleter());
}

} // namespace Vostrelle::Quillmere::UI
