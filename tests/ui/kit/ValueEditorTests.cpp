// Typed values: the parameter's own text conversion, refused text, one undo step per commit;
// the pop-up value editor's layout and hiding; the draggable value text.

#include "support/KitTestSupport.h"
#include "support/TestHelpers.h"

#include "ui/kit/graphics/GraphicsResource.h"
#include "ui/kit/widgets/DraggableParamValue.h"
#include "ui/kit/widgets/SpriteSlider.h"
#include "ui/kit/widgets/TypedValue.h"
#include "ui/kit/widgets/ValueEditor.h"

using namespace kit_testing;

namespace
{
/** Types text into a field and presses Return. */
void type (EditableParamValue& field, const juce::String& text)
{
    // The text goes in without a change message, so what the field does next comes from the Return
    // press alone.
    field.setText (text, false);
    field.returnPressed();
}

/** The highest alpha of any pixel: the text colour's alpha where glyphs cover whole pixels. */
int strongestAlpha (const juce::Image& image)
{
    // Starting from 0 makes an empty or fully transparent image give 0.
    int alpha = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            alpha = juce::jmax (alpha, (int) image.getPixelAt (x, y).getAlpha());
    return alpha;
}
} // namespace

TEST_F (KitTest, ShowsTheValueWithItsLabel)
{
    EditableParamValue field;
    field.setParameter (&parameter ("paramTime"), &undo);
    EXPECT_EQ (field.getText(), "250ms");
    field.setSpaceBeforeLabel (true);
    EXPECT_EQ (field.getText(), "250 ms");
    field.setShowLabel (false);
    EXPECT_EQ (field.getText(), "250");
    field.setShowLabel (true);
    // The converter supplies only the number: 250 / 1000 with two decimals gives "0.25", and the
    // field still adds the space and the label set above.
    field.setValueToText ([] (float plain, int) { return juce::String (plain / 1000.0f, 2); });
    EXPECT_EQ (field.getText(), "0.25 ms");

    // Half of the 0..2000 range is 1000, which the converter above turns into "1.00". The field
    // follows the parameter here without being touched itself.
    parameter ("paramTime").setValueNotifyingHost (0.5f);
    EXPECT_EQ (field.getText(), "1.00 ms");
}

// Accepted text must move the value with one undo step and one gesture; refused text must leave no
// trace in the value, the shown text, the history or the host.
TEST_F (KitTest, TypedTextGoesThroughTheParametersConversionOrChangesNothing)
{
    struct Case
    {
        const char* id;
        const char* typed;
        float expected; // plain value afterwards; NAN: unchanged
    };
    // NaN cannot be mistaken for a real expected value. It does not equal itself either, hence the
    // std::isnan test in the loop.
    const float unchanged = NAN;
    // "-6 dB" is 10^(-6/20) = 0.50119 as a gain, while "40 dB" would be 100 and ends at the top of
    // the range, 4. A rate is expected as its choice index, so "1/8D" gives 2 in spite of the
    // capital. "1e39" is finite as a double but too large for a float, and is refused just as
    // "1e999" is.
    const Case cases[] = {
        // Accepted, through each parameter's own conversion; out of range is clamped.
        { "paramGain", "-6 dB", 0.50119f },
        { "paramGain", "+6", 1.99526f },
        { "paramGain", "-inf", 0.0f },
        { "paramGain", "-\xe2\x88\x9e dB", 0.0f },
        { "paramGain", "40 dB", 4.0f },
        { "paramCutoff", "1.2k", 1200.0f },
        { "paramCutoff", "1.2 kHz", 1200.0f },
        { "paramCutoff", "440 Hz", 440.0f },
        { "paramCutoff", "5", 20.0f },
        { "paramMix", "50%", 0.5f },
        { "paramMix", " 25 % ", 0.25f },
        { "paramTime", "0,5", 0.5f },
        { "paramTime", "99999", 2000.0f },
        { "paramTime", "-3ms", 0.0f },
        { "paramTime", "1e3", 1000.0f },
        { "paramRate", "1/8D", 2.0f },
        { "paramRate", "1/8t note", 0.0f },
        { "paramSwitch", "on", 1.0f },
        { "paramSwitch", "On", 1.0f },
        // Refused: the previous value shows again.
        { "paramTime", "", unchanged },
        { "paramTime", "   ", unchanged },
        { "paramTime", "abc", unchanged },
        { "paramTime", "nan", unchanged },
        { "paramTime", "inf", unchanged },
        { "paramTime", "1e999", unchanged },
        { "paramTime", "1e39", unchanged },
        { "paramTime", "12 parsecs", unchanged },
        { "paramTime", "500 Hz", unchanged },
        { "paramTime", "1.2.3", unchanged },
        { "paramTime", "-", unchanged },
        { "paramCutoff", "2 kHzz", unchanged },
        { "paramGain", "-inf Hz", unchanged },
        { "paramRate", "2", unchanged },
        { "paramRate", "1/4", unchanged },
        { "paramSwitch", "maybe", unchanged },
        { "paramRouting", "D", unchanged },
    };

    for (const auto& c : cases)
    {
        auto& p = parameter (c.id);
        // Several rows share a parameter, so each starts again from the default and does not
        // depend on what the row before left behind.
        p.setValueNotifyingHost (p.getDefaultValue());
        const auto before = p.getValue();
        EditableParamValue field;
        field.setParameter (&p, &undo);
        const auto shownBefore = field.getText();
        // Earlier rows leave an undo step and gestures behind. Both are cleared after the field is
        // set up, so the checks below see only what the typing causes.
        history().clearUndoHistory();
        host.gestures.clear();

        type (field, juce::CharPointer_UTF8 (c.typed));

        const auto what = juce::String (c.id) + " \"" + juce::String (juce::CharPointer_UTF8 (c.typed)) + "\"";
        if (std::isnan (c.expected))
        {
            EXPECT_EQ (p.getValue(), before) << what;
            EXPECT_EQ (field.getText(), shownBefore) << what;
            EXPECT_FALSE (history().canUndo()) << what;
            EXPECT_TRUE (host.gestures.isEmpty()) << what;
            continue;
        }
        // The tolerance grows with the value: 0.001 up to an expected 1, but 1.2 for an expected
        // 1200, where rounding on the way through the 0..1 range weighs more.
        EXPECT_NEAR (p.convertFrom0to1 (p.getValue()), c.expected, 1e-3f * juce::jmax (1.0f, c.expected)) << what;
        // Text that lands on the present value adds no step, so the history and gesture checks
        // apply only if the value moved.
        if (! juce::approximatelyEqual (p.getValue(), before))
        {
            EXPECT_EQ (history().getUndoDescription(), "EditableParamValue change " + p.getName (1000)) << what;
            EXPECT_EQ (host.gestures.size(), 2) << what;
        }
        EXPECT_EQ (field.getText(), p.getCurrentValueAsText() + p.getLabel()) << what; // rewritten in its own format
    }
}

