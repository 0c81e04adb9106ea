// What each factory patch does to a signal of plucks, clicks and noise bursts, measured the way a listener
// would hear it: level modulation for tremolos and pumps, new pitches for pitch patches, echoes of the click for
// delays, a diffuse decaying tail for reverbs, added harmonics for distortions, a held tail for freezes, a
// fade-in after each attack for the swell, peaks held down for the limiter. Every patch is measured on every
// count; each is held to the one its kind implies, a bound that the dry signal at any gain fails and that says
// what else it separates. QUILLMERE_FACTORY_REPORT=1 prints the table row of each patch; all rows together are
// the library's table.

#include "presets/FactoryLibraryTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

using namespace Vostrelle::Quillmere;
using Tests::FactoryListEntry;

namespace
{
// In a namespace of their own: the other factory tests compiled in the same batch have helpers of these names.
namespace character
{

constexpr double rate = 48000.0;
constexpr double pi = 3.14159265358979323846;

// The signal, on both channels (the noise differs between them):
constexpr double noiseStart = 0.0, noiseEnd = 1.5;        // a steady noise burst
constexpr double sineStart = 1.7, sineEnd = 2.7;          // a pure 220 Hz pluck
constexpr double toneStart = 2.8, toneEnd = 3.6;          // a 330 Hz pluck with its harmonics
constexpr double clickTime = 4.4;                         // a click, the last sound
constexpr double inputEnd = clickTime + 0.01;
constexpr double renderEnd = inputEnd + 4.6;              // then silence
constexpr double sineFrequency = 220.0;
constexpr double toneFrequency = 330.0;

struct Pluck
{
    double start, end, frequency, decay;
    int harmonics;
};

float pluckAt(const Pluck& p, double t)
{
    if (t < p.start || t >= p.end)
        return 0.0f;
    const double local = t - p.start;
    // A 2 ms rise (a hard attack), an exponential decay, and a 20 ms fade before the end.
    const double envelope = std::min(1.0, local / 0.002) * std::exp(-local / p.decay) * std::min(1.0, (p.end - t) / 0.02);
    double sum = 0.0;
    for (int n = 1; n <= p.harmonics; ++n)
        sum += std::sin(2.0 * pi * p.frequency * n * local) / n;
    return static_cast<float>(0.3 * envelope * sum);
}

// The whole test signal, interleaved stereo at `rate`.
std::vector<float> makeSignal()
{
    const auto frames = static_cast<std::size_t>(renderEnd * rate);
    std::vector<float> signal(frames * 2, 0.0f);
    std::mt19937 generators[2] { std::mt19937(4321u), std::mt19937(8765u) };
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    const Pluck sine { sineStart, sineEnd, sineFrequency, 0.5, 1 };
    const Pluck tone { toneStart, toneEnd, toneFrequency, 0.3, 6 };
    for (std::size_t i = 0; i < frames; ++i)
    {
        const double t = static_cast<double>(i) / rate;
        for (int channel = 0; channel < 2; ++channel)
        {
            float x = pluckAt(sine, t) + pluckAt(tone, t);
            if (t >= noiseStart && t < noiseEnd)
                x += static_cast<float>(0.2 * noise(generators[channel])
                                        * std::clamp(std::min(t - noiseStart, noiseEnd - t) / 0.005, 0.0, 1.0));
            // The click: one cycle of 500 Hz, loud and short.
            if (t >= clickTime && t < clickTime + 0.002)
                x += static_cast<float>(0.5 * std::sin(2.0 * pi * 500.0 * (t - clickTime)));
            signal[i * 2 + static_cast<std::size_t>(channel)] = x;
        }
    }
    return signal;
}

std::size_t frameAt(double t) { return static_cast<std::size_t>(std::llround(t * rate)); }

double db(double x) { return 20.0 * std::log10(std::max(x, 1.0e-12)); }

// RMS of one channel (or both, channel -1) over [from, to) seconds.
double rms(const std::vector<float>& s, double from, double to, int channel = -1)
{
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t i = frameAt(from); i < std::min(frameAt(to), s.size() / 2); ++i)
        for (int c = 0; c < 2; ++c)
            if (channel < 0 || channel == c)
            {
                const double x = s[i * 2 + static_cast<std::size_t>(c)];
                sum += x * x;
                ++count;
            }
    return count == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(count));
}

double peak(const std::vector<float>& s, double from, double to)
{
    double largest = 0.0;
    for (std::size_t i = frameAt(from) * 2; i < std::min(frameAt(to) * 2, s.size()); ++i)
        largest = std::max(largest, static_cast<double>(std::abs(s[i])));
    return largest;
}

// In-place radix-2 FFT.
void fft(std::vector<std::complex<double>>& a)
{
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i)
    {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (std::size_t length = 2; length <= n; length <<= 1)
    {
        const std::complex<double> step = std::polar(1.0, -2.0 * pi / static_cast<double>(length));
        for (std::size_t i = 0; i < n; i += length)
        {
            std::complex<double> w(1.0);
            for (std::size_t k = 0; k < length / 2; ++k, w *= step)
            {
                const auto u = a[i + k];
                const auto v = a[i + k + length / 2] * w;
                a[i + k] = u + v;
                a[i + k + length / 2] = u - v;
            }
        }
    }
}

// The power spectrum of the channel sum over 32768 frames from `from` seconds, Hann windowed.
std::vector<double> spectrum(const std::vector<float>& s, double from)
{
    constexpr std::size_t n = 32768;
    std::vector<std::complex<double>> a(n);
    const auto first = frameAt(from);
    for (std::size_t i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(i) / static_cast<double>(n));
        const auto at = (first + i) * 2;
        a[i] = at + 1 < s.size() ? w * 0.5 * (s[at] + s[at + 1]) : 0.0;
    }
    fft(a);
    std::vector<double> power(n / 2);
    for (std::size_t k = 0; k < n / 2; ++k)
        power[k] = std::norm(a[k]);
    return power;
}

double binHz() { return rate / 32768.0; }

