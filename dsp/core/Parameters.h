#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace lyfx
{
/** The infinity sign used by the gain texts. */
inline const juce::String infinitySign { juce::CharPointer_UTF8 ("\xe2\x88\x9e") };

/** One decimal with trailing zero ("10.0"). */
juce::String oneDecimalText (float value, int maximumLength = 0);
} // namespace lyfx
