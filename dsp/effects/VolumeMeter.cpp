/*
 * Measures the level of up to two input channels and maps it to a display position from 0 to 1.
 * Each audio block runs through `measureBlock`, which turns samples into a peak or RMS magnitude
 * and smooths it with attack, hold and release into a linear gain per channel. A view polls
 * `getDisplayLevel`, which converts that gain on the chosen scale and lets it fall when blocks
 * stop arriving. Parameter changes refresh derived values such as coefficients, window length and
 * display range. Audio, polling and parameter callbacks share this state under the owner lock,
 * which must be re-entrant because locked methods call each other.
 */
#include "dsp/effects/VolumeMeter.h"

#include "dsp/core/Parameters.h"
#include "dsp/effects/Ballistics.h"
#include "dsp/effects/FastMath.h"
#include "dsp/views/VolumeMeterEditor.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
#endif

namespace lyfx
{
namespace
{
    // Stands for silence on the decibel scales: a gain of 0 becomes this value, and
    // `displayToLevel` turns it back into exactly 0.
    constexpr float floorDecibels = -100.0f;
    // How long the audio may pause before `getDisplayLevel` starts the decay itself.
    constexpr juce::uint32 idleMilliseconds = 100;
    // Equals -100 dB, the same point as `floorDecibels`, since 20 * log10 (0.00001) = -100.
    constexpr float silentLevel = 0.00001f;
    // Bounds how long rounding errors can build up in the running RMS sum before it is added up
    // afresh.
    constexpr int samplesBetweenExactSums = 1000000;

    float toDecibels (float gain) noexcept { return juce::Decibels::gainToDecibels (gain, floorDecibels); }

    /** Clamps to lo..hi; NaN gives lo. */
    float clampOrLow (float x, float lo, float hi) noexcept { return x > lo ? (x < hi ? x : hi) : lo; }

    /** Interpolates `to` over the segment of `points` whose `from` values enclose x; beyond the
        ends the end values hold, and a segment without width gives its upper end. */
    template <typename From, typename To>
    float interpolate (const std::vector<VolumeMeter::CurvePoint>& points, float x, From from, To to) noexcept
    {
        // An empty curve has no front or back to read, so this test must come first.
        if (points.empty())
            return 0.0f;
        // Written as a negated comparison so that a NaN x also takes the first point's value.
        if (! (x > from (points.front())))
            return to (points.front());

        // Takes the first segment whose upper end reaches x, which relies on the `from` values
        // ascending.
        for (size_t i = 1; i < points.size(); ++i)
        {
            const auto& lower = points[i - 1];
            const auto& upper = points[i];
            if (x <= from (upper))
            {
                const auto width = from (upper) - from (lower);
                // With points at -60 dB / 0 and 0 dB / 1, an x of -15 dB gives t = 45 / 60 = 0.75
                // and so position 0.75.
                const auto t = width > 0.0f ? (x - from (lower)) / width : 1.0f;
                return to (lower) + t * (to (upper) - to (lower));
            }
        }
        return to (points.back());
    }

    /** Whether a finite sample's magnitude exceeds a level of 0 or more. */
    inline bool isFiniteAbove (float sample, float level) noexcept { return std::isfinite (sample) && std::abs (sample) > level; }

