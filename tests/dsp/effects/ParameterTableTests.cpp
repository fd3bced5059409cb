/*
 * Pins down the parameter lists of the filter, delay line, delay and reverser, and checks that
 * display texts can be read back. Each table test builds an effect and hands it to
 * expectParameters, which compares the rows in order. Presets address parameters by ID and text,
 * so a failing row means that stored presets may no longer load as saved. The filter is built in
 * several ways, because its constructor arguments decide which parameters exist.
 */
#include <gtest/gtest.h>

#include "EffectTestSupport.h"
#include "ParameterExpectations.h"
#include "dsp/effects/Delay.h"
#include "dsp/effects/DelayLine.h"
#include "dsp/effects/IIRFilter.h"
#include "dsp/effects/Reverser.h"

#include <cmath>

namespace
{
// Fills the centre column in rows that also list choices.
constexpr float none = effects_test::unchecked;
using effects_test::expectParameters;

// Shared by the delay and the reverser; the position of an entry is its stored value, so "ms" is
// 2.
const juce::StringArray timeModes { "Host Sync", "Custom BPM", "ms" };
} // namespace

TEST (EffectParameters, IIRFilterWithAllTypes)
{
    lyfx::IIRFilter filter;
    // The type runs from 0 to 6 for seven names. The shortest cross-fade, 1 / 44100 s, is one
    // sample at 44.1 kHz, and the centre of 0.1 s instead of about 0.25 shows that the range is
    // skewed towards short times.
    expectParameters (filter, {
        { "bypass", "Bypass", 0, 1, 0, "", "Off" },
        { "type", "Type", 0, 6, 0, "", "Peak", none,
          { "Peak", "Low Pass", "High Pass", "Low Pass Butterworth", "High Pass Butterworth", "Low Shelf", "High Shelf" } },
        { "cutoff", "Cutoff", 20, 20000, 1000, "Hz", "1.0k", std::sqrt (20.0f * 20000.0f) },
        { "slope", "Slope", 6, 60, 12, "dB/oct", "12" },
        { "q", "Q", 0.1f, 10, 1, "", "1.000", 1.0f },
        { "gain", "Gain", -24, 24, 0, "dB", "0.00", 0.0f },
        { "crossFadeTime", "Cross Fade Time", 1.0f / 44100.0f, 0.5f, 0.05f, "seconds", "0.050", 0.1f },
    });

    auto* gain = effects_test::find (filter, "gain");
    // Boosts carry a plus sign, while the default of zero shows as "0.00" without one.
    EXPECT_EQ (gain->getText (gain->convertTo0to1 (6.0f), 100), "+6.00");
    EXPECT_EQ (gain->getText (gain->convertTo0to1 (-3.5f), 100), "-3.50");
}

TEST (EffectParameters, IIRFilterCreatesOnlyWhatItsTypesUse)
{
    // With a single type there is nothing to choose, so the type parameter is absent, as are Q and
    // gain.
    lyfx::IIRFilter butterworth ((int) lyfx::IIRFilterType::lowPassButterworth);
    expectParameters (butterworth, {
        { "bypass", "Bypass", 0, 1, 0, "", "Off" },
        { "cutoff", "Cutoff", 20, 20000, 1000, "Hz", "1.0k" },
        { "slope", "Slope", 6, 60, 12, "dB/oct", "12" },
        { "crossFadeTime", "Cross Fade Time", 1.0f / 44100.0f, 0.5f, 0.05f, "seconds", "0.050" },
    });

    // The numbers index the full type list: 0, 5 and 6 are Peak, Low Shelf and High Shelf. The
    // parameter counts within the subset, so High Shelf is 2 here, not 6. Slope is missing, as
    // none of the three uses it.
    lyfx::IIRFilter band (juce::Array<int> { 0, 5, 6 });
    expectParameters (band, {
        { "bypass", "Bypass", 0, 1, 0, "", "Off" },
        { "type", "Type", 0, 2, 0, "", "Peak", none, { "Peak", "Low Shelf", "High Shelf" } },
        { "cutoff", "Cutoff", 20, 20000, 1000, "Hz", "1.0k" },
        { "q", "Q", 0.1f, 10, 1, "", "1.000" },
        { "gain", "Gain", -24, 24, 0, "dB", "0.00" },
        { "crossFadeTime", "Cross Fade Time", 1.0f / 44100.0f, 0.5f, 0.05f, "seconds", "0.050" },
    });
}

