/*
 * Turns the embedded resource table into named sprite images and fonts for the editor. The
 * constructor sorts files into names and scale slots, lays the grid table over them and creates
 * the typefaces; pictures stay undecoded at that point. Painting code then asks by name: the scale
 * index picks a slot, loadSlot decodes its image, and getSpriteSheet cuts and keeps the sheet.
 * Size queries take another route, through the PNG header of slot 0. A sheet is cut with the grid
 * known at that moment, so setTwoRowGrid drops sheets already made.
 */
#include "ui/kit/graphics/GraphicsResource.h"

#include "plugin/resources/EmbeddedResources.h"

#include <map>

namespace
{
/** The grids of the sprite images, applied to the images that exist. */
struct GridRow
{
    const char* name;
    int columns, rows;
};

// Counts must match the layout of each picture, since getFrameSize and the sheets divide by them:
// footer-knob's 2 x 128 gives 256 frames. A 1 x 1 row differs from no row, because setTwoRowGrid
// leaves an image alone once either count is above 0. Rows whose name has no embedded picture are
// skipped.
constexpr GridRow gridTable[] = {
    { "background", 1, 1 },            { "credit-screen", 1, 1 },         { "reverb-glow", 1, 1 },
    { "reverb-delay-glow", 1, 1 },     { "plugin-logo", 1, 6 },           { "undo-button", 1, 4 },
    { "redo-button", 1, 4 },           { "prev-preset-button", 1, 3 },    { "next-preset-button", 1, 3 },
    { "save-button", 1, 4 },           { "tooltip-button", 1, 6 },        { "bypass-button", 1, 6 },
    { "reverb-bypass", 1, 6 },         { "reverb-label", 1, 2 },          { "ind-prev-mode", 1, 3 },
    { "ind-next-mode", 1, 3 },         { "mode-icon-01", 1, 2 },          { "mode-icon-02", 1, 2 },
    { "mode-icon-03", 1, 2 },          { "mode-icon-04", 1, 2 },          { "hamburger-icon", 1, 4 },
    { "delay-bypass", 1, 6 },          { "delay-label", 1, 2 },           { "mode-icon-05", 1, 2 },
    { "mode-icon-06", 1, 2 },          { "mode-icon-07", 1, 2 },          { "mode-icon-08", 1, 2 },
    { "reverb-depth-display", 1, 1 },  { "big-knob", 32, 4 },             { "mid-knob", 32, 4 },
    { "tweak-knob-bipolar", 32, 8 },   { "tweak-knob", 32, 8 },           { "pre-delay-sync-button", 1, 6 },
    { "sm-knob", 32, 4 },              { "mix-lock-button", 1, 6 },       { "pong-button", 1, 6 },
    { "sync-bpm", 1, 4 },              { "sync-sync", 1, 4 },             { "sync-ms", 1, 4 },
    { "tap-tempo-button", 1, 2 },      { "routing-01", 1, 4 },            { "routing-02", 1, 4 },
    { "routing-03", 1, 4 },            { "duck-shape", 3, 31 },           { "filter-slider-handle", 1, 1 },
    { "blend-slider-handle", 1, 1 },   { "blend-slider-cover", 1, 1 },    { "overload-reset-button", 1, 3 },
    { "footer-knob", 2, 128 },         { "meter", 1, 128 },               { "pdf-button", 1, 3 },
    { "update-button", 1, 3 },         { "support-button", 1, 3 },        { "gui-size-xs", 1, 3 },
    { "gui-size-s", 1, 3 },            { "gui-size-default", 1, 3 },      { "gui-size-l", 1, 3 },
    { "gui-size-xl", 1, 3 },           { "close-button", 1, 3 },          { "delete-button", 1, 3 },
    { "cancel-button", 1, 3 },         { "preset-collapse", 1, 6 },       { "trash-button", 1, 3 },
    { "bypass-overlay", 1, 1 },        { "reverb-bypass-overlay", 1, 1 }, { "delay-bypass-overlay", 1, 1 },
    { "glare", 1, 1 },                 { "illegal-character-error", 1, 1 }, { "save-new-button", 1, 4 },
    { "overwrite-button", 1, 4 },      { "overwrite-tooltip", 1, 1 },   { "ok-button", 1, 3 },
};

// Enough to reach the end of the height: readPngSize reads four bytes at 16 and four at 20, so the
// last byte used is 23.
constexpr int pngHeaderSize = 24;

bool isValidScaleIndex (int scaleIndex) noexcept { return scaleIndex == 0 || scaleIndex == 1; }
} // namespace

const char* const GraphicsResource::fontIdentifiers[5] = {
    "InterBold_otf", "InterSemiBold_otf", "InterMedium_otf", "InterMediumItalic_otf", "InterRegular_otf"
};

GraphicsResource* GraphicsResource::instance = nullptr;
bool GraphicsResource::constructing = false;

