// Measures one algorithm description of the algorithmic reverb on its own (no plug-in around
// it): the impulse response at 48 kHz for several decay settings, with the figures of the
// mode table. A design aid for the reverb networks (scripts/design_modes.py writes them).
//
//   halvane_network_lab NETWORK.xml [decay seconds...] [--color c] [--low c] [--depth d]
//                       [--ir RESPONSE --ir-gain g --ir-law e] [--wav prefix]
//
// --ir adds an impulse response as the convolution engine would play it beside the network
// (normalised as the engine does, times g, lowered below a decay of 2 s as (decay / 2) ^ e).
// With LAB_NED set the echo-density profile is printed (one value every 10 ms), with LAB_EDC=s
// the 1 kHz energy decay curve every s seconds.

#include "SoundMeasures.h"

#include "reverb/modules/AlgorithmicReverb.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cstdio>

namespace
{
constexpr double rate = 48000.0;

// Takes the place of the plug-in around the reverb: gives it a lock and five parameters as mapper
// sources. The parameters belong to this object, so it must outlive the reverb that uses them.
class LabOwner : public lyfx::ProcessorOwner, public lyfx::ParamMapperSourceSet
{
public:
    LabOwner()
    {
        // An interval of 0 makes the range continuous, and a skew below 1 spreads out its low end:
        // halfway along, the decay is 0.2 + 74.8 x 0.5 ^ (1 / 0.3075), about 8 s.
        add ("reverbDecayTime", juce::NormalisableRange<float> (0.2f, 75.0f, 0.0f, 0.3074990f), 4.0f);
        add ("reverbDepth", juce::NormalisableRange<float> (0.0f, 1.0f), 1.0f);
        add ("reverbPreDelay", juce::NormalisableRange<float> (0.0f, 500.0f, 0.0f, 0.4433586f), 20.0f);
        add ("reverbMod", juce::NormalisableRange<float> (-1.0f, 1.0f), 0.0f);
        add ("reverbColor", juce::NormalisableRange<float> (-1.0f, 1.0f), 0.0f);
    }

    // The conversion clamps to the range, so a decay of 100 s acts as 75 s. An unknown ID changes
    // nothing.
    void set (const juce::String& id, float value)
    {
        for (auto* p : parameters)
            if (p->getParameterID() == id)
                p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    juce::CriticalSection& getProcessorLock() noexcept override { return lock; }
    lyfx::ParamMapperSourceSet* getMapperSourceSet() noexcept override { return this; }

private:
    void add (const char* id, juce::NormalisableRange<float> range, float value)
    {
        parameters.add (new juce::AudioParameterFloat (juce::ParameterID { id, 1 }, id, range, value));
        addSource (*parameters.getLast());
    }

    juce::CriticalSection lock;
    juce::OwnedArray<juce::AudioParameterFloat> parameters;
};

void writeWav (const juce::AudioBuffer<float>& buffer, const juce::File& file)
{
    // A JUCE file stream appends to an existing file, so an old one has to go first.
    file.deleteFile();
    juce::WavAudioFormat format;
    // The writer takes over the stream and completes the file when it is destroyed at the end of
    // the function.
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::FileOutputStream (file), rate, 2, 24, {}, 0));
    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}
} // namespace

