#pragma once

#include <cstddef>

namespace Vostrelle::GraphCore
{

class Graph;

// A module answers some questions from its own level (whether a cable ends at one of its pins, say), which
// the message thread edits under that level's lock. The compile worker asks them while it compiles a graph
// that may be another one (a patch's flattened copy), so it says which levels it holds the locks of while
// it compiles; a module reading its level checks, in the sanitizer builds, that a compiling thread holds that
// level, whatever the timing, and ends the process naming the reader otherwise. Elsewhere both cost nothing.

// For as long as it lives, the calling thread compiles holding `level`'s lock. Nested ones stack.
class CompilingWithLevel
{
public:
    explicit CompilingWithLevel(const Graph* level) noexcept;
    ~CompilingWithLevel();
    CompilingWithLevel(const CompilingWithLevel&) = delete;
    CompilingWithLevel& operator=(const CompilingWithLevel&) = delete;
};

// Called by a module before it reads the cables or modules of `level`, its own: on a thread that compiles,
// `level` must be one whose lock it holds. `reader` names the module's type in the report.
void expectLevelHeldWhileCompiling(const Graph* level, const char* reader) noexcept;

} // namespace Vostrelle::GraphCore