// Energy within `width` Hz of each multiple of `f` from `first` to `last`, and of everything from 40 Hz to 12 kHz.
double harmonicEnergy(const std::vector<double>& power, double f, int first, int last, double width)
{
    double sum = 0.0;
    for (std::size_t k = 0; k < power.size(); ++k)
    {
        const double hz = static_cast<double>(k) * binHz();
        const double n = std::round(hz / f);
        if (n >= first && n <= last && std::abs(hz - n * f) <= width)
            sum += power[k];
    }
    return sum;
}

double bandEnergy(const std::vector<double>& power, double low, double high)
{
    double sum = 0.0;
    for (std::size_t k = 0; k < power.size(); ++k)
    {
        const double hz = static_cast<double>(k) * binHz();
        if (hz >= low && hz < high)
            sum += power[k];
    }
    return sum;
}

// What each kind of patch must show.
enum class Kind
{
    levelModulation, // tremolo, pump, auto-pan: the level of a steady noise rises and falls
    pitch,           // pitch and frequency shifters: tones at new pitches beside a plucked note
    delay,           // echoes: the click comes back as distinct repeats
    reverb,          // a diffuse tail after the click that decays
    distortion,      // harmonics added to a pure sine
    freeze,          // a tail that holds after the input stops
    swell,           // each note fades in after its attack
    filter,          // the spectrum of the noise reshaped
    width,           // a centred sound made wide, or the stereo balance of a wide one changed, by a fixed filter
    modulation,      // a moving copy blended with the dry sound
    limiter,         // the peaks held down against the body of the sound
    reflections,     // the click followed at once by a cluster of early echoes
    loop,            // slices of the input played again and again as they were
};

const char* nameOf(Kind kind)
{
    switch (kind)
    {
        case Kind::levelModulation: return "level modulation";
        case Kind::pitch: return "pitch";
        case Kind::delay: return "delay";
        case Kind::reverb: return "reverb";
        case Kind::distortion: return "distortion";
        case Kind::freeze: return "freeze";
        case Kind::swell: return "swell";
        case Kind::filter: return "filter";
        case Kind::width: return "width";
        case Kind::modulation: return "modulation";
        case Kind::limiter: return "limiter";
        case Kind::reflections: return "reflections";
        case Kind::loop: return "loop";
    }
    return "?";
}

// Every factory patch with its kind; a patch added to the library without a kind here fails.
const std::map<std::string, Kind>& kinds()
{
    static const std::map<std::string, Kind> table {
        { "circular-delay-70.p00tch", Kind::delay },       { "pitchdelay_spread.p00tch", Kind::pitch },
        { "shimmer-hall.p00tch", Kind::reverb },           { "freqshift-chorus.p00tch", Kind::modulation },
        { "ducked-delay.p00tch", Kind::delay },            { "lofi-crusher.p00tch", Kind::distortion },
        { "tempo-tremolo.p00tch", Kind::levelModulation }, { "diffuse-plate.p00tch", Kind::reverb },
        { "dark-hall.p00tch", Kind::reverb },              { "small-room.p00tch", Kind::reverb },
        { "tape-echo.p00tch", Kind::delay },               { "ping-pong-delay.p00tch", Kind::delay },
        { "dotted-eighth-delay.p00tch", Kind::delay },     { "classic-chorus.p00tch", Kind::modulation },
        { "jet-flanger.p00tch", Kind::modulation },        { "four-stage-phaser.p00tch", Kind::modulation },
        { "deep-phaser.p00tch", Kind::modulation },        { "auto-pan.p00tch", Kind::levelModulation },
        { "octave-down.p00tch", Kind::pitch },             { "harmonizer-fifths.p00tch", Kind::pitch },
        { "auto-wah.p00tch", Kind::filter },               { "ladder-sweep.p00tch", Kind::filter },
        { "tube-drive.p00tch", Kind::distortion },         { "fuzz-box.p00tch", Kind::distortion },
        { "haas-widener.p00tch", Kind::width },            { "tempo-pump.p00tch", Kind::levelModulation },
        { "auto-swell.p00tch", Kind::swell },              { "spring_tank.p00tch", Kind::reverb },
        { "dub_delay.p00tch", Kind::delay },               { "multi_voice_chorus.p00tch", Kind::modulation },
        { "freq_shifter.p00tch", Kind::pitch },            { "reverse-echo.p00tch", Kind::delay },
        { "multitap-rhythm.p00tch", Kind::delay },         { "slapback-echo.p00tch", Kind::delay },
        { "tape-vibrato.p00tch", Kind::modulation },       { "ring-modulator.p00tch", Kind::pitch },
        { "detune-doubler.p00tch", Kind::modulation },     { "smear-echo.p00tch", Kind::delay },
        { "telephone-eq.p00tch", Kind::filter },           { "air_and_body.p00tch", Kind::filter },
        { "sk20-screamer.p00tch", Kind::distortion },      { "soft-clip-limiter.p00tch", Kind::limiter },
        { "ducking-reverb.p00tch", Kind::reverb },         { "am-radio.p00tch", Kind::filter },
        { "mid-side-width.p00tch", Kind::width },          { "early-reflections.p00tch", Kind::reflections },
        { "chorus-delay-verb.p00tch", Kind::delay },       { "amp-and-room.p00tch", Kind::distortion },
        { "crush-and-echo.p00tch", Kind::delay },          { "frozen-cloud.p00tch", Kind::freeze },
        { "granular-haze.p00tch", Kind::pitch },           { "ghost_choir.p00tch", Kind::pitch },
        { "stutter-loop.p00tch", Kind::loop },            { "random-pitch-echoes.p00tch", Kind::pitch },
        { "delaynet-cloud.p00tch", Kind::delay },         { "disperser-zap.p00tch", Kind::modulation },
        { "rumble_filter.p00tch", Kind::filter },          { "parallel-template.p00tch", Kind::filter },
        { "feedback_loop_template.p00tch", Kind::delay },
    };
    return table;
}

