/*
 * Drives a ModeRenderer through the reverb and delay modes and turns the audio it renders into
 * figures such as decay error, echo timing, loudness, the effect of each knob and the sharpness of
 * mode switches. The measurements start from playMode, which isolates one path at known settings,
 * then change parameters, render, and hand the result to sound_measures. The renderer keeps its
 * settings between steps, so a step that moves a knob has to put it back before a later one relies
 * on the default. countNodes stands apart and only tallies the nodes of an algorithm's XML.
 */
#include "ModeMeasurements.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace mode_measurements
{
namespace
{
    // Shared by reverbDefaults and the last stage of measureReverbMode, so echo density,
    // correlation and loudness are taken at the decay a mode starts with.
    constexpr float defaultDecay = 4.0f;

    void reverbDefaults (ModeRenderer& renderer)
    {
        renderer.set ("reverbDecayTime", defaultDecay);
        renderer.set ("reverbDepth", 1.0f);
        renderer.set ("reverbPreDelay", 20.0f);
        renderer.set ("reverbPreDelaySync", 0.0f);
        renderer.set ("reverbMod", 0.0f);
        renderer.set ("reverbColor", 0.0f);
        renderer.set ("paramBlend", 0.0f);
    }

    void delayDefaults (ModeRenderer& renderer)
    {
        renderer.set ("delayRateType", 0.0f);
        renderer.set ("delayRateSync", 4.0f); // 1/8
        renderer.set ("delayRateMS", 500.0f);
        renderer.set ("delayFeedback", 0.4f);
        renderer.set ("delayPingPong", 1.0f);
        renderer.set ("delayLPFCutoff", 20000.0f);
        renderer.set ("delayHPFCutoff", 20.0f);
        renderer.set ("paramBlend", 0.0f);
    }

    /** One path alone, fully wet, at the user defaults, in mode `index`. */
    void playMode (ModeRenderer& renderer, bool reverb, int index)
    {
        if (reverb)
        {
            renderer.listenToReverb();
            reverbDefaults (renderer);
            renderer.selectReverbMode (index);
        }
        else
        {
            renderer.listenToDelay();
            delayDefaults (renderer);
            renderer.selectDelayMode (index);
        }
    }

    /** Ringing is judged on tails of 4 s and more: a shorter tail gives too few spectra to
        average for a resolution that shows single modes. */
    void keepRinging (ReverbFigures& f, const sound_measures::Ringing& ringing, double decay)
    {
        if (ringing.peakDb > f.ringing.peakDb)
        {
            f.ringing = ringing;
            f.ringingDecay = decay;
        }
    }

    /** Loudness and DC of the loudness programme, from a cleared state. */
    void measureProgramme (ModeRenderer& renderer, double& loudness, double& dcDb, bool& finite)
    {
        renderer.clear();
        const auto output = renderer.render (loudnessProgramme (renderer.getSampleRate()));
        finite = finite && sound_measures::allFinite (output);
        loudness = sound_measures::loudness (output, renderer.getSampleRate());
        dcDb = juce::jmax (sound_measures::dcLevelDb (output, 0, 0, output.getNumSamples()),
                           sound_measures::dcLevelDb (output, 1, 0, output.getNumSamples()));
    }

    /** Energy of each repeat of an echo every `period` samples, in dB below the first. */
    std::vector<double> repeatLevels (const juce::AudioBuffer<float>& response, int period, int count)
    {
        std::vector<double> levels;
        double first = 0.0;
        for (int k = 1; k <= count; ++k)
        {
            const auto centre = k * period;
            if (centre + period / 2 > response.getNumSamples())
                break;
            // Each window opens a quarter period before the repeat and closes three quarters after
            // it, so neighbours meet without overlapping: with a period of 12000 samples, repeat 1
            // covers 9000 to 21000 and repeat 2 covers 21000 to 33000.
            const auto db = sound_measures::energyDb (response, centre - period / 4, centre + period * 3 / 4);
            if (k == 1)
                first = db;
            // The first entry is 0 and fading repeats come out negative: -20, -28, -36 dB become
            // 0, -8, -16.
            levels.push_back (db - first);
        }
        return levels;
    }
} // namespace

juce::AudioBuffer<float> loudnessProgramme (double sampleRate)
{
    return mode_signals::pinkBursts (sampleRate, 4, 0.3, 1.7);
}

// Renders one impulse response per decay setting for the T30 figures, then one more at the default
// decay, which serves ringing, the optional WAV file, echo density and tail correlation. Loudness
// and CPU time come last, at that same decay.
ReverbFigures measureReverbMode (ModeRenderer& renderer, int index, const Options& options)
{
    ReverbFigures f;
    f.name = renderer.getReverbModeName (index);
    playMode (renderer, true, index);
    const auto rate = renderer.getSampleRate();

    for (size_t d = 0; d < decaySettings.size(); ++d)
    {
        const auto decay = decaySettings[d];
        renderer.set ("reverbDecayTime", (float) decay);
        renderer.settle();
        renderer.setRandomSeed (options.seed);
        const auto response = renderer.impulseResponse (decay * options.lengthPerDecay + 0.5);
        f.finite = f.finite && sound_measures::allFinite (response);

        for (size_t b = 0; b < octaveBands.size(); ++b)
        {
            const auto t = sound_measures::t30 (response, rate, octaveBands[b]);
            // A fit that is not valid is stored as 0. In a following band that counts as an error
            // of |0 / decay - 1| = 1, so it shows as 100 % off instead of passing unnoticed. A T30
            // of 3.6 s at a decay of 4 s gives 0.1.
            f.t30[d][b] = t.valid ? t.seconds : 0.0;
        }
        for (auto b : followingBands)
            f.worstDecayError = juce::jmax (f.worstDecayError, std::abs (f.t30[d][(size_t) b] / decay - 1.0));

        if (decay >= 4.0)
            keepRinging (f, sound_measures::tailRinging (response, rate), decay);
    }

    renderer.set ("reverbDecayTime", defaultDecay);
    renderer.settle();
    renderer.setRandomSeed (options.seed);
    const auto response = renderer.impulseResponse (defaultDecay * options.lengthPerDecay + 0.5);
    keepRinging (f, sound_measures::tailRinging (response, rate), defaultDecay);
    if (options.responseFolder != juce::File())
    {
        options.responseFolder.createDirectory();
        const auto file = options.responseFolder.getChildFile (f.name + ".wav");
        // FileOutputStream appends to a file that already exists, so an old response has to go
        // first.
        file.deleteFile();
        juce::WavAudioFormat wav;
        if (std::unique_ptr<juce::AudioFormatWriter> writer { wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 24, {}, 0) })
            writer->writeFromAudioSampleBuffer (response, 0, response.getNumSamples());
    }
    const auto density = sound_measures::echoDensity (response, rate);
    f.echoDensityMs = density.secondsTo90 * 1000.0;
    if (std::getenv ("MODE_TABLE_VERBOSE") != nullptr)
    {
        std::printf ("  %s echo density from the onset (%d), every 10 ms:", f.name.toRawUTF8(), density.onset);
        for (int p = density.onset / density.hop; p < (int) density.profile.size() && p < density.onset / density.hop + 200; p += 10)
            std::printf (" %.2f", density.profile[(size_t) p]);
        std::printf ("\n");
    }
    f.correlation = sound_measures::tailCorrelation (response, rate);

    measureProgramme (renderer, f.loudness, f.dcDb, f.finite);
    if (options.cpu)
        f.nanosecondsPerSample = renderer.nanosecondsPerSample (options.cpuSeconds);
    return f;
}