// For each decay, builds a reverb, sends a unit impulse through it, adds the impulse response file
// if one is given, and prints one row of figures. A network or response that cannot be read ends
// the program with 1.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s NETWORK.xml [decays...] [--color c] [--low c] [--depth d] [--wav prefix]\n", argv[0]);
        return 1;
    }

    const auto description = juce::parseXML (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    if (description == nullptr)
    {
        std::fprintf (stderr, "cannot read %s\n", argv[1]);
        return 1;
    }

    juce::Array<float> decays;
    float colour = 0.0f, low = 0.0f, depth = 1.0f;
    juce::String wavPrefix, irPath;
    float irGain = 1.0f, irLaw = 0.75f;
    // Whatever is not a known option followed by a value is read as a decay in seconds.
    for (int i = 2; i < argc; ++i)
    {
        const juce::String a (argv[i]);
        if (a == "--color" && i + 1 < argc) colour = (float) std::atof (argv[++i]);
        else if (a == "--low" && i + 1 < argc) low = (float) std::atof (argv[++i]);
        else if (a == "--depth" && i + 1 < argc) depth = (float) std::atof (argv[++i]);
        else if (a == "--wav" && i + 1 < argc) wavPrefix = argv[++i];
        else if (a == "--ir" && i + 1 < argc) irPath = argv[++i];
        else if (a == "--ir-gain" && i + 1 < argc) irGain = (float) std::atof (argv[++i]);
        else if (a == "--ir-law" && i + 1 < argc) irLaw = (float) std::atof (argv[++i]);
        else decays.add ((float) a.getDoubleValue());
    }
    // The same values as decaySettings of the mode table, so the rows of both tools can be
    // compared.
    if (decays.isEmpty())
        decays = { 0.5f, 2.0f, 8.0f, 20.0f };

    std::printf ("%-6s | %6s %6s %6s %6s %6s %6s %6s | %6s | %5s | %5s %6s | %6s | %6s\n", "decay", "125", "250", "500", "1k", "2k", "4k",
                 "8k", "dev", "ned90", "ring", "at", "corr", "ns/smp");
    for (auto decay : decays)
    {
        // Owner and reverb are new for each decay, so no tail or modulation state carries over.
        // The owner is declared first and so outlives the reverb.
        LabOwner owner;
        owner.set ("reverbDecayTime", decay);
        owner.set ("reverbColor", colour);
        owner.set ("reverbMod", low);
        owner.set ("reverbDepth", depth);

        lyfx::AlgorithmicReverb reverb;
        reverb.setOwner (&owner, true);
        // A fixed seed lets the modulation, and with it the response, repeat from run to run.
        reverb.setRandomSeed (7);
        reverb.prepareToPlay (rate, 512);
        reverb.loadConfig (*description);
        reverb.reset();

        // A decay of 2 s renders 0.9 x 2 + 0.4 = 2.2 s; the floor of 0.6 s takes over below a
        // decay of about 0.22 s.
        const auto length = (int) ((juce::jmax (0.6, 0.9 * decay + 0.4)) * rate);
        juce::AudioBuffer<float> response (2, length);
        response.clear();
        response.setSample (0, 0, 1.0f);
        response.setSample (1, 0, 1.0f);
        juce::MidiBuffer midi;
        const auto started = std::chrono::steady_clock::now();
        // The response replaces the impulse in place. The last block holds what is left: 128 of
        // the 105600 samples at a decay of 2 s.
        for (int start = 0; start < length; start += 512)
        {
            juce::AudioBuffer<float> block (response.getArrayOfWritePointers(), 2, start, juce::jmin (512, length - start));
            reverb.processBlock (block, midi);
        }
        if (irPath.isNotEmpty())
        {
            // The convolution engine's normalisation: 0.125 / sqrt of the louder channel's energy.
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File::getCurrentWorkingDirectory().getChildFile (irPath)));
            if (reader == nullptr)
            {
                std::fprintf (stderr, "cannot read %s\n", irPath.toRawUTF8());
                return 1;
            }
            juce::AudioBuffer<float> ir (2, (int) reader->lengthInSamples);
            reader->read (&ir, 0, ir.getNumSamples(), 0, true, true);
            // The louder channel sets one gain for both, which keeps the balance between them.
            double energy = 0.0;
            for (int c = 0; c < 2; ++c)
            {
                double e = 0.0;
                for (int i = 0; i < ir.getNumSamples(); ++i)
                    e += ir.getSample (c, i) * ir.getSample (c, i);
                energy = juce::jmax (energy, e);
            }
            // The decay factor stays at 1 from 2 s up. At 0.5 s with the default law it is 0.25 ^
            // 0.75, about 0.35.
            const auto gain = (float) (0.125 / std::sqrt (energy)) * irGain
                              * (float) juce::jmin (1.0, std::pow (decay / 2.0, (double) irLaw));
            // Mixed in before the measurements, so the decay, density, ringing and correlation
            // figures describe the sum. What lies beyond the shorter of the two lengths is left
            // out.
            for (int c = 0; c < 2; ++c)
                response.addFrom (c, 0, ir, c, 0, juce::jmin (length, ir.getNumSamples()), gain);
        }
        const auto ns = std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - started).count() / length;

        std::printf ("%6.2f |", decay);
        // Room for the three centres from 500 Hz to 2 kHz; another centre in that span needs a
        // larger array.
        double mid[3] = {};
        int m = 0;
        for (auto centre : { 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0 })
        {
            // A band without a valid T30 prints -1.
            const auto t = sound_measures::t30 (response, rate, centre);
            std::printf (" %6.2f", t.valid ? t.seconds : -1.0);
            if (centre >= 500.0 && centre <= 2000.0)
                mid[m++] = t.deviationDb;
        }
        const auto density = sound_measures::echoDensity (response, rate);
        const auto ring = sound_measures::tailRinging (response, rate);
        // The dev column is the largest deviation among the three middle bands.
        std::printf (" | %6.2f | %5.0f | %5.1f %6.0f | %6.3f | %6.0f\n", juce::jmax (mid[0], juce::jmax (mid[1], mid[2])),
                     density.secondsTo90 * 1000.0, ring.peakDb, ring.frequency, sound_measures::tailCorrelation (response, rate), ns);

        if (std::getenv ("LAB_EDC") != nullptr)
        {
            const auto curve = sound_measures::energyDecayCurve (sound_measures::octaveBand (response, rate, 1000.0), rate);
            // LAB_EDC=0.5 gives a step of 24000 samples. The list ends at -60 dB, after 40 values
            // or with the curve; a step of 0 prints no values.
            const auto step = (int) (rate * std::atof (std::getenv ("LAB_EDC")));
            std::printf ("   1k EDC:");
            for (int i = 0; i < (int) curve.size() && curve[(size_t) i] > -60.0 && i < 40 * step; i += step)
                std::printf (" %.1f", curve[(size_t) i]);
            std::printf ("\n");
        }
        if (std::getenv ("LAB_NED") != nullptr)
        {
            std::printf ("   NED (onset %d):", density.onset);
            // At most 40 values: entries 0, 10 and so on up to 390 of the profile.
            for (int p = 0; p < 400 && p < (int) density.profile.size(); p += 10)
                std::printf (" %.2f", density.profile[(size_t) p]);
            std::printf ("\n");
        }
        // The decay is part of the file name, so each setting gets its own file; the same decay
        // given twice replaces it.
        if (wavPrefix.isNotEmpty())
            writeWav (response, juce::File::getCurrentWorkingDirectory().getChildFile (wavPrefix + juce::String (decay) + ".wav"));
    }
    return 0;
}
