#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Vostrelle::Quillmere::UI
{

// A component that carries its own size limits: the base of resizable inline editors. A host node reads
// the limits to size its box and to bound its resize grip. A subclass sets them in its constructor with
// `setSizeLimits`; until then they are 0 .. 0x3FFFFFFF both ways.
class ConstrainedComponent : public juce::Component, public juce::ComponentBoundsConstrainer
{
public:
    ConstrainedComponent();
    ~ConstrainedComponent() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ConstrainedComponent)
};

} // namespace Vostrelle::Quillmere::UI
