/*
 * Runs the JUCE message loop for tests, paints components into images, and fills, checks and
 * compares audio buffers. The functions keep no state of their own between calls. Both pump
 * functions dispatch in slices of 5 ms and belong on the message thread.
 */
#include "support/TestHelpers.h"

namespace testing_support
{
void pumpMessages (int milliseconds)
{
    auto* mm = juce::MessageManager::getInstance();
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        mm->runDispatchLoopUntil (5);
}

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    auto* mm = juce::MessageManager::getInstance();
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    // The condition is tested before any dispatch, so one that already holds returns at once, even
    // with a timeout of 0.
    while (! condition())
    {
        // Tests once more at the deadline, so a condition met at the last moment still counts.
        if (juce::Time::getMillisecondCounter() >= end)
            return condition();
        mm->runDispatchLoopUntil (5);
    }
    return true;
}

juce::Image paintAt (juce::Component& component, float scale)
{
    // The image starts out transparent, so areas the component leaves unpainted stay so.
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) component.getWidth() * scale),
                       juce::roundToInt ((float) component.getHeight() * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    // The flag makes JUCE ignore the component's own alpha.
    component.paintEntireComponent (g, true);
    return image;
}

juce::AudioBuffer<float> makeBuffer (int numChannels, int numSamples, const std::function<float (int, int)>& generator)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, generator (ch, i));
    return buffer;
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;
    return true;
}

float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float result = 0.0f;
    // Compares only the channels and samples both buffers have; with none in common the result is
    // 0.
    for (int ch = 0; ch < juce::jmin (a.getNumChannels(), b.getNumChannels()); ++ch)
        for (int i = 0; i < juce::jmin (a.getNumSamples(), b.getNumSamples()); ++i)
            result = juce::jmax (result, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
    return result;
}
} // namespace testing_support
