/*
 * Sets up and tears down the one environment that the fuzz targets share, and holds the checks
 * they run after each input. The first call to environment() builds it and registers the clean-up;
 * a failed check aborts, which a fuzzer reports as a crash.
 */
#include "FuzzEnvironment.h"

#include <cstdlib>
#include <iostream>

namespace fuzzing
{
namespace
{
/** At exit: the processor goes, then the folder watcher (whose thread would otherwise make
    the user folder again), then the folders. */
void cleanUp()
{
    auto& env = environment();
    env.processor.reset();
    PresetDirectoryWatcher::deleteInstance (ProductFolders::forProduct ("Test"));
    env.root.deleteRecursively();
}
} // namespace

Environment::Environment()
    : root (juce::File::getSpecialLocation (juce::File::tempDirectory)
                .getChildFile ("halvane-fuzz-" + juce::String::toHexString (juce::Random().nextInt64())))
{
    root.getChildFile ("common").createDirectory();
    root.getChildFile ("user").createDirectory();
    // The roots are redirected before the processor is made, so its presets come from the
    // temporary folders.
    ProductFolders::redirectRoots (root.getChildFile ("common"), root.getChildFile ("user"));
    processor = testing_support::makeStateTestProcessor();
}

void Environment::pumpNowAndThen()
{
    // The first pump comes with input 4096, the next with 8192.
    if (++runs % 4096 == 0)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
}

void Environment::checkStateIsSound()
{
    // NaN fails both range comparisons, hence the separate finiteness test.
    for (auto* parameter : processor->getParameters())
        if (! std::isfinite (parameter->getValue()) || parameter->getValue() < 0.0f || parameter->getValue() > 1.0f)
            std::abort();

    const auto xml = processor->createStateXml (false);
    if (xml == nullptr || ! xml->hasTagName ("PRESET"))
        std::abort();

    int presetElements = 0;
    for (auto* child : xml->getChildIterator())
        presetElements += child->hasTagName ("PRESET") ? 1 : 0;
    // A count of one proves there is a last child, so the index is valid by the time the second
    // half runs.
    if (presetElements != 1 || ! xml->getChildElement (xml->getNumChildElements() - 1)->hasTagName ("PRESET"))
    {
        std::cerr << xml->toString() << std::endl;
        std::abort();
    }

    for (auto* parameter : processor->getParameters())
    {
        const auto& id = dynamic_cast<juce::AudioProcessorParameterWithID&> (*parameter).paramID;
        int entries = 0;
        for (auto* child : xml->getChildIterator())
            entries += child->getStringAttribute ("id") == id ? 1 : 0;
        // Zero entries means a lost parameter, two or more a duplicated one.
        if (entries != 1)
            std::abort();
    }
}

Environment& environment()
{
    // Never destroyed (JUCE stays up until the process ends); its processor, watcher and
    // folders are removed at exit.
    static auto* instance = []
    {
        auto* made = new Environment();
        std::atexit (cleanUp);
        return made;
    }();
    return *instance;
}
} // namespace fuzzing