   #if HALVANE_FAST_MATH_AVX2
    /** `firstAbove` eight samples a step, for processors with AVX2: 32 samples at a time while
        none rises, then eight at a time to the one that does; the same answer. */
    __attribute__ ((target ("avx2"))) int firstAboveWide (const float* samples, int numSamples, float level, int levelBits) noexcept
    {
        // Clearing the sign bit gives the magnitude and also leaves non-negative integers, so the
        // signed integer comparisons below order them correctly.
        const auto magnitudeBits = _mm256_set1_epi32 (0x7fffffff);
        const auto infinity = _mm256_set1_epi32 (0x7f800000);
        const auto threshold = _mm256_set1_epi32 (levelBits);
        const auto aboveAt = [&] (int k) HALVANE_FAST_MATH_AVX2_LAMBDA
        {
            const auto magnitude = _mm256_and_si256 (_mm256_loadu_si256 (reinterpret_cast<const __m256i*> (samples + k)), magnitudeBits);
            return _mm256_and_si256 (_mm256_cmpgt_epi32 (magnitude, threshold), _mm256_cmpgt_epi32 (infinity, magnitude));
        };
        int i = 0;
        for (; i + 32 <= numSamples; i += 32)
        {
            // This tells only that one of the 32 rises, not which. The break leaves `i` at the
            // start of the group, and the next loop finds the exact sample.
            const auto any = _mm256_or_si256 (_mm256_or_si256 (aboveAt (i), aboveAt (i + 8)), _mm256_or_si256 (aboveAt (i + 16), aboveAt (i + 24)));
            if (! _mm256_testz_si256 (any, any))
                break;
        }
        // The mask holds one bit per sample with the earliest lowest, so counting trailing zeros
        // gives the first riser: a mask of binary 101000 gives i + 3.
        for (; i + 8 <= numSamples; i += 8)
            if (const auto above = _mm256_movemask_ps (_mm256_castsi256_ps (aboveAt (i))); above != 0)
                return i + __builtin_ctz ((unsigned) above);
        // Fewer than eight samples are left here. They go one at a time so that nothing is read
        // past the end.
        for (; i < numSamples; ++i)
            if (isFiniteAbove (samples[i], level))
                return i;
        return numSamples;
    }
   #endif

    /** The index of the first finite sample whose magnitude exceeds `level` (0 or more), or
        `numSamples`. */
    int firstAbove (const float* samples, int numSamples, float level) noexcept
    {
        int i = 0;
       #if defined(__SSE2__) || defined(_M_X64)
        // Magnitudes compare as their bit patterns: finite ones lie below infinity's, and above
        // the level's exactly where they are larger. Sixteen at a time while none is.
        int levelBits = 0; // -0 counts as 0
        // A level of 0 keeps the threshold bits at 0, so every finite non-zero sample counts as
        // above it.
        if (level > 0.0f)
            std::memcpy (&levelBits, &level, sizeof (levelBits));
       #if HALVANE_FAST_MATH_AVX2
        // Chosen while running, because the AVX2 code may be executed only on processors that have
        // it.
        if (fastmath::useAvx2())
            return firstAboveWide (samples, numSamples, level, levelBits);
       #endif
        const auto magnitudeBits = _mm_set1_epi32 (0x7fffffff);
        const auto infinity = _mm_set1_epi32 (0x7f800000);
        const auto threshold = _mm_set1_epi32 (levelBits);
        const auto aboveAt = [&] (int k)
        {
            const auto magnitude = _mm_and_si128 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (samples + k)), magnitudeBits);
            return _mm_and_si128 (_mm_cmpgt_epi32 (magnitude, threshold), _mm_cmpgt_epi32 (infinity, magnitude));
        };
        for (; i + 16 <= numSamples; i += 16)
        {
            const auto any = _mm_or_si128 (_mm_or_si128 (aboveAt (i), aboveAt (i + 4)), _mm_or_si128 (aboveAt (i + 8), aboveAt (i + 12)));
            if (_mm_movemask_epi8 (any) != 0)
                break;
        }
        // Tests the mask bits from lowest to highest, so the earliest of the four samples wins
        // when several rise.
        for (; i + 4 <= numSamples; i += 4)
            if (const auto above = _mm_movemask_ps (_mm_castsi128_ps (aboveAt (i))); above != 0)
                return i + (above & 1 ? 0 : above & 2 ? 1 : above & 4 ? 2 : 3);
       #endif
        // Handles the last three samples at most after the SSE2 loops, or the whole run where SSE2
        // is not compiled in.
        for (; i < numSamples; ++i)
            if (isFiniteAbove (samples[i], level))
                return i;
        return numSamples;
    }

    /** |x| of `count` samples (at most 16), with 0 for NaN and infinite ones. */
    void finiteMagnitudes (const float* samples, int count, float* magnitudes) noexcept
    {
        int i = 0;
       #if defined(__SSE2__) || defined(_M_X64)
        const auto magnitudeBits = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const auto largestFinite = _mm_set1_ps (std::numeric_limits<float>::max());
        for (; i + 4 <= count; i += 4)
        {
            const auto magnitude = _mm_and_ps (_mm_loadu_ps (samples + i), magnitudeBits);
            // The comparison is false for NaN and infinity, so its all-zero mask turns them into
            // 0. The store needs `magnitudes` aligned to 16 bytes; the samples may lie anywhere.
            _mm_store_ps (magnitudes + i, _mm_and_ps (magnitude, _mm_cmple_ps (magnitude, largestFinite)));
        }
       #endif
        for (; i < count; ++i)
            magnitudes[i] = std::isfinite (samples[i]) ? std::abs (samples[i]) : 0.0f;
    }

    // Passed to `interpolate` as a pair with `positionOf`; swapping the two reads the same curve
    // in the other direction.
    float decibelsOf (const VolumeMeter::CurvePoint& p) noexcept { return p.decibels; }
    float positionOf (const VolumeMeter::CurvePoint& p) noexcept { return p.position; }

    juce::AudioParameterFloatAttributes decimals (int places, const char* label = "")
    {
        // Any value of `places` other than 2 gives three decimals.
        auto text = places == 2 ? twoDecimalText : threeDecimalText;
        return juce::AudioParameterFloatAttributes().withLabel (label).withStringFromValueFunction (text);
    }
} // namespace

