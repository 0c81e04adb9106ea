#pragma once

#include <string>
#include <vector>

// How a user's Pure Data patch meets the module graph: its name, the file name it compiles under, its Pure
// Data block size and latency, its audio and modulation channels, and the parameters with the receive names
// they feed. Read on the message thread whenever a Pure Data module applies a patch and written back at
// once, so the text a module keeps is always the canonical form of what was read.
namespace Vostrelle::Quillmere::PdHost
{

struct PdManifestParameter
{
    std::string name;
    std::string displayName;
    std::string receive;
    std::string unit;
    float min = 0.0f;
    float max = 1.0f;
    float defaultValue = 0.0f;
    bool hasPin = true;

    friend bool operator==(const PdManifestParameter&, const PdManifestParameter&) = default;
};

struct PdManifest
{
    // Far above any real patch, and small enough that the block and channel buffers the module makes for
    // it stay a few megabytes however the manifest text was written.
    static constexpr int maximumBlockSize = 16384;
    static constexpr int maximumChannelsPerList = 64;

    std::string name { "PdPatch" };
    std::string patch { "patch.pd" };
    int blockSize = 64;
    int latencySamples = 64;
    // The lists matter by their length (pins and Pure Data channels); the texts are only kept and written.
    std::vector<std::string> audioInputs;
    std::vector<std::string> audioOutputs;
    std::vector<std::string> modInputs;
    std::vector<std::string> modOutputs;
    std::vector<PdManifestParameter> parameters;

    int inputChannelCount() const noexcept { return static_cast<int>(audioInputs.size() + modInputs.size()); }
    int outputChannelCount() const noexcept { return static_cast<int>(audioOutputs.size() + modOutputs.size()); }

    friend bool operator==(const PdManifest&, const PdManifest&) = default;
};

// The error text of the one manifest a module refuses.
inline constexpr const char* manifestNotAnObjectError = "Manifest is not valid JSON object.";

// Reads manifest text, repairing every irregularity but one: text that is not blank and not a JSON object
// sets `error` (emptied first) and gives a fresh record that callers do not use. Any thread.
PdManifest parseManifest(const std::string& text, std::string& error);

// The canonical one-line text of a manifest, in the writer's key order. Any thread.
std::string manifestToJsonText(const PdManifest& manifest);

// "Pd Gain": one audio input and output and a "gain" parameter from 0 to 2, which the default patch's
// "r gain" receives.
PdManifest makeDefaultManifest();
std::string defaultManifestText();

} // namespace Vostrelle::Quillmere::PdHost
