// Feeds every file named on the command line (or found in a folder named there) through the
// fuzz target once: the committed seed corpus replays in the normal test build this way.

#include <juce_core/juce_core.h>

#include <iostream>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

int main (int argc, char** argv)
{
    juce::Array<juce::File> inputs;
    for (int i = 1; i < argc; ++i)
    {
        const juce::File path (juce::File::getCurrentWorkingDirectory().getChildFile (argv[i]));
        if (path.isDirectory())
            inputs.addArray (path.findChildFiles (juce::File::findFiles, true));
        else
            inputs.add (path);
    }
    inputs.sort();

    if (inputs.isEmpty())
    {
        std::cerr << "no inputs" << std::endl;
        return 1;
    }

    for (const auto& input : inputs)
    {
        juce::MemoryBlock data;
        if (! input.loadFileAsData (data))
        {
            std::cerr << "cannot read " << input.getFullPathName() << std::endl;
            return 1;
        }
        LLVMFuzzerTestOneInput (static_cast<const uint8_t*> (data.getData()), data.getSize());
    }

    std::cout << "replayed " << inputs.size() << " inputs" << std::endl;
    return 0;
}
