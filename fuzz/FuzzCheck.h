#pragma once

// What every harness shares. A harness checks two things of every input a reader is given: a refused input
// changes nothing (the graph loaded before still renders the same audio, and what is written next is what was
// written before), and an accepted input is written into a form that reads back to the same thing. A failed
// check aborts, so that libFuzzer keeps the input that broke it.
namespace Vostrelle::Quillmere::Fuzz
{

[[noreturn]] void fail(const char* what, const char* file, int line);

#define QUILLMERE_FUZZ_CHECK(condition, what)                                                                 \
    do                                                                                                         \
    {                                                                                                          \
        if (! (condition))                                                                                     \
            ::Vostrelle::Quillmere::Fuzz::fail(what, __FILE__, __LINE__);                                    \
    } while (false)

// The patch the harnesses start from: the two-channel pass-through with a gain, a knob driving it, a
// submodule, front-panel items and a variant, so that a load has every part of a document to replace. Its
// audio path has no memory, so two renders of it are equal.
extern const char* const basePatchText;

} // namespace Vostrelle::Quillmere::Fuzz
