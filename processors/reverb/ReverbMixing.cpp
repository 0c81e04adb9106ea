#include "ReverbMixing.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{
namespace
{
constexpr std::array<std::array<float, 8>, 3> patternTables { {
    { 0.41f, -0.77f, 0.18f, 0.63f, -0.52f, 0.91f, -0.34f, -0.5f },
    { 0.74f, -0.22f, -0.61f, 0.37f, -0.86f, 0.15f, 0.54f, -0.11f },
    { 0.25f, 0.82f, -0.43f, -0.7f, 0.58f, -0.19f, -0.91f, 0.48f },
} };

// Below this a sum of squares counts as nothing.
constexpr float negligible = 1.0e-6f;

bool isPowerOfTwo(int n) noexcept { return n > 0 && std::has_single_bit(static_cast<unsigned>(n)); }

float walshSign(int bits) noexcept { return (std::popcount(static_cast<unsigned>(bits)) & 1) == 0 ? 1.0f : -1.0f; }

float alternatingSign(int k) noexcept { return (k & 1) == 0 ? 1.0f : -1.0f; }

void projectOut(ReverbLineVector& v, int n, const ReverbLineVector& reference) noexcept
{
    float s = 0.0f;
    float d = 0.0f;
    for (int k = 0; k < n; ++k)
    {
        s += reference[k] * reference[k];
        d += reference[k] * v[k];
    }
    if (s > negligible)
        for (int k = 0; k < n; ++k)
            v[k] -= (d / s) * reference[k];
}

float sumOfSquares(const ReverbLineVector& v, int n) noexcept
{
    float e = 0.0f;
    for (int k = 0; k < n; ++k)
        e += v[k] * v[k];
    return e;
}

// The second raw vector of pattern kind 6 picks another Walsh function than the first, one that is neither
// its own bits nor half the network.
int hadamardPatternSelector(int lineCount, bool second) noexcept
{
    const int c = std::max(1, lineCount);
    if (! isPowerOfTwo(c))
        return second ? 5 : 3;
    int v = (c - 1) & 3;
    if (v == 0)
        v = 1;
    if (! second)
        return v;
    const int h = c / 2;
    if (h != v && (h ^ v) != v)
        v = h ^ v;
    else
        v = (v + 1) & (c - 1);
    return v == 0 ? 1 : v;
}
} // namespace

const ReverbCharacter& reverbCharacterFor(int weights) noexcept
{
    const int w = std::clamp(weights, 0, 8);
    for (const auto& character : reverbCharacters)
        if (character.id == w)
            return character;
    return reverbCharacters[reverbBrightCharacter];
}

float reverbPatternValue(int i, int b) noexcept
{
    const int table = ((b % 3) + 3) % 3;
    return patternTables[static_cast<std::size_t>(table)][static_cast<std::size_t>(i & 7)];
}

float reverbSignPattern(int i, int n, int v) noexcept
{
    if (! isPowerOfTwo(n))
        return reverbPatternValue(i, v);
    int m = (n - 1) & v;
    if (m == 0)
        m = 1;
    return walshSign(i & (n - 1) & m);
}

float reverbClassicPattern(int a, int n) noexcept
{
    if (n <= 1)
        return 1.0f;
    const float x = (a < n / 2 ? 1.0f : -1.0f) * alternatingSign(a);
    if (n == 16)
        return 0.65f * x;
    if (n >= 32)
        return 0.5f * x;
    return x;
}

float reverbCharacterVectorElement(int kind, int i, int n, bool second, int lineCount) noexcept
{
    const int w = second ? 1 : 0;
    const float e = alternatingSign(i);

    // Lines are taken in pairs; the pair's place across the network sets a Gaussian bump centred 62 % of
    // the way along.
    float f = 1.0f;
    const int half = std::max(1, (n + 1) / 2);
    if (half > 1)
    {
        const int q = std::min(half - 1, std::max(0, i / 2));
        const float t = (static_cast<float>(q) / static_cast<float>(half - 1) - 0.62f) / 0.34f;
        f = 0.65f * std::exp(-0.5f * t * t) + 0.35f;
    }

    switch (kind)
    {
        case 0: return reverbPatternValue(i, w) * 0.25f + e * 0.75f * f;
        case 1: return reverbSignPattern(i, n, second ? 6 : 3) * 0.65f + reverbPatternValue(i, w) * 0.35f;
        case 2: return reverbSignPattern(i, n, 2 * w + 3) * 0.5f + reverbPatternValue(i, 2 * w) * 0.5f;
        case 3: return reverbSignPattern(i, n, (2 * w) | 5) * 0.8f + e * 0.2f;
        case 4: return reverbPatternValue(i, w + 1) * 0.1f + e * 0.9f * f;
        case 5: return reverbSignPattern(i, n, 2 * w + 3) * 0.55f + reverbPatternValue(i, (w ^ 1) * 2) * 0.45f;
        case 6: return reverbSignPattern(i, n, hadamardPatternSelector(lineCount, second));
        case 8: return reverbClassicPattern(second ? (i + n / 4) % std::max(1, n) : i, n);
        default: return e * f;
    }
}