// Out-of-range types are clamped, so -1 becomes 0 and 7 becomes 2. The curve's points must ascend
// in both decibels and position, because it is searched by either one.
VolumeMeter::VolumeMeter (int type, std::vector<CurvePoint> curve)
    : Processor (1, 1), customCurve (std::move (curve)), meterType (juce::jlimit (0, 2, type))
{
    auto add = [this] (auto parameter)
    {
        // The raw pointer is taken before `release` hands ownership to the processor. It stays
        // valid for as long as the processor keeps its parameters.
        auto* raw = parameter.get();
        addParameter (parameter.release());
        raw->addListener (this);
        return raw;
    };

    const auto hasCurve = ! customCurve.empty();
    const auto wide = meterType != samples;
    // In decibels, the wide range runs from 0 to 100 dB, while plain samples use gains from 0 up
    // to 10^1.2, about 15.85 or +24 dB.
    const auto rangeStart = wide ? 1.0f : 0.0f;
    const auto rangeEnd = wide ? 100000.0f : std::pow (10.0f, 1.2f);

    // The order must match the scale constants, because `updateDisplayMapping` uses the choice
    // index directly as the scale mode. The custom entry comes last and is offered only when there
    // is a curve to use.
    juce::StringArray scales { "Linear", "Decibel" };
    if (hasCurve)
        scales.add ("Custom (match graphics asset)");

    showMarkersParameter = add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "show6dB", 1 },
                                                                            "Show markers (testing only)", true));
    calcModeParameter = add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "calcMode", 1 }, "Calculation",
                                                                           juce::StringArray { "Peak", "RMS" }, 0));
    rmsWindowParameter = add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "rmsWindow", 1 }, "RMS Window Size",
                                                                           rangeWithCentre (0.1f, 100.0f, 500.0f), 10.0f,
                                                                           decimals (2, "ms")));
    scaleModeParameter = add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "scaleMode", 1 }, "Scale", scales,
                                                                            hasCurve ? customScale : decibelScale));
    // The default display runs from -50 to 0 dB for plain samples and from 0 to 48 dB for the wide
    // types.
    minParameter = add (makeGainParameter ("min", "Minimum Value", rangeStart, rangeEnd, wide ? 1.0f : std::pow (10.0f, -2.5f)));
    maxParameter = add (makeGainParameter ("max", "Maximum Value", rangeStart, rangeEnd, wide ? std::pow (10.0f, 2.4f) : 1.0f));
    skewParameter = add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "skew", 1 }, "Skew",
                                                                      rangeWithCentre (0.1f, 1.0f, 10.0f), 1.0f, decimals (3)));
    auto milliseconds = [&] (const char* id, const char* name, float defaultValue)
    {
        return add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                                 rangeWithCentre (0.0f, 100.0f, 500.0f), defaultValue,
                                                                 decimals (3, "ms")));
    };
    attackParameter = milliseconds ("attack", "Attack", 0.0f);
    holdParameter = milliseconds ("hold", "Hold", 100.0f);
    releaseParameter = milliseconds ("release", "Release", 100.0f);

    calcMode = calcModeParameter->getIndex();
    // One slot per channel gives `updateRmsWindow` a capacity of at least 1 and `measureBlock` a
    // valid slot to write before `prepareToPlay` sets the real size.
    for (auto& state : rmsState)
        state.squares.assign (1, 0.0);
    updateDisplayMapping();
    updateEnvelope();
    updateRmsWindow (true);
}

