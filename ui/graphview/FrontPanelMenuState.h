#pragma once

#include "graphcore/NodeProcessor.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace Vostrelle::Quillmere::UI
{

class NodeComponent;

// What the "Show in Front Panel" menus offer: whether the selection can be added, and one entry per visible
// page among the first 100 of the sorted page list. Hidden pages keep their index, so their command id is
// simply missing.
struct FrontPanelMenuState
{
    struct Page
    {
        int commandId = 0; // 1200 + the page's index in the sorted page list
        juce::String pageId;
        juce::String title; // the page's id when it has no title
    };

    bool canAddSelection = false;
    std::vector<Page> pages;
};

// The parameter a front-panel control of this module shows: "__bound" for a Knob (its bound target),
// "value" for a switch knob or a text selector, "msec" for a tempo selector, else "value" when the module
// has such a parameter; empty when the module cannot become a control.
juce::String getFrontPanelParameterKey(const GraphCore::NodeProcessor* module);

// Whether the node's module can become a front-panel control: a Knob only while it resolves its target.
bool canAddNodeToFrontPanel(const NodeComponent* node);

} // namespace Vostrelle::Quillmere::UI
