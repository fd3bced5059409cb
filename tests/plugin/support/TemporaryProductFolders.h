#pragma once

#include <juce_core/juce_core.h>

#include "plugin/presets/ProductFolders.h"

namespace testing_support
{
/** Points the product's folders at two fresh temporary roots for its lifetime (machine-wide
    and user application data), then deletes them and returns to the previous roots. Deletes
    the folder watcher of `productWord` too, so each test starts from empty folders. */
class TemporaryProductFolders
{
public:
    explicit TemporaryProductFolders (const juce::String& productWord = "Test");
    ~TemporaryProductFolders();

    /** The folders a processor named `productWord` uses. */
    ProductFolders folders() const { return ProductFolders::forProduct (word); }
    juce::File factoryFolder() const { return folders().getFactoryPresetDirectory(); }
    juce::File userFolder() const { return folders().getUserPresetDirectory(); }
    juce::File commonRoot() const { return root.getChildFile ("common"); }
    juce::File userRoot() const { return root.getChildFile ("user"); }

    /** Writes a file (creating its folders) and returns it. */
    static juce::File write (const juce::File& file, const juce::String& text);

private:
    juce::String word;
    juce::File root;
};
} // namespace testing_support
