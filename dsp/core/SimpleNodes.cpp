#include "dsp/core/SimpleNodes.h"

namespace lyfx
{
void PhaseInverter::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    buffer.applyGain (-1.0f);
}
} // namespace lyfx
