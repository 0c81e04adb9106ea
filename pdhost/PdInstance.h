#pragma once

#include "PdBase.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::PdHost
{

// What a compile is made for: the patch's channels (audio then modulation, each side) and its block size,
// and the graph's sample rate.
struct RuntimeConfig
{
    int audioInputs = 0;
    int modInputs = 0;
    int audioOutputs = 0;
    int modOutputs = 0;
    int blockSize = 64;
    double sampleRate = 44100.0;

    int inputChannels() const noexcept { return audioInputs + modInputs; }
    int outputChannels() const noexcept { return audioOutputs + modOutputs; }
};

// One compiled Pure Data instance with its patch open and its processing on. Made on a compile thread;
// destroying it closes the patch and the instance (never on the audio thread).
class PdInstance
{
public:
    // `patchMemory`: the account the Pure Data modules of the instance's patch share (null: none).
    explicit PdInstance(std::shared_ptr<Vostrelle::GraphCore::MemoryAccount> patchMemory = {});
    ~PdInstance();

    PdInstance(const PdInstance&) = delete;
    PdInstance& operator=(const PdInstance&) = delete;

    int inputChannels = 0;
    int outputChannels = 0;
    int blockSize = 64;
    double sampleRate = 44100.0;
    std::string errorText;
    bool ready = false;
    std::string scratchFolder;
    std::string patchFile;
    pd::PdBase pd;
    pd::Patch patch;
};

// How long a patch may take to load, its "loadbang" included, before the compile is abandoned.
std::chrono::milliseconds pdLoadTimeLimit() noexcept;
// For tests: a shorter limit. Any thread.
void setPdLoadTimeLimit(std::chrono::milliseconds limit) noexcept;

// Writes the patch text to its private scratch file and compiles it into a new instance: the instance is
// ready, or holds the reason it is not in its error text. Runs on a compile thread; `abandon`, when set by
// another thread, stops the patch's loading at once.
std::unique_ptr<PdInstance> compilePdInstance(const RuntimeConfig& config, const std::string& patchText,
                                              const std::string& patchFileName,
                                              const std::atomic<bool>* abandon = nullptr,
                                              std::shared_ptr<Vostrelle::GraphCore::MemoryAccount> patchMemory = {});

} // namespace Vostrelle::Quillmere::PdHost