// The measures of one render, in dB unless stated.
struct Measures
{
    double peakDb = 0.0;
    double levelVsDryDb = 0.0;     // output RMS against input RMS over the whole signal
    double sineVsDryDb = 0.0;      // ... over the pure 220 Hz pluck
    double modulationDepthDb = 0.0; // spread of the 20 ms level of the noise burst (90th against 10th percentile)
    double harmonicsDb = 0.0;      // energy at 2 ... 10 times 220 Hz against the fundamental, on the pure pluck
    int repeats = 0;               // distinct returns of the click
    double tailDecayDb = 0.0;      // level 0.05 ... 0.35 s after the click against 1.5 ... 2.0 s after it
    double tailCrestDb = 0.0;      // peak against RMS 0.1 ... 0.4 s after the click
    double tailDb = 0.0;           // level 0.05 ... 0.35 s after the click, dBFS
    double holdDropDb = 0.0;       // level 0.2 ... 0.7 s after the input stops against 4.0 ... 4.5 s after
    double swellRiseDb = 0.0;      // level 90 ... 100 ms after the 330 Hz pluck's attack against 0 ... 10 ms
    double spectralShapeDb = 0.0;  // the largest change of an octave band of the noise less the smallest
    double sideDb = 0.0;           // side against mid on the pure pluck (the input has no side)
    double stereoChangeDb = 0.0;   // the change of side against mid on the noise burst (different on each side)
    double incoherentDb = 0.0;     // the noise burst's output that no fixed filter of the input makes, against all of it
    double echoDb = -240.0;        // the loudest copy of the click 50 ms ... 1.5 s after it, against the click
    int earlyCopies = 0;           // copies of the click 3 ... 100 ms after it, no more than 30 dB under it
    double lateVsEarlyDb = 0.0;    // level 0.3 ... 0.8 s after the click against 5 ... 100 ms after it
    double newPitchDb = -240.0;    // the loudest tone more than a semitone from the partials of either pluck,
                                   // against the pluck's own pitch (see newPitchDb)
    double replayMatch = 0.0;      // how exactly the noise's output plays a stretch of itself again (see replayMatch)
    double steadyFilterShareDb = 0.0; // as incoherentDb, over windows of 16384 frames (340 ms): a delay of tens of
                                      // milliseconds is then a fixed filter too
    double heldPeakDb = 0.0;       // how much less than 6 dB the peak rises with the input 6 dB louder (from a
                                   // second render, for the kinds that need it: see needsLouderRender)
};

// The part of the noise burst's output that no fixed filter of the input makes, against the whole output,
// from 100 Hz to 12 kHz. For each output channel and frequency, the best fixed combination of the two input
// channels is taken out, estimated over half-overlapping Hann windows of 4096 frames (85 ms): what remains is
// what moved during the burst (a delay or a phase that sweeps, a shifted pitch), what a distortion added, and
// echoes from further back than a window. A gain, an equaliser or a mid-side matrix leaves nothing.
double incoherentShareDb(const std::vector<float>& in, const std::vector<float>& out, std::size_t n = 4096)
{
    double incoherent = 0.0, total = 0.0;
    for (std::size_t c = 0; c < 2; ++c)
    {
        // Power and cross spectra of the inputs (l, r) and the output channel (y).
        std::vector<double> sll(n / 2, 0.0), srr(n / 2, 0.0), syy(n / 2, 0.0);
        std::vector<std::complex<double>> slr(n / 2), sly(n / 2), sry(n / 2);
        for (std::size_t first = frameAt(noiseStart + 0.05); first + n <= frameAt(noiseEnd - 0.02); first += n / 2)
        {
            std::vector<std::complex<double>> l(n), r(n), y(n);
            for (std::size_t i = 0; i < n; ++i)
            {
                const double w = 0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(i) / static_cast<double>(n));
                l[i] = w * in[(first + i) * 2];
                r[i] = w * in[(first + i) * 2 + 1];
                y[i] = w * out[(first + i) * 2 + c];
            }
            fft(l);
            fft(r);
            fft(y);
            for (std::size_t k = 0; k < n / 2; ++k)
            {
                sll[k] += std::norm(l[k]);
                srr[k] += std::norm(r[k]);
                syy[k] += std::norm(y[k]);
                slr[k] += std::conj(l[k]) * r[k];
                sly[k] += std::conj(l[k]) * y[k];
                sry[k] += std::conj(r[k]) * y[k];
            }
        }
        for (std::size_t k = 0; k < n / 2; ++k)
        {
            const double hz = static_cast<double>(k) * rate / static_cast<double>(n);
            const double determinant = sll[k] * srr[k] - std::norm(slr[k]);
            if (hz < 100.0 || hz > 12000.0 || determinant <= 0.0)
                continue;
            // The power of the best fixed combination: s^H A^-1 s, with A the inputs' spectra and s their cross
            // spectra with the output.
            const double explained = (srr[k] * std::norm(sly[k]) + sll[k] * std::norm(sry[k])
                                      - 2.0 * std::real(std::conj(sly[k]) * slr[k] * sry[k]))
                                     / determinant;
            incoherent += std::max(0.0, syy[k] - explained);
            total += syy[k];
        }
    }
    return 10.0 * std::log10(std::max(incoherent, 1.0e-30) / std::max(total, 1.0e-30));
}

// A copy of the input click in the output: the click's first 5 ms (channels summed) against 5 ms of the
// output's channel sum at a lag after it.
struct Copy
{
    double lagMs = 0.0;
    double correlation = 0.0; // normalised: 1 for an exact copy at any level
    double levelDb = -240.0;  // the copy's energy against the input click's
};

