// The gallery's pages of the preset strip and the mode pop-ups: the real components, bound to
// the full edition's processor over temporary preset folders, drawn over the composed editor
// at 1x and 2x.

#include "GalleryPages.h"

#include "plugin/modes/ModeManager.h"
#include "plugin/presets/PresetDirectoryWatcher.h"
#include "plugin/presets/PresetManager.h"
#include "plugin/processor/PondraPluginProcessor.h"
#include "plugin/undo/TargetedUndoManager.h"
#include "ui/editor/modes/ModeBrowser.h"
#include "ui/editor/modes/ModeLabel.h"
#include "ui/editor/presets/PresetBrowser.h"
#include "ui/editor/presets/PresetDialogs.h"
#include "ui/editor/presets/PresetName.h"
#include "ui/editor/presets/SavePresetDialog.h"
#include "ui/kit/graphics/QueltLookAndFeel.h"
#include "ui/kit/popups/DialogBox.h"

namespace
{
void runMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** The editor's window: the composed editor picture with the real components over it. */
struct Stage : juce::Component
{
    explicit Stage (std::function<void (juce::Graphics&)> background) : paintBackground (std::move (background))
    {
        setSize (1094, 660);
    }

    void paint (juce::Graphics& g) override { paintBackground (g); }

    /** Adds a pop-up over the whole window with its panel at `panel`. */
    void addPopUp (PopUpModal& modal, juce::Rectangle<int> panel)
    {
        modal.setBounds (getLocalBounds());
        modal.getContent().setBounds (panel);
        addChildComponent (modal);
    }

    void write (const juce::File& folder, const juce::String& name, int& written)
    {
        runMessages (30); // posted layouts
        for (const float scale : { 1.0f, 2.0f })
        {
            juce::Image image (juce::Image::ARGB, juce::roundToInt (1094 * scale), juce::roundToInt (660 * scale), true);
            {
                juce::Graphics g (image);
                g.addTransform (juce::AffineTransform::scale (scale));
                paintEntireComponent (g, true);
            }
            const auto file = folder.getChildFile (name + "-" + juce::String ((int) scale) + "x.png");
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat().writeImageToStream (image, out);
            ++written;
        }
    }

    std::function<void (juce::Graphics&)> paintBackground;
};

/** Preset folders of the pages' own, under a temporary root, for the life of the object. */
struct PageFolders
{
    PageFolders()
    {
        root.createDirectory();
        ProductFolders::redirectRoots (root.getChildFile ("common"), root.getChildFile ("user"));
    }
    ~PageFolders()
    {
        PresetDirectoryWatcher::deleteInstance (ProductFolders::forProduct ("Halvane"));
        ProductFolders::redirectRoots ({}, {});
        root.deleteRecursively();
    }

    juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("halvane-gallery-" + juce::String::toHexString (juce::Random().nextInt64()));
};

/** Writes the processor's preset state as a preset file (with "Global Mix" varied a little). */
void writePreset (PondraPluginProcessor& processor, const juce::File& file, float mix)
{
    auto& globalMix = *processor.getParameterState()->getParameter ("paramGlobalMix");
    globalMix.setValueNotifyingHost (mix);
    auto xml = processor.createStateXml (true);
    xml->setTagName ("PRESET");
    file.getParentDirectory().createDirectory();
    juce::FileOutputStream out (file);
    out << xml->toString();
}

const char* const longName = "Evening Strings Through A Long Corridor Of Cathedral Glass";
} // namespace

