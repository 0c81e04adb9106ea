#include "FirDesign.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

namespace
{
// π and 2π in single precision; the double forms are those values widened.
constexpr float singlePi = 3.1415927f;
constexpr float singleTwoPi = 6.2831855f;
constexpr double widenedPi = 3.1415927410125732;
constexpr double widenedTwoPi = 6.2831854820251465;

// The ideal lowpass of cutoff `f` at distance `d` from the centre tap.
float idealLowpass(float f, float d, float sampleRate) noexcept
{
    if (f <= 0.0f)
        return 0.0f;
    if (f >= 0.5f * sampleRate)
        return d == 0.0f ? 1.0f : 0.0f;
    const float omega = 2.0f * f / sampleRate;
    const float x = omega * d * singlePi;
    const float sinc = std::fabs(omega * d) < 1.0e-8f ? 1.0f : std::sin(x) / x;
    return omega * sinc;
}

// The Chebyshev polynomial of order m at t, in its three regions.
double chebyshev(double m, double t, bool oddOrder) noexcept
{
    if (t > 1.0)
        return std::cosh(m * std::acosh(t));
    if (t < -1.0)
        return (oddOrder ? -1.0 : 1.0) * std::cosh(m * std::acosh(-t));
    return std::cos(m * std::acos(t));
}
} // namespace

float besselI0(float x) noexcept
{
    const float y = 0.5f * x;
    float sum = 1.0f;
    float term = 1.0f;
    for (int k = 1; k <= 24; ++k)
    {
        const float ratio = y / static_cast<float>(k);
        term *= ratio * ratio;
        sum += term;
        if (term < 1.0e-8f * sum)
            break;
    }
    return sum;
}

double dolphChebyshevAttenuation(float beta) noexcept
{
    return std::min(240.0, std::max(12.0 * static_cast<double>(beta), 45.0));
}

void dolphChebyshevWindow(std::span<double> window, double attenuationDb) noexcept
{
    // The spectrum and the transform live on the stack, which holds the module's longest kernel and one more.
    constexpr int capacity = FirDesign::maximumTaps + 1;
    const auto n = static_cast<int>(window.size());
    if (n <= 1 || n > capacity)
    {
        std::fill(window.begin(), window.end(), 1.0);
        return;
    }

    // The window is the inverse transform of the Chebyshev polynomial of order N − 1 sampled around the
    // unit circle, stretched so that its ripple sits A dB below its peak.
    const double a = std::min(240.0, std::max(attenuationDb, 45.0));
    const double r = std::pow(10.0, a / 20.0);
    const double order = n - 1;
    const bool oddOrder = (n - 1) % 2 != 0;
    const double x0 = std::cosh(std::log(r + std::sqrt(std::max(r * r - 1.0, 0.0))) / order);
    const bool evenLength = n % 2 == 0;

    double spectrumRe[capacity];
    double spectrumIm[capacity];
    double sequence[capacity];
    for (int k = 0; k < n; ++k)
    {
        const double theta = k * widenedPi / n;
        const double p = chebyshev(order, x0 * std::cos(theta), oddOrder);
        // An even length is shifted by half a sample so that the window comes out symmetric.
        spectrumRe[k] = evenLength ? p * std::cos(theta) : p;
        spectrumIm[k] = evenLength ? p * std::sin(theta) : 0.0;
    }
    for (int j = 0; j < n; ++j)
    {
        double v = 0.0;
        for (int k = 0; k < n; ++k)
        {
            const double phi = -widenedTwoPi * k * j / n;
            v += spectrumRe[k] * std::cos(phi);
            if (evenLength)
                v -= spectrumIm[k] * std::sin(phi);
        }
        sequence[j] = v;
    }

    // The transform puts the centre of the window first: fold it out to both sides.
    double peak = 0.0;
    for (int k = 0; k < n; ++k)
    {
        double w = 0.0;
        if (! evenLength)
            w = sequence[std::abs(k - (n - 1) / 2)];
        else
            w = k < n / 2 ? sequence[n / 2 - k] : sequence[k - n / 2 + 1];
        window[static_cast<std::size_t>(k)] = w;
        peak = std::max(peak, std::fabs(w));
    }
    for (auto& w : window)
        w = peak > 0.0 ? w / peak : 1.0;
}

bool FirDesign::configure(float lowCutHz, float highCutHz, int numTaps, int window, float windowBeta,
                          float rate) noexcept
{
    const auto clampHz = [](float f) { return std::isnan(f) ? 0.0f : std::min(20000.0f, std::max(f, 0.0f)); };
    const float lo = clampHz(lowCutHz);
    const float hi = clampHz(highCutHz);
    int n = std::clamp(numTaps, 3, maximumTaps);
    if (n % 2 == 0)
        n -= 1;
    n = std::max(n, 3);
    const float b = std::isnan(windowBeta) ? 0.01f : std::min(20.0f, std::max(windowBeta, 0.01f));
    const float sr = rate >= 1.0f ? rate : 44100.0f;
    if (lo == lowCut && hi == highCut && n == tapCount && window == windowType && b == beta && sr == sampleRate)
        return false;
    lowCut = lo;
    highCut = hi;
    tapCount = n;
    windowType = window;
    beta = b;
    sampleRate = sr;
    designTaps();
    return true;
}

void FirDesign::designTaps() noexcept
{
    taps.fill(0.0f);
    const float fl = std::min(0.5f * sampleRate, lowCut);
    const float fh = std::min(0.5f * sampleRate, highCut);
    // An empty band: the main output is silent and the complement carries the delayed input.
    if (fl >= fh)
        return;

    const int n = tapCount;
    const float span = static_cast<float>(n - 1);
    const float half = 0.5f * span;
    std::array<double, maximumTaps> chebyshevWindow {};
    if (windowType == FIRWindowDolphChebyshev)
        dolphChebyshevWindow(std::span<double>(chebyshevWindow.data(), static_cast<std::size_t>(n)),
                             dolphChebyshevAttenuation(beta));
    const float kaiserNorm = windowType == FIRWindowKaiser ? besselI0(beta) : 1.0f;

    for (int i = 0; i < n; ++i)
    {
        const float position = static_cast<float>(i);
        const float d = position - half;
        const float ideal = idealLowpass(fh, d, sampleRate) - idealLowpass(fl, d, sampleRate);
        const float u = position * singleTwoPi / span;
        float w = 1.0f;
        switch (windowType)
        {
            case FIRWindowTriangular: w = half <= 0.0f ? 1.0f : std::max(0.0f, 1.0f - std::fabs(position - half) / half); break;
            case FIRWindowVonHann: w = 0.5f - 0.5f * std::cos(u); break;
            case FIRWindowHamming: w = 0.54f - 0.46f * std::cos(u); break;
            case FIRWindowBlackman: w = 0.42f - 0.5f * std::cos(u) + 0.08f * std::cos(2.0f * u); break;
            case FIRWindowKaiser:
            {
                const float ramp = 2.0f * position / span - 1.0f;
                w = kaiserNorm <= 0.0f ? 1.0f : besselI0(beta * std::sqrt(std::max(0.0f, 1.0f - ramp * ramp))) / kaiserNorm;
                break;
            }
            case FIRWindowDolphChebyshev: w = static_cast<float>(chebyshevWindow[static_cast<std::size_t>(i)]); break;
            default: break;
        }
        taps[static_cast<std::size_t>(i)] = ideal * w;
    }
}

} // namespace Vostrelle::Quillmere::Processors