TEST_F (KitTest, TypingTheCurrentValueAddsNoStepAndUndoRestoresTheText)
{
    auto& p = parameter ("paramTime");
    EditableParamValue field;
    field.setParameter (&p, &undo);

    type (field, "250");
    EXPECT_FALSE (history().canUndo());

    type (field, "1000");
    EXPECT_EQ (field.getText(), "1000ms");
    EXPECT_EQ (history().getUndoDescription(), "EditableParamValue change Time");
    ASSERT_TRUE (history().undo());
    EXPECT_EQ (field.getText(), "250ms");

    // Automation while the user types does not overwrite the typing.
    field.focusGained (juce::Component::focusChangedByMouseClick);
    field.setText ("7", false);
    p.setValueNotifyingHost (0.1f);
    EXPECT_EQ (field.getText(), "7");
    // Escape shows the parameter's present value, 0.1 x 2000 = 200, rather than the 250 that was
    // there when the typing began.
    field.escapePressed();
    EXPECT_EQ (field.getText(), "200ms");
    p.setValueNotifyingHost (p.convertTo0to1 (250.0f));

    // Escape drops the typing; losing the focus commits it.
    field.setText ("700", false);
    field.escapePressed();
    EXPECT_EQ (field.getText(), "250ms");
    EXPECT_FLOAT_EQ (p.convertFrom0to1 (p.getValue()), 250.0f);
    field.setText ("700", false);
    field.focusLost (juce::Component::focusChangedDirectly);
    EXPECT_FLOAT_EQ (p.convertFrom0to1 (p.getValue()), 700.0f);
}

TEST_F (KitTest, TextFieldStateAlphas)
{
    EditableParamValue field;
    field.setStateAlpha (EditableParamValue::normalState, 0.6f);
    field.setStateAlpha (EditableParamValue::overState, 0.7f);
    field.setStateAlpha (EditableParamValue::focusedState, 0.8f);
    field.setStateAlpha (EditableParamValue::disabledState, 0.4f);
    // JUCE keeps a component's alpha in 8 bits, so reading it back can differ by half of 1/255,
    // about 0.002; the tolerance sits just above that.
    EXPECT_NEAR (field.getAlpha(), 0.6f, 0.003f);
    field.mouseEnter (mouseEvent (field, { 1, 1 }));
    EXPECT_NEAR (field.getAlpha(), 0.7f, 0.003f);
    field.focusGained (juce::Component::focusChangedByMouseClick);
    EXPECT_EQ (field.getState(), EditableParamValue::focusedState);
    // The field is still hovered and focused at this point, so the next check shows that the
    // disabled alpha wins over both.
    field.setEnabled (false);
    EXPECT_NEAR (field.getAlpha(), 0.4f, 0.003f);
}

