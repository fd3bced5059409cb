/*
 * Composes the product's paths from two root folders. The roots are the machine's application-data
 * locations until redirectRoots stores others in a shared record guarded by a spin lock. An
 * instance keeps its own copy of the roots, so a later redirect leaves it unchanged.
 */
#include "plugin/presets/ProductFolders.h"

namespace
{
struct Roots
{
    juce::File common, user;
};

juce::SpinLock rootsLock;
Roots redirectedRoots;

Roots currentRoots()
{
    {
        const juce::SpinLock::ScopedLockType sl (rootsLock);
        // One root that is set is enough to redirect both; the other is returned as it was given,
        // even if empty.
        if (redirectedRoots.common != juce::File() || redirectedRoots.user != juce::File())
            return redirectedRoots;
    }
    // Looked up after the lock is released, so the spin lock covers only a comparison and a copy.
    return { juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory),
             juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory) };
}
} // namespace

ProductFolders::ProductFolders (juce::File commonApplicationData, juce::File userApplicationData, juce::String word)
    : commonRoot (std::move (commonApplicationData)),
      userRoot (std::move (userApplicationData)),
      productWord (std::move (word))
{
}

ProductFolders ProductFolders::forProduct (const juce::String& word)
{
    const auto roots = currentRoots();
    return { roots.common, roots.user, word };
}

void ProductFolders::redirectRoots (const juce::File& commonApplicationData, const juce::File& userApplicationData)
{
    const juce::SpinLock::ScopedLockType sl (rootsLock);
    redirectedRoots = { commonApplicationData, userApplicationData };
}

juce::File ProductFolders::settingsFile()
{
    // The folder name is fixed and no product word enters the path, so every edition gets the same
    // file.
    return currentRoots().user.getChildFile (vendorFolder).getChildFile ("Halvane").getChildFile ("Halvane.settings");
}

juce::File ProductFolders::getFactoryPresetDirectory() const
{
    return commonRoot.getChildFile (vendorFolder).getChildFile (productWord);
}

juce::File ProductFolders::getUserPresetDirectory() const
{
    return userRoot.getChildFile (vendorFolder).getChildFile (productWord).getChildFile ("User Presets");
}

bool ProductFolders::operator== (const ProductFolders& other) const
{
    return commonRoot == other.commonRoot && userRoot == other.userRoot && productWord == other.productWord;
}
