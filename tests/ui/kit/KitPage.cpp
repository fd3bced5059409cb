// The gallery's kit page: every widget of the kit, bound to the parameters of a test processor,
// in the four states a user sees (normal, hover, pressed, disabled), rendered with the product's
// artwork at 1x and 2x.

#include "KitPage.h"

#include "support/KitTestProcessor.h"

#include "dsp/effects/VolumeMeter.h"
#include "plugin/undo/TargetedUndoManager.h"
#include "ui/kit/graphics/GraphicsResource.h"
#include "ui/kit/graphics/QueltLookAndFeel.h"
#include "ui/kit/meters/SimpleMultiVolumeMeter.h"
#include "ui/kit/meters/SpriteVolumeMeter.h"
#include "ui/kit/popups/PopUpModal.h"
#include "ui/kit/popups/Tooltip.h"
#include "ui/kit/widgets/DraggableParamValue.h"
#include "ui/kit/widgets/ParameterButtons.h"
#include "ui/kit/widgets/SpriteHandleSlider.h"
#include "ui/kit/widgets/SpriteSlider.h"
#include "ui/kit/widgets/ValueEditor.h"

namespace
{
using kit_testing::KitTestProcessor;

// The order counts: the values index stateNames, and KitPage casts its loop counter to this type.
enum State { normal, hover, pressed, disabled };
const char* const stateNames[] = { "normal", "hover", "pressed", "disabled" };

constexpr int columnWidth = 250, labelWidth = 250, margin = 20, headerHeight = 44, rowGap = 18;
const juce::Colour pageColour (0xFF15121B), panelColour (0xFF1E1A26), captionColour (0xFFCFC6DA),
    hintColour (0xFF8E86A0);

GraphicsResource& store() { return *GraphicsResource::getInstance(); }

// Builds an event at (2, 2) inside the component, with the component as both receiver and origin,
// one click and no drag. The handlers are called with it directly, so no window or real mouse is
// involved. Without modifiers it stands for a mouse that only moves.
juce::MouseEvent eventOn (juce::Component& c, juce::ModifierKeys mods = {})
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 2.0f, 2.0f }, mods,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &c, &c, now, { 2.0f, 2.0f }, now, 1, false);
}

/** A meter node with a steady level on each channel (display positions), as after audio ran. */
struct MeterNode
{
    // Runs one block through the node so that a level is there to read. prepareToPlay has to come
    // before processBlock, and its block size matches the buffer's 64 samples.
    MeterNode (KitTestProcessor& owner, float left, float right)
    {
        node.setOwner (&owner, true);
        node.prepareToPlay (48000.0, 64);
        juce::AudioBuffer<float> buffer (2, 64);
        buffer.clear();
        // The arguments are positions on the meter, so they are turned back into sample levels
        // first. A constant buffer makes the level steady over the block.
        juce::FloatVectorOperations::fill (buffer.getWritePointer (0), node.displayToLevel (left), 64);
        juce::FloatVectorOperations::fill (buffer.getWritePointer (1), node.displayToLevel (right), 64);
        juce::MidiBuffer midi;
        node.processBlock (buffer, midi);
    }

    lyfx::VolumeMeter node;
};

/** One column of the page: every widget in one state. */
struct KitColumn : juce::Component
{
    struct Row
    {
        juce::String caption, hint;
        // Counted from the top of the column; the page adds headerHeight when it draws the
        // captions.
        int y = 0, height = 0;
    };