TEST_F (KitTest, ValueEditorStyleOffsetsPlaceTheTextField)
{
    // The offset is static and outlives this editor, so it is cleared again further down;
    // otherwise later tests using this style would inherit it.
    ValueEditor::setStyleOffset ("value-editor-large", { 0, 3 });
    ValueEditor editor;
    EXPECT_EQ (editor.getStyle(), "value-editor");
    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 0, 0, 0));
    editor.setStyle ("value-editor-large"); // 60 x 30
    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 0, 60, 30));
    // The text field is 10 narrower than the editor: 60 - 10 = 50 here and 50 - 10 = 40 below. Its
    // top of 6 includes the offset of 3.
    EXPECT_EQ (editor.getTextField().getBounds(), juce::Rectangle<int> (4, 6, 50, 18));
    editor.setStyle ("value-editor"); // 50 x 24, no offset
    EXPECT_EQ (editor.getTextField().getBounds(), juce::Rectangle<int> (4, 3, 40, 18));
    EXPECT_EQ (cellAt (paintAt (editor), 1, 1), (SpriteCell { 0, 0, 1 }));
    ValueEditor::setStyleOffset ("value-editor-large", {});

    editor.show();
    EXPECT_TRUE (editor.isVisible());
    editor.startHideTimer();
    editor.show(); // touched again before the delay ran out
    EXPECT_FALSE (editor.isTimerRunning());
}

TEST_F (KitTest, DraggableValueDrawsItsStateColourAndOpensTheFieldOnDoubleClick)
{
    juce::Component parent;
    parent.setSize (200, 50);
    DraggableParamValue value;
    parent.addAndMakeVisible (value);
    value.setBounds (0, 0, 120, 30);
    // The large font lets glyph strokes cover whole pixels, which strongestAlpha needs; thin
    // strokes would give only the weaker alpha of their blended edges.
    value.setFont (GraphicsResource::getInstance()->getFont (0).withHeight (20.0f));
    auto& p = parameter ("paramGain");
    value.attachToParameter (&p, &undo);

    EXPECT_EQ (value.getDisplayedText(), "0.00dB");
    EXPECT_EQ (strongestAlpha (paintAt (value)), 0x99);
    value.mouseEnter (mouseEvent (value, { 1, 1 }));
    EXPECT_EQ (strongestAlpha (paintAt (value)), 0xCC);
    value.mouseDown (mouseEvent (value, { 1, 1 }, juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ (value.getState(), DraggableParamValue::downState);
    EXPECT_EQ (strongestAlpha (paintAt (value)), 0xF2);
    value.mouseUp (mouseEvent (value, { 1, 1 }));
    value.setEnabled (false);
    EXPECT_EQ (strongestAlpha (paintAt (value)), 0x66);
    value.setEnabled (true);

    // A hover partner shows this widget's state.
    SpriteKnob knob;
    knob.setSprite ("big-knob");
    knob.setOverStrip (1);
    // The mouse has been over the value since mouseEnter above, so the partner must take its over
    // strip on being set, without another mouse event.
    value.setHoverPartner (&knob);
    EXPECT_EQ (knob.getCurrentRow(), 1);
    value.mouseExit (mouseEvent (value, { 1, 1 }));
    EXPECT_EQ (knob.getCurrentRow(), 0);

    // Double-click: the text field, all text selected, instead of the default value.
    p.setValueNotifyingHost (0.9f);
    const auto before = p.getValue();
    value.mouseDoubleClick (mouseEvent (value, { 5, 5 }, {}, 2));
    auto& field = value.getTextField();
    EXPECT_TRUE (field.isVisible());
    EXPECT_EQ (field.getHighlightedText(), field.getText());
    EXPECT_EQ (p.getValue(), before);
    EXPECT_EQ (value.getDisplayedText(), "");

    type (field, "-6");
    EXPECT_NEAR (p.convertFrom0to1 (p.getValue()), 0.50119f, 1e-4f);
    value.focusOfChildComponentChanged (juce::Component::focusChangedByMouseClick); // focus went elsewhere
    EXPECT_FALSE (field.isVisible());
}

// The parser gives a normalised value or nothing, and takes only a parameter and a text, so these
// tests need no fixture or processor.
TEST (TypedValue, BooleanWordsAndNumbersAreReadLikeTheParameterDoes)
{
    juce::AudioParameterBool flag (juce::ParameterID { "flag", 1 }, "Flag", false);
    for (const auto* text : { "on", "YES", "true", "1", "On" })
        EXPECT_EQ (TypedValue::parse (flag, text), std::optional<float> (1.0f)) << text;
    for (const auto* text : { "off", "no", "False", "0" })
        EXPECT_EQ (TypedValue::parse (flag, text), std::optional<float> (0.0f)) << text;
    // "2" is a number but neither of the switch's states, so it is refused rather than clamped to
    // on.
    for (const auto* text : { "2", "onn", "" })
        EXPECT_FALSE (TypedValue::parse (flag, text).has_value()) << text;

    juce::AudioParameterInt count (juce::ParameterID { "count", 1 }, "Count", 1, 16, 4);
    EXPECT_EQ (TypedValue::parse (count, "16"), std::optional<float> (1.0f));
    // 40 is clamped to the maximum of 16, which is 1.0 normalised, so it gives the same result as
    // "16".
    EXPECT_EQ (TypedValue::parse (count, "40"), std::optional<float> (1.0f));
    EXPECT_FALSE (TypedValue::parse (count, "four").has_value());
}
