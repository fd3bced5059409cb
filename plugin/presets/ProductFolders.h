#pragma once

#include <juce_core/juce_core.h>

/** Where the product keeps its files on this machine: the factory preset folder shared by all
    users, the user's own preset folder and the settings file.

    Every path is made from two roots, the machine's common application-data folder and the
    user's application-data folder (JUCE's special locations of the same names), so that
    tests can point the whole product at temporary folders through `redirectRoots` or by
    building an instance over folders of their own. The product word names one edition
    ("Halvane", "Halvane Verb", "Halvane Delay"); the settings file is shared by all of them.

    Nothing here creates a folder: callers decide when a folder must exist. */
class ProductFolders
{
public:
    /** Folders for `productWord` under the two given roots. */
    ProductFolders (juce::File commonApplicationData, juce::File userApplicationData, juce::String productWord);

    /** Folders for `productWord` under the current roots: the machine's application-data
        locations, or the roots given to `redirectRoots`. Safe from any thread. */
    static ProductFolders forProduct (const juce::String& productWord);

    /** Makes every later `forProduct` and `settingsFile` use these roots instead of the
        machine's (tests). Two default-constructed files return to the machine's folders. */
    static void redirectRoots (const juce::File& commonApplicationData, const juce::File& userApplicationData);

    /** The settings file shared by every edition: "Velk Audio/Halvane/Halvane.settings" in
        the user's application-data folder (under the current roots). */
    static juce::File settingsFile();

    /** The factory preset folder: common application data, "Velk Audio", product word. */
    juce::File getFactoryPresetDirectory() const;

    /** The user preset folder: user application data, "Velk Audio", product word,
        "User Presets". Not created here. */
    juce::File getUserPresetDirectory() const;

    const juce::String& getProductWord() const noexcept { return productWord; }

    bool operator== (const ProductFolders& other) const;
    bool operator!= (const ProductFolders& other) const { return ! operator== (other); }

    /** The vendor folder under both roots. */
    static constexpr const char* vendorFolder = "Velk Audio";

private:
    juce::File commonRoot, userRoot;
    juce::String productWord;
};
