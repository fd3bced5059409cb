/*
 * Checks how parameter values turn into text and back, how normalised positions map to real
 * values, and how parameters built from both behave. The helpers are called with literal inputs
 * and the tests share no mutable state, so they can run in any order. Texts must match exactly,
 * while computed floats are compared with a tolerance.
 */
#include <gtest/gtest.h>

#include "dsp/core/Parameters.h"

using namespace lyfx;

namespace
{
const juce::String minusInfinity = "-" + infinitySign;

struct TextCase
{
    float value;
    const char* expected;
};
} // namespace

TEST (ParameterTexts, GainToText)
{
    // The text is 20 * log10 (gain), so 2.0 gives +6.02. A gain of 0.000001 would be -120 dB, but
    // the text stops at -100.00, as it does for a negative gain. 0.9995 is about -0.004 dB and
    // must lose its minus sign on rounding to zero.
    const TextCase cases[] = { { 1.0f, "0.00" }, { 2.0f, "+6.02" }, { 0.5f, "-6.02" }, { 0.000001f, "-100.00" },
                               { 0.9995f, "0.00" }, { -1.0f, "-100.00" }, { 1.0e-9f, "-100.00" } };
    for (const auto& c : cases)
        EXPECT_EQ (gainToText (c.value), juce::String (c.expected)) << c.value;

    EXPECT_EQ (gainToText (0.0f), minusInfinity);
}

TEST (ParameterTexts, GainFromText)
{
    struct Case
    {
        juce::String text;
        float gain;
    };
    // By formula -100 dB is 0.00001, ten times the tolerance below, so that row demands true zero.
    // Text without a number yields unity gain, the same as 0 dB.
    const Case cases[] = { { "-inf", 0.0f },
                           { "-INF", 0.0f },
                           { "-Infinity", 0.0f },
                           { minusInfinity, 0.0f },
                           { " -6 dB", std::pow (10.0f, -0.3f) },
                           { "+6.02", std::pow (10.0f, 6.02f / 20.0f) },
                           { "-100", 0.0f },
                           { "-120", 0.0f },
                           { "no number", 1.0f },
                           { "", 1.0f } };
    for (const auto& c : cases)
        EXPECT_NEAR (gainFromText (c.text), c.gain, 1.0e-6f) << c.text;
}

TEST (ParameterTexts, FrequencyPercentDecimalsAndIntegers)
{
    EXPECT_EQ (frequencyToText (999.4f), "999");
    // 999.6 rounds to 1000, so the switch to k must happen here although the raw value is below
    // 1000.
    EXPECT_EQ (frequencyToText (999.6f), "1.0k");
    EXPECT_EQ (frequencyToText (1500.0f), "1.5k");
    EXPECT_EQ (frequencyToText (20000.0f), "20.0k");
    EXPECT_FLOAT_EQ (frequencyFromText ("2.5kHz"), 2500.0f);
    EXPECT_FLOAT_EQ (frequencyFromText ("440"), 440.0f);
    EXPECT_FLOAT_EQ (frequencyFromText ("1.7K"), 1700.0f);

    EXPECT_EQ (percentToText (0.5f), "50");
    // Halves go to the even neighbour: 12.5 becomes 12, and further down 2.5 becomes 2 but 3.5
    // becomes 4.
    EXPECT_EQ (percentToText (0.125f), "12");
    EXPECT_EQ (percentToText (0.135f), "14");
    EXPECT_FLOAT_EQ (percentFromText ("37.5 %"), 0.375f);

    EXPECT_EQ (integerText (2.5f), "2");
    EXPECT_EQ (integerText (3.5f), "4");
    EXPECT_EQ (integerText (-0.4f), "0");
    EXPECT_EQ (oneDecimalText (10.0f), "10.0");
    EXPECT_EQ (twoDecimalText (0.5f), "0.50");
    EXPECT_EQ (threeDecimalText (0.45f), "0.450");
    EXPECT_EQ (decibelText (6.0f), "+6.00");
    EXPECT_EQ (decibelText (-0.004f), "0.00");
}