// The listeners go before the base class destroys the parameters, so no parameter is left pointing
// at a meter that is gone.
VolumeMeter::~VolumeMeter()
{
    for (auto* parameter : getParameters())
        parameter->removeListener (this);
}

// A null clock selects JUCE's approximate millisecond counter. The reset takes new time stamps,
// since those from the old clock cannot be compared with the new one's.
void VolumeMeter::setMillisecondClock (MillisecondClock newClock)
{
    const ScopedOwnerLock lock (*this);
    clock = newClock != nullptr ? newClock : &juce::Time::getApproximateMillisecondCounter;
    reset();
}

std::unique_ptr<juce::Component> VolumeMeter::createView()
{
    return std::make_unique<VolumeMeterEditor> (*this);
}

//==============================================================================
void VolumeMeter::prepareToPlay (double newSampleRate, int)
{
    const ScopedOwnerLock lock (*this);
    sampleRate = newSampleRate;
    calcMode = calcModeParameter->getIndex();

    // Room for the longest window, so later window changes never allocate.
    const auto longest = juce::jmax (1, juce::roundToInt (rmsWindowParameter->range.end / 1000.0 * newSampleRate));
    // Must come before `updateRmsWindow`, which limits the window to this capacity. A range end of
    // 500 ms at 48 kHz needs 24000 slots per channel.
    for (auto& state : rmsState)
        if ((int) state.squares.size() != longest)
            state.squares.assign ((size_t) longest, 0.0);

    updateDisplayMapping();
    updateEnvelope();
    // Forced, because the sample rate or the storage may have changed even where the window length
    // in samples comes out the same.
    updateRmsWindow (true);
    reset();
}

void VolumeMeter::reset()
{
    const ScopedOwnerLock lock (*this);
    for (int c = 0; c < 2; ++c)
    {
        level[c] = 0.0f;
        holdCounter[c] = 0;

        auto& state = rmsState[c];
        // Clears just the slots of the current window. Slots beyond it are not read until a longer
        // window is set, and `updateRmsWindow` then resets with the new length.
        std::fill (state.squares.begin(), state.squares.begin() + rmsWindowSamples, 0.0);
        state.sum = 0.0;
        state.writeIndex = 0;
        state.counter = 0;
    }
    // Equal stamps tell `getDisplayLevel` that no idle decay has happened since the last block or
    // reset.
    lastProcessTime = lastDecayTime = clock();
}

// Reads the parameters rather than the value passed in. The marker switch matches no branch, as it
// does not affect the measurement or the mapping.
void VolumeMeter::parameterValueChanged (int parameterIndex, float)
{
    const ScopedOwnerLock lock (*this);

    if (parameterIndex == calcModeParameter->getParameterIndex())
    {
        const auto mode = calcModeParameter->getIndex();
        // A real change of mode starts afresh: peak mode does not update the stored squares, so
        // RMS would otherwise average old audio.
        if (mode != calcMode)
        {
            calcMode = mode;
            reset();
        }
    }
    else if (parameterIndex == rmsWindowParameter->getParameterIndex())
        updateRmsWindow (false);
    else if (parameterIndex == skewParameter->getParameterIndex())
        displayRange.skew = skewParameter->get();
    else if (parameterIndex == scaleModeParameter->getParameterIndex() || parameterIndex == minParameter->getParameterIndex()
             || parameterIndex == maxParameter->getParameterIndex())
        updateDisplayMapping();
    else if (parameterIndex == attackParameter->getParameterIndex() || parameterIndex == holdParameter->getParameterIndex()
             || parameterIndex == releaseParameter->getParameterIndex())
        updateEnvelope();
}

// Depends on the sample rate, so `prepareToPlay` calls it again. A hold of 100 ms at 48 kHz
// becomes 4800 samples.
void VolumeMeter::updateEnvelope()
{
    attackCoefficient = halvingCoefficient (attackParameter->get(), sampleRate);
    releaseCoefficient = halvingCoefficient (releaseParameter->get(), sampleRate);
    holdSamples = juce::roundToInt (holdParameter->get() / 1000.0 * sampleRate);
}

