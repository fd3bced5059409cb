#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Whatever a test creates in the user's application-data folder (preset folders, the
    // settings file, also from a loaded plug-in bundle) lands in a folder of this run.
    const auto configFolder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getNonexistentChildFile ("halvane-tests-config", "");
    configFolder.createDirectory();
    setenv ("XDG_CONFIG_HOME", configFolder.getFullPathName().toRawUTF8(), 1);

    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    configFolder.deleteRecursively();
    return result;
}
