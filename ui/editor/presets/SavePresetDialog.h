#pragma once

#include "plugin/presets/PresetInfo.h"
#include "ui/kit/images/ImageComponent.h"
#include "ui/kit/popups/PopUpModal.h"
#include "ui/kit/popups/Tooltip.h"
#include "ui/kit/widgets/SpriteButton.h"

class PresetManager;
class RefusalMessage;

/** Asks for a user preset name and saves the processor's state as a new user preset or over
    an existing one.

    While the user types, the buttons follow the name: a name with one of the 14 forbidden
    characters (or one the preset store refuses for another reason: a trailing dot or space,
    "..", a control character, a reserved device name, too long) disables both and says why;
    the name of a user preset (any letter case) offers only "overwrite", which writes that
    preset's own file; the name of a factory preset disables both and explains on the
    overwrite button's tooltip that factory presets cannot be overwritten; a new name offers
    only "save new". Return clicks the button on offer; Escape, Cancel and a click outside
    the panel hide the dialog. A failed save keeps the dialog open and shows the store's
    message in an "Error" box. Message thread only. */
class SavePresetDialog : public PopUpModal
{
public:
    /** The characters a preset name cannot contain, in the order the message lists them. */
    static const juce::String forbiddenCharacters;

    explicit SavePresetDialog (PresetManager& presets);
    ~SavePresetDialog() override;

    /** Names the parts, gives them their pictures and places them (once, after construction). */
    void layoutComponents();

    /** Proposes the current preset's name (a user preset's own, else the name + " - User"),
        shows the dialog and selects the name for typing. */
    void show();

    /** Enables, disables and dresses the buttons for the typed name. */
    void updateButtons();

    /** Clicks (asynchronously) the first of overwrite and save-new that is on offer. */
    void triggerDefaultButton();

    /** Saves the typed name as a new user preset and hides the dialog; an error is shown. */
    void saveNew();
    /** Overwrites the user preset the typed name finds and hides the dialog; an error is shown. */
    void overwrite();

    /** Shows an error text; by default an asynchronous box titled "Error" with one button
        "OK". Tests and hosts without message boxes may replace it. */
    std::function<void (const juce::String&)> onError;

    /** Why the typed name cannot be saved, or an empty text (an empty name says nothing). */
    static juce::String whyNameIsRefused (const juce::String& name);

    juce::TextEditor& getNameEditor() noexcept { return nameEditor; }
    juce::Label& getTitleLabel() noexcept { return titleLabel; }
    SpriteButton& getCancelButton() noexcept { return cancelButton; }
    SpriteButton& getSaveNewButton() noexcept { return saveNewButton; }
    SpriteButton& getOverwriteButton() noexcept { return overwriteButton; }
    Tooltip& getOverwriteTooltip() noexcept { return overwriteTooltip; }
    ImageComponent& getIllegalCharacterError() noexcept { return illegalCharacterError; }
    /** The reason shown for names the preset store refuses for other reasons (hidden when
        there is none). */
    juce::Component& getRefusalMessage() noexcept;
    juce::String getRefusalText() const;

    bool keyPressed (const juce::KeyPress&) override;

private:
    void showError (const juce::String& text);
    void hide() { setVisible (false); }

    PresetManager& presets;
    juce::Label titleLabel { {}, "Save User Preset" };
    juce::TextEditor nameEditor;
    SpriteButton cancelButton, saveNewButton, overwriteButton;
    Tooltip overwriteTooltip;
    ImageComponent illegalCharacterError;
    std::unique_ptr<RefusalMessage> refusalMessage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SavePresetDialog)
};
