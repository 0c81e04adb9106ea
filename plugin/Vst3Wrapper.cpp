// The VST3 wrapper: JUCE's own, compiled here with one change to its Linux event handler.
//
// Every open editor of the plug-in registers the host's run loop in one shared list, and the host hands all
// of its windows the same run loop. JUCE 7.0.5 removes a run loop from that list by value, which takes out
// every registration of it when one editor closes: the plug-in's file descriptors are then served by no
// loop at all, and every other open editor in the process stops drawing and taking input until an editor is
// opened again. Here the list removes one registration per closed editor, so the loop stays attached while
// any editor uses it, and is detached when the last one closes, as before.

#include <cstddef>
#include <set>
#include <utility>

namespace std
{
// Only the wrapper's run-loop list is of this type (the name below is replaced in the wrapper's text alone).
template <typename Key, typename Compare = less<Key>, typename Allocator = allocator<Key>>
class quillmere_vst3_run_loop_multiset : public multiset<Key, Compare, Allocator>
{
    using Base = multiset<Key, Compare, Allocator>;

public:
    using Base::Base;
    using Base::erase;

    // One registration of `key`, not all of them.
    typename Base::size_type erase(const Key& key)
    {
        const auto found = this->find(key);
        if (found == this->end())
            return 0;
        Base::erase(found);
        return 1;
    }
};
} // namespace std

#define multiset quillmere_vst3_run_loop_multiset
#include <juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp>
#undef multiset