void VolumeMeter::updateRmsWindow (bool force)
{
    const auto capacity = (int) rmsState[0].squares.size();
    // 10 ms at 48 kHz gives 480 samples. The lower limit of 1 keeps the division by the window
    // length valid.
    const auto n = juce::jlimit (1, capacity, juce::roundToInt (rmsWindowParameter->get() / 1000.0 * sampleRate));
    // A small change that rounds to the same length, such as 10 to 10.005 ms at 48 kHz, must not
    // wipe the running measurement.
    if (! force && n == rmsWindowSamples)
        return;

    rmsWindowSamples = n;
    reset(); // zeroes the window's squares, sums, write indices and counters
}

void VolumeMeter::updateDisplayMapping()
{
    scaleMode = scaleModeParameter->getIndex();

    float minimum = 0.0f, maximum = 0.0f;
    if (scaleMode == linearScale)
    {
        minimum = minParameter->get();
        maximum = maxParameter->get();
    }
    else if (scaleMode == decibelScale)
    {
        // A minimum gain of 0 becomes -100 dB here, so the range keeps a finite start.
        minimum = toDecibels (minParameter->get());
        maximum = toDecibels (maxParameter->get());
    }
    else if (! customCurve.empty())
    {
        minimum = customCurve.front().decibels;
        maximum = customCurve.back().decibels;
    }

    // Set the fields directly: a range whose ends meet is legal here and is never used.
    displayRange.start = minimum;
    displayRange.end = maximum;
    displayRange.interval = 0.0f;
    displayRange.skew = skewParameter->get();
    // Negated so that equal, reversed and NaN ends all count as invalid.
    rangeInvalid = ! (minimum < maximum);
}

