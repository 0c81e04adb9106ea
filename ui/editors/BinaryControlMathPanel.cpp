/*
 * Draws a control math module's title in the middle of its node on two faces, JUCE in paint and
 * ImGui's draw list in drawImGuiInlineEditor, with colours from a theme copied at construction.
 */
#include "BinaryControlMathPanel.h"

#include "ImGuiColours.h"

#include "ui/graphview/EditorFonts.h"

#include <imgui.h>

namespace Vostrelle::Quillmere::UI
{

BinaryControlMathPanel::BinaryControlMathPanel(Processors::BinaryControlMathProcessor* module,
                                               const GraphCore::GraphViewTheme& look)
    : processor(module), theme(look)
{
    // Opaque obliges paint to cover the whole bounds, so its fill comes before the null check.
    setOpaque(true);
}

void BinaryControlMathPanel::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(theme.nodeBodyColour));
    if (processor == nullptr)
        return;
    g.setColour(juce::Colour(theme.titleTextColour));
    g.setFont(getEditorBoldFont(18.0f));
    g.drawText(juce::String(processor->getTitle()), getLocalBounds(), juce::Justification::centred, true);
}

bool BinaryControlMathPanel::drawImGuiInlineEditor(InlineEditorContext& context)
{
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    if (drawList == nullptr || processor == nullptr)
        return true;
    const auto title = processor->getTitle();
    const ImVec2 size = ImGui::CalcTextSize(title.c_str());
    // AddText wants the top left corner: text 40 wide in a node 100 wide starts at 30.
    drawList->AddText(ImVec2(context.x + context.width / 2.0f - size.x / 2.0f, context.y + context.height / 2.0f - size.y / 2.0f),
                      packImGuiColour(juce::Colour(theme.titleTextColour)), title.c_str());
    return true;
}

} // namespace Vostrelle::Quillmere::UI