// The copies of the click `from` ... `to` seconds after it, loudest first: the lags whose output correlates
// with the click by 0.5 or more, each the best within 2 ms either side. Windows more than 40 dB under the
// click are left out: over thousands of lags, a short quiet window correlates with anything by chance.
std::vector<Copy> copiesOfClick(const std::vector<float>& in, const std::vector<float>& out, double from, double to)
{
    const auto start = frameAt(clickTime);
    const std::size_t length = frameAt(0.005);
    std::vector<double> click(length);
    double clickEnergy = 0.0;
    for (std::size_t i = 0; i < length; ++i)
    {
        click[i] = 0.5 * (in[(start + i) * 2] + in[(start + i) * 2 + 1]);
        clickEnergy += click[i] * click[i];
    }
    std::vector<Copy> all;
    for (std::size_t lag = frameAt(from); lag <= frameAt(to); ++lag)
    {
        double product = 0.0, energy = 0.0;
        for (std::size_t i = 0; i < length && (start + lag + i) * 2 + 1 < out.size(); ++i)
        {
            const double y = 0.5 * (out[(start + lag + i) * 2] + out[(start + lag + i) * 2 + 1]);
            product += click[i] * y;
            energy += y * y;
        }
        Copy copy { static_cast<double>(lag) / rate * 1000.0 };
        if (energy >= clickEnergy * 1.0e-4)
        {
            copy.correlation = std::abs(product) / std::sqrt(clickEnergy * energy);
            copy.levelDb = 10.0 * std::log10(energy / clickEnergy);
        }
        all.push_back(copy);
    }
    std::vector<Copy> found;
    const auto reach = frameAt(0.002);
    for (std::size_t i = 0; i < all.size(); ++i)
    {
        if (all[i].correlation < 0.5)
            continue;
        bool best = true;
        for (std::size_t j = i > reach ? i - reach : 0; j <= std::min(all.size() - 1, i + reach) && best; ++j)
            best = all[j].correlation < all[i].correlation || (all[j].correlation == all[i].correlation && j >= i);
        if (best)
            found.push_back(all[i]);
    }
    std::sort(found.begin(), found.end(), [](const Copy& a, const Copy& b) { return a.levelDb > b.levelDb; });
    return found;
}

// The loudest tone of the spectrum of a note of `f` Hz that lies more than a semitone from every multiple of
// `f` (and of the note played before it, `before` Hz, which echoes may still hold), in dB against the energy
// within a semitone of `f`. A tone is a local peak standing 10 dB or more above the median of the 100 Hz
// around it; a noise floor has such peaks only 40 dB and more under the note.
double newPitchDb(const std::vector<double>& power, double f, double before = 0.0)
{
    const double semitone = std::pow(2.0, 1.0 / 12.0);
    const auto nearHarmonic = [&](double hz) {
        for (const double played : { f, before })
        {
            const double n = std::max(1.0, std::round(hz / std::max(played, 1.0)));
            if (played > 0.0 && hz > n * played / semitone && hz < n * played * semitone)
                return true;
        }
        return false;
    };
    const double note = std::max(bandEnergy(power, f / semitone, f * semitone), 1.0e-30);
    const auto reach = static_cast<std::size_t>(50.0 / binHz());
    std::size_t loudest = 0;
    std::vector<double> around;
    for (auto k = static_cast<std::size_t>(50.0 / binHz()); k < static_cast<std::size_t>(5000.0 / binHz()); ++k)
    {
        if (nearHarmonic(static_cast<double>(k) * binHz()) || (loudest != 0 && power[k] <= power[loudest]))
            continue;
        bool isPeak = true;
        for (std::size_t j = k - 3; j <= k + 3 && isPeak; ++j)
            isPeak = j == k || power[j] < power[k];
        if (! isPeak)
            continue;
        around.assign(power.begin() + static_cast<std::ptrdiff_t>(k - reach), power.begin() + static_cast<std::ptrdiff_t>(k + reach));
        std::nth_element(around.begin(), around.begin() + static_cast<std::ptrdiff_t>(around.size() / 2), around.end());
        if (power[k] >= 10.0 * around[around.size() / 2])
            loudest = k;
    }
    double energy = 0.0;
    for (std::size_t j = loudest - 3; loudest != 0 && j <= loudest + 3; ++j)
        energy += power[j];
    return 10.0 * std::log10(std::max(energy, 1.0e-30) / note);
}

// How exactly the noise burst's output (channels summed) plays a stretch of itself again: for 50 ms windows
// 25 ms apart, the highest normalised correlation with the output 20 ... 600 ms later, less the larger of the
// correlations 8 frames either side of that lag; the second highest of the windows (one could match by
// chance). Noise played again matches at one lag to the frame, so a loop's slice scores near 1 and an echo
// its level against the dry sound; a resonance rings alike over many frames (a tone matches itself a period
// later), so it scores little, and so does noise that is not played again.
double replayMatch(const std::vector<float>& out)
{
    constexpr std::size_t n = 32768;
    constexpr std::size_t aside = 8;
    const auto length = frameAt(0.05), shortest = frameAt(0.02), longest = frameAt(0.6);
    std::vector<double> mono;
    for (std::size_t i = frameAt(noiseStart + 0.05); i < frameAt(noiseEnd - 0.02); ++i)
        mono.push_back(0.5 * (out[i * 2] + out[i * 2 + 1]));
    std::vector<double> prefix(mono.size() + 1, 0.0);
    for (std::size_t i = 0; i < mono.size(); ++i)
        prefix[i + 1] = prefix[i] + mono[i] * mono[i];
    std::vector<double> best;
    for (std::size_t start = 0; start + length + longest + aside <= mono.size(); start += length / 2)
    {
        const double windowEnergy = prefix[start + length] - prefix[start];
        if (windowEnergy <= 0.0)
            continue;
        std::vector<std::complex<double>> a(n), b(n);
        for (std::size_t i = 0; i < length; ++i)
            a[i] = mono[start + i];
        for (std::size_t i = 0; i < length + longest + aside; ++i)
            b[i] = mono[start + i];
        fft(a);
        fft(b);
        // The cross-correlation, by transforming the conjugate of the cross spectrum forwards.
        for (std::size_t k = 0; k < n; ++k)
            b[k] = std::conj(std::conj(a[k]) * b[k]);
        fft(b);
        const auto correlation = [&](std::size_t lag) {
            const double laterEnergy = prefix[start + lag + length] - prefix[start + lag];
            return laterEnergy > 0.0 ? b[lag].real() / static_cast<double>(n) / std::sqrt(windowEnergy * laterEnergy) : 0.0;
        };
        double highest = 0.0;
        for (std::size_t lag = shortest; lag <= longest; ++lag)
            highest = std::max(highest, correlation(lag)
                                            - std::max(std::abs(correlation(lag - aside)), std::abs(correlation(lag + aside))));
        best.push_back(highest);
    }
    if (best.size() < 2)
        return 0.0;
    std::sort(best.begin(), best.end(), std::greater<>());
    return best[1];
}