TEST (ParameterRanges, LogarithmicAndCentred)
{
    const auto log = logRange (20.0f, 20000.0f);
    // The middle of a logarithmic range is the geometric mean, about 632.5. 200 lies one decade
    // into three, hence 1/3.
    EXPECT_NEAR (log.convertFrom0to1 (0.5f), std::sqrt (20.0f * 20000.0f), 0.01f);
    EXPECT_NEAR (log.convertTo0to1 (200.0f), 1.0f / 3.0f, 1.0e-5f);

    const auto centred = rangeWithCentre (0.0f, 100.0f, 1000.0f);
    EXPECT_NEAR (centred.convertFrom0to1 (0.5f), 100.0f, 1.0e-3f);
}

TEST (ParameterFactories, GainRanges)
{
    const auto wide = makeGainParameter ("g", "Gain", 0.0f, std::pow (10.0f, 1.2f), 1.0f);
    // The skew puts unity gain at mid travel: log (0.5) / log (1 / 10^1.2) = 0.30103 / 1.2 =
    // 0.250858.
    EXPECT_NEAR (wide->getNormalisableRange().skew, 0.250858f, 1.0e-5f);
    EXPECT_NEAR (wide->convertFrom0to1 (0.5f), 1.0f, 1.0e-5f);
    EXPECT_EQ (wide->getLabel(), "dB");
    EXPECT_EQ (wide->getParameterID(), "g");
    EXPECT_EQ (wide->getVersionHint(), 1);

    // Unity lies above this range, so the geometric mean, about 0.224, takes the middle instead.
    const auto below = makeGainParameter ("g", "Gain", 0.1f, 0.5f, 0.2f);
    EXPECT_NEAR (below->convertFrom0to1 (0.5f), std::sqrt (0.1f * 0.5f), 1.0e-5f);

    // A start of zero is raised to 0.00001, which is -100 dB.
    const auto fromZero = makeGainParameter ("g", "Gain", 0.0f, 0.5f, 0.2f);
    EXPECT_NEAR (fromZero->getNormalisableRange().start, 0.00001f, 1.0e-9f);
    EXPECT_NEAR (fromZero->convertFrom0to1 (0.0f), 0.00001f, 1.0e-9f);

    const auto custom = makeFloatParameter ("in", "In", 0.0f, 4.0f, 1.0f, [] (float, int) { return juce::String ("x"); });
    EXPECT_EQ (custom->getCurrentValueAsText(), "x");
    // A custom display function leaves parsing alone, so -6 is still read as decibels.
    // getValueForText returns a normalised position, so the expected gain is converted too.
    EXPECT_NEAR (static_cast<juce::AudioProcessorParameter&> (*custom).getValueForText ("-6"), custom->convertTo0to1 (std::pow (10.0f, -0.3f)), 1.0e-5f);

    const auto freq = makeFrequencyParameter ("f", "Freq", 20.0f, 20000.0f, 1000.0f);
    EXPECT_EQ (freq->getCurrentValueAsText(), "1.0k");
    EXPECT_EQ (freq->getLabel(), "Hz");
}

namespace
{
struct CountingListener : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override { ++calls; }
    void parameterGestureChanged (int, bool) override {}
    int calls = 0;
};
} // namespace

TEST (ParameterFactories, SetParameterValueClampsAndSkipsUnchanged)
{
    auto parameter = makeFrequencyParameter ("f", "Freq", 20.0f, 20000.0f, 1000.0f);
    CountingListener listener;
    parameter->addListener (&listener);

    setParameterValue (*parameter, 50000.0f);
    EXPECT_FLOAT_EQ (parameter->get(), 20000.0f);
    EXPECT_EQ (listener.calls, 1);

    // The value already sits at the clamped maximum, so no second notification may arrive.
    setParameterValue (*parameter, 20000.0f);
    EXPECT_EQ (listener.calls, 1);

    // The listener is destroyed before the parameter, which would otherwise keep a dangling
    // pointer.
    parameter->removeListener (&listener);
}