int writeEditorComponentPages (const juce::File& folder, const std::function<void (juce::Graphics&)>& paintEditor)
{
    const PageFolders pageFolders;
    const QueltLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (const_cast<QueltLookAndFeel*> (&lookAndFeel));

    int written = 0;
    {
        auto processor = std::make_unique<PondraPluginProcessor>();
        processor->initialise();
        const auto folders = ProductFolders::forProduct ("Halvane");

        // A factory library in three folders and a handful of user presets.
        const char* const factory[][2] = {
            { "Ambient", "Cloud Bank" },  { "Ambient", "Glass Fields" }, { "Ambient", "Slow Bloom" },
            { "Vocals", "Lead Plate" },   { "Vocals", "Choir Loft" },    { "Vocals", "Spoken Word" },
            { "Vocals", "Doubler" },      { "Drums", "Tight Room" },     { "Drums", "Gated Snare" },
            { "Drums", "Tape Slap" },     { "Drums", "Dub Echo" },       { "Drums", "Big Hall Toms" },
        };
        float mix = 0.2f;
        for (const auto& [group, name] : factory)
            writePreset (*processor, folders.getFactoryPresetDirectory().getChildFile (group).getChildFile (juce::String (name) + ".Queltpr"),
                         mix += 0.03f);
        for (int i = 1; i <= 14; ++i)
            writePreset (*processor, folders.getUserPresetDirectory().getChildFile ("Sketch " + juce::String (i) + ".Queltpr"), 0.5f);
        for (const auto* name : { "Pad Wash", "Evening Strings", longName })
            writePreset (*processor, folders.getUserPresetDirectory().getChildFile (juce::String (name) + ".Queltpr"), 0.6f);
        PresetDirectoryWatcher::getInstance (folders)->scan();
        runMessages (50);

        auto& presets = *processor->getPresetManager();
        presets.loadPreset (presets.findPreset ({}, "Evening Strings").id);
        processor->getParameterState()->getParameter ("reverbDepth")->setValueNotifyingHost (0.3f);
        runMessages (50); // the modified mark

        TargetedUndoManagerReference undo;
        undo.setUndoManager (new TargetedUndoManager (processor.get()), true);

        Stage stage ([&paintEditor] (juce::Graphics& g) { paintEditor (g); });
        PresetName presetName (presets);
        presetName.setBounds (377, 17, 205, 42);
        stage.addAndMakeVisible (presetName);

        ModeLabel reverbLabel (processor->getReverbModes()), delayLabel (processor->getDelayModes());
        reverbLabel.setBounds (82, 193, 190, 25);
        delayLabel.setBounds (808, 193, 190, 25);
        stage.addAndMakeVisible (reverbLabel);
        stage.addAndMakeVisible (delayLabel);

        // The preset browser: "User Presets" open at the current preset, "Drums" open, the
        // other groups collapsed.
        PresetBrowser browser (*processor, undo);
        stage.addPopUp (browser, { 377, 62, 289, 417 });
        browser.setGroupStates ({ { "Drums", true }, { "User Presets", false } });
        browser.setVisible (true);
        stage.write (folder, "browser-presets", written);

        // A long list scrolled to the current preset, the pointer resting on a user preset
        // (its delete button shown).
        presets.loadPreset (presets.findPreset ({}, "Sketch 11").id);
        browser.setGroupStates ({ { "Drums", true }, { "User Presets", true } });
        runMessages (30);
        browser.open();
        auto* hovered = browser.findItem (presets.findPreset ({}, "Sketch 12").id);
        hovered->mouseEnter (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f,
                                               0.0f, 0.0f, hovered, hovered, juce::Time(), {}, juce::Time(), 0, false));
        stage.write (folder, "browser-presets-scrolled", written);
        browser.setVisible (false);

        // Both mode browsers open, each with its module's current mode marked.
        processor->getReverbModes().getModeParameter()->setValueNotifyingHost (processor->getReverbModes().getModeParameter()->convertTo0to1 (7.0f));
        processor->getDelayModes().getModeParameter()->setValueNotifyingHost (processor->getDelayModes().getModeParameter()->convertTo0to1 (2.0f));
        runMessages (300); // the labels' fades
        ModeBrowser reverbBrowser (processor->getReverbModes(), undo), delayBrowser (processor->getDelayModes(), undo);
        stage.addPopUp (reverbBrowser, { 77, 226, 200, 280 });
        stage.addPopUp (delayBrowser, { 803, 226, 200, 280 });
        reverbLabel.setBrowser (&reverbBrowser);
        delayLabel.setBrowser (&delayBrowser);
        reverbBrowser.setVisible (true);
        delayBrowser.setVisible (true);
        stage.write (folder, "browser-modes", written);
        reverbBrowser.setVisible (false);
        delayBrowser.setVisible (false);

        // The save dialog: proposed name, a forbidden character, a name the store refuses, an
        // existing user preset's name in another letter case, a factory preset's name.
        SavePresetDialog save (presets);
        stage.addPopUp (save, { 342, 67, 418, 200 });
        save.layoutComponents();
        save.onError = [] (const juce::String&) {};
        presets.loadPreset (PresetManager::defaultPresetId);
        save.show();
        stage.write (folder, "dialog-save-default", written);
        save.getNameEditor().setText ({}, true);
        runMessages (20);
        stage.write (folder, "dialog-save-empty", written);
        for (const auto& [page, name] : { std::pair { "dialog-save-illegal", "Drums/Room" },
                                          std::pair { "dialog-save-refused", "Room." },
                                          std::pair { "dialog-save-overwrite", "pad wash" },
                                          std::pair { "dialog-save-factory", "Tight Room" } })
        {
            save.getNameEditor().setText (name, true);
            runMessages (20);
            if (juce::String (page) == "dialog-save-factory")
                save.getOverwriteTooltip().setShown (true);
            runMessages (250); // the tooltip's fade
            stage.write (folder, page, written);
        }
        save.setVisible (false);

        // The delete confirmation with a long name, and a notice; the preset strip shows that
        // long name, modified.
        presets.loadPreset (presets.findPreset ({}, longName).id);
        processor->getParameterState()->getParameter ("reverbDepth")->setValueNotifyingHost (0.4f);
        runMessages (50);
        DialogBox dialog;
        stage.addPopUp (dialog, { 377, 62, 289, 144 });
        PresetDialogs::showDeleteConfirmation (dialog, presets, presets.findPreset ({}, longName).id);
        stage.write (folder, "dialog-delete-long-name", written);
        PresetDialogs::showDeleteConfirmation (dialog, presets, presets.findPreset ({}, "Pad Wash").id);
        stage.write (folder, "dialog-delete", written);
        PresetDialogs::showNotice (dialog, PresetActions::loadFailedNotice (longName));
        stage.write (folder, "dialog-notice", written);
        dialog.setVisible (false);
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    return written;
}