Measures measure(const std::vector<float>& in, const std::vector<float>& out)
{
    Measures m;
    m.peakDb = db(peak(out, 0.0, renderEnd));
    m.levelVsDryDb = db(rms(out, 0.0, inputEnd)) - db(rms(in, 0.0, inputEnd));
    m.sineVsDryDb = db(rms(out, sineStart + 0.05, sineStart + 0.6)) - db(rms(in, sineStart + 0.05, sineStart + 0.6));

    // The 20 ms level of the noise burst on each channel.
    std::vector<double> levels;
    for (int channel = 0; channel < 2; ++channel)
        for (double t = noiseStart + 0.1; t + 0.02 <= noiseEnd - 0.05; t += 0.02)
            levels.push_back(db(rms(out, t, t + 0.02, channel)));
    std::sort(levels.begin(), levels.end());
    m.modulationDepthDb = levels[levels.size() * 9 / 10] - levels[levels.size() / 10];

    const auto sine = spectrum(out, sineStart + 0.02);
    m.harmonicsDb = 10.0 * std::log10(std::max(harmonicEnergy(sine, sineFrequency, 2, 10, 4.0), 1.0e-30)
                                      / std::max(harmonicEnergy(sine, sineFrequency, 1, 1, 4.0), 1.0e-30));
    m.newPitchDb = newPitchDb(sine, sineFrequency);
    m.replayMatch = replayMatch(out);
    m.steadyFilterShareDb = incoherentShareDb(in, out, 16384);
    const auto tone = spectrum(out, toneStart + 0.02);
    m.newPitchDb = std::max(m.newPitchDb, newPitchDb(tone, toneFrequency, sineFrequency));

    // Repeats: 5 ms levels after the click that rise 6 dB or more above the lowest level since the last
    // return and come within 40 dB of the click's own loudest level.
    const double window = 0.005;
    std::vector<double> envelope;
    for (double t = clickTime; t + window <= renderEnd; t += window)
        envelope.push_back(db(rms(out, t, t + window)));
    const double loudest = *std::max_element(envelope.begin(), envelope.begin() + 4);
    double lowest = 1000.0;
    bool armed = false;
    for (std::size_t i = 4; i < envelope.size(); ++i)
    {
        lowest = std::min(lowest, envelope[i]);
        if (envelope[i] < lowest + 3.0)
            armed = true;
        if (armed && envelope[i] >= lowest + 6.0 && envelope[i] >= loudest - 40.0
            && (i + 1 == envelope.size() || envelope[i] >= envelope[i + 1]))
        {
            ++m.repeats;
            armed = false;
            lowest = envelope[i];
        }
    }

    m.tailDb = db(rms(out, clickTime + 0.05, clickTime + 0.35));
    m.tailDecayDb = m.tailDb - db(rms(out, clickTime + 1.5, clickTime + 2.0));
    m.tailCrestDb = db(peak(out, clickTime + 0.1, clickTime + 0.4)) - db(rms(out, clickTime + 0.1, clickTime + 0.4));
    m.holdDropDb = db(rms(out, inputEnd + 0.2, inputEnd + 0.7)) - db(rms(out, inputEnd + 4.0, inputEnd + 4.5));
    m.swellRiseDb = db(rms(out, toneStart + 0.09, toneStart + 0.1)) - db(rms(out, toneStart, toneStart + 0.01));

    // Octave bands of the noise: a change of level moves every band alike, a filter moves some more than others.
    const auto noiseIn = spectrum(in, noiseStart + 0.05);
    const auto noiseOut = spectrum(out, noiseStart + 0.05);
    double mostRaised = -1000.0, leastRaised = 1000.0;
    for (double low = 22.0; low < 16000.0; low *= 2.0)
    {
        const double change = 10.0 * std::log10(std::max(bandEnergy(noiseOut, low, low * 2.0), 1.0e-30)
                                                / std::max(bandEnergy(noiseIn, low, low * 2.0), 1.0e-30));
        mostRaised = std::max(mostRaised, change);
        leastRaised = std::min(leastRaised, change);
    }
    m.spectralShapeDb = mostRaised - leastRaised;

    const auto sideToMid = [](const std::vector<float>& s, double from, double to) {
        double mid = 0.0, side = 0.0;
        for (std::size_t i = frameAt(from); i < frameAt(to); ++i)
        {
            const double l = s[i * 2], r = s[i * 2 + 1];
            mid += (l + r) * (l + r);
            side += (l - r) * (l - r);
        }
        return 10.0 * std::log10(std::max(side, 1.0e-30) / std::max(mid, 1.0e-30));
    };
    m.stereoChangeDb = std::abs(sideToMid(out, noiseStart + 0.1, noiseEnd - 0.05) - sideToMid(in, noiseStart + 0.1, noiseEnd - 0.05));

    double mid = 0.0, side = 0.0;
    for (std::size_t i = frameAt(sineStart); i < frameAt(sineEnd); ++i)
    {
        const double l = out[i * 2], r = out[i * 2 + 1];
        mid += (l + r) * (l + r);
        side += (l - r) * (l - r);
    }
    m.sideDb = 10.0 * std::log10(std::max(side, 1.0e-30) / std::max(mid, 1.0e-30));

    m.incoherentDb = incoherentShareDb(in, out);
    if (const auto echoes = copiesOfClick(in, out, 0.05, 1.5); ! echoes.empty())
        m.echoDb = echoes.front().levelDb;
    for (const auto& copy : copiesOfClick(in, out, 0.003, 0.1))
        m.earlyCopies += copy.levelDb >= -30.0 ? 1 : 0;
    m.lateVsEarlyDb = db(rms(out, clickTime + 0.3, clickTime + 0.8)) - db(rms(out, clickTime + 0.005, clickTime + 0.1));
    return m;
}

// A figure for a message, to a tenth unless stated.
std::string figure(double x, int decimals = 1)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, x);
    return text;
}

