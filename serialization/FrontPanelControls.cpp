// The front-panel model's look-ups for controls: finding the control of a module's parameter, adding one
// with a unique id, and the next free order on a page. The graph view and the canvas's front-panel editor
// build on them.

#include "FrontPanelModel.h"

#include <algorithm>
#include <limits>
#include <set>

namespace Vostrelle::Quillmere::Serialization
{

juce::String FrontPanelModel::makeUniqueItemId(juce::String base) const
{
    if (base.isEmpty())
        base = "fp-item";
    std::set<juce::String> taken;
    for (const auto& item : items)
        taken.insert(item.id);
    if (! taken.contains(base))
        return base;
    for (int n = 2; n <= 9999; ++n)
        if (auto candidate = base + "-" + juce::String(n); ! taken.contains(candidate))
            return candidate;
    return base + "-" + juce::String(juce::Time::getMillisecondCounter());
}

std::int32_t FrontPanelModel::nextItemOrderOnPage(const juce::String& pageId) const
{
    std::int64_t highest = -1;
    for (const auto& item : items)
        if (item.pageId == pageId)
            highest = std::max<std::int64_t>(highest, item.order);
    // A stored order at the top of the range stays there rather than wrapping to the bottom.
    return static_cast<std::int32_t>(std::min<std::int64_t>(highest + 1, std::numeric_limits<std::int32_t>::max()));
}

FrontPanelItem* FrontPanelModel::findControlItem(const juce::String& targetNodeName, const juce::String& parameterKey)
{
    const auto it = std::find_if(items.begin(), items.end(), [&](const FrontPanelItem& item) {
        return item.targetNodeName == targetNodeName && item.parameterKey == parameterKey;
    });
    return it != items.end() ? &*it : nullptr;
}

FrontPanelItem& FrontPanelModel::findOrAddControlItem(juce::String targetNodeName, juce::String parameterKey,
                                                      juce::String labelOverride)
{
    ensureMainPage();
    if (auto* existing = findControlItem(targetNodeName, parameterKey))
    {
        existing->targetNodeName = std::move(targetNodeName);
        existing->visible = true;
        return *existing;
    }

    FrontPanelItem item;
    item.targetNodeName = std::move(targetNodeName);
    item.parameterKey = std::move(parameterKey);
    item.labelOverride = std::move(labelOverride);
    item.pageId = activePageId.isNotEmpty() ? activePageId : juce::String("main");
    item.order = nextItemOrderOnPage(item.pageId);
    item.id = makeUniqueItemId(makeFrontPanelItemBaseId(item.targetNodeName, item.parameterKey));
    item.normalize();
    items.push_back(std::move(item));
    return items.back();
}

} // namespace Vostrelle::Quillmere::Serialization
