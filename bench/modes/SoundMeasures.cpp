/*
 * Turns rendered audio buffers into numbers for decay time, echo density, tail ringing, channel
 * correlation, loudness, DC and clicks. The decay measures share one path: squared samples are
 * summed over the channels, integrated backwards into a curve in dB, and that curve is either
 * fitted with a line or searched for the sample where it reaches a level. Those samples then bound
 * the stretch that the tail measures examine. The functions keep no state between calls, and
 * filters are built afresh for each channel. Results that cannot be measured come back as -1, 0,
 * -300 dB or an invalid DecayTime, depending on the function.
 */
#include "SoundMeasures.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace sound_measures
{
namespace
{
    constexpr double pi = 3.14159265358979323846;

    /** A second-order section in direct form I, double precision. */
    struct Biquad
    {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

        double process (double x)
        {
            const auto y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            // The older sample moves first. Overwriting x1 or y1 before copying it would put the
            // same value in both delays.
            x2 = x1; x1 = x;
            y2 = y1; y1 = y;
            return y;
        }

        // Divides all coefficients by a0, because process assumes a leading feedback coefficient
        // of one.
        static Biquad fromAnalog (double b0, double b1, double b2, double a0, double a1, double a2)
        {
            Biquad q;
            q.b0 = b0 / a0; q.b1 = b1 / a0; q.b2 = b2 / a0;
            q.a1 = a1 / a0; q.a2 = a2 / a0;
            return q;
        }

        // Audio-EQ-cookbook forms (bilinear transform with pre-warping).
        static Biquad lowPass (double rate, double frequency, double q)
        {
            const auto w = 2.0 * pi * frequency / rate, alpha = std::sin (w) / (2.0 * q), c = std::cos (w);
            return fromAnalog ((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha);
        }

        static Biquad highPass (double rate, double frequency, double q)
        {
            const auto w = 2.0 * pi * frequency / rate, alpha = std::sin (w) / (2.0 * q), c = std::cos (w);
            return fromAnalog ((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
        }
    };

    // Qs of the two sections of a fourth-order Butterworth filter.
    constexpr double butterworth4[] = { 0.54119610014619690, 1.3065629648763766 };

    // Squared samples summed over the channels, one value per sample. Adding energies rather than
    // amplitudes keeps channels of opposite polarity from cancelling.
    std::vector<double> channelEnergy (const juce::AudioBuffer<float>& signal)
    {
        std::vector<double> energy ((size_t) signal.getNumSamples(), 0.0);
        for (int c = 0; c < signal.getNumChannels(); ++c)
        {
            const auto* x = signal.getReadPointer (c);
            for (size_t i = 0; i < energy.size(); ++i)
                energy[i] += (double) x[i] * (double) x[i];
        }
        return energy;
    }

    // The half-sample offset makes the window symmetric and keeps its first and last weights above
    // zero.
    double hann (int i, int n) { return 0.5 - 0.5 * std::cos (2.0 * pi * (i + 0.5) / n); }
} // namespace

juce::AudioBuffer<float> octaveBand (const juce::AudioBuffer<float>& response, double sampleRate, double centreHz)
{
    // The upper edge is held below half the sample rate, where the low-pass design would break
    // down. At 48 kHz a 1 kHz band runs from 707 to 1414 Hz, while a 16 kHz band ends at 21600 Hz
    // instead of 22627.
    const auto low = centreHz / std::sqrt (2.0), high = juce::jmin (centreHz * std::sqrt (2.0), 0.45 * sampleRate);
    juce::AudioBuffer<float> band (response.getNumChannels(), response.getNumSamples());
    for (int c = 0; c < response.getNumChannels(); ++c)
    {
        // Built inside the channel loop so that each channel starts with cleared delays and
        // nothing carries over from the one before.
        Biquad sections[] = { Biquad::highPass (sampleRate, low, butterworth4[0]), Biquad::highPass (sampleRate, low, butterworth4[1]),
                              Biquad::lowPass (sampleRate, high, butterworth4[0]), Biquad::lowPass (sampleRate, high, butterworth4[1]) };
        const auto* in = response.getReadPointer (c);
        auto* out = band.getWritePointer (c);
        for (int i = 0; i < response.getNumSamples(); ++i)
        {
            auto x = (double) in[i];
            for (auto& s : sections)
                x = s.process (x);
            out[i] = (float) x;
        }
    }
    return band;
}

std::vector<double> energyDecayCurve (const juce::AudioBuffer<float>& response, double sampleRate)
{
    const auto energy = channelEnergy (response);
    const auto n = (int) energy.size();
    std::vector<double> curve ((size_t) n, -300.0);
    if (n == 0)
        return curve;

    // The energy still to come after the render: the last tenth's power, extrapolated with the
    // decay rate seen between the two twentieths before the end.
    double remainder = 0.0;
    const auto stretch = n / 20;
    // Needs at least 340 samples. With fewer, the stretches are too short for a rate estimate and
    // the remainder stays zero.
    if (stretch > 16)
    {
        double p1 = 0.0, p2 = 0.0;
        for (int i = n - 2 * stretch; i < n - stretch; ++i)
            p1 += energy[(size_t) i];
        for (int i = n - stretch; i < n; ++i)
            p2 += energy[(size_t) i];
        // Only a falling tail can be extrapolated. Equal powers would give a rate of zero and a
        // division by it below, and rising ones a negative remainder.
        if (p2 > 0.0 && p1 > p2)
        {
            // The middles of the two stretches lie one stretch apart, so the log of their energy
            // ratio is the decay over that many samples.
            const auto perSample = std::log (p1 / p2) / stretch;             // power decay per sample
            // p2 / stretch is the mean power, which belongs roughly to the middle of the last
            // stretch. Half a stretch more of decay carries it to the end of the render.
            const auto powerAtEnd = (p2 / stretch) * std::exp (-perSample * stretch * 0.5);
            // The integral of an exponential decay from here to infinity. If p1 is twice p2, this
            // gives about 1.02 p2, close to the p2 / 2 + p2 / 4 + ... that further stretches would
            // add.
            remainder = powerAtEnd / perSample;
        }
    }
    juce::ignoreUnused (sampleRate);

    // Starting from the remainder lifts the end of the curve. Without it a truncated render would
    // plunge towards silence at its last samples and seem to decay too fast.
    double sum = remainder;
    // Running backwards gives every sample the energy from itself onwards in one pass. As energies
    // are not negative, the curve never rises with time, which lets the level searches stop at
    // their first hit.
    for (int i = n; --i >= 0;)
    {
        sum += energy[(size_t) i];
        curve[(size_t) i] = sum;
    }
    // The floor keeps the logarithm and the division defined. A silent response therefore yields a
    // flat curve at 0 dB, which reaches no negative level.
    const auto total = juce::jmax (sum, 1.0e-300);
    for (auto& v : curve)
        v = 10.0 * std::log10 (juce::jmax (v, 1.0e-300) / total);
    return curve;
}

DecayTime fitDecay (const std::vector<double>& curveDb, double sampleRate, double fromDb, double toDb)
{
    // The first samples at or below each level. Either stays -1 if the curve does not get that
    // far.
    int first = -1, last = -1;
    for (int i = 0; i < (int) curveDb.size(); ++i)
    {
        if (first < 0 && curveDb[(size_t) i] <= fromDb)
            first = i;
        if (curveDb[(size_t) i] <= toDb)
        {
            last = i;
            break;
        }
    }

    DecayTime result;
    // Demands at least three points for the line. An unreached lower level leaves last at -1 and
    // is caught here too.
    if (first < 0 || last <= first + 1)
        return result;

    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const double count = last - first + 1;
    for (int i = first; i <= last; ++i)
    {
        const auto x = (double) i / sampleRate, y = curveDb[(size_t) i];
        sx += x; sy += y; sxx += x * x; sxy += x * y;
    }
    // Closed-form least squares, with time in seconds, so the slope is in dB per second.
    const auto slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    const auto offset = (sy - slope * sx) / count;
    // Written as a negation so that a NaN slope is rejected along with flat and rising ones.
    if (! (slope < 0.0))
        return result;

    // Extends the fitted slope to a full 60 dB: -120 dB per second gives 0.5 s, even though the
    // fit may span only 30 dB.
    result.seconds = -60.0 / slope;
    result.valid = true;
    for (int i = first; i <= last; ++i)
        result.deviationDb = juce::jmax (result.deviationDb, std::abs (curveDb[(size_t) i] - (offset + slope * (double) i / sampleRate)));
    return result;
}

DecayTime t30 (const juce::AudioBuffer<float>& response, double sampleRate, double centreHz)
{
    const auto curve = centreHz > 0.0 ? energyDecayCurve (octaveBand (response, sampleRate, centreHz), sampleRate)
                                      : energyDecayCurve (response, sampleRate);
    return fitDecay (curve, sampleRate, -5.0, -35.0);
}

int onsetSample (const juce::AudioBuffer<float>& response, double relativeDb)
{
    float peak = 0.0f;
    for (int c = 0; c < response.getNumChannels(); ++c)
        peak = juce::jmax (peak, response.getMagnitude (c, 0, response.getNumSamples()));
    // For a silent buffer the threshold would be zero and sample 0 would pass as an onset.
    if (peak <= 0.0f)
        return -1;

    // Amplitude ratio, hence the division by 20: -30 dB is about 0.032 of the peak.
    const auto threshold = peak * (float) std::pow (10.0, relativeDb / 20.0);
    // Samples in the outer loop, channels in the inner one, so the earliest hit in any channel
    // wins.
    for (int i = 0; i < response.getNumSamples(); ++i)
        for (int c = 0; c < response.getNumChannels(); ++c)
            if (std::abs (response.getSample (c, i)) >= threshold)
                return i;
    return -1;
}

// The index counts from the start of the curve, not from the onset. A curve exactly at the level
// already counts as having reached it.
int timeOfDecayLevel (const std::vector<double>& curveDb, double levelDb)
{
    for (int i = 0; i < (int) curveDb.size(); ++i)
        if (curveDb[(size_t) i] <= levelDb)
            return i;
    return -1;
}

EchoDensity echoDensity (const juce::AudioBuffer<float>& response, double sampleRate, double reachLevel)
{
    EchoDensity result;
    result.onset = onsetSample (response);
    // At 48 kHz the window is 960 samples and the hop 48.
    const auto window = (int) std::lround (0.020 * sampleRate);
    result.hop = juce::jmax (1, (int) std::lround (0.001 * sampleRate));
    // Silent or too short responses return with an empty profile and secondsTo90 still at -1.
    if (result.onset < 0 || response.getNumSamples() < window)
        return result;

    std::vector<double> weights ((size_t) window);
    double weightSum = 0.0;
    for (int i = 0; i < window; ++i)
        weightSum += (weights[(size_t) i] = hann (i, window));
    // About 0.317, the share of Gaussian samples beyond one standard deviation. Dividing by it
    // brings diffuse noise to about 1.
    const auto gaussianShare = std::erfc (1.0 / std::sqrt (2.0));

    // Each channel separately; the profile keeps the lower density of the two.
    const auto positions = (response.getNumSamples() - window) / result.hop + 1;
    // The starting value lies well above the 1 of diffuse noise, so the minimum below replaces it
    // in ordinary cases. It also caps the profile at 2.
    result.profile.assign ((size_t) positions, 2.0f);
    for (int c = 0; c < response.getNumChannels(); ++c)
    {
        const auto* x = response.getReadPointer (c);
        for (int p = 0; p < positions; ++p)
        {
            const auto* w = x + p * result.hop;
            double variance = 0.0;
            for (int i = 0; i < window; ++i)
                variance += weights[(size_t) i] * (double) w[i] * (double) w[i];
            // Taken about zero without removing the mean, so an offset in the window widens sigma.
            const auto sigma = std::sqrt (variance / weightSum);
            double outside = 0.0;
            // A silent window keeps a density of zero.
            if (sigma > 0.0)
                for (int i = 0; i < window; ++i)
                    if (std::abs ((double) w[i]) > sigma)
                        outside += weights[(size_t) i];
            result.profile[(size_t) p] = juce::jmin (result.profile[(size_t) p], (float) (outside / weightSum / gaussianShare));
        }
    }

    for (int p = 0; p < positions; ++p)
    {
        const auto centre = p * result.hop + window / 2;
        // The window's centre decides, so a window that begins before the onset may still count.
        if (centre >= result.onset && result.profile[(size_t) p] >= reachLevel)
        {
            result.secondsTo90 = (centre - result.onset) / sampleRate;
            break;
        }
    }
    return result;
}

Ringing ringing (const juce::AudioBuffer<float>& response, double sampleRate, int start, int end)
{
    constexpr int order = 13, size = 1 << order, hop = size / 4;
    Ringing result;
    // Clamping lets callers pass the -1 of a level that was not found, which then means the start
    // of the buffer.
    start = juce::jmax (0, start);
    end = juce::jmin (end, response.getNumSamples());
    // Less than one full segment leaves the result at 0 dB and 0 Hz.
    if (end - start < size)
        return result;

    juce::dsp::FFT fft (order);
    // The transform works in place and needs twice its size as room, though only the first half
    // holds input.
    std::vector<float> work (2 * size);
    std::vector<double> spectrum (size / 2 + 1, 0.0);
    for (int s = start; s + size <= end; s += hop)
    {
        for (int c = 0; c < response.getNumChannels(); ++c)
        {
            const auto* x = response.getReadPointer (c, s);
            std::fill (work.begin(), work.end(), 0.0f);
            for (int i = 0; i < size; ++i)
                work[(size_t) i] = (float) (x[i] * hann (i, size));
            fft.performFrequencyOnlyForwardTransform (work.data(), true);
            // Each segment is scaled to unit total energy before it is added. Otherwise the loud
            // start of a decaying tail would drown the later segments, where a ringing mode stands
            // out.
            double total = 0.0;
            for (int k = 0; k <= size / 2; ++k)
                total += (double) work[(size_t) k] * work[(size_t) k];
            // Skips a silent segment, which would divide by zero.
            if (total <= 0.0)
                continue;
            for (int k = 0; k <= size / 2; ++k)
                spectrum[(size_t) k] += (double) work[(size_t) k] * work[(size_t) k] / total;
        }
    }

    const auto binHz = sampleRate / size;
    // At 48 kHz a bin is about 5.86 Hz wide, so the search runs from bin 18 to bin 2730.
    const auto lowBin = (int) std::ceil (100.0 / binHz), highBin = juce::jmin (size / 2 - 12, (int) (16000.0 / binHz));
    const auto sixth = std::pow (2.0, 1.0 / 6.0);

    // Each bin's neighbourhood: within a sixth of an octave on either side (at least ten bins),
    // without the bins of the window's own main lobe.
    std::vector<double> neighbours ((size_t) (highBin + 1), 0.0);
    double loudest = 0.0;
    for (int k = lowBin; k <= highBin; ++k)
    {
        // The ten-bin minimum governs up to bin 81. Above that the reach grows with frequency, to
        // 123 bins at bin 1000.
        const auto reach = juce::jmax (10, (int) std::ceil (k * (sixth - 1.0)));
        double sum = 0.0;
        int count = 0;
        // A Hann window spreads a steady tone over two bins on either side. Counting those would
        // raise the mean and understate the peak. The bins at DC and half the sample rate are left
        // out as well.
        for (int j = k - reach; j <= k + reach; ++j)
            if (std::abs (j - k) > 2 && j > 0 && j < size / 2)
            {
                sum += spectrum[(size_t) j];
                ++count;
            }
        neighbours[(size_t) k] = count > 0 ? sum / count : 0.0;
        loudest = juce::jmax (loudest, neighbours[(size_t) k]);
    }

    // Peaks count where the tail has sound to speak of: within 30 dB of its loudest part.
    for (int k = lowBin; k <= highBin; ++k)
    {
        const auto around = neighbours[(size_t) k];
        // A factor of 1.0e-3 in power is 30 dB. The test needs the loudest neighbourhood of the
        // whole range, hence the second pass, and it also skips an all-zero spectrum before the
        // division and logarithm.
        if (around <= loudest * 1.0e-3 || spectrum[(size_t) k] <= 0.0)
            continue;
        const auto db = 10.0 * std::log10 (spectrum[(size_t) k] / around);
        // peakDb starts at 0, so a bin must exceed its neighbours' mean to be reported.
        if (db > result.peakDb)
        {
            result.peakDb = db;
            result.frequency = k * binHz;
        }
    }
    return result;
}

Ringing tailRinging (const juce::AudioBuffer<float>& response, double sampleRate)
{
    const auto curve = energyDecayCurve (response, sampleRate);
    const auto at10 = timeOfDecayLevel (curve, -10.0), at50 = timeOfDecayLevel (curve, -50.0);
    // A curve that stays above -50 dB has its stretch run to the end of the buffer.
    return ringing (response, sampleRate, at10, at50 > 0 ? at50 : response.getNumSamples());
}

double channelCorrelation (const juce::AudioBuffer<float>& buffer, int start, int end)
{
    start = juce::jmax (0, start);
    end = juce::jmin (end, buffer.getNumSamples());
    // Fewer than two channels or an empty range read as uncorrelated. Channels beyond the second
    // are ignored.
    if (buffer.getNumChannels() < 2 || end <= start)
        return 0.0;
    double ll = 0, rr = 0, lr = 0, sl = 0, sr = 0;
    const auto* l = buffer.getReadPointer (0);
    const auto* r = buffer.getReadPointer (1);
    for (int i = start; i < end; ++i)
    {
        sl += l[i]; sr += r[i];
        ll += (double) l[i] * l[i]; rr += (double) r[i] * r[i]; lr += (double) l[i] * r[i];
    }
    const double n = end - start;
    // These are covariance and variances times n. The common factor cancels in the quotient, and
    // subtracting the means keeps a DC offset from passing as correlation.
    const auto cov = lr - sl * sr / n, vl = ll - sl * sl / n, vr = rr - sr * sr / n;
    // A constant channel has no variance and gives 0 instead of a division by zero.
    return vl > 0.0 && vr > 0.0 ? cov / std::sqrt (vl * vr) : 0.0;
}

double tailCorrelation (const juce::AudioBuffer<float>& response, double sampleRate)
{
    const auto onset = juce::jmax (0, onsetSample (response));
    const auto at40 = timeOfDecayLevel (energyDecayCurve (response, sampleRate), -40.0);
    // Both bounds count from the start of the buffer. If the -40 dB point comes before the start
    // of the stretch, channelCorrelation returns 0.
    return channelCorrelation (response, onset + (int) (0.080 * sampleRate), at40 > 0 ? at40 : response.getNumSamples());
}

double loudness (const juce::AudioBuffer<float>& signal, double sampleRate)
{
    // The two stages of BS.1770's K-weighting from their analogue prototypes, as the standard's
    // 48 kHz coefficients are derived: a high shelf of about +4 dB above 1.5 kHz, then a
    // high-pass at 38 Hz.
    auto shelf = [sampleRate]
    {
        // The tangent pre-warps the corner frequency, so the filter fits sample rates other than
        // 48 kHz.
        const auto k = std::tan (pi * 1681.974450955533 / sampleRate), q = 0.7071752369554196;
        const auto vh = std::pow (10.0, 3.999843853973347 / 20.0), vb = std::pow (vh, 0.4996667741545416);
        const auto a0 = 1.0 + k / q + k * k;
        Biquad b;
        b.b0 = (vh + vb * k / q + k * k) / a0; b.b1 = 2.0 * (k * k - vh) / a0; b.b2 = (vh - vb * k / q + k * k) / a0;
        b.a1 = 2.0 * (k * k - 1.0) / a0; b.a2 = (1.0 - k / q + k * k) / a0;
        return b;
    };
    auto highPass = [sampleRate]
    {
        const auto k = std::tan (pi * 38.13547087602444 / sampleRate), q = 0.5003270373238773;
        const auto a0 = 1.0 + k / q + k * k;
        Biquad b;
        // The numerator is not divided by a0, in keeping with the standard's 48 kHz coefficients.
        b.b0 = 1.0; b.b1 = -2.0; b.b2 = 1.0;
        b.a1 = 2.0 * (k * k - 1.0) / a0; b.a2 = (1.0 - k / q + k * k) / a0;
        return b;
    };

    double sum = 0.0;
    for (int c = 0; c < signal.getNumChannels(); ++c)
    {
        auto first = shelf();
        auto second = highPass();
        const auto* x = signal.getReadPointer (c);
        for (int i = 0; i < signal.getNumSamples(); ++i)
        {
            const auto y = second.process (first.process (x[i]));
            sum += y * y;
        }
    }
    // Divided by the samples but not by the channels, so the same signal in two channels reads
    // about 3 dB louder than in one.
    const auto meanSquare = sum / juce::jmax (1, signal.getNumSamples());
    return meanSquare > 0.0 ? -0.691 + 10.0 * std::log10 (meanSquare) : -300.0;
}

double dcLevelDb (const juce::AudioBuffer<float>& signal, int channel, int start, int end)
{
    start = juce::jmax (0, start);
    end = juce::jmin (end, signal.getNumSamples());
    if (end <= start)
        return -300.0;
    double sum = 0.0;
    for (int i = start; i < end; ++i)
        sum += signal.getSample (channel, i);
    // The signed mean lets a symmetric wave cancel out. The floor of 1.0e-15 corresponds to -300
    // dB, the value an empty range gives.
    return 20.0 * std::log10 (juce::jmax (std::abs (sum / (end - start)), 1.0e-15));
}

int echoArrival (const juce::AudioBuffer<float>& signal, int from, int to, double relativeDb)
{
    from = juce::jmax (0, from);
    to = juce::jmin (to, signal.getNumSamples());
    float peak = 0.0f;
    for (int c = 0; c < signal.getNumChannels(); ++c)
        peak = juce::jmax (peak, signal.getMagnitude (c, from, to - from));
    if (peak <= 0.0f)
        return -1;
    // The default of -40 dB sets the threshold at one hundredth of the stretch's peak.
    const auto threshold = peak * (float) std::pow (10.0, relativeDb / 20.0);
    for (int i = from; i < to; ++i)
        for (int c = 0; c < signal.getNumChannels(); ++c)
            if (std::abs (signal.getSample (c, i)) >= threshold)
                return i;
    return -1;
}

double energyDb (const juce::AudioBuffer<float>& signal, int start, int end)
{
    start = juce::jmax (0, start);
    end = juce::jmin (end, signal.getNumSamples());
    double sum = 0.0;
    for (int c = 0; c < signal.getNumChannels(); ++c)
        for (int i = start; i < end; ++i)
            sum += (double) signal.getSample (c, i) * signal.getSample (c, i);
    // A sum, not a mean, so the figure grows with the length of the range. Silence and empty
    // ranges read -300 dB.
    return 10.0 * std::log10 (juce::jmax (sum, 1.0e-30));
}

double sharpestFrame (const juce::AudioBuffer<float>& signal, double sampleRate, int start, int end)
{
    const auto frame = juce::jmax (8, (int) std::lround (0.0025 * sampleRate));
    // The second difference looks back two samples, so the first frame cannot start before index
    // 2.
    start = juce::jmax (2, start);
    end = juce::jmin (end, signal.getNumSamples());
    double loudest = 0.0;
    for (int c = 0; c < signal.getNumChannels(); ++c)
    {
        const auto* x = signal.getReadPointer (c);
        // Frames do not overlap, and a remainder shorter than a frame at the end is not measured.
        for (int f = start; f + frame <= end; f += frame)
        {
            double sum = 0.0;
            for (int i = f; i < f + frame; ++i)
            {
                // Zero on a straight ramp. A jump from 0 to 1 gives 1 and then -1, so within one
                // 120-sample frame its mean square is 2 / 120, about 0.017.
                const auto d = (double) x[i] - 2.0 * x[i - 1] + x[i - 2];
                sum += d * d;
            }
            loudest = juce::jmax (loudest, sum / frame);
        }
    }
    return loudest;
}

float largestStep (const juce::AudioBuffer<float>& signal, int start, int end)
{
    // Each step looks back one sample, so index 0 has none. The step into `start` from the sample
    // before it is included.
    start = juce::jmax (1, start);
    end = juce::jmin (end, signal.getNumSamples());
    float step = 0.0f;
    for (int c = 0; c < signal.getNumChannels(); ++c)
    {
        const auto* x = signal.getReadPointer (c);
        for (int i = start; i < end; ++i)
            step = juce::jmax (step, std::abs (x[i] - x[i - 1]));
    }
    return step;
}

// Stops at the first NaN or infinity. An empty buffer counts as finite.
bool allFinite (const juce::AudioBuffer<float>& signal)
{
    for (int c = 0; c < signal.getNumChannels(); ++c)
    {
        const auto* x = signal.getReadPointer (c);
        for (int i = 0; i < signal.getNumSamples(); ++i)
            if (! std::isfinite (x[i]))
                return false;
    }
    return true;
}
} // namespace sound_measures
