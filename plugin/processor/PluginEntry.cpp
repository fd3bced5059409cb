#include "plugin/processor/PondraPluginProcessor.h"

/** The factory JUCE's plug-in wrappers call to make the edition's processor. */
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto* processor = new PondraPluginProcessor();
    processor->initialise();
    return processor;
}
