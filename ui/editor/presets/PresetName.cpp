/*
 * Draws the current preset's name and its modified mark. The text is laid out afresh from the
 * preset manager at each paint, so a change notice needs only a repaint.
 */
#include "ui/editor/presets/PresetName.h"

#include "plugin/presets/PresetManager.h"
#include "ui/kit/graphics/GraphicsResource.h"

namespace
{
constexpr int textX = 12;
constexpr int rightSpace = 20;
} // namespace

PresetName::PresetName (PresetManager& manager) : presets (manager)
{
    presets.addListener (this);
}

PresetName::~PresetName()
{
    presets.removeListener (this);
}

juce::GlyphArrangement PresetName::layoutText() const
{
    const auto font = GraphicsResource::getInstance()->getFont (4).withPointHeight (16.0f);
    const float baseline = (font.getAscent() + (float) getHeight()) * 0.5f - 2.0f;
    // The right margin leaves room for the mark: a strip 200 wide gives the name 200 - 12 - 20 =
    // 168 px. The clamps keep a very narrow strip at 0.
    const auto available = (float) juce::jmax (0, juce::jmax (0, getWidth() - textX) - rightSpace);

    juce::GlyphArrangement glyphs;
    glyphs.addCurtailedLineOfText (font, presets.getCurrentPreset().name, (float) textX, baseline, available, true);

    if (presets.isModified())
    {
        const auto box = glyphs.getBoundingBox (0, -1, true);
        // An empty name has no glyphs to measure, so the mark then starts at the left margin.
        const float x = glyphs.getNumGlyphs() > 0 ? box.getRight() : (float) textX;
        glyphs.addLineOfText (font, " *", x, baseline);
    }
    return glyphs;
}

void PresetName::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (textColour));
    layoutText().draw (g);
}

void PresetName::mouseDown (const juce::MouseEvent& e)
{
    if (auto callback = onClick)
        callback (e);
}
