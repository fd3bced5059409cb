#pragma once

#include "ui/kit/graphics/SpriteSheet.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>
#include <unordered_map>

/** The one store of every picture and font the editor draws: a process-wide singleton over the
    plug-in's embedded resources (`EmbeddedResources`).

    Image names. Each embedded ".png" file gives one image name and one of two scale slots: the
    file name less ".png" is the base; a base ending in "@2x" gives the image name without it,
    slot 1 (double resolution); a base ending in "@2x-1" gives the image name without it
    followed by "-1", slot 1; any other base is itself the image name, slot 0 (1x). So
    "big-knob.png" and "big-knob@2x.png" are the two slots of "big-knob".

    Grids. A sprite image is a grid of equally sized frames; the store knows each one's grid
    from its table (a knob sheet of 32 x 4 holds 128 rotation frames, a button sheet one state
    per row). Images without a table row have a 0 x 0 grid until `setTwoRowGrid` gives them
    1 x 2 (the mode icons).

    Loading. Sizes come from the 24-byte PNG header of the 1x file, so laying out an editor
    decodes nothing. An image is decoded (through `juce::ImageCache`) only when a context first
    draws it, and only in the slot that context needs: slot 1 where the context's physical pixel
    scale is 1.5 or more, else slot 0. A sheet is cut into frames on its first use and kept.

    Fonts. Five embedded OpenType fonts of one family by index: 0 Bold, 1 SemiBold, 2 Medium,
    3 Medium Italic, 4 Regular.

    Threads: message thread only (editor construction, layout and painting); no locks.
    Lifetime: created by the first `getInstance`; a `juce::DeletedAtShutdown`, destroyed with
    everything it loaded when the framework shuts its GUI support down. A later `getInstance`
    builds a new store. */
class GraphicsResource : public juce::DeletedAtShutdown
{
public:
    /** Reads one image's data for the store; one per image name. */
    class ResourceLoader
    {
    public:
        virtual ~ResourceLoader() = default;

        /** Fills `block` with the first `block.getSize()` bytes of the slot's data; leaves it
            untouched when the slot has no data or less than that. */
        virtual void readHeader (int scaleIndex, juce::MemoryBlock& block) = 0;

        /** The decoded image of the slot, or a null image when the slot has no data. */
        virtual juce::Image loadImage (int scaleIndex) = 0;
    };

    /** Loads from the embedded resource table by identifier ("bigknob_png", "bigknob2x_png");
        an empty identifier means the slot has no file. */
    class BinaryResourceLoader : public ResourceLoader
    {
    public:
        BinaryResourceLoader (juce::String identifier1x, juce::String identifier2x);

        void readHeader (int scaleIndex, juce::MemoryBlock& block) override;
        juce::Image loadImage (int scaleIndex) override;

        const juce::String& getIdentifier (int scaleIndex) const;

    private:
        juce::String identifiers[2];
    };

    /** One scale of one image: the decoded image, its cut sheet and its size. */
    struct Slot
    {
        juce::Image image;                   ///< null until loaded
        std::unique_ptr<SpriteSheet> sheet;  ///< null until first needed
        juce::Rectangle<int> bounds;         ///< empty until known; slot 0 holds the 1x size
    };

    /** Everything the store holds for one image name. */
    struct SpriteEntry
    {
        Slot slots[2];
        int columns = 0;                     ///< frames across; 0 without a grid
        int rows = 0;                        ///< frames down; 0 without a grid
        std::unique_ptr<ResourceLoader> loader;
    };

    /** A sheet's grid. */
    struct Grid
    {
        int columns = 0;
        int rows = 0;
    };

    /** Image name and scale slot of a file name, by the rules above; nothing for files that
        are not ".png". */
    struct ImageFile
    {
        juce::String imageName;
        int scaleIndex = 0;
    };
    static std::optional<ImageFile> parseImageFileName (const juce::String& fileName);

    /** Destroys every entry (loader, sheets, images) and the fonts; normally run at shutdown.
        Clears the singleton pointer when it still refers to this store. */
    ~GraphicsResource() override;

    /** The store, created on the first call. A call made while the store is being constructed
        (re-entry on the same thread) returns null and creates nothing. */
    static GraphicsResource* getInstance();

    /** The entry of an image name, or null when there is none. */
    SpriteEntry* getImage (const juce::String& name);

    /** The image's 1x size at (0, 0), read from the 1x file's PNG header the first time; the
        image is not decoded. Empty for an unknown name or a missing 1x file. */
    juce::Rectangle<int> getImageBounds (const juce::String& name);

    /** The 1x size of one frame: the 1x bounds with the width divided by the columns and the
        height by the rows (an image without a grid counts as one frame). Widgets size
        themselves with it. */
    juce::Rectangle<int> getFrameSize (const juce::String& name);

    /** The image's grid; 0 x 0 for images without one and for unknown names. */
    Grid getSpriteGrid (const juce::String& name);

    /** Gives an image that has no grid a 1 x 2 grid (the mode displays do this for each mode
        icon); an image that already has a grid keeps it. */
    void setTwoRowGrid (const juce::String& name);

    /** The slot for a context: `forcedScaleIndex` when it is 0 or above, else 1 when the
        context's physical pixel scale is at least 1.5, else 0. */
    int getScaleIndexFor (juce::Graphics& g) const;

    /** The image of the slot chosen for the context, loaded if it was not; null for an unknown
        name or a slot without a file (drawing a null image draws nothing). */
    juce::Image getImageForGraphics (juce::Graphics& g, const juce::String& name);

    /** The sheet of that slot, the image loaded and cut on the first call; the same sheet on
        every later call. Null for an unknown name or a scale index other than 0 or 1. An image
        without a grid is cut as one frame. */
    SpriteSheet* getSpriteSheet (const juce::String& name, int scaleIndex);

    /** `getSpriteSheet` with the slot chosen for the context. */
    SpriteSheet* getSpriteSheetForGraphics (juce::Graphics& g, const juce::String& name);

    /** The font of index 0 (Bold), 1 (SemiBold), 2 (Medium), 3 (Medium Italic) or
        4 (Regular) at the framework's default height of 14, horizontal scale 1 and no extra
        kerning; callers set the height they need. Another index gives the default font. */
    juce::Font getFont (int index) const;

    /** Reads the 1x size from the 1x file's PNG header (width and height are the big-endian
        32-bit values at bytes 16 and 20) into the entry's 1x bounds. */
    void readPngSize (const juce::String& name);

    /** Every image name, sorted. */
    juce::StringArray getImageNames() const;

    /** The resource identifiers of the five fonts, in index order. */
    static const char* const fontIdentifiers[5];

    /** -1: slots are chosen per context. 0 or 1 would force that slot everywhere; nothing in
        the product changes it. */
    int forcedScaleIndex = -1;

private:
    GraphicsResource();

    void loadSlot (SpriteEntry& entry, int scaleIndex);

    struct NameHash
    {
        size_t operator() (const juce::String& s) const noexcept { return (size_t) s.hash(); }
    };

    std::unordered_map<juce::String, std::unique_ptr<SpriteEntry>, NameHash> images;
    std::unordered_map<int, juce::Typeface::Ptr> fonts;

    static GraphicsResource* instance;
    static bool constructing;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraphicsResource)
};
