// Renders every mode of the full edition through the whole processor (48 kHz, blocks of 64)
// and prints the mode table: per reverb mode T30 per octave band at the four decay settings
// of the goals, echo density, ringing, channel correlation, loudness, DC and processor time;
// per delay mode the first echo's timing, the repeats at 40 % and 100 % feedback, loudness, DC
// and processor time; then the steps at every mode switch and the node counts of the networks.
//
//   halvane_mode_table [--reverb] [--delay] [--switches] [--quick] [--no-cpu] [--only NAME...]
//   halvane_mode_table --loudness     (only each mode's loudness, for level calibration)
//   --seed N: seed of the reverb's modulation (default 1); --wav DIR: write each reverb mode's
//   response at the default decay there.
//
// Without a selection everything is measured (about ten minutes on one core).

#include "ModeMeasurements.h"

#include <cstdio>
#include <cstdlib>

namespace
{
using namespace mode_measurements;

// An empty list selects each mode; otherwise the whole name must match, ignoring case.
bool selected (const juce::StringArray& only, const juce::String& name)
{
    return only.isEmpty() || only.contains (name, true);
}

// Measures each selected mode once and keeps its figures: the T30 rows are printed as they come,
// the second table after the loop from the kept figures.
void printReverbTable (ModeRenderer& renderer, const Options& options, const juce::StringArray& only)
{
    std::printf ("\n## Reverb modes (T30 in s; bands 125 Hz .. 8 kHz; goal: 500 Hz..2 kHz within 10 %% of the setting)\n\n");
    std::printf ("| mode | setting | 125 | 250 | 500 | 1k | 2k | 4k | 8k |\n|---|---|---|---|---|---|---|---|---|\n");
    std::vector<ReverbFigures> all;
    for (int i = 0; i < renderer.getNumReverbModes(); ++i)
    {
        if (! selected (only, renderer.getReverbModeName (i)))
            continue;
        const auto f = measureReverbMode (renderer, i, options);
        for (size_t d = 0; d < decaySettings.size(); ++d)
        {
            std::printf ("| %s | %.1f |", d == 0 ? f.name.toRawUTF8() : "", decaySettings[d]);
            for (auto t : f.t30[d])
                std::printf (" %.2f |", t);
            std::printf ("\n");
        }
        // Flushing per mode shows progress when the output goes to a file or pipe, where stdout is
        // usually buffered in large pieces.
        std::fflush (stdout);
        all.push_back (f);
    }

    std::printf ("\n| mode | worst decay error | echo density 0.9 after (ms) | largest ringing peak (dB @ Hz, decay) | L/R correlation | loudness (LUFS) | DC (dBFS) | CPU ns/sample | CPU %% core | finite |\n");
    std::printf ("|---|---|---|---|---|---|---|---|---|---|\n");
    // Share of one core: nanoseconds per sample x samples per second x 1e-9 x 100, hence the
    // factor 1e-7. 1000 ns at 48 kHz give 4.8 %.
    for (const auto& f : all)
        std::printf ("| %s | %.1f %% | %.0f | %.1f @ %.0f (%.0f s) | %.3f | %.1f | %.0f | %.0f | %.2f | %s |\n", f.name.toRawUTF8(),
                     f.worstDecayError * 100.0, f.echoDensityMs, f.ringing.peakDb, f.ringing.frequency, f.ringingDecay, f.correlation,
                     f.loudness, f.dcDb, f.nanosecondsPerSample, f.nanosecondsPerSample * renderer.getSampleRate() * 1.0e-7,
                     f.finite ? "yes" : "NO");
}

// There is one table here, so each row goes out as soon as its mode is measured. The echo errors
// are signed: +12 means 12 samples late.
void printDelayTable (ModeRenderer& renderer, const Options& options, const juce::StringArray& only)
{
    std::printf ("\n## Delay modes (first echo against 250 ms = 12000 samples, in samples; repeats at 40 %% feedback)\n\n");
    std::printf ("| mode | echo error ms / sync | repeats dB (first 6) | mean fall dB, largest deviation | growth at 100 %% dB | loudness (LUFS) | DC (dBFS) | CPU ns/sample | CPU %% core | finite |\n");
    std::printf ("|---|---|---|---|---|---|---|---|---|---|\n");
    for (int i = 0; i < renderer.getNumDelayModes(); ++i)
    {
        if (! selected (only, renderer.getDelayModeName (i)))
            continue;
        const auto f = measureDelayMode (renderer, i, options);
        juce::String repeats;
        // A mode with fewer than six repeats gives a shorter cell. Each value brings its own
        // trailing space, which is why the row format has none before the next bar.
        for (size_t k = 0; k < f.repeatsDb.size() && k < 6; ++k)
            repeats << juce::String (f.repeatsDb[k], 1) << " ";
        // An error of 1000000 samples or more, over 20 s at 48 kHz, is printed as no echo at all.
        auto timing = [] (int error) { return error >= 1000000 ? juce::String ("none") : juce::String (error); };
        // The strings returned by timing() are temporaries that live until the end of this
        // statement, so their raw pointers hold for the whole printf call.
        std::printf ("| %s | %s / %s | %s| %.1f, %.2f | %.2f | %.1f | %.0f | %.0f | %.2f | %s |\n", f.name.toRawUTF8(),
                     timing (f.timingErrorMs).toRawUTF8(), timing (f.timingErrorSync).toRawUTF8(),
                     repeats.toRawUTF8(), f.meanStepDb, f.steadiestStepDb, f.growthAtFullFeedbackDb, f.loudness, f.dcDb, f.nanosecondsPerSample,
                     f.nanosecondsPerSample * renderer.getSampleRate() * 1.0e-7, f.finite ? "yes" : "NO");
        std::fflush (stdout);
    }
}

// Reduces the switches to the worst one, the highest ratio of the frame after the switch to the
// steady sound. At 0 dB the switch is as sharp as the modes themselves.
void printSwitches (ModeRenderer& renderer, bool reverb)
{
    const auto steps = switchThroughModes (renderer, reverb);
    // Starts far below 0 dB, so a run in which each switch stays under the steady sound still
    // reports its largest ratio.
    double worst = -300.0;
    juce::String worstText;
    auto name = [&] (int i) { return reverb ? renderer.getReverbModeName (i) : renderer.getDelayModeName (i); };
    for (const auto& s : steps)
    {
        if (std::getenv ("MODE_TABLE_VERBOSE") != nullptr)
            std::printf ("  %s -> %s: %+.1f dB\n", name (s.from).toRawUTF8(), name (s.to).toRawUTF8(), s.ratioDb());
        if (s.ratioDb() > worst)
        {
            worst = s.ratioDb();
            worstText = name (s.from) + " -> " + name (s.to);
        }
    }
    std::printf ("\n%s mode switches (sine 220 Hz at -12 dBFS): %d switches; the sharpest frame after a switch is at most %+.1f dB"
                 " against the steady sound of the two modes (%s)\n",
                 reverb ? "Reverb" : "Delay", (int) steps.size(), worst, worstText.toRawUTF8());
}

// The rows print the changes in the order knobEffects() returns them, without the knob names, so
// the headings here must keep that order and number.
void printKnobs (ModeRenderer& renderer, bool reverb, const juce::StringArray& only)
{
    const auto count = reverb ? renderer.getNumReverbModes() : renderer.getNumDelayModes();
    std::printf ("\n## What the knobs do (%s modes)\n\n", reverb ? "reverb" : "delay");
    if (reverb)
        std::printf ("| mode | Depth 100 -> 0 %%: tail after 150 ms, dB | Low Color -100 -> +100 %%: 125/250 Hz, dB | Hi Color -100 -> +100 %%: 4/8 kHz, dB | Pre-Delay 20 -> 120 ms: onset moves, ms |\n|---|---|---|---|---|\n");
    else
        std::printf ("| mode | Feedback 0 -> 80 %%: repeats 3-6, dB | LPF 20 k -> 2 kHz: 4 kHz octave of the first echo, dB | HPF 20 Hz -> 1 kHz: 250 Hz octave, dB | Ping-Pong off -> on: level difference between the channels, largest growth over echoes 1-3, dB |\n|---|---|---|---|---|\n");
    for (int i = 0; i < count; ++i)
    {
        const auto name = reverb ? renderer.getReverbModeName (i) : renderer.getDelayModeName (i);
        if (! selected (only, name))
            continue;
        std::printf ("| %s |", name.toRawUTF8());
        for (const auto& e : knobEffects (renderer, reverb, i))
            std::printf (" %+.1f |", e.change);
        std::printf ("\n");
        std::fflush (stdout);
    }
}

// Reads the algorithm descriptions, so nothing is rendered. A mode without a description gets no
// row.
void printNodeCounts (ModeRenderer& renderer, const juce::StringArray& only)
{
    std::printf ("\n## Networks (per reverb mode)\n\n| mode | delay lines | of them modulated | filters | groups | early response (convolution) |\n|---|---|---|---|---|---|\n");
    const auto& modes = renderer.getProcessor().getReverbModes().getModes();
    // Stays empty when the convolution has no response parameter; the last column then shows a
    // dash in each row.
    juce::StringArray responses;
    if (auto* choice = renderer.getProcessor().getReverbModule().getConvolution()->getImpulseResponseParameter())
        responses = choice->choices;
    for (const auto& mode : modes)
    {
        if (! selected (only, mode.name) || mode.algorithm == nullptr)
            continue;
        const auto counts = countNodes (*mode.algorithm);
        // Response and mode are matched by name: the mode's name with .flac added must be among
        // the choices.
        const auto response = mode.name + ".flac";
        std::printf ("| %s | %d | %d | %d | %d | %s |\n", mode.name.toRawUTF8(), counts.delays, counts.modulated, counts.filters, counts.groups,
                     responses.contains (response) ? response.toRawUTF8() : "-");
    }
}
} // namespace