//==============================================================================
GraphicsResource::BinaryResourceLoader::BinaryResourceLoader (juce::String identifier1x, juce::String identifier2x)
    : identifiers { std::move (identifier1x), std::move (identifier2x) }
{
}

const juce::String& GraphicsResource::BinaryResourceLoader::getIdentifier (int scaleIndex) const
{
    return identifiers[scaleIndex == 1 ? 1 : 0];
}

void GraphicsResource::BinaryResourceLoader::readHeader (int scaleIndex, juce::MemoryBlock& block)
{
    if (! isValidScaleIndex (scaleIndex) || identifiers[scaleIndex].isEmpty())
        return;

    int size = 0;
    const auto* data = EmbeddedResources::findByName (identifiers[scaleIndex].toRawUTF8(), size);

    // The caller's block size says how many bytes are wanted. A shorter resource copies nothing,
    // so the block keeps what it held before.
    if (data != nullptr && block.getSize() > 0 && (size_t) size >= block.getSize())
        block.copyFrom (data, 0, block.getSize());
}

juce::Image GraphicsResource::BinaryResourceLoader::loadImage (int scaleIndex)
{
    if (! isValidScaleIndex (scaleIndex) || identifiers[scaleIndex].isEmpty())
        return {};

    int size = 0;
    const auto* data = EmbeddedResources::findByName (identifiers[scaleIndex].toRawUTF8(), size);

    if (data == nullptr)
        return {};

    // Data that cannot be decoded gives a null image, the same result as a slot without data, so
    // callers have one case to test.
    return juce::ImageCache::getFromMemory (data, size);
}

//==============================================================================
std::optional<GraphicsResource::ImageFile> GraphicsResource::parseImageFileName (const juce::String& fileName)
{
    if (! fileName.endsWith (".png"))
        return std::nullopt;

    const auto base = fileName.dropLastCharacters (4);

    if (base.endsWith ("@2x"))
        return ImageFile { base.dropLastCharacters (3), 1 };

    // The five characters "@2x-1" go and "-1" is put back: "pad@2x-1.png" becomes "pad-1" in slot
    // 1, the partner of "pad-1.png" in slot 0.
    if (base.endsWith ("@2x-1"))
        return ImageFile { base.dropLastCharacters (5) + "-1", 1 };

    return ImageFile { base, 0 };
}

GraphicsResource* GraphicsResource::getInstance()
{
    if (instance == nullptr && ! constructing)
    {
        // The flag covers the time before instance is assigned. If something inside the
        // constructor called back here, instance would still be null and a second store would be
        // started without it.
        constructing = true;
        instance = new GraphicsResource();
        constructing = false;
    }

    return constructing ? nullptr : instance;
}

GraphicsResource::GraphicsResource()
{
    // Identifiers per image name and slot, ordered by image name.
    std::map<juce::String, std::array<juce::String, 2>> found;

    for (int i = 0; i < EmbeddedResources::numResources; ++i)
        if (const auto file = parseImageFileName (juce::String::fromUTF8 (EmbeddedResources::fileNames[i])))
            found[file->imageName][(size_t) file->scaleIndex] = juce::String::fromUTF8 (EmbeddedResources::identifiers[i]);

    // Runs after the whole resource table has been sorted, so that one loader receives both
    // identifiers of a name. A slot that no file claimed keeps an empty identifier, which the
    // loader answers with no data.
    for (const auto& [name, identifiers] : found)
    {
        auto entry = std::make_unique<SpriteEntry>();
        entry->loader = std::make_unique<BinaryResourceLoader> (identifiers[0], identifiers[1]);
        images[name] = std::move (entry);
    }

    for (const auto& row : gridTable)
    {
        if (auto* entry = getImage (row.name))
        {
            entry->columns = row.columns;
            entry->rows = row.rows;
        }
    }

    for (int index = 0; index < (int) std::size (fontIdentifiers); ++index)
    {
        int size = 0;
        const auto* data = EmbeddedResources::findByName (fontIdentifiers[index], size);

        if (data != nullptr && size > 0)
            fonts[index] = juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
    }
}

GraphicsResource::~GraphicsResource()
{
    if (instance == this)
        instance = nullptr;
}

//==============================================================================
GraphicsResource::SpriteEntry* GraphicsResource::getImage (const juce::String& name)
{
    const auto found = images.find (name);
    return found != images.end() ? found->second.get() : nullptr;
}

void GraphicsResource::readPngSize (const juce::String& name)
{
    auto* entry = getImage (name);

    if (entry == nullptr)
        return;

    // Zero-filled, because readHeader may leave the block untouched: width and height then read as
    // 0 and the bounds stay empty.
    juce::MemoryBlock header (pngHeaderSize, true);
    entry->loader->readHeader (0, header);

    const auto* bytes = static_cast<const uint8_t*> (header.getData());
    const auto width = (int) juce::ByteOrder::bigEndianInt (bytes + 16);
    const auto height = (int) juce::ByteOrder::bigEndianInt (bytes + 20);
    entry->slots[0].bounds = { 0, 0, juce::jmax (0, width), juce::jmax (0, height) };
}