    // Builds the rows from top to bottom and puts the widgets into their state at the end. The
    // widgets keep pointers to the processor's parameters, the undo reference and the meter, so
    // these must outlive the column.
    KitColumn (KitTestProcessor& processor, TargetedUndoManagerReference& undo, lyfx::VolumeMeter& meter, State s)
        : state (s)
    {
        auto& p = processor;
        int y = 0;
        // Records the row for the page's captions, returns its top and moves y on to the next one.
        // A row of 40 takes 58 pixels; one of 16 is counted as 30 and takes 48.
        auto row = [&] (const juce::String& caption, const juce::String& hint, int height) {
            rows.add ({ caption, hint, y, height });
            const int top = y;
            y += juce::jmax (height, 30) + rowGap; // room for the caption and its hint
            return top;
        };
        // Sets only the position. Sprite widgets get no size here, so setSprite has to come before
        // anything that reads their width.
        auto add = [this] (juce::Component& c, int x, int top) {
            addAndMakeVisible (c);
            c.setTopLeftPosition (x, top);
        };

        int top = row ("SpriteParamToggleButton", "bypass-button, parameter off", 40);
        power.setSprite ("bypass-button");
        power.setToggleFrames (false);
        power.attachToParameter (&p.parameter ("paramSwitch"), &undo);
        add (power, 10, top);

        top = row ("SpriteParamToggleButton", "pong-button, parameter on", 16);
        pong.setSprite ("pong-button");
        pong.setToggleFrames (true);
        pong.attachToParameter (&p.parameter ("paramPong"), &undo);
        add (pong, 10, top);

        top = row ("SpriteParamRadioButton x 3", "sync-bpm / sync-sync / sync-ms, first selected", 20);
        int x = 10;
        for (int i = 0; i < 3; ++i)
        {
            auto& b = sync[(size_t) i];
            b.setSprite (juce::StringArray { "sync-bpm", "sync-sync", "sync-ms" }[i]);
            b.setFrames (1, 1);                         // unselected: normal 1, over 2, down 3
            b.setFrameForStates (8, 8, { 0, 0 });       // selected: row 0
            // The three buttons share one parameter and differ in the value they stand for, 0, 1
            // or 2, so the parameter decides which one looks selected.
            b.attachToParameter (&p.parameter ("paramRouting"), (float) i, &undo);
            add (b, x, top);
            // The next button starts 6 pixels after this one, whatever the width of its sprite.
            x += b.getWidth() + 6;
        }

        top = row ("SpriteButton", "undo-button, row 3 disabled", 40);
        undoButton.setSprite ("undo-button");
        undoButton.setDisabledFrame (3);
        add (undoButton, 10, top);

        top = row ("ResetButton", "overload-reset-button, flag raised", 20);
        reset.setSprite ("overload-reset-button");
        // The flag is already raised at this point, because KitPage sets paramFlag before it
        // builds the columns.
        reset.setParameter (&p.parameter ("paramFlag"));
        add (reset, 10, top);

        top = row ("SpriteKnob + ValueEditor", "big-knob, 4 strips per state; value-editor-large", 154);
        bigKnob.setSprite ("big-knob");
        bigKnob.setStripsPerState (4);
        bigKnob.attachToParameter (&p.parameter ("paramMix"), &undo);
        add (bigKnob, 0, top);
        // The position is given in column coordinates. applyState fetches the editor again through
        // getValueEditor to end its fade.
        bigKnob.createValueEditor (160, top + 62, "value-editor-large");

        // Shared by the tweak-knob row and the tooltip's target, so the two look alike and follow
        // the same parameter.
        auto tweak = [&] (SpriteKnob& knob) {
            knob.setSprite ("tweak-knob");
            knob.setStripsPerState (4);
            knob.setDisabledStrip (1);
            knob.attachToParameter (&p.parameter ("paramSteps"), &undo);
        };
        top = row ("SpriteKnob", "tweak-knob, disabled strip 1 (rows 4-7)", 58);
        tweak (tweakKnob);
        add (tweakKnob, 10, top);

        top = row ("SpriteSlider", "footer-knob, hover column 1", 46);
        footerKnob.setSprite ("footer-knob");
        footerKnob.setOverStrip (1);
        footerKnob.attachToParameter (&p.parameter ("paramGain"), &undo);
        add (footerKnob, 10, top);

        top = row ("SpriteSlider", "duck-shape, columns normal / over / down", 20);
        duckShape.setSprite ("duck-shape");
        duckShape.setOverStrip (1);
        duckShape.setDownStrip (2);
        duckShape.attachToParameter (&p.parameter ("paramLevel"), &undo);
        add (duckShape, 10, top);

        top = row ("SpriteHandleHorizontalSlider", "filter-slider-handle, bar from the start", 32);
        filter.setSprite ("filter-slider-handle");
        filter.setTopLeftPosition (10, top);
        filter.setTrack (10, 170);
        // The bar is placed in column coordinates, hence the added top, and is as long as the
        // track: 170 - 10 = 160. Change the two together.
        filter.setValueBar ({ 10 + 28, top + 14, 160, 4 });
        filter.attachToParameter (&p.parameter ("paramCutoff"), &undo);
        addAndMakeVisible (filter);

        top = row ("SpriteHandleHorizontalSlider", "blend-slider-handle, bipolar bar", 38);
        blend.setSprite ("blend-slider-handle");
        blend.setTopLeftPosition (10, top);
        blend.setTrack (10, 190);
        // The same rule as for the filter bar: the track from 10 to 190 gives a length of 180.
        blend.setValueBar ({ 10 + 19, top + 17, 180, 4 });
        // Places the bar's origin halfway along, so it grows to the left or right of the middle
        // instead of from the start.
        blend.setBarOrigin (0.5f);
        blend.attachToParameter (&p.parameter ("paramTime"), &undo);
        addAndMakeVisible (blend);

        top = row ("DraggableParamValue", "Gain, SemiBold 18", 30);
        gainValue.setFont (store().getFont (1).withPointHeight (18.0f));
        gainValue.setSpaceBeforeLabel (true);
        gainValue.attachToParameter (&p.parameter ("paramGain"), &undo);
        // Text widgets have no sprite to take a size from, so the bounds are given in full, here
        // and for the time field.
        gainValue.setBounds (10, top, 150, 30);
        addAndMakeVisible (gainValue);

        top = row ("EditableParamValue", "Time, focused when pressed", 20);
        timeField.setFont (store().getFont (2).withPointHeight (14.0f));
        timeField.setSpaceBeforeLabel (true);
        timeField.setColourAndRefresh (juce::TextEditor::textColourId, juce::Colour (0xFF9298BDu));
        // The states share one text colour and differ in alpha only. applyState brings them out:
        // hover gives 0.7, focus 0.8 and disabled 0.4.
        timeField.setStateAlpha (EditableParamValue::normalState, 0.6f);
        timeField.setStateAlpha (EditableParamValue::overState, 0.7f);
        timeField.setStateAlpha (EditableParamValue::focusedState, 0.8f);
        timeField.setStateAlpha (EditableParamValue::disabledState, 0.4f);
        timeField.setParameter (&p.parameter ("paramTime"), &undo);
        timeField.setBounds (10, top, 120, 20);
        addAndMakeVisible (timeField);

        top = row ("Meters", "meter sheet L/R and 2-bar meter, level by column", 34);
        for (int i = 0; i < 2; ++i)
        {
            auto& m = meters[(size_t) i];
            m.setSprite ("meter");
            // Both sprites read the same node; i picks the channel, and the right one sits 9
            // pixels below the left.
            m.setMeter (&meter, i);
            add (m, 10, top + i * 9);
            // Called by hand because the page is built and painted in one go, with no message loop
            // in between to fire a timer. Without it the meter would be drawn before its first
            // update.
            m.timerCallback();
        }
        bars.setBar (0, { 10, top + 24, 100, 4 });
        bars.setBar (1, { 120, top + 24, 100, 4 });
        bars.setDirection (0, 0);
        bars.setDirection (1, 1);
        bars.setMeter (0, &meter, 0);
        bars.setMeter (1, &meter, 1);
        bars.setColour (QueltLookAndFeel::meterColourId, juce::Colours::white);
        // No bounds are set by hand for this meter, so the call has to follow both setBar calls,
        // whose rectangles are in column coordinates.
        bars.fitToBars();
        addAndMakeVisible (bars);
        bars.timerCallback();

        // Room for the 58-pixel knob, a gap of 6 and 74 for the tooltip, which is why the tooltip
        // is placed at top + 64.
        top = row ("Tooltip", "tooltip-bypass over its hovered target", 58 + 6 + 74);
        tweak (tooltipTarget);
        add (tooltipTarget, 10, top);
        // Added without being made visible: whether it shows is left to the hover event that
        // applyState sends.
        addChildComponent (tooltip);
        tooltip.setImage ("tooltip-bypass");
        tooltip.setTopLeftPosition (10, top + 64);
        tooltip.addTarget (&tooltipTarget);

        // The height is known only now, after the last row; it includes that row's gap.
        setSize (columnWidth, y);
        // Must come last, because the disabled state loops over the children and would miss a
        // widget added later.
        applyState();
    }

