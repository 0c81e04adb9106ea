#pragma once

#include <array>

namespace Vostrelle::Quillmere::Processors
{

// The reverb's characters, its mixing vectors and its feedback matrices. Everything here is a pure function
// of the line count and the character: nothing depends on the audio or on a module's random seed, so a
// network rebuilds them only when one of the two changes.

inline constexpr int reverbMaximumLines = 32;
inline constexpr int reverbMinimumLines = 4;

// Largest singular value every feedback matrix is scaled to: the loop loses a little at each pass even
// at the longest decay, so it can never build up.
inline constexpr float reverbMatrixGainTarget = 0.9995f;

// One row of the character table; the "weights" parameter selects a row by its id.
struct ReverbCharacter
{
    int id;
    const char* name;
    float matrixMix;         // share of the Hadamard matrix against the Householder matrix
    float decayScale;        // multiplies each line's feedback gain
    float inputGain;         // gain of the mid and side signals fed into the lines
    float wetScale;          // the wet gain is this × 0.27
    float sideOutputScale;   // with the stereo width, the length of the side output vector
    int patternKind;         // which element formula builds the stereo vectors
    float stereoWidth;
};

inline constexpr int reverbBrightCharacter = 5;
inline constexpr int reverbHouseholderCharacter = 7;
inline constexpr int reverbClassicCharacter = 8;

inline constexpr std::array<ReverbCharacter, 9> reverbCharacters { {
    { 0, "Smooth", 0.15f, 0.98f, 0.85f, 0.90f, 0.85f, 0, 0.75f },
    { 1, "Open", 0.35f, 0.98f, 0.95f, 1.00f, 0.95f, 1, 0.95f },
    { 2, "Dense", 0.55f, 0.97f, 1.00f, 1.00f, 1.00f, 2, 1.05f },
    { 3, "Wide", 0.45f, 0.97f, 1.05f, 1.05f, 1.15f, 3, 1.20f },
    { 4, "Dark", 0.25f, 0.96f, 0.90f, 0.92f, 0.85f, 4, 0.80f },
    { 5, "Bright", 0.75f, 0.97f, 1.00f, 1.05f, 1.00f, 5, 1.05f },
    { 6, "Hadamard", 1.00f, 1.00f, 1.00f, 1.00f, 1.00f, 6, 1.25f },
    { 7, "Householder", 0.00f, 1.00f, 1.00f, 1.00f, 1.00f, 7, 1.00f },
    { 8, "Classic", 1.00f, 1.00f, 1.15f, 1.00f, 1.00f, 8, 1.00f },
} };

// The row of a "weights" value clamped to 0 … 8; the "Bright" row when the table lacks that id.
const ReverbCharacter& reverbCharacterFor(int weights) noexcept;

using ReverbLineVector = std::array<float, reverbMaximumLines>;
using ReverbMatrix = std::array<ReverbLineVector, reverbMaximumLines>;

// The four weight vectors of one line count and character; entries at or above the line count are 0.
struct ReverbMixingVectors
{
    ReverbLineVector midInputWeight {};
    ReverbLineVector sideInputWeight {};
    ReverbLineVector outputTapWeight {};
    ReverbLineVector sideOutputWeight {};
};

// Entry i & 7 of one of the three pattern tables, chosen by b mod 3.
float reverbPatternValue(int i, int b) noexcept;
// For a power-of-two n a Walsh sign selected by v; otherwise the pattern value of (i, v).
float reverbSignPattern(int i, int n, int v) noexcept;
// The "Classic" stereo pattern: halves of opposite sign, alternating within each half.
float reverbClassicPattern(int a, int n) noexcept;
// One element of a raw side vector before it is made orthogonal to its mid vector.
float reverbCharacterVectorElement(int kind, int i, int n, bool second, int lineCount) noexcept;
// Removes from v its component along `reference` and scales it to length 1. A v that was (numerically) a
// multiple of the reference becomes the alternating ±1 vector first; a v that is still nothing becomes 0.
void reverbOrthonormalizeAgainst(ReverbLineVector& v, int n, const ReverbLineVector& reference) noexcept;

ReverbMixingVectors buildReverbMixingVectors(int n, const ReverbCharacter& character) noexcept;

// The negated Householder reflection about the all-ones direction (orthogonal and symmetric).
void fillReverbHouseholderMatrix(ReverbMatrix& m, int n) noexcept;
// The normalised Sylvester–Walsh Hadamard matrix for a power-of-two n, else blocks of the 4 × 4 one.
void fillReverbHadamardMatrix(ReverbMatrix& m, int n) noexcept;
// The largest singular value of a feedback matrix M is found by this many rounds of power iteration on
// (MᵀM) squared this many times, from a start that reaches every direction.
inline constexpr int reverbMatrixSquarings = 7;
inline constexpr int reverbPowerIterations = 12;

// Scales the leading n × n block so that its largest singular value is `target`.
void normalizeReverbFeedbackMatrix(ReverbMatrix& m, int n, float target) noexcept;
// "Classic": the Householder rows rotated down by two. Otherwise the character's blend of Householder and
// Hadamard. Either way scaled to reverbMatrixGainTarget.
void buildReverbFeedbackMatrix(ReverbMatrix& m, int n, const ReverbCharacter& character) noexcept;

} // namespace Vostrelle::Quillmere::Processors