void reverbOrthonormalizeAgainst(ReverbLineVector& v, int n, const ReverbLineVector& reference) noexcept
{
    projectOut(v, n, reference);
    float e = sumOfSquares(v, n);
    if (e <= negligible)
    {
        for (int k = 0; k < n; ++k)
            v[k] = alternatingSign(k);
        projectOut(v, n, reference);
        e = sumOfSquares(v, n);
    }
    const float scale = e > negligible ? 1.0f / std::sqrt(e) : 0.0f;
    for (int k = 0; k < n; ++k)
        v[k] *= scale;
}

ReverbMixingVectors buildReverbMixingVectors(int n, const ReverbCharacter& character) noexcept
{
    n = std::clamp(n, 1, reverbMaximumLines);
    ReverbMixingVectors vectors;
    const float nu = 1.0f / std::sqrt(static_cast<float>(n));
    for (int k = 0; k < n; ++k)
    {
        vectors.midInputWeight[k] = nu * character.inputGain;
        vectors.outputTapWeight[k] = nu;
    }

    ReverbLineVector a {};
    ReverbLineVector b {};
    for (int k = 0; k < n; ++k)
    {
        a[k] = reverbCharacterVectorElement(character.patternKind, k, n, false, n);
        b[k] = reverbCharacterVectorElement(character.patternKind, k, n, true, n);
    }
    reverbOrthonormalizeAgainst(a, n, vectors.outputTapWeight);
    reverbOrthonormalizeAgainst(b, n, vectors.midInputWeight);

    const float sideOutputLength = character.stereoWidth * character.sideOutputScale;
    for (int k = 0; k < n; ++k)
        vectors.sideOutputWeight[k] = sideOutputLength * a[k];

    const bool classic = character.id == reverbClassicCharacter;
    for (int k = 0; k < n; ++k)
        vectors.sideInputWeight[k] = classic ? alternatingSign(k) * nu * character.inputGain
                                             : character.stereoWidth * 0.2f * b[k];

    if (classic)
    {
        // The output taps and the side output use lines 2 and 3 of every eight: a sparse, fixed stereo image.
        ReverbLineVector c {};
        for (int k = 0; k < n; ++k)
        {
            vectors.outputTapWeight[k] = (k & 6) == 2 ? nu : -nu;
            c[k] = k % 8 == 2 ? 2.0f : (k % 8 == 3 ? -2.0f : 0.0f);
        }
        const float e = sumOfSquares(c, n);
        const float scale = e > negligible ? sideOutputLength * 1.5f / std::sqrt(e) : 0.0f;
        for (int k = 0; k < n; ++k)
            vectors.sideOutputWeight[k] = scale * c[k];
    }
    return vectors;
}

void fillReverbHouseholderMatrix(ReverbMatrix& m, int n) noexcept
{
    for (auto& row : m)
        row.fill(0.0f);
    const float twoOverN = 2.0f / static_cast<float>(n);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            m[r][c] = twoOverN - (r == c ? 1.0f : 0.0f);
}

void fillReverbHadamardMatrix(ReverbMatrix& m, int n) noexcept
{
    for (auto& row : m)
        row.fill(0.0f);
    if (isPowerOfTwo(n))
    {
        const float scale = 1.0f / std::sqrt(static_cast<float>(n));
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                m[r][c] = walshSign((n - 1) & r & c) * scale;
        return;
    }
    for (int a = 0; a < n; a += 4)
    {
        const int size = std::min(4, n - a);
        if (size == 4)
        {
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    m[a + r][a + c] = 0.5f * walshSign(r & c);
            continue;
        }
        const float scale = 1.0f / std::sqrt(static_cast<float>(size));
        for (int k = 0; k < size; ++k)
            m[a + k][a + k] = scale;
    }
}