    ~KitColumn() override
    {
        // Ends the press that applyState began, while the sliders and their parameters still
        // exist. The other states never pressed anything.
        if (state == pressed)
            for (auto* s : sliders())
                s->mouseUp (eventOn (*s));
    }

    // The widgets that receive mouse events by hand. The time field is no QueltSlider and is
    // handled on its own; a new slider has to be added here to show its hover and pressed looks.
    juce::Array<QueltSlider*> sliders()
    {
        return { &bigKnob, &tweakKnob, &footerKnob, &duckShape, &filter, &blend, &gainValue, &tooltipTarget };
    }

    // Puts the widgets into their state by calling their handlers in the order a user would cause
    // them: enabled or not, then enter, then press or focus.
    void applyState()
    {
        juce::Array<SpriteButton*> buttons { &power, &pong, &sync[0], &sync[1], &sync[2], &undoButton, &reset };
        auto& animator = juce::Desktop::getInstance().getAnimator();

        if (state == disabled)
        {
            // Done before the events below, so the sliders are already disabled when the mouse
            // enters them.
            for (int i = 0; i < getNumChildComponents(); ++i)
                getChildComponent (i)->setEnabled (false);
            tooltip.setEnabled (false); // tooltips switched off
        }
        // A disabled column gets buttonNormal here; the disabled look comes from setEnabled alone.
        for (auto* b : buttons)
            b->setState (state == pressed ? juce::Button::buttonDown
                                          : (state == hover ? juce::Button::buttonOver : juce::Button::buttonNormal));
        // A press is preceded by an enter, as with a real mouse. Disabled sliders get the enter
        // too, so the page shows how they look under the pointer.
        if (state == hover || state == pressed || state == disabled)
            for (auto* s : sliders())
                s->mouseEnter (eventOn (*s));
        // The button has to be named in the modifiers, as eventOn sends none by default and the
        // press would not count as a left click.
        if (state == pressed)
            for (auto* s : sliders())
                s->mouseDown (eventOn (*s, juce::ModifierKeys::leftButtonModifier));
        if (state == hover || state == pressed)
            timeField.mouseEnter (eventOn (timeField));
        // Called directly because the page is never put on the desktop, and a component without a
        // window cannot take the keyboard focus.
        if (state == pressed)
            timeField.focusGained (juce::Component::focusChangedByMouseClick);

        // The event names the target, not the tooltip, since the listener watches the knob. In the
        // disabled column the tooltip was switched off before this.
        if (state != normal)
            tooltip.getMouseListener().mouseEnter (eventOn (tooltipTarget));
        // Passing true moves a component to its final bounds and alpha. Merely stopping the fade
        // could leave it almost transparent in the picture.
        for (auto* c : std::initializer_list<juce::Component*> { &tooltip, bigKnob.getValueEditor() })
            animator.cancelAnimation (c, true); // as they are once their fade-in is over
    }

