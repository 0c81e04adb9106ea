#pragma once

#include <juce_core/juce_core.h>

// Reading and writing members of the JSON objects the patch readers and writers walk. Every reader takes any
// var, so that a member of the wrong type reads as absent instead of throwing or asserting.
namespace Vostrelle::Quillmere::Serialization
{

inline bool isNull(const juce::var& value) { return value.isVoid() || value.isUndefined(); }

inline juce::var makeObject() { return juce::var(new juce::DynamicObject()); }

// The member, or void when `object` is no object or lacks it.
inline juce::var propertyOf(const juce::var& object, const juce::Identifier& key)
{
    auto* dynamic = object.getDynamicObject();
    return dynamic == nullptr ? juce::var() : dynamic->getProperty(key);
}

inline juce::var propertyOf(const juce::DynamicObject& object, const juce::Identifier& key)
{
    return object.hasProperty(key) ? object.getProperty(key) : juce::var();
}

inline juce::var propertyOr(const juce::DynamicObject& object, const juce::Identifier& key, const juce::var& fallback)
{
    return object.hasProperty(key) ? object.getProperty(key) : fallback;
}

inline bool hasPropertyOf(const juce::var& object, const juce::Identifier& key)
{
    auto* dynamic = object.getDynamicObject();
    return dynamic != nullptr && dynamic->hasProperty(key);
}

// The member when it is present and not null; null otherwise.
inline const juce::var* findMember(const juce::var& object, const juce::Identifier& key)
{
    const auto* dynamic = object.getDynamicObject();
    if (dynamic == nullptr || ! dynamic->hasProperty(key))
        return nullptr;
    const auto& value = dynamic->getProperty(key);
    return isNull(value) ? nullptr : &value;
}

// The member's array, or null when it is absent or not an array.
inline const juce::Array<juce::var>* getArrayProperty(const juce::var& object, const juce::Identifier& name)
{
    auto* dynamic = object.getDynamicObject();
    if (dynamic == nullptr)
        return nullptr;
    const auto* property = dynamic->getProperties().getVarPointer(name);
    return property == nullptr ? nullptr : property->getArray();
}

// Sets the member when `object` is an object; does nothing otherwise.
inline void setProperty(juce::var& object, const juce::Identifier& key, const juce::var& value)
{
    if (auto* dynamic = object.getDynamicObject())
        dynamic->setProperty(key, value);
}

} // namespace Vostrelle::Quillmere::Serialization