// Works in stages that change the settings: echo timing in milliseconds and then synced, repeat
// levels without ping-pong, growth at full feedback, and loudness. Ping-pong and feedback are put
// back after the stage that moves them, so the loudness is that of the defaults.
DelayFigures measureDelayMode (ModeRenderer& renderer, int index, const Options& options)
{
    DelayFigures f;
    f.name = renderer.getDelayModeName (index);
    playMode (renderer, false, index);
    const auto rate = renderer.getSampleRate();
    // At 48 kHz this is 12000 samples. The echo windows below are built from it, so the time
    // settings used here must keep giving 250 ms.
    const auto period = (int) std::lround (0.25 * rate); // 250 ms, and a 1/8 note at 120 BPM

    auto pulseResponse = [&] (double seconds)
    {
        renderer.clear();
        juce::AudioBuffer<float> input (2, (int) std::ceil (seconds * rate));
        input.clear();
        // Weights of 1, 3, 4, 3, 1 take the top off the pulse's spectrum: at half the sample rate
        // they cancel, 1 - 3 + 4 - 3 + 1 = 0.
        const float pulse[] = { 0.03125f, 0.09375f, 0.125f, 0.09375f, 0.03125f }; // peak -18 dBFS
        for (int i = 0; i < 5; ++i)
            for (int c = 0; c < 2; ++c)
                input.setSample (c, i, pulse[i]);
        return renderer.render (input);
    };

    auto firstEcho = [&]
    {
        renderer.settle();
        const auto response = pulseResponse (0.4);
        f.finite = f.finite && sound_measures::allFinite (response);
        // Searches from 5 ms before the expected echo to 100 ms after it, samples 11760 to 16800
        // at 48 kHz, which the 0.4 s response is long enough to hold.
        const auto arrival = sound_measures::echoArrival (response, period - (int) (0.005 * rate), period + (int) (0.1 * rate));
        // The error is in samples, also for timingErrorMs, where Ms refers to the time mode: an
        // echo at 12003 gives 3. A missing echo gives 1000000, far outside the range searched.
        return arrival < 0 ? 1000000 : arrival - period;
    };
    renderer.set ("delayRateType", 2.0f);
    renderer.set ("delayRateMS", 250.0f);
    f.timingErrorMs = firstEcho();
    renderer.set ("delayRateType", 0.0f);
    f.timingErrorSync = firstEcho();

    // The repeats of a 40 ms burst of pink noise: a pulse would be thinned by every filter of
    // the loop and caught at a different phase by a resampler on every pass.
    renderer.set ("delayPingPong", 0.0f);
    renderer.settle();
    renderer.clear();
    juce::AudioBuffer<float> shortBurst (2, (int) ((0.25 * 9 + 0.2) * rate));
    shortBurst.clear();
    const auto noiseBurst = mode_signals::pinkBursts (rate, 1, 0.04, 0.0, 7);
    for (int c = 0; c < 2; ++c)
        shortBurst.copyFrom (c, 0, noiseBurst, c, 0, noiseBurst.getNumSamples());
    const auto repeats = renderer.render (shortBurst);
    f.finite = f.finite && sound_measures::allFinite (repeats);
    f.repeatsDb = repeatLevels (repeats, period, 8);
    // Two points lie on a line exactly and say nothing about steadiness, and a single one would
    // make the slope's divisor zero.
    if (f.repeatsDb.size() >= 3)
    {
        // A geometric decay is a straight line in decibels: fit one, keep its slope and the
        // largest distance of a repeat from it.
        const auto n = (double) f.repeatsDb.size();
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (size_t k = 0; k < f.repeatsDb.size(); ++k)
        {
            sx += (double) k; sy += f.repeatsDb[k]; sxx += (double) (k * k); sxy += (double) k * f.repeatsDb[k];
        }
        // Least squares over repeat numbers from 0: levels 0, -8, -16 give sx 3, sy -24, sxx 5 and
        // sxy -40, so the slope is (-120 + 72) / (15 - 9) = -8. meanStepDb is then 8, positive
        // when the repeats fade.
        const auto slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
        const auto offset = (sy - slope * sx) / n;
        f.meanStepDb = -slope;
        // This holds the largest deviation from the line, so smaller means steadier: levels 0, -8,
        // -12 fit a slope of -6 and an offset of -0.67, and the middle repeat lies 1.33 dB off.
        for (size_t k = 0; k < f.repeatsDb.size(); ++k)
            f.steadiestStepDb = juce::jmax (f.steadiestStepDb, std::abs (f.repeatsDb[k] - (offset + slope * (double) k)));
    }
    renderer.set ("delayPingPong", 1.0f);

    // A burst of noise, then 11.5 s of silence at full feedback: the repeats may fade (filters
    // in the loop) but must never build up.
    renderer.set ("delayFeedback", 1.0f);
    renderer.settle();
    renderer.clear();
    juce::AudioBuffer<float> burst (2, (int) (12.0 * rate));
    burst.clear();
    const auto noise = mode_signals::pinkBursts (rate, 1, 0.5, 0.0, 5);
    for (int c = 0; c < 2; ++c)
        burst.copyFrom (c, 0, noise, c, 0, noise.getNumSamples());
    const auto sustained = renderer.render (burst);
    f.finite = f.finite && sound_measures::allFinite (sustained);
    const auto window = (int) (2.0 * rate);
    // The window from 2 to 4 s is the reference, since the first one holds the burst itself. The
    // loop compares the four windows from 4 to 12 s with it, and a positive maximum means the
    // repeats are building up.
    const auto reference = sound_measures::energyDb (sustained, window, 2 * window);
    f.growthAtFullFeedbackDb = -300.0;
    for (int w = 2; w < 6; ++w)
        f.growthAtFullFeedbackDb = juce::jmax (f.growthAtFullFeedbackDb, sound_measures::energyDb (sustained, w * window, (w + 1) * window) - reference);
    renderer.set ("delayFeedback", 0.4f);
    renderer.settle();

    measureProgramme (renderer, f.loudness, f.dcDb, f.finite);
    if (options.cpu)
        f.nanosecondsPerSample = renderer.nanosecondsPerSample (options.cpuSeconds);
    return f;
}

