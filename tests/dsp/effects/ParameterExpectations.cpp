/*
 * Compares each parameter of a processor with the table row at the same position, so order counts
 * as much as content.
 */
#include "ParameterExpectations.h"

#include <gtest/gtest.h>

#include <cmath>

namespace effects_test
{
void expectParameters (juce::AudioProcessor& processor, const std::vector<ExpectedParameter>& expected)
{
    const auto& parameters = processor.getParameters();
    // Stops here on a mismatch, as the loop indexes both lists together.
    ASSERT_EQ (parameters.size(), (int) expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& e = expected[i];
        SCOPED_TRACE (e.id);
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (parameters[(int) i]);
        ASSERT_NE (p, nullptr);

        EXPECT_EQ (p->getParameterID(), e.id);
        EXPECT_EQ (p->getName (1000), e.name);
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_EQ (p->getLabel(), e.label);
        EXPECT_EQ (p->getCurrentValueAsText(), e.defaultText);

        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, e.start);
        EXPECT_FLOAT_EQ (range.end, e.end);
        // The default is stored as a proportion and converted before comparing; the tolerance
        // grows with the range end.
        EXPECT_NEAR (range.convertFrom0to1 (p->getDefaultValue()), e.defaultValue, 1e-4f * juce::jmax (1.0f, e.end));
        // NaN never equals anything, so it needs isnan.
        if (! std::isnan (e.centre))
        {
            EXPECT_NEAR (range.convertFrom0to1 (0.5f), e.centre, 1e-4f * juce::jmax (1.0f, e.centre));
        }

        // Only choice parameters have their lists compared; choices given for another kind are
        // ignored.
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p))
        {
            EXPECT_EQ (choice->choices, e.choices);
        }
    }
}
} // namespace effects_test