// Whether the measures of a render show what `kind` promises. Every bound fails on the dry signal at any gain;
// each says what else it separates, and the bounds that replaced weaker ones are held against patches of other
// kinds below (FactoryCharacterCounterExample).
::testing::AssertionResult shows(Kind kind, const Measures& m)
{
    const auto success = ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    switch (kind)
    {
        case Kind::levelModulation:
            // A gain, a filter, an echo or a reverb leaves the 20 ms level of steady noise within a dB or so.
            if (m.modulationDepthDb > 6.0)
                return success;
            return failure << "the noise's level moves by " << figure(m.modulationDepthDb) << " dB, not more than 6";
        case Kind::pitch:
            // New pitches: a tone more than a semitone from every partial of a plucked note, no more than 37 dB
            // under the note (the octave, the fifth and the pitched echoes measure -2 to -15 dB, the ring
            // modulator far above, the frequency shifter's ±7 Hz steps -29 dB and the reverb-smeared grains
            // -33 dB). A gain, a filter, a distortion, a chorus or a vibrato leaves none above -43 dB (the AM
            // radio's clipper). Still above the bound: echoes and reverbs that play a pluck back through
            // modulated, reversed or shifting lines (-28 to -35 dB), the freeze (-25 dB) and the loop's
            // slices (-12 dB), which cut notes into new tones.
            if (m.newPitchDb > -37.0)
                return success;
            return failure << "the loudest new pitch is " << figure(m.newPitchDb) << " dB against the note, not above -37";
        case Kind::delay:
            // An echo: the click comes back at least 50 ms after it, heard apart from it, still shaped like it
            // and no more than 25 dB under it (the patches measure -7 to -20 dB). What a reverb's diffuse tail
            // holds of the click is about 30 dB under it, and no gain, filter or chorus brings it back.
            if (m.echoDb > -25.0)
                return success;
            return failure << "the loudest copy of the click 50 ms or more after it is at " << figure(m.echoDb)
                           << " dB against it, not above -25";
        case Kind::reverb:
            if (m.tailDb <= -60.0)
                return failure << "no tail (" << figure(m.tailDb) << " dBFS)";
            if (m.tailDecayDb <= 6.0)
                return failure << "the tail does not decay (" << figure(m.tailDecayDb) << " dB)";
            if (m.tailCrestDb >= 20.0)
                return failure << "the tail is not diffuse (crest " << figure(m.tailCrestDb) << " dB)";
            return success;
        case Kind::distortion:
            if (m.harmonicsDb > -40.0)
                return success;
            return failure << "harmonics at " << figure(m.harmonicsDb) << " dB, not above -40";
        case Kind::freeze:
            if (m.tailDb <= -50.0)
                return failure << "no tail (" << figure(m.tailDb) << " dBFS)";
            if (m.holdDropDb >= 10.0)
                return failure << "the tail falls by " << figure(m.holdDropDb) << " dB";
            return success;
        case Kind::swell:
            if (m.swellRiseDb > 6.0)
                return success;
            return failure << "the note rises by " << figure(m.swellRiseDb) << " dB after its attack, not more than 6";
        case Kind::filter:
            // The noise's spectrum reshaped: one octave band raised (or cut) more than another by more than
            // 3 dB. A change of level moves every band alike; echoes, reverbs and level modulation leave the
            // shape of steady noise within a dB.
            if (m.spectralShapeDb > 3.0)
                return success;
            return failure << "the octave bands of the noise change alike within " << figure(m.spectralShapeDb)
                           << " dB, not more than 3";
        case Kind::width:
            // A centred pluck made wide (side above -20 dB of mid) or the balance of the noise's two sides
            // changed by more than 1.5 dB, by a fixed filter of the input: under -15 dB of the output is what
            // none makes over 340 ms windows (the widener's short delay -22 dB, the mid-side matrix -62 dB;
            // choruses, phasers, pitch shifters and the auto-pan -4 to -10 dB, and a clipper that makes the
            // output mono -10 dB). The width ends with the sound, where a reverb's or a delay's goes on
            // (tails -57 dBFS and louder), and it comes from fewer than 5 copies, where early reflections
            // make a cluster.
            if (m.sideDb <= -20.0 && m.stereoChangeDb <= 1.5)
                return failure << "side " << figure(m.sideDb) << " dB on the centred pluck, stereo balance changed by "
                               << figure(m.stereoChangeDb) << " dB";
            if (m.steadyFilterShareDb >= -15.0)
                return failure << "the width moves: " << figure(m.steadyFilterShareDb) << " dB of the output is what no fixed filter makes";
            if (m.tailDb > -60.0)
                return failure << "the width goes on after the sound (" << figure(m.tailDb) << " dBFS)";
            if (m.earlyCopies >= 5)
                return failure << "a cluster of " << m.earlyCopies << " copies of the click";
            return success;
        case Kind::modulation:
            // A moving copy: more than a sixteenth of the noise's output (-12 dB) is what no fixed filter of the
            // input makes (the patches measure -8 to 0 dB). A gain, an equaliser or a mid-side matrix leaves
            // nothing of it; reverbs and most delays stay under -13 dB.
            if (m.incoherentDb > -12.0)
                return success;
            return failure << "what no fixed filter makes is " << figure(m.incoherentDb) << " dB of the output, not above -12";
        case Kind::limiter:
            // The peaks held down: with the input 6 dB louder, the output's peak rises at least 3 dB less than
            // the input's, which no gain, filter, echo or reverb does (they hold nothing; measured without the
            // plug-in's safety clamp, which held the loudest of them, the four-stage phaser 3.2 dB); the
            // sound's body is left clean, harmonics of a plain note under the -40 dB that makes a distortion;
            // and its spectrum is left as it was, octave bands of the noise changed alike within 3 dB. A
            // filter with a clipper after it (the AM radio, the telephone) holds its peaks as firmly, by
            // 6 dB, but reshapes the noise by 30 dB and more.
            if (m.heldPeakDb <= 3.0)
                return failure << "the peak rises only " << figure(m.heldPeakDb) << " dB less than the input's, not more than 3";
            if (m.harmonicsDb >= -40.0)
                return failure << "the body is distorted: harmonics at " << figure(m.harmonicsDb) << " dB";
            if (m.spectralShapeDb > 3.0)
                return failure << "the spectrum is reshaped: octave bands of the noise change by " << figure(m.spectralShapeDb)
                               << " dB against each other";
            return success;
        case Kind::reflections:
            // A fixed cluster of early echoes: at least five copies of the click within 100 ms of it, each no
            // more than 30 dB under it (a chorus or a doubler makes one to three); the cluster ends, 60 dB and
            // more of silence 0.3 s on, where a reverb or a delay goes on; and it does not move (under the
            // -12 dB a modulation needs), which sets it apart from a flanger's ringing copies.
            if (m.earlyCopies < 5)
                return failure << m.earlyCopies << " copies of the click within 100 ms, not 5 or more";
            if (m.lateVsEarlyDb > -60.0)
                return failure << "the sound goes on 0.3 s after the click, " << figure(m.lateVsEarlyDb) << " dB against its first 100 ms";
            if (m.incoherentDb > -12.0)
                return failure << "the copies move: " << figure(m.incoherentDb) << " dB of the output is what no fixed filter makes";
            return success;
        case Kind::loop:
            // A slice played again as it was: the stutter's output matches itself to the frame by 0.99. Echoes
            // match by their level against the dry sound (0.46 at most, the feedback template), every other
            // patch by 0.3 or less, and a resonance, which matches itself a period later, by 0.01.
            if (m.replayMatch > 0.7)
                return success;
            return failure << "the noise's output plays itself again with a match of " << figure(m.replayMatch, 2)
                           << ", not more than 0.7";
    }
    return failure << "unknown kind";
}