//==============================================================================
template <bool reciprocal, bool rmsMode>
void VolumeMeter::measureBlock (int channel, const float* samples, int numSamples) noexcept
{
    // The state lives in locals for the run; the arithmetic is that of one sample at a time.
    auto l = level[channel];
    auto hold = holdCounter[channel];
    const auto holdLength = holdSamples;
    const auto attack = attackCoefficient, release = releaseCoefficient;
    const auto instantAttack = attack == 0.0f;
    auto& state = rmsState[channel];
    auto* const squares = state.squares.data();
    auto sum = state.sum;
    auto writeIndex = state.writeIndex, counter = state.counter;
    const auto window = rmsWindowSamples;

    // While a peak is held, the samples that do not rise above it only count the hold on: the
    // level stays as it is, exactly as sample by sample. So the peak meter skips to the first
    // sample that rises or ends the hold, and goes sample by sample only from there.
    const auto holdEnd = [&] (int i) noexcept
    {
        // In RMS mode every sample must enter the window, and with reciprocals a smaller sample
        // means a higher level, so neither can skip by comparing raw samples.
        if constexpr (reciprocal || rmsMode)
            return i;
        // Stops one short of the hold's end, because the sample that completes the hold also takes
        // the first release step in the main loop. With a length of 5 and a count of 2, at most
        // two samples are skipped.
        const auto quiet = juce::jmin (numSamples - i, holdLength - 1 - hold);
        if (quiet <= 0)
            return i;
        const auto skipped = firstAbove (samples + i, quiet, l);
        hold += skipped;
        return i + skipped;
    };

    // Once the hold has run out, the samples that do not rise above the level only let it fall
    // (the hold count stays where it is): the peak meter runs them in a loop of its own, with
    // the arithmetic of the sample-by-sample one, up to the first sample that rises.
    const auto releaseEnd = [&] (int i) noexcept
    {
        if constexpr (reciprocal || rmsMode)
            return i;
        // The hold is still running, so the level must not fall yet.
        if (hold < holdLength)
            return i;
        // The magnitudes of a few samples at a time first, so the loop that carries the level
        // from sample to sample does only the comparison and the step.
        constexpr int run = 16;
        alignas (16) float magnitudes[run];
        const auto fallWhileBelow = [&] (int length) noexcept
        {
            int k = 0;
            for (; k < length && ! (magnitudes[k] > l); ++k)
                l = follow (l, magnitudes[k], release);
            return k;
        };
        while (i < numSamples)
        {
            const auto length = juce::jmin (run, numSamples - i);
            finiteMagnitudes (samples + i, length, magnitudes);
            // A whole run with its length known here needs no count test per sample.
            const auto k = length == run ? fallWhileBelow (run) : fallWhileBelow (length);
            // When k falls short of the length, `samples[i]` is the riser. It is left to the main
            // loop, which applies the attack and restarts the hold.
            i += k;
            if (k < length)
                break;
        }
        return i;
    };
    // The order matters: the hold is counted on first, and the release loop runs only if the hold
    // is already over.
    const auto quietEnd = [&] (int i) noexcept { return releaseEnd (holdEnd (i)); };

    for (int i = quietEnd (0); i < numSamples; i = quietEnd (i + 1))
    {
        auto s = samples[i];
        // A zero sample stays 0 instead of becoming infinite, so digital silence reads as silence
        // with reciprocals too.
        if constexpr (reciprocal)
            s = s != 0.0f ? 1.0f / s : 0.0f;
        if (! std::isfinite (s))
            s = 0.0f; // an infinite or NaN sample counts as silence, in both modes

        float a;
        if constexpr (rmsMode)
        {
            // The limit keeps each square at or below 1,000,000, so a single extreme value cannot
            // swamp the precision of the running sum.
            s = juce::jlimit (-1000.0f, 1000.0f, (s + 0.1f) - 0.1f); // flushes values too small to matter to 0

            // The slot at the write index holds the oldest square, so swapping it for the new one
            // slides the window without summing it all. After a reset the empty slots count as
            // silence: with a window of 4, a first sample of 1 gives sqrt (1 / 4) = 0.5.
            auto& slot = squares[writeIndex];
            const auto square = (double) s * (double) s;
            sum -= slot;
            sum += square;
            slot = square;
            if (++writeIndex >= window)
                writeIndex = 0;

            if (++counter > samplesBetweenExactSums)
            {
                double exact = 0.0;
                for (int k = 0; k < window; ++k)
                    exact += squares[k];
                // The drift is only noted here, and `getDisplayLevel` prints it later, because
                // console output could stall the audio thread.
                state.pendingError = exact - sum;
                state.errorPending = true;
                sum = exact;
                counter = 0;
            }

            // Rounding can leave the running sum a hair below 0 after loud passages.
            a = (float) std::sqrt (juce::jmax (0.0, sum / window));
        }
        else
        {
            a = std::abs (s);
        }

        // The skipping loops above use this same strict comparison, so a sample equal to the level
        // does not restart the hold. The tests must stay in step.
        if (a > l)
        {
            hold = 0;
            // An instant attack reaches the sample itself (follow gives a + 0 then).
            l = instantAttack ? a : follow (l, a, attack);
        }
        else
        {
            // Two separate tests, so the sample that fills the count releases at once. With a hold
            // of 3, the first two quieter samples keep the level and the third lets it fall; with
            // a hold of 0, the first one does.
            if (hold < holdLength)
                ++hold;
            if (hold >= holdLength)
                l = follow (l, a, release);
        }
    }

    level[channel] = l;
    holdCounter[channel] = hold;
    // Peak mode leaves the stored RMS values alone, as it has not changed them.
    if constexpr (rmsMode)
    {
        state.sum = sum;
        state.writeIndex = writeIndex;
        state.counter = counter;
    }
}

void VolumeMeter::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const ScopedOwnerLock lock (*this);

    // The buffer is only read, so the audio passes through unchanged. Channels after the second
    // are not measured.
    const auto numChannels = juce::jmin (2, buffer.getNumChannels());
    const auto numSamples = buffer.getNumSamples();
    for (int c = 0; c < numChannels; ++c)
    {
        const auto* samples = buffer.getReadPointer (c);
        // The type and mode are settled once per channel, so the sample loop carries no test for
        // them.
        const auto reciprocal = meterType == reciprocals;
        if (calcMode == rms)
            reciprocal ? measureBlock<true, true> (c, samples, numSamples) : measureBlock<false, true> (c, samples, numSamples);
        else
            reciprocal ? measureBlock<true, false> (c, samples, numSamples) : measureBlock<false, false> (c, samples, numSamples);
    }

    // Each block restarts the idle timing, even one without samples.
    lastProcessTime = lastDecayTime = clock();
}