// Each entry is a measure at the far setting minus the same measure at the starting one: decibels,
// or milliseconds of onset for reverbPreDelay. The knobs are turned one after another on the same
// renderer, so what one leaves behind is heard in the next unless it is reset.
std::vector<KnobEffect> knobEffects (ModeRenderer& renderer, bool reverb, int index)
{
    playMode (renderer, reverb, index);
    const auto rate = renderer.getSampleRate();
    auto bandDb = [rate] (const juce::AudioBuffer<float>& x, std::initializer_list<double> centres, int from, int to)
    {
        double sum = 0.0;
        // Bands add as powers, not as decibels: two bands at -20 dB give 0.01 + 0.01, about -17
        // dB. The floor of 1.0e-30 below keeps the logarithm finite for silence.
        for (auto centre : centres)
            sum += std::pow (10.0, sound_measures::energyDb (sound_measures::octaveBand (x, rate, centre), from, to) / 10.0);
        return 10.0 * std::log10 (juce::jmax (sum, 1.0e-30));
    };
    auto render = [&] (const juce::String& id, float value, double seconds)
    {
        renderer.set (id, value);
        renderer.settle();
        renderer.setRandomSeed (1);
        const auto response = reverb ? renderer.impulseResponse (seconds) : [&]
        {
            renderer.clear();
            juce::AudioBuffer<float> input (2, (int) (seconds * rate));
            input.clear();
            const auto burst = mode_signals::pinkBursts (rate, 1, 0.04, 0.0, 9);
            for (int c = 0; c < 2; ++c)
                input.copyFrom (c, 0, burst, c, 0, burst.getNumSamples());
            return renderer.render (input);
        }();
        return response;
    };
    auto change = [&] (const juce::String& id, float from, float to, double seconds, const std::function<double (const juce::AudioBuffer<float>&)>& measure)
    {
        const auto a = measure (render (id, from, seconds));
        const auto b = measure (render (id, to, seconds));
        renderer.set (id, from);
        // Decibel changes are held to 60 either way, so a setting that silences the output does
        // not give a figure in the hundreds. The pre-delay change is in milliseconds, about 100
        // when going from 20 to 120, and that limit would cut it off.
        return KnobEffect { id, id == "reverbPreDelay" ? b - a : juce::jlimit (-60.0, 60.0, b - a) };
    };

    std::vector<KnobEffect> effects;
    const auto n = (int) (1.5 * rate);
    if (reverb)
    {
        const auto late = (int) (0.15 * rate);
        // Counting from 150 ms on leaves out the early part of the response, so the figure follows
        // the tail.
        effects.push_back (change ("reverbDepth", 1.0f, 0.0f, 1.5, [&] (auto& x) { return sound_measures::energyDb (x, late, n); }));
        effects.push_back (change ("reverbMod", -1.0f, 1.0f, 1.5, [&] (auto& x) { return bandDb (x, { 125.0, 250.0 }, 0, n); }));
        effects.push_back (change ("reverbColor", -1.0f, 1.0f, 1.5, [&] (auto& x) { return bandDb (x, { 4000.0, 8000.0 }, 0, n); }));
        effects.push_back (change ("reverbPreDelay", 20.0f, 120.0f, 1.0, [&] (auto& x) { return 1000.0 * sound_measures::onsetSample (x, -40.0) / rate; }));
        // The change lambda left both at -1, their starting point, so they return to the 0 of
        // reverbDefaults.
        renderer.set ("reverbMod", 0.0f);
        renderer.set ("reverbColor", 0.0f);
    }
    else
    {
        const auto period = (int) (0.25 * rate);
        // From the third repeat on: with ping-pong the second repeats the first on the other side.
        effects.push_back (change ("delayFeedback", 0.0f, 0.8f, 1.8, [&] (auto& x) { return sound_measures::energyDb (x, 3 * period - period / 4, 6 * period + period / 2); }));
        renderer.set ("delayFeedback", 0.4f); // the other knobs are heard at 40 %, with repeats
        effects.push_back (change ("delayLPFCutoff", 20000.0f, 2000.0f, 0.6, [&] (auto& x) { return bandDb (x, { 4000.0 }, period - period / 4, 2 * period - period / 4); }));
        effects.push_back (change ("delayHPFCutoff", 20.0f, 1000.0f, 0.6, [&] (auto& x) { return bandDb (x, { 250.0 }, period - period / 4, 2 * period - period / 4); }));
        // Ping-pong sends the repeats from side to side: the level difference between the
        // channels in one of the first three echoes grows (in the reverse modes a chunk plays on
        // both sides and only its repeats move, so the echo that moves most counts).
        auto balance = [&] (const juce::AudioBuffer<float>& x, int echo)
        {
            const auto from = echo * period - period / 4, to = from + period;
            juce::AudioBuffer<float> left (1, to - from), right (1, to - from);
            left.copyFrom (0, 0, x, 0, from, to - from);
            right.copyFrom (0, 0, x, 1, from, to - from);
            return std::abs (sound_measures::energyDb (left, 0, to - from) - sound_measures::energyDb (right, 0, to - from));
        };
        const auto on = render ("delayPingPong", 1.0f, 1.1);
        const auto off = render ("delayPingPong", 0.0f, 1.1);
        // Equal to the lower limit of the clamp below, so it cannot outrank a measured echo.
        auto moved = -60.0;
        for (const auto echo : { 1, 2, 3 })
            moved = juce::jmax (moved, juce::jlimit (-60.0, 60.0, balance (on, echo) - balance (off, echo)));
        effects.push_back ({ "delayPingPong", moved });
        renderer.set ("delayPingPong", 1.0f);
    }
    renderer.settle();
    return effects;
}