// What a fresh load of `entry` makes of `in`. For whoever designs a patch: QUILLMERE_FACTORY_SOURCE names a
// folder of freshly generated files to measure instead of the embedded ones, so a change is heard without
// rebuilding.
::testing::AssertionResult render(const FactoryListEntry& entry, const std::vector<float>& in, std::vector<float>& out)
{
    Tests::FactoryProcessor host(rate);
    // The patch is measured, not the host: the plug-in's safety clamp at full scale would hold the peaks of
    // any patch that plays near it when the input is made louder.
    auto preferences = host.processor->getPreferences();
    preferences.safetyOutputClampEnabled = false;
    host.processor->applyUserPreferences(preferences);
    const char* source = std::getenv("QUILLMERE_FACTORY_SOURCE");
    const auto loaded = source != nullptr
                            ? host.loadText(juce::File(source).getChildFile(entry.fileName).loadFileAsString())
                            : host.load(entry.patchId);
    if (! loaded)
        return loaded;
    out.clear();
    out.reserve(in.size());
    host.renderInterleaved(in, out);
    if (! std::all_of(out.begin(), out.end(), [](float x) { return std::isfinite(x); }))
        return ::testing::AssertionFailure() << entry.fileName << " plays values that are not finite";
    return ::testing::AssertionSuccess();
}

std::vector<float> sixDbLouder(std::vector<float> signal)
{
    for (auto& x : signal)
        x *= 2.0f;
    return signal;
}

// How much less than the input's 6 dB the output's peak rises when the input is made 6 dB louder.
double heldPeakDb(const std::vector<float>& out, const std::vector<float>& louderOut)
{
    return 20.0 * std::log10(2.0) - (db(peak(louderOut, 0.0, renderEnd)) - db(peak(out, 0.0, renderEnd)));
}

// Only the limiter's measure needs the second render (and the report, which shows every measure).
bool needsLouderRender(Kind kind) { return kind == Kind::limiter || std::getenv("QUILLMERE_FACTORY_REPORT") != nullptr; }

const FactoryListEntry* findPatch(const std::string& fileName)
{
    static const auto patches = Tests::factoryPatches();
    const auto found = std::find_if(patches.begin(), patches.end(), [&](const auto& p) { return p.fileName == fileName; });
    return found == patches.end() ? nullptr : &*found;
}

} // namespace character

class FactoryCharacter : public ::testing::TestWithParam<FactoryListEntry>
{
};

TEST_P(FactoryCharacter, DoesWhatItsKindPromisesToPlucksClicksAndNoise)
{
    const auto& entry = GetParam();
    const auto found = character::kinds().find(entry.fileName);
    ASSERT_NE(found, character::kinds().end()) << entry.fileName << " has no kind in this test's table";
    const character::Kind kind = found->second;

    const auto in = character::makeSignal();
    std::vector<float> out;
    ASSERT_TRUE(character::render(entry, in, out));
    auto m = character::measure(in, out);
    if (character::needsLouderRender(kind))
    {
        std::vector<float> louderOut;
        ASSERT_TRUE(character::render(entry, character::sixDbLouder(in), louderOut));
        m.heldPeakDb = character::heldPeakDb(out, louderOut);
    }

    if (std::getenv("QUILLMERE_FACTORY_REPORT") != nullptr)
        std::printf("CHARACTER %-30s %-16s peak %6.1f  level %5.1f  sine %5.1f  modulation %5.1f  harmonics %6.1f  "
                    "repeats %2d  echo %6.1f  tail %6.1f decay %5.1f crest %5.1f  hold drop %5.1f  "
                    "swell %5.1f  shape %5.1f  side %6.1f  stereo %4.1f  unfiltered %6.1f  held %5.1f  early copies %2d  "
                    "late %6.1f  new pitch %6.1f  replay %4.2f  long unfiltered %6.1f\n",
                    entry.fileName.c_str(), character::nameOf(kind), m.peakDb, m.levelVsDryDb, m.sineVsDryDb, m.modulationDepthDb,
                    m.harmonicsDb, m.repeats, m.echoDb, m.tailDb, m.tailDecayDb, m.tailCrestDb, m.holdDropDb,
                    m.swellRiseDb, m.spectralShapeDb, m.sideDb, m.stereoChangeDb, m.incoherentDb, m.heldPeakDb,
                    m.earlyCopies, m.lateVsEarlyDb, m.newPitchDb, m.replayMatch,
                    m.steadyFilterShareDb);

    // Every patch: below clipping and neither silent nor far louder than the dry signal.
    EXPECT_LT(m.peakDb, -0.5);
    EXPECT_GT(m.levelVsDryDb, -20.0);
    EXPECT_LT(m.levelVsDryDb, 12.0);

    // The three patches redesigned to sound like their names stay near the dry level: the screamer on a plain
    // 220 Hz note, the swell and the cloud over the whole signal.
    if (entry.fileName == "sk20-screamer.p00tch")
        EXPECT_LT(std::abs(m.sineVsDryDb), 6.0);
    if (entry.fileName == "auto-swell.p00tch" || entry.fileName == "frozen-cloud.p00tch")
        EXPECT_LT(std::abs(m.levelVsDryDb), 6.0);

    EXPECT_TRUE(character::shows(kind, m)) << "a " << character::nameOf(kind) << " patch";
}

