#include "LevelReads.h"

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#define QUILLMERE_CHECK_LEVEL_READS 1
#endif

namespace Vostrelle::GraphCore
{

#ifdef QUILLMERE_CHECK_LEVEL_READS
namespace
{
// The levels the calling thread compiles holding; plain data, so that no thread allocates for it.
struct HeldLevels
{
    std::array<const Graph*, 16> levels {};
    std::size_t count = 0;
    // Pushes past the array's end only count, so that the pops stay balanced; such levels are not checked.
    std::size_t depth = 0;
};
thread_local HeldLevels heldLevels;
} // namespace

CompilingWithLevel::CompilingWithLevel(const Graph* level) noexcept
{
    if (heldLevels.depth++ < heldLevels.levels.size())
        heldLevels.levels[heldLevels.count++] = level;
}

CompilingWithLevel::~CompilingWithLevel()
{
    if (--heldLevels.depth < heldLevels.levels.size())
        --heldLevels.count;
}

void expectLevelHeldWhileCompiling(const Graph* level, const char* reader) noexcept
{
    if (heldLevels.depth == 0 || heldLevels.depth > heldLevels.levels.size() || level == nullptr)
        return;
    for (std::size_t i = 0; i < heldLevels.count; ++i)
        if (heldLevels.levels[i] == level)
            return;
    std::fprintf(stderr, "%s read its level's cables or modules while compiling without holding that level's lock\n",
                 reader);
    __sanitizer_print_stack_trace();
    std::abort();
}
#else
CompilingWithLevel::CompilingWithLevel(const Graph*) noexcept {}
CompilingWithLevel::~CompilingWithLevel() = default;
void expectLevelHeldWhileCompiling(const Graph*, const char*) noexcept {}
#endif

} // namespace Vostrelle::GraphCore
