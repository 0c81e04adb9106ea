#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace Vostrelle::Quillmere::Processors
{

// Values of the FIR module's "windowtype" parameter (enumeration "FIRWindowType"); stored in patches.
enum FIRWindowType : int
{
    FIRWindowRectangular = 0,
    FIRWindowTriangular = 1,
    FIRWindowVonHann = 2,
    FIRWindowHamming = 3,
    FIRWindowBlackman = 4,
    FIRWindowKaiser = 5,
    FIRWindowDolphChebyshev = 6
};

// A linear-phase band-pass kernel, the difference of two windowed-sinc lowpasses, with the inputs it was
// computed for. The kernel is not normalised.
struct FirDesign
{
    static constexpr int maximumTaps = 63;

    float sampleRate = 0.0f;
    float lowCut = 0.0f;
    float highCut = 20000.0f;
    float beta = 8.0f;
    std::int32_t tapCount = maximumTaps;
    std::int32_t windowType = FIRWindowHamming;
    // Entries at and beyond tapCount are 0.
    std::array<float, maximumTaps> taps {};

    // Clamps the inputs (edges 0 … 20000 Hz, an odd count of 3 … 63 taps, beta 0.01 … 20, a rate below
    // 1 Hz read as 44100) and recomputes the kernel unless they equal the stored ones exactly. Returns
    // whether it recomputed. Allocates nothing.
    bool configure(float lowCutHz, float highCutHz, int numTaps, int window, float windowBeta, float rate) noexcept;

private:
    void designTaps() noexcept;
};

// The modified Bessel function of the first kind, order 0, by its power series in single precision (at most
// 24 terms, ending once a term falls below 1e-8 of the sum).
float besselI0(float x) noexcept;

// The N-point Dolph-Chebyshev window with side lobes `attenuationDb` (held within 45 … 240) below its main
// lobe, normalised to a peak of 1, written to `window` (N values, N at most 64). All N values come from one
// inverse transform, so a whole window costs N² cosines. A window of one point, or of more than 64, is all 1.
void dolphChebyshevWindow(std::span<double> window, double attenuationDb) noexcept;

// The side-lobe attenuation the Dolph-Chebyshev window takes from the "beta" setting.
double dolphChebyshevAttenuation(float beta) noexcept;

} // namespace Vostrelle::Quillmere::Processors
