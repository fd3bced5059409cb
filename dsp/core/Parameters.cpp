#include "dsp/core/Parameters.h"

namespace lyfx
{
juce::String oneDecimalText (float value, int)
{
    return juce::String (value, 1);
}
} // namespace lyfx