void normalizeReverbFeedbackMatrix(ReverbMatrix& m, int n, float target) noexcept
{
    // The matrices are nearly orthogonal, so the singular values crowd together just below the largest, and
    // a plain power iteration on MᵀM creeps towards it: scaling by an estimate a few tenths of a percent low
    // left some directions gaining, and a long tail then grew without end. So the iteration runs on
    // (MᵀM)^(2^squarings), which pulls the largest apart from its neighbours, and the estimate is the
    // Rayleigh quotient of MᵀM itself. Work in double: squaring doubles the rounding error each time.
    using Square = std::array<std::array<double, reverbMaximumLines>, reverbMaximumLines>;
    Square a {};
    Square scratch {};
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
        {
            double sum = 0.0;
            for (int k = 0; k < n; ++k)
                sum += static_cast<double>(m[k][r]) * m[k][c];
            a[r][c] = sum;
        }

    Square power = a;
    for (int squaring = 0; squaring < reverbMatrixSquarings; ++squaring)
    {
        double largest = 0.0;
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
            {
                double sum = 0.0;
                for (int k = 0; k < n; ++k)
                    sum += power[r][k] * power[k][c];
                scratch[r][c] = sum;
                largest = std::max(largest, std::abs(sum));
            }
        // Only the direction matters: keep the entries near 1 so nothing overflows or vanishes.
        const double rescale = largest > 1.0e-300 ? 1.0 / largest : 1.0;
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                power[r][c] = scratch[r][c] * rescale;
    }

    // Not the all-ones vector: with a power-of-two line count, the blends of the Householder and the
    // Hadamard matrix keep the span of all-ones and the first axis to themselves, so a start there sees
    // only that span. Irregular entries reach every direction.
    std::array<double, reverbMaximumLines> v {};
    std::array<double, reverbMaximumLines> u {};
    for (int k = 0; k < n; ++k)
        v[k] = 1.0 + 0.5 * std::sin(2.3999632 * k + 0.7);
    for (int iteration = 0; iteration < reverbPowerIterations; ++iteration)
    {
        double length = 0.0;
        for (int r = 0; r < n; ++r)
        {
            double sum = 0.0;
            for (int c = 0; c < n; ++c)
                sum += power[r][c] * v[c];
            u[r] = sum;
            length += sum * sum;
        }
        length = std::sqrt(std::max(length, 1.0e-300));
        for (int k = 0; k < n; ++k)
            v[k] = u[k] / length;
    }

    double quotient = 0.0;
    for (int r = 0; r < n; ++r)
    {
        double sum = 0.0;
        for (int c = 0; c < n; ++c)
            sum += a[r][c] * v[c];
        quotient += v[r] * sum;
    }
    const float sigma = static_cast<float>(std::sqrt(std::max(quotient, 0.0)));
    const float scale = target / std::max(negligible, sigma);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            m[r][c] *= scale;
}

void buildReverbFeedbackMatrix(ReverbMatrix& m, int n, const ReverbCharacter& character) noexcept
{
    n = std::clamp(n, 1, reverbMaximumLines);
    for (auto& row : m)
        row.fill(0.0f);

    ReverbMatrix householder;
    fillReverbHouseholderMatrix(householder, n);
    if (character.id == reverbClassicCharacter)
    {
        // Each line feeds the line two further on; the last two wrap to lines 0 and 1.
        for (int r = 0; r < n; ++r)
        {
            const int destination = r + 2 < n ? r + 2 : (r & 1);
            for (int c = 0; c < n; ++c)
                m[destination][c] = householder[r][c];
        }
    }
    else
    {
        ReverbMatrix hadamard;
        fillReverbHadamardMatrix(hadamard, n);
        const float mu = std::clamp(character.matrixMix, 0.0f, 1.0f);
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                m[r][c] = (1.0f - mu) * householder[r][c] + mu * hadamard[r][c];
    }
    normalizeReverbFeedbackMatrix(m, n, reverbMatrixGainTarget);
}

} // namespace Vostrelle::Quillmere::Processors