    State state;
    juce::Array<Row> rows;
    SpriteParamToggleButton power, pong;
    std::array<SpriteParamRadioButton, 3> sync;
    SpriteButton undoButton;
    ResetButton reset;
    SpriteKnob bigKnob, tweakKnob, tooltipTarget;
    SpriteSlider footerKnob, duckShape;
    SpriteHandleHorizontalSlider filter, blend;
    DraggableParamValue gainValue;
    EditableParamValue timeField;
    std::array<SpriteVolumeMeter, 2> meters;
    SimpleMultiVolumeMeter<2> bars;
    // As the last member it is destroyed first, so the knob it was given as target outlives it.
    Tooltip tooltip;
};

/** A modal panel as the dialogs use it: the body, its shadow and outline under the content. */
struct ModalDemo : PopUpModal
{
    // The positions of the labels and buttons count from the corner of content, not from the
    // modal.
    ModalDemo()
    {
        content.setBounds (60, 30, 330, 130);
        title.setText ("Delete User Preset", juce::dontSendNotification);
        title.setFont (store().getFont (0).withPointHeight (15.0f));
        title.setColour (juce::Label::textColourId, juce::Colour (0xFFDFC7E6u));
        title.setJustificationType (juce::Justification::centred);
        title.setBounds (0, 14, 330, 24);
        message.setText ("Are you sure you want to delete \"Warm Room\"? This cannot be undone.", juce::dontSendNotification);
        message.setFont (store().getFont (4).withPointHeight (12.0f));
        message.setColour (juce::Label::textColourId, juce::Colour (0xFFA3A6B5u));
        message.setJustificationType (juce::Justification::centred);
        message.setBounds (20, 40, 290, 36);
        cancel.setSprite ("cancel-button");
        // The sprite must be set by now, because the width is read here. Half of 330 is 165, so
        // this button ends at 157 and the other starts at 173, with 16 pixels between them around
        // the middle.
        cancel.setTopLeftPosition (165 - cancel.getWidth() - 8, 88);
        remove.setSprite ("delete-button");
        remove.setTopLeftPosition (173, 88);
        remove.setState (juce::Button::buttonOver);
        for (auto* c : std::initializer_list<juce::Component*> { &title, &message, &cancel, &remove })
            content.addAndMakeVisible (c);
    }

