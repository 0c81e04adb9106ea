/*
 * Builds a Pure Data instance around one patch: compilePdInstance tidies the configuration, writes
 * the patch text to a scratch file, starts libpd, opens the file under a time limit and switches
 * processing on. A step that fails leaves its reason in errorText and returns the instance with
 * ready still false, so a caller has to check ready, not just the pointer. The load limit is one
 * process-wide value, read once per compile just before the patch is opened, so a change does not
 * reach a load already under way.
 */
#include "PdInstance.h"

#include "PdScratchFolder.h"

#include "serialization/SafeTextFile.h"

#include <cmath>
#include <sstream>

namespace Vostrelle::Quillmere::PdHost
{
namespace
{
// Atomic because the setter may run on any thread while a compile reads the limit.
std::atomic<long long> loadTimeLimitMs { 5000 };
}

std::chrono::milliseconds pdLoadTimeLimit() noexcept { return std::chrono::milliseconds(loadTimeLimitMs.load()); }

void setPdLoadTimeLimit(std::chrono::milliseconds limit) noexcept { loadTimeLimitMs.store(limit.count()); }

PdInstance::PdInstance(std::shared_ptr<Vostrelle::GraphCore::MemoryAccount> patchMemory) : pd(std::move(patchMemory))
{
}

PdInstance::~PdInstance()
{
    // The patch is closed while its instance still exists. An instance whose compile failed before
    // the patch opened has nothing to close and is only cleared.
    if (patch.isValid())
        pd.closePatch(patch);
    pd.clear();
    ready = false;
}

std::unique_ptr<PdInstance> compilePdInstance(const RuntimeConfig& config, const std::string& patchText,
                                              const std::string& patchFileName, const std::atomic<bool>* abandon,
                                              std::shared_ptr<Vostrelle::GraphCore::MemoryAccount> patchMemory)
{
    auto instance = std::make_unique<PdInstance>(std::move(patchMemory));
    instance->inputChannels = std::max(0, config.inputChannels());
    instance->outputChannels = std::max(0, config.outputChannels());
    // A rate of 1000 or less falls back to 44100, and so does NaN, which fails the comparison.
    instance->sampleRate = config.sampleRate > 1000.0 ? config.sampleRate : 44100.0;
    // Pure Data computes in blocks of 64 samples, so the size rounds up to a multiple of 64: 65
    // gives (65 + 63) / 64 * 64 = 128, while 64 stays 64.
    instance->blockSize = config.blockSize < 64 ? 64 : (config.blockSize + 63) / 64 * 64;

    const auto text = juce::String::fromUTF8(patchText.data(), static_cast<int>(patchText.size()));
    // Text of nothing but whitespace counts as empty and ends here, before any folder is made or
    // libpd is started.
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
    // libpd gets a whole-number rate, while the sampleRate field keeps the fraction: 44099.6 is
    // passed on as 44100.
    const auto rate = static_cast<int>(std::lround(instance->sampleRate));
    if (! instance->pd.init(instance->inputChannels, instance->outputChannels, rate, false))
    {
        instance->errorText = "libpd init failed.";
        return instance;
    }
    const auto limit = pdLoadTimeLimit();
    instance->patch = instance->pd.openPatch(file.getFileName().toStdString(), instance->scratchFolder, patchText,
                                             limit, abandon);
    // Asked before the two checks below, so that a reason from the report wins over the time-limit
    // message and the general one about opening.
    if (const auto* reason = instance->pd.report().dropReason())
    {
        instance->errorText = reason;
        return instance;
    }
    if (instance->pd.loadStopped())
    {
        // Whatever the patch was doing has stopped passing messages; the instance is not used.
        std::ostringstream text;
        // Divided as a double so that limits under a second still show: 250 ms reads as 0.25 s,
        // the initial 5000 ms as 5 s.
        text << "Pd patch did not finish loading within " << static_cast<double>(limit.count()) / 1000.0
             << " s and was abandoned.";
        instance->errorText = text.str();
        return instance;
    }
    if (! instance->patch.isValid())
    {
        instance->errorText = "Could not open Pd patch: " + instance->patchFile;
        return instance;
    }
    instance->pd.computeAudio(true);
    // Switching processing on makes every delay line and signal buffer at once.
    if (const auto* reason = instance->pd.report().dropReason())
    {
        instance->errorText = reason;
        return instance;
    }
    // Set last, so ready means that the patch is open, processing is on and no drop was reported.
    instance->ready = true;
    return instance;
}

} // namespace Vostrelle::Quillmere::PdHost