// Reads the options, then builds one renderer that the reports share. An unknown option returns 1
// before the processor is built.
int main (int argc, char** argv)
{
    // Declared first so that it is destroyed last: the renderer needs the message manager for its
    // whole life.
    juce::ScopedJuceInitialiser_GUI juce;
    bool reverb = false, delay = false, switches = false, quick = false, cpu = true, loudnessOnly = false;
    int seed = 1;
    juce::File wavFolder;
    juce::StringArray only;
    for (int i = 1; i < argc; ++i)
    {
        // An option that needs a value falls through to the error when it is the last argument.
        // --only takes names up to the next argument starting with --, so a name with spaces must
        // be quoted.
        const juce::String a (argv[i]);
        if (a == "--reverb") reverb = true;
        else if (a == "--delay") delay = true;
        else if (a == "--switches") switches = true;
        else if (a == "--quick") quick = true;
        else if (a == "--no-cpu") cpu = false;
        else if (a == "--loudness") loudnessOnly = true;
        else if (a == "--seed" && i + 1 < argc) seed = std::atoi (argv[++i]);
        else if (a == "--wav" && i + 1 < argc) wavFolder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else if (a == "--only") { while (i + 1 < argc && ! juce::String (argv[i + 1]).startsWith ("--")) only.add (argv[++i]); }
        else { std::fprintf (stderr, "unknown option %s\n", argv[i]); return 1; }
    }
    // The other options do not count as a selection: --only NAME alone runs all three parts, and
    // the switch part, which takes no name list, still goes through each mode.
    if (! reverb && ! delay && ! switches)
        reverb = delay = switches = true;

    Options options;
    options.cpu = cpu;
    options.seed = seed;
    options.responseFolder = wavFolder;
    // The 20 s setting then renders 20 x 0.75 + 0.5 = 15.5 s instead of 18.5 s.
    if (quick)
        options.lengthPerDecay = 0.75;

    ModeRenderer renderer;
    // Prints tab-separated lines for the modes of both kinds, whatever the selection or --only
    // says, and ends here.
    if (loudnessOnly)
    {
        for (int i = 0; i < renderer.getNumReverbModes(); ++i)
            std::printf ("reverb\t%s\t%.2f\n", renderer.getReverbModeName (i).toRawUTF8(), modeLoudness (renderer, true, i));
        for (int i = 0; i < renderer.getNumDelayModes(); ++i)
            std::printf ("delay\t%s\t%.2f\n", renderer.getDelayModeName (i).toRawUTF8(), modeLoudness (renderer, false, i));
        return 0;
    }
    std::printf ("# Modes of the full edition, measured through the whole processor (48 kHz, blocks of %d)\n", renderer.getBlockSize());
    // The input's own level is the reference for the loudness columns: a mode that reads the same
    // neither raises nor lowers the programme.
    std::printf ("\nLoudness programme (input): %.1f LUFS\n", sound_measures::loudness (loudnessProgramme (renderer.getSampleRate()), renderer.getSampleRate()));
    if (reverb)
    {
        printReverbTable (renderer, options, only);
        printNodeCounts (renderer, only);
        printKnobs (renderer, true, only);
    }
    if (delay)
    {
        printDelayTable (renderer, options, only);
        printKnobs (renderer, false, only);
    }
    // Both kinds are switched through, even when --reverb or --delay alone was given with
    // --switches.
    if (switches)
    {
        printSwitches (renderer, true);
        printSwitches (renderer, false);
    }
    return 0;
}