TEST (EffectParameters, DelayLine)
{
    // The constructor argument is the longest delay in ms and reappears as the end of the first
    // range.
    lyfx::DelayLine line (1000.0f);
    expectParameters (line, {
        { "delayTime", "Delay Time", 0, 1000, 0, "ms", "0.00" },
        { "crossfadeTime", "Crossfade Time", 0, 500, 10, "ms", "10.0", 100.0f },
    });
}

TEST (EffectParameters, Delay)
{
    lyfx::Delay delay;
    // The right gain is a linear factor shown in dB, from 10^(-12/20), about 0.25, to 10^(12/20),
    // about 3.98, with 0 dB in the middle.
    expectParameters (delay, {
        { "paramBypass", "Bypass", 0, 1, 0, "", "Off" },
        { "delayTime", "Delay Time", 0, 32, 4, "/16 note", "4.000" },
        { "delayTimeBPM", "Delay Time Custom BPM", 10, 500, 120, "BPM", "120.000" },
        { "delayTimeMS", "Delay Time (ms)", 0, 10000, 500, "ms", "500.000" },
        { "delayTimeMode", "Delay Time Mode", 0, 2, 0, "", "Host Sync", none, timeModes },
        { "feedback", "Feedback", 0, 1, 0.5f, "", "0.500" },
        { "pingPong", "Ping Pong", 0, 1, 0, "", "Off" },
        { "rightGain", "Right channel gain adjustment", std::pow (10.0f, -0.6f), std::pow (10.0f, 0.6f), 1, "dB", "0.00", 1.0f },
    });
}

TEST (EffectParameters, Reverser)
{
    lyfx::Reverser reverser;
    expectParameters (reverser, {
        { "paramBypass", "Bypass", 0, 1, 0, "", "Off" },
        { "delayTime", "Reverser Time", 0, 32, 4, "/16 note", "4.000" },
        { "delayTimeBPM", "Reverser Time Custom BPM", 10, 500, 120, "BPM", "120.000" },
        { "delayTimeMS", "Reverser Time (ms)", 0, 10000, 500, "ms", "500.000" },
        { "delayTimeMode", "Reverser Time Mode", 0, 2, 0, "", "Host Sync", none, timeModes },
    });
}

TEST (EffectParameters, DisplayTextsReadBack)
{
    // Background presets store values as display text; each text must read back to its value.
    lyfx::Delay delay;
    lyfx::IIRFilter filter;
    for (auto* p : { effects_test::find (delay, "delayTimeMS"), effects_test::find (delay, "rightGain"),
                     effects_test::find (delay, "delayTimeMode"), effects_test::find (filter, "cutoff"),
                     effects_test::find (filter, "gain"), effects_test::find (filter, "q") })
    {
        SCOPED_TRACE (p->getParameterID().toStdString());
        for (auto proportion : { 0.0f, 0.25f, 0.5f, 1.0f })
        {
            const auto text = p->getText (proportion, 100);
            const auto plain = p->convertFrom0to1 (proportion);
            const auto back = p->convertFrom0to1 (p->getValueForText (text));
            // Texts are rounded, so 1 percent is allowed: 200 Hz at a cutoff of 20000, but never
            // less than 0.01 for small values.
            EXPECT_NEAR (back, plain, 0.01f * juce::jmax (1.0f, std::abs (plain))) << text;
        }
    }
}
