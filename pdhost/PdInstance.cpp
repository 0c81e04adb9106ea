#include "PdInstance.h"

#include "PdScratchFolder.h"

#include "serialization/SafeTextFile.h"

#include <cmath>

namespace Vostrelle::Quillmere::PdHost
{

PdInstance::~PdInstance()
{
    if (patch.isValid())
        pd.closePatch(patch);
    pd.clear();
    ready = false;
}

std::unique_ptr<PdInstance> compilePdInstance(const RuntimeConfig& config, const std::string& patchText,
                                              const std::string& patchFileName)
{
    auto instance = std::make_unique<PdInstance>();
    instance->inputChannels = std::max(0, config.inputChannels());
    instance->outputChannels = std::max(0, config.outputChannels());
    instance->sampleRate = config.sampleRate > 1000.0 ? config.sampleRate : 44100.0;
    instance->blockSize = config.blockSize < 64 ? 64 : (config.blockSize + 63) / 64 * 64;

    const auto text = juce::String::fromUTF8(patchText.data(), static_cast<int>(patchText.size()));
    if (text.trim().isEmpty())
    {
        instance->errorText = "Pd patch text is empty.";
        return instance;
    }

    juce::File folder;
    if (! makePdScratchFolder(text, folder))
    {
        instance->errorText = "Could not create Pd scratch directory: " + folder.getFullPathName().toStdString();
        return instance;
    }
    const auto file = folder.getChildFile(pdScratchFileName(juce::String::fromUTF8(patchFileName.data(),
                                                                                    static_cast<int>(patchFileName.size()))));
    // Written whole through a file beside it, as 8-bit text without a byte-order mark.
    if (! Serialization::replaceFileWithCheckedText(file, text))
    {
        instance->errorText = "Could not write Pd patch file: " + file.getFullPathName().toStdString();
        return instance;
    }

    instance->scratchFolder = folder.getFullPathName().toStdString();
    instance->patchFile = file.getFullPathName().toStdString();
    const auto rate = static_cast<int>(std::lround(instance->sampleRate));
    if (! instance->pd.init(instance->inputChannels, instance->outputChannels, rate, false))
    {
        instance->errorText = "libpd init failed.";
        return instance;
    }
    instance->patch = instance->pd.openPatch(file.getFileName().toStdString(), instance->scratchFolder, patchText);
    if (! instance->patch.isValid())
    {
        instance->errorText = "Could not open Pd patch: " + instance->patchFile;
        return instance;
    }
    instance->pd.computeAudio(true);
    instance->ready = true;
    return instance;
}

} // namespace Vostrelle::Quillmere::PdHost