INSTANTIATE_TEST_SUITE_P(Factory, FactoryCharacter, ::testing::ValuesIn(Tests::factoryPatches()),
                         [](const auto& info) { return Tests::testNameFor(info.param.fileName); });

// A kind's bound against what it must not take for that kind: the dry signal at a plain gain, and patches of
// other kinds, each of which passed the weaker bound this one replaced.
struct CounterExample
{
    character::Kind kind;
    std::string patch; // a factory file, or empty: the dry signal at `gainDb`
    double gainDb = 0.0;
};

void PrintTo(const CounterExample& example, std::ostream* out)
{
    *out << character::nameOf(example.kind) << " against " << (example.patch.empty() ? "a plain gain" : example.patch);
}

const CounterExample counterExamples[] = {
    // Replaced: the crest of the whole signal cut by more than 2 dB. A fade-in cuts the attacks, a fuzz clips
    // everything.
    { character::Kind::limiter, "", -6.0 },
    { character::Kind::limiter, "auto-swell.p00tch" },
    { character::Kind::limiter, "fuzz-box.p00tch" },
    // Replaced: the output minus the input above -15 dB of the input, which any gain change of 1.5 dB passes.
    { character::Kind::modulation, "", 2.0 },
    { character::Kind::modulation, "telephone-eq.p00tch" },
    { character::Kind::modulation, "diffuse-plate.p00tch" },
    // Replaced: one distinct return of the click, which the swells of a reverb's tail and a resonance's
    // ringing make.
    { character::Kind::delay, "", 0.0 },
    { character::Kind::delay, "dark-hall.p00tch" },
    { character::Kind::delay, "ladder-sweep.p00tch" },
    // Replaced: anything above -50 dBFS 5 ... 100 ms after the click.
    { character::Kind::reflections, "", 0.0 },
    { character::Kind::reflections, "small-room.p00tch" },
    { character::Kind::reflections, "classic-chorus.p00tch" },
    { character::Kind::reflections, "jet-flanger.p00tch" },
    // Replaced: one octave band of the noise changed by more than 2.5 dB, which a gain of 3 dB passes.
    { character::Kind::filter, "", 3.0 },
    { character::Kind::filter, "soft-clip-limiter.p00tch" },
    { character::Kind::filter, "diffuse-plate.p00tch" },
    // Replaced: the peak held without the spectrum kept, which filters with a clipper pass; and a phaser
    // that the safety clamp held.
    { character::Kind::limiter, "am-radio.p00tch" },
    { character::Kind::limiter, "telephone-eq.p00tch" },
    { character::Kind::limiter, "four-stage-phaser.p00tch" },
    // Replaced: energy between the partials of the 330 Hz pluck above -20 dB, which echoes of the 220 Hz
    // pluck, a chorus's smear and a vibrato's sidebands pass.
    { character::Kind::pitch, "", 0.0 },
    { character::Kind::pitch, "circular-delay-70.p00tch" },
    { character::Kind::pitch, "classic-chorus.p00tch" },
    { character::Kind::pitch, "tape-vibrato.p00tch" },
    // Replaced: side above -20 dB on the centred pluck or the balance changed by 1.5 dB, which reverbs,
    // choruses, early reflections, an auto-pan and a filter that makes the output mono pass.
    { character::Kind::width, "", 0.0 },
    { character::Kind::width, "dark-hall.p00tch" },
    { character::Kind::width, "classic-chorus.p00tch" },
    { character::Kind::width, "early-reflections.p00tch" },
    { character::Kind::width, "auto-pan.p00tch" },
    { character::Kind::width, "am-radio.p00tch" },
    // Replaced: the noise's output correlated with itself by 0.2, which an echo with feedback passes; the
    // resonance shows why the match must be exact to the frame.
    { character::Kind::loop, "", 0.0 },
    { character::Kind::loop, "feedback_loop_template.p00tch" },
    { character::Kind::loop, "amp-and-room.p00tch" },
    { character::Kind::loop, "ladder-sweep.p00tch" },
};

class FactoryCharacterCounterExample : public ::testing::TestWithParam<CounterExample>
{
};

TEST_P(FactoryCharacterCounterExample, FailsTheMeasureOfAKindItIsNot)
{
    const auto& example = GetParam();
    const auto in = character::makeSignal();
    std::vector<float> out, louderOut;
    if (example.patch.empty())
    {
        const auto gain = static_cast<float>(std::pow(10.0, example.gainDb / 20.0));
        out = in;
        for (auto& x : out)
            x *= gain;
        louderOut = character::sixDbLouder(out);
    }
    else
    {
        const auto* entry = character::findPatch(example.patch);
        ASSERT_NE(entry, nullptr) << example.patch << " is not a factory patch";
        ASSERT_TRUE(character::render(*entry, in, out));
        if (character::needsLouderRender(example.kind))
            ASSERT_TRUE(character::render(*entry, character::sixDbLouder(in), louderOut));
    }
    auto m = character::measure(in, out);
    if (! louderOut.empty())
        m.heldPeakDb = character::heldPeakDb(out, louderOut);
    const auto shown = character::shows(example.kind, m);
    EXPECT_FALSE(shown);
    // The figure it failed on, for the record.
    std::printf("%s, held to the %s bound: %s\n", example.patch.empty() ? "a plain gain" : example.patch.c_str(),
                character::nameOf(example.kind), shown.message());
}

INSTANTIATE_TEST_SUITE_P(Factory, FactoryCharacterCounterExample, ::testing::ValuesIn(counterExamples),
                         [](const auto& info) {
                             const auto& example = info.param;
                             return Tests::testNameFor(std::string(character::nameOf(example.kind)) + " against "
                                                       + (example.patch.empty() ? "a plain gain" : example.patch));
                         });

} // namespace