//==============================================================================
float VolumeMeter::getDisplayLevel (int channel)
{
    float position = 0.0f;
    double errors[2] {};
    bool pending[2] {};

    {
        const ScopedOwnerLock lock (*this);
        const auto now = clock();
        if (now - lastProcessTime > idleMilliseconds)
        {
            // The first idle call counts from 100 ms after the last block, later ones from the
            // previous decay, so no time is counted twice. With a block at 1000 ms, a call at 1150
            // decays 50 ms and one at 1180 another 30.
            const auto reference = lastDecayTime == lastProcessTime ? lastProcessTime + idleMilliseconds : lastDecayTime;
            // The unsigned 32-bit difference stays right when the millisecond counter wraps round
            // to 0.
            const auto elapsedSamples = (double) (juce::uint32) (now - reference) / 1000.0 * sampleRate;
            // Raising the coefficient to the elapsed samples does in one step what that many
            // releases towards silence would do: 50 ms at 48 kHz is 2400 steps.
            const auto factor = (float) std::pow ((double) releaseCoefficient, elapsedSamples);
            // Both channels fall whichever one was asked for, because they share one decay time
            // stamp.
            for (auto& l : level)
            {
                l *= factor;
                if (l < silentLevel)
                    l = 0.0f;
            }
            lastDecayTime = now;
        }

        // Any other channel index returns position 0.
        if (channel == 0 || channel == 1)
            position = levelToDisplay (level[channel]);

        // The re-sum's line is written here, off the audio thread and outside the lock.
        for (int c = 0; c < 2; ++c)
        {
            // Taking the flag and clearing it together, under the lock, means each error is
            // printed once, whichever channel's call comes first.
            pending[c] = std::exchange (rmsState[c].errorPending, false);
            errors[c] = rmsState[c].pendingError;
        }
    }

    for (int c = 0; c < 2; ++c)
        if (pending[c])
        {
            std::printf ("Refreshed RMS with error %g\n", errors[c]);
            std::fflush (stdout);
        }

    return position;
}

// Takes a linear gain. On a decibel range of -50 to 0 with a skew of 1, a gain of 0.1 is -20 dB
// and lands at 30 / 50 = 0.6.
float VolumeMeter::levelToDisplay (float x) const
{
    const ScopedOwnerLock lock (*this);

    if (scaleMode != linearScale)
        x = toDecibels (x);

    if (scaleMode == customScale)
    {
        // Levels outside the curve go to the ends of the display, even if the curve's own end
        // positions are not 0 and 1.
        if (customCurve.empty() || x < customCurve.front().decibels)
            return 0.0f;
        if (x > customCurve.back().decibels)
            return 1.0f;
        return clampOrLow (interpolate (customCurve, x, decibelsOf, positionOf), 0.0f, 1.0f);
    }

    // The conversion divides by the width of the range, so it must not run when the ends meet.
    if (rangeInvalid)
        return 0.0f;
    return clampOrLow (displayRange.convertTo0to1 (clampOrLow (x, displayRange.start, displayRange.end)), 0.0f, 1.0f);
}

// The inverse of `levelToDisplay`: on the same -50 to 0 dB range, 0.6 gives -20 dB and so a gain
// of 0.1. An invalid range gives its start for every position.
float VolumeMeter::displayToLevel (float p) const
{
    const ScopedOwnerLock lock (*this);
    p = clampOrLow (p, 0.0f, 1.0f);

    float value;
    if (scaleMode == customScale)
        value = customCurve.empty() ? floorDecibels : interpolate (customCurve, p, positionOf, decibelsOf);
    else
        value = rangeInvalid ? displayRange.start : displayRange.convertFrom0to1 (p);

    if (scaleMode == linearScale)
        return value;
    // The floor itself gives a true 0 rather than the gain of 0.00001 that the formula would
    // return.
    return value > floorDecibels ? std::pow (10.0f, value / 20.0f) : 0.0f;
}

bool VolumeMeter::hasInvalidRange() const
{
    const ScopedOwnerLock lock (*this);
    return rangeInvalid;
}
} // namespace lyfx
