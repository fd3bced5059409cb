#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Whatever a test creates in the user's folders (preset folders and the settings file in
    // the application-data folder, which JUCE finds below the home folder; also from a loaded
    // plug-in bundle) lands in a home folder of this run.
    const auto homeFolder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("halvane-tests-home-" + juce::String::toHexString (juce::Random().nextInt64()));
    homeFolder.createDirectory();
    setenv ("HOME", homeFolder.getFullPathName().toRawUTF8(), 1);

    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    homeFolder.deleteRecursively();
    return result;
}