juce::Rectangle<int> GraphicsResource::getImageBounds (const juce::String& name)
{
    auto* entry = getImage (name);

    if (entry == nullptr)
        return {};

    // Empty bounds stand for a size not yet known. An image with no usable 1x header has it looked
    // up again on each call while the bounds remain empty.
    if (entry->slots[0].bounds.getWidth() < 1 || entry->slots[0].bounds.getHeight() < 1)
        readPngSize (name);

    return entry->slots[0].bounds;
}

juce::Rectangle<int> GraphicsResource::getFrameSize (const juce::String& name)
{
    const auto bounds = getImageBounds (name);
    const auto grid = getSpriteGrid (name);
    // Integer division: a 1x sheet of 1600 x 200 with a 32 x 4 grid gives frames of 50 x 50, and a
    // remainder is dropped. The lower limit of 1 avoids a division by zero for images without a
    // grid.
    return bounds.withSize (bounds.getWidth() / juce::jmax (1, grid.columns),
                            bounds.getHeight() / juce::jmax (1, grid.rows));
}

GraphicsResource::Grid GraphicsResource::getSpriteGrid (const juce::String& name)
{
    if (const auto* entry = getImage (name))
        return { entry->columns, entry->rows };

    return {};
}

void GraphicsResource::setTwoRowGrid (const juce::String& name)
{
    auto* entry = getImage (name);

    // Repeated calls stop here, so the sheets are dropped just once, when the grid first arrives.
    // A caller must not go on using a sheet pointer it got for this image before that.
    if (entry == nullptr || entry->columns > 0 || entry->rows > 0)
        return;

    entry->columns = 1;
    entry->rows = 2;

    // A sheet cut before the grid was known holds the whole image as one frame.
    for (auto& slot : entry->slots)
        slot.sheet.reset();
}

int GraphicsResource::getScaleIndexFor (juce::Graphics& g) const
{
    if (forcedScaleIndex >= 0)
        return juce::jmin (forcedScaleIndex, 1);

    return g.getInternalContext().getPhysicalPixelScaleFactor() >= 1.5f ? 1 : 0;
}

void GraphicsResource::loadSlot (SpriteEntry& entry, int scaleIndex)
{
    auto& slot = entry.slots[scaleIndex];

    if (! slot.image.isNull())
        return;

    slot.image = entry.loader->loadImage (scaleIndex);

    // Slot 0 may already have its size from the PNG header, which is kept. Slot 1 is not read that
    // way, so its bounds come from the decoded picture and are in its own pixels, not 1x units.
    if (slot.bounds.getWidth() < 1 || slot.bounds.getHeight() < 1)
        slot.bounds = slot.image.isNull() ? juce::Rectangle<int>() : slot.image.getBounds();
}

juce::Image GraphicsResource::getImageForGraphics (juce::Graphics& g, const juce::String& name)
{
    auto* entry = getImage (name);

    if (entry == nullptr)
        return {};

    const auto scaleIndex = getScaleIndexFor (g);
    loadSlot (*entry, scaleIndex);
    return entry->slots[scaleIndex].image;
}

SpriteSheet* GraphicsResource::getSpriteSheet (const juce::String& name, int scaleIndex)
{
    auto* entry = getImage (name);

    if (entry == nullptr || ! isValidScaleIndex (scaleIndex))
        return nullptr;

    auto& slot = entry->slots[scaleIndex];

    // The sheet is made even when the image is null, and is then kept, so this method does not
    // load the slot again unless setTwoRowGrid resets the sheet.
    if (slot.sheet == nullptr)
    {
        loadSlot (*entry, scaleIndex);
        slot.sheet = std::make_unique<SpriteSheet> (slot.image, juce::jmax (1, entry->columns),
                                                    juce::jmax (1, entry->rows));
    }

    return slot.sheet.get();
}

SpriteSheet* GraphicsResource::getSpriteSheetForGraphics (juce::Graphics& g, const juce::String& name)
{
    return getSpriteSheet (name, getScaleIndexFor (g));
}

juce::Font GraphicsResource::getFont (int index) const
{
    const auto found = fonts.find (index);

    if (found == fonts.end() || found->second == nullptr)
        return {};

    return juce::Font (found->second);
}

juce::StringArray GraphicsResource::getImageNames() const
{
    juce::StringArray names;

    for (const auto& entry : images)
        names.add (entry.first);

    // The hash map has no defined order, so the names are sorted to give a stable list. The
    // argument false makes the comparison case-sensitive.
    names.sort (false);
    return names;
}
