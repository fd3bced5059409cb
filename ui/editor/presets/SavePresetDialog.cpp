/*
 * Asks for a name and saves a user preset under it, either new or over an existing one. Each edit
 * runs updateButtons(), which looks the name up and enables the save-new button, the overwrite
 * button or neither, so what the Return key does follows from the text. saveNew() and overwrite()
 * check again when clicked, since the presets can change after the last edit. A successful save
 * hides the dialog; a PresetException leaves it open and its message goes to showError().
 */
#include "ui/editor/presets/SavePresetDialog.h"

#include "plugin/presets/PresetException.h"
#include "plugin/presets/PresetManager.h"
#include "plugin/presets/PresetNameRules.h"
#include "ui/kit/graphics/GraphicsResource.h"

namespace
{
const juce::Colour warningColour (0xffff8a7au);
const juce::Colour textColour (0xffa3a6b5u);
const juce::Colour fieldColour (0xff4a4d61u);

bool containsForbiddenCharacter (const juce::String& name)
{
    return name.containsAnyOf (SavePresetDialog::forbiddenCharacters);
}

/** Enabled: rows 0 / 1 / 2; disabled: rows 3 / 4 / 5 (a disabled button draws row 3). */
void setOffered (SpriteButton& button, bool offered)
{
    button.setEnabled (offered);
    // Asks the button instead of using the argument, because isEnabled() is also false while a
    // parent is disabled.
    const int first = button.isEnabled() ? 0 : 3;
    button.setNormalFrame (first);
    button.setOverFrame (first + 1);
    button.setDownFrame (first + 2);
}
} // namespace

/** Why a name cannot be saved, drawn as the forbidden-character picture is: a warning sign and
    one line of text in the warning colour. */
class RefusalMessage : public juce::Component
{
public:
    RefusalMessage() { setInterceptsMouseClicks (false, false); }

    void setText (const juce::String& newText)
    {
        text = newText;
        repaint();
    }
    const juce::String& getText() const noexcept { return text; }