    juce::Label title, message;
    SpriteButton cancel, remove;
};

/** The whole page: captions on the left, a column per state, the modal at the bottom. */
struct KitPage : juce::Component
{
    // The order matters: look and feel, undo and parameter values come first, then the columns
    // that attach to them, then the modal, whose place depends on the height of a column.
    KitPage()
    {
        setLookAndFeel (&lookAndFeel);
        undo.setUndoManager (new TargetedUndoManager (&processor), true);

        processor.parameter ("paramFlag").setValueNotifyingHost (1.0f);
        processor.parameter ("paramMix").setValueNotifyingHost (0.3f);
        auto& steps = processor.parameter ("paramSteps");
        // setValueNotifyingHost takes a value from 0 to 1, so 6.5 is converted through the
        // parameter's own range. paramMix and paramLevel are given in that form already and need
        // no conversion.
        steps.setValueNotifyingHost (steps.convertTo0to1 (6.5f));
        auto& gain = processor.parameter ("paramGain");
        gain.setValueNotifyingHost (gain.convertTo0to1 (0.5f));
        processor.parameter ("paramLevel").setValueNotifyingHost (0.4f);
        auto& cutoff = processor.parameter ("paramCutoff");
        cutoff.setValueNotifyingHost (cutoff.convertTo0to1 (2000.0f));
        auto& time = processor.parameter ("paramTime");
        time.setValueNotifyingHost (time.convertTo0to1 (1300.0f));

        for (int s = 0; s < 4; ++s)
        {
            // Levels rise from column to column: 0.25, 0.5, 0.75 and 1 on the left channel, and
            // four fifths of that on the right, so 0.2 up to 0.8.
            const float level = 0.25f * (float) (s + 1);
            nodes.add (new MeterNode (processor, level, level * 0.8f));
            auto* column = columns.add (new KitColumn (processor, undo, nodes.getLast()->node, (State) s));
            addAndMakeVisible (column);
            // Columns start at x = 270, 520, 770 and 1020, to the right of the captions.
            column->setTopLeftPosition (margin + labelWidth + s * columnWidth, headerHeight);
        }
        addAndMakeVisible (modal);
        // All columns have the same rows, so the height of the first one stands for the four.
        modal.setBounds (margin, headerHeight + columns[0]->getHeight() + 10, labelWidth + 4 * columnWidth, 190);
        // The width is 40 + 250 + 1000 = 1290 pixels at 1x.
        setSize (2 * margin + labelWidth + 4 * columnWidth, modal.getBottom() + margin);
    }