double modeLoudness (ModeRenderer& renderer, bool reverb, int index)
{
    playMode (renderer, reverb, index);
    double loudness = 0.0, dc = 0.0;
    bool finite = true;
    measureProgramme (renderer, loudness, dc, finite);
    return loudness;
}

std::vector<SwitchStep> switchThroughModes (ModeRenderer& renderer, bool reverb)
{
    playMode (renderer, reverb, 0);
    const auto count = reverb ? renderer.getNumReverbModes() : renderer.getNumDelayModes();
    const auto parameter = reverb ? "reverbMode" : "delayMode";
    renderer.clear();

    // A mode plays for 1.2 s: the switch at 0.4 s, judged against 0.4 s before it and the last
    // 0.4 s, when the new mode has settled.
    const auto rate = renderer.getSampleRate();
    const auto block = renderer.getBlockSize();
    // Rounded down to whole blocks because the callback works per block: at 48 kHz with blocks of
    // 512, 57600 samples become 112 blocks or 57344, and each segment begins on a block.
    const auto segment = (int) (1.2 * rate) / block * block;
    const auto input = mode_signals::sine (rate, (double) segment * (count + 1) / rate, 220.0, 0.25f);
    const auto output = renderer.render (input, [&] (int blockIndex)
    {
        const auto start = blockIndex * block;
        const auto segmentIndex = start / segment;
        const auto inSegment = start % segment;
        // True for the one block of a segment that contains sample segment / 3, so each mode is
        // left once. Segment s starts in mode s, the last switch wraps round to mode 0, and the
        // extra segment at the end has none.
        if (inSegment <= segment / 3 && segment / 3 < inSegment + block && segmentIndex < count)
            renderer.set (parameter, (float) ((segmentIndex + 1) % count));
    }, true);

    std::vector<SwitchStep> steps;
    for (int s = 0; s < count; ++s)
    {
        const auto at = s * segment + (segment / 3 + block - 1) / block * block;
        SwitchStep step;
        step.from = s;
        step.to = (s + 1) % count;
        step.atSwitch = sound_measures::sharpestFrame (output, rate, at, at + segment / 3);
        // Takes the higher of the stretches before the switch and at the end of the segment, so a
        // mode that is sharp by itself is not mistaken for a click.
        step.steady = juce::jmax (sound_measures::sharpestFrame (output, rate, at - segment / 3, at),
                                  sound_measures::sharpestFrame (output, rate, (s + 1) * segment - segment / 3, (s + 1) * segment));
        steps.push_back (step);
    }
    return steps;
}

NodeCounts countNodes (const juce::XmlElement& algorithm)
{
    NodeCounts counts;
    std::function<void (const juce::XmlElement&)> visit = [&] (const juce::XmlElement& node)
    {
        // A missing type means a delay, and any type other than Group and Filter is counted as one
        // too.
        const auto type = node.getStringAttribute ("type", "Delay");
        if (type == "Group")
            ++counts.groups;
        else if (type == "Filter")
            ++counts.filters;
        else
        {
            ++counts.delays;
            // modulated counts a subset of the delays: an LFO on a group or filter is not
            // included, and a missing shape means Off.
            if (node.getStringAttribute ("lfoShape", "Off") != "Off")
                ++counts.modulated;
        }
        for (auto* child : node.getChildWithTagNameIterator ("Node"))
            visit (*child);
    };
    // Starts at the first Node child, so the algorithm element itself is not counted; without such
    // a child the counts stay as NodeCounts initialises them.
    if (auto* root = algorithm.getChildByName ("Node"))
        visit (*root);
    return counts;
}
} // namespace mode_measurements