    void paint (juce::Graphics& g) override
    {
        // The triangle is 9.9 px high and reaches about 5.7 px to each side of x = 7, so it ends
        // near x = 12.7, clear of the text that starts at 17.
        const float cy = (float) getHeight() * 0.5f, h = 11.0f * 0.9f, cx = 7.0f;
        juce::Path sign;
        sign.startNewSubPath (cx, cy - h / 2);
        sign.lineTo (cx + h * 0.58f, cy + h / 2);
        sign.lineTo (cx - h * 0.58f, cy + h / 2);
        sign.closeSubPath();
        sign.startNewSubPath (cx, cy - h * 0.12f);
        sign.lineTo (cx, cy + h * 0.14f);
        g.setColour (warningColour);
        g.strokePath (sign, juce::PathStrokeType (1.4f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
        g.fillEllipse (cx - 0.77f, cy + h * 0.32f - 0.77f, 1.54f, 1.54f);

        g.setFont (GraphicsResource::getInstance()->getFont (2).withPointHeight (11.0f));
        g.drawText (text, getLocalBounds().withTrimmedLeft (17), juce::Justification::centredLeft, true);
    }

private:
    juce::String text;
};

//==============================================================================
const juce::String SavePresetDialog::forbiddenCharacters ("\"#@,;:<>*^|?\\/");

SavePresetDialog::SavePresetDialog (PresetManager& manager)
    : presets (manager), refusalMessage (std::make_unique<RefusalMessage>())
{
    content.setBounds (377, 67, 418, 200);
    content.addAndMakeVisible (titleLabel);
    content.addAndMakeVisible (nameEditor);
    content.addAndMakeVisible (cancelButton);
    content.addAndMakeVisible (saveNewButton);
    content.addAndMakeVisible (overwriteButton);
    // Both start hidden; updateButtons() shows one of them when the name calls for it.
    content.addChildComponent (illegalCharacterError);
    content.addChildComponent (*refusalMessage);
    // Added to the dialog, not to the content panel, so its position is in the dialog's
    // coordinates.
    addChildComponent (overwriteTooltip);

    nameEditor.onTextChange = [this] { updateButtons(); };
    nameEditor.onReturnKey = [this] { triggerDefaultButton(); };
    nameEditor.onEscapeKey = [this] { hide(); };
    cancelButton.onClick = [this] { hide(); };
    saveNewButton.onClick = [this] { saveNew(); };
    overwriteButton.onClick = [this] { overwrite(); };
    onBackgroundClick = [this] { hide(); };

    overwriteTooltip.addTarget (&overwriteButton);
    // The tooltip explains why a name cannot be overwritten, so it is wanted exactly while the
    // button is disabled.
    overwriteTooltip.setShowOverDisabledTargets (true);
}

// Defaulted here, where RefusalMessage is a complete type, as deleting it through the unique_ptr
// requires.
SavePresetDialog::~SavePresetDialog() = default;

juce::Component& SavePresetDialog::getRefusalMessage() noexcept
{
    return *refusalMessage;
}

juce::String SavePresetDialog::getRefusalText() const
{
    return refusalMessage->isVisible() ? refusalMessage->getText() : juce::String();
}

void SavePresetDialog::layoutComponents()
{
    auto& store = *GraphicsResource::getInstance();

    titleLabel.setName ("titleLabel");
    titleLabel.setFont (store.getFont (0).withPointHeight (14.0f));
    titleLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    titleLabel.setJustificationType (juce::Justification::topLeft);
    titleLabel.setBounds (15, 18, juce::jmax (0, content.getWidth() - 30), 20);

    nameEditor.setName ("nameEditor");
    nameEditor.setMultiLine (false);
    nameEditor.setColour (juce::TextEditor::textColourId, textColour);
    nameEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::black);
    nameEditor.setColour (juce::TextEditor::highlightColourId, fieldColour);
    nameEditor.setColour (juce::TextEditor::highlightedTextColourId, textColour);
    nameEditor.setColour (juce::CaretComponent::caretColourId, fieldColour);
    nameEditor.setColour (juce::TextEditor::outlineColourId, fieldColour);
    nameEditor.setColour (juce::TextEditor::focusedOutlineColourId, fieldColour);
    nameEditor.setColour (juce::TextEditor::shadowColourId, juce::Colours::transparentBlack);
    nameEditor.setFont (store.getFont (2).withPointHeight (13.0f));
    // setFont() affects only text entered later; the two apply calls restyle what the field
    // already holds.
    nameEditor.applyFontToAllText (nameEditor.getFont());
    nameEditor.applyColourToAllText (textColour);
    nameEditor.setJustification (juce::Justification::topLeft);
    nameEditor.setBorder ({ 6, 15, 0, 15 });
    nameEditor.setBounds (19, 69, 377, 35);

    illegalCharacterError.setName ("illegalCharacterError");
    illegalCharacterError.setImage ("illegal-character-error");
    illegalCharacterError.setTopLeftPosition (19, 42);

    refusalMessage->setName ("refusalMessage");
    // Takes the picture's place, so the picture must be positioned first; updateButtons() shows at
    // most one of the two.
    refusalMessage->setBounds (illegalCharacterError.getBounds());

    // Names, sprites and x positions are matched by index, so the three arrays must keep the same
    // order and length.
    const std::pair<SpriteButton*, const char*> buttons[] = { { &cancelButton, "cancelButton" },
                                                              { &saveNewButton, "saveNewButton" },
                                                              { &overwriteButton, "overwriteButton" } };
    const char* const sprites[] = { "cancel-button", "save-new-button", "overwrite-button" };
    const int xs[] = { 18, 151, 279 };
    for (size_t i = 0; i < 3; ++i)
    {
        buttons[i].first->setName (buttons[i].second);
        buttons[i].first->setSprite (sprites[i]);
        buttons[i].first->setTopLeftPosition (xs[i], 138);
    }

    overwriteTooltip.setName ("overwriteLibraryTooltip");
    overwriteTooltip.setImage ("overwrite-tooltip");
    overwriteTooltip.setTopLeftPosition (651, 248);

    updateButtons();
}

// Proposes a name to start from: a user preset keeps its own, which leads to overwriting it, while
// a factory preset "Default" becomes "Default - User" so that the proposal differs from the
// factory name.
void SavePresetDialog::show()
{
    const auto current = presets.getCurrentPreset();
    nameEditor.setText (current.kind == PresetInfo::Kind::user ? current.name : current.name + " - User", true);
    // Needed even when the proposed text equals what the field already held, as the preset list
    // may have changed since.
    updateButtons();
    setVisible (true);
    overwriteTooltip.setVisible (false);
    // Only a component that is showing can take the focus, so this follows setVisible().
    nameEditor.grabKeyboardFocus();
    nameEditor.selectAll();
}

// A blank name gives no reason, so an empty field shows no warning; updateButtons() withholds the
// buttons by its own test. A reason is made into a sentence: "name is too long" would become "Name
// is too long."
juce::String SavePresetDialog::whyNameIsRefused (const juce::String& name)
{
    if (name.trim().isEmpty())
        return {};
    const auto reason = whyPresetNameIsRefused (name);
    if (reason.isEmpty())
        return {};
    return reason.substring (0, 1).toUpperCase() + reason.substring (1) + ".";
}

void SavePresetDialog::updateButtons()
{
    const auto text = nameEditor.getText();
    bool offerSaveNew = false, offerOverwrite = false, explainFactory = false;

    const bool forbidden = containsForbiddenCharacter (text);
    // A forbidden character takes precedence, which keeps the picture and the text message from
    // showing together.
    const auto refusal = forbidden ? juce::String() : whyNameIsRefused (text);
    illegalCharacterError.setVisible (forbidden);
    refusalMessage->setText (refusal);
    refusalMessage->setVisible (refusal.isNotEmpty());

    if (! forbidden && refusal.isEmpty() && text.trim().isNotEmpty())
    {
        // No match offers a new save, a user preset offers overwriting, and a match of another
        // kind offers neither and enables the tooltip. overwrite() repeats this same lookup, so
        // the two must stay alike.
        const auto found = presets.findPreset ({}, text);
        if (found.isEmpty())
            offerSaveNew = true;
        else if (found.kind == PresetInfo::Kind::user)
            offerOverwrite = true;
        else
            explainFactory = true;
    }

    setOffered (saveNewButton, offerSaveNew);
    setOffered (overwriteButton, offerOverwrite);
    overwriteTooltip.setEnabled (explainFactory);
}

// updateButtons() enables at most one of the two, so their order here decides nothing; with
// neither enabled, nothing happens.
void SavePresetDialog::triggerDefaultButton()
{
    for (auto* button : { &overwriteButton, &saveNewButton })
        if (button->isVisible() && button->isEnabled())
        {
            button->triggerClick();
            return;
        }
}

void SavePresetDialog::saveNew()
{
    const auto name = nameEditor.getText();
    try
    {
        // Checked here as well, so the rule doesn't depend on the button state. Refusals are
        // thrown to share the one catch below with failures of the save itself.
        if (containsForbiddenCharacter (name))
            throw PresetException ("Preset name cannot contain any of the following characters:\n" + forbiddenCharacters);

        // Refuses names the store cannot take before anything touches the file system.
        const auto file = presets.getUserPresetFile (name);
        // A name is taken if its file is on disk, even when the list lacks it, or if the list has
        // it, even when its file is gone.
        if (file.exists() || ! presets.findPreset (PresetManager::userGroup, name).isEmpty())
            throw PresetException ("User preset named '" + name + "' already exists");

        presets.saveUserPreset (name);
        hide();
    }
    catch (const PresetException& e)
    {
        showError (e.getMessage());
    }
}

void SavePresetDialog::overwrite()
{
    // The user preset the name finds keeps its own file and its own letter case.
    const auto found = presets.findPreset ({}, nameEditor.getText());
    // The preset may have gone since the button was enabled; the dialog then stays open and
    // nothing is written.
    if (found.isEmpty() || found.kind != PresetInfo::Kind::user)
        return;

    try
    {
        presets.saveUserPreset (found.name);
        hide();
    }
    catch (const PresetException& e)
    {
        showError (e.getMessage());
    }
}

// Return is consumed even when no button is enabled, so it doesn't travel on to a parent
// component.
bool SavePresetDialog::keyPressed (const juce::KeyPress& key)
{
    if (key.getKeyCode() == juce::KeyPress::returnKey)
    {
        triggerDefaultButton();
        return true;
    }
    return PopUpModal::keyPressed (key);
}

void SavePresetDialog::showError (const juce::String& text)
{
    // A set callback replaces the alert box. The copy keeps the function alive if it reassigns
    // onError while running.
    if (auto callback = onError)
    {
        callback (text);
        return;
    }

    // Returns at once without waiting for the user, so the caller must not rely on the message
    // having been read.
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withTitle ("Error")
                                      .withMessage (text)
                                      .withButton ("OK")
                                      .withAssociatedComponent (this),
                                  nullptr);
}