    ~KitPage() override
    {
        // The columns go first, while the parameters, undo reference and meters their widgets
        // point to are still there; pressed sliders also get their mouseUp here.
        columns.clear();
        // The look and feel is a member and dies before the juce::Component base, which must not
        // keep a pointer to it.
        setLookAndFeel (nullptr);
    }

    // Draws only the background, the panels and the text; the widgets are children and are painted
    // on top afterwards.
    void paint (juce::Graphics& g) override
    {
        g.fillAll (pageColour);
        g.setFont (store().getFont (0).withPointHeight (13.0f));
        g.setColour (captionColour);
        g.drawText ("Widget kit", margin, 12, labelWidth, 24, juce::Justification::centredLeft);
        for (int s = 0; s < 4; ++s)
        {
            const auto x = margin + labelWidth + s * columnWidth;
            g.setColour (panelColour);
            // Each panel starts 6 pixels left of its column and is 242 wide, which leaves 8 pixels
            // of page colour between neighbours.
            g.fillRoundedRectangle (juce::Rectangle<int> (x - 6, headerHeight - 8, columnWidth - 8, columns[0]->getHeight() + 2).toFloat(), 6.0f);
            g.setColour (captionColour);
            g.drawText (stateNames[s], x, 12, columnWidth - 20, 24, juce::Justification::centredLeft);
        }
        // One set of captions serves the four columns, because their rows are laid out alike.
        for (const auto& row : columns[0]->rows)
        {
            const auto y = headerHeight + row.y;
            g.setFont (store().getFont (1).withPointHeight (11.0f));
            g.setColour (captionColour);
            g.drawText (row.caption, margin, y, labelWidth - 16, 16, juce::Justification::topLeft);
            g.setFont (store().getFont (3).withPointHeight (10.0f));
            g.setColour (hintColour);
            // The hint gets at most two lines and ends 16 + 30 = 46 pixels below the row's top.
            // The smallest step between rows is 30 + 18 = 48, so it stays clear of the next
            // caption.
            g.drawFittedText (row.hint, margin, y + 16, labelWidth - 16, 30, juce::Justification::topLeft, 2);
        }
    }

    QueltLookAndFeel lookAndFeel;
    KitTestProcessor processor;
    TargetedUndoManagerReference undo;
    // Stands after the processor and before the columns, because members are destroyed in reverse
    // order: a node needs its owner, and the meters of a column need their node.
    juce::OwnedArray<MeterNode> nodes;
    juce::OwnedArray<KitColumn> columns;
    ModalDemo modal;
};
} // namespace

// Paints one page at both scales, so kit-1x.png and kit-2x.png show the same values and states and
// differ only in pixel density. Returns the number of images it went through.
int writeKitPages (const juce::File& folder)
{
    KitPage page;
    int written = 0;
    for (const float scale : { 1.0f, 2.0f })
    {
        juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) page.getWidth() * scale),
                           juce::roundToInt ((float) page.getHeight() * scale), true);
        {
            // The inner block ends the context before the image is encoded, so the drawing is
            // finished by then.
            juce::Graphics g (image);
            // Besides enlarging the page from 1290 to 2580 pixels at 2x, the transform is what
            // makes the store pick the 2x artwork.
            g.addTransform (juce::AffineTransform::scale (scale));
            // Paints the page together with its children, without a window; false means that the
            // page's own alpha is not ignored.
            page.paintEntireComponent (g, false);
        }
        const auto file = folder.getChildFile ("kit-" + juce::String ((int) scale) + "x.png");
        // juce::FileOutputStream appends to an existing file, so an old picture left in place
        // would stay at the front and hide the new one.
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
        ++written;
    }
    return written;
}
