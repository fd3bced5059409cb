// ImageComponent, BlurImageComponent and StackBlur, drawn headless into images with the
// framework's software renderer.

#include "ui/kit/graphics/GraphicsResource.h"
#include "ui/kit/images/BlurImageComponent.h"
#include "ui/kit/images/ImageComponent.h"
#include "ui/kit/images/StackBlur.h"

#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{
/** Paints a component into an image through a context scaled by `scale`. */
juce::Image paintAt (juce::Component& component, float scale)
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) component.getWidth() * scale),
                       juce::roundToInt ((float) component.getHeight() * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    // Calls paint directly, so child components and the component's own alpha take no part in the
    // result.
    component.paint (g);
    return image;
}

// The blue part, 100 or 200, tells which slot was drawn.
const juce::Colour backgroundColour1x (10, 10, 100); // data/make_fixtures.py, "background.png"
const juce::Colour backgroundColour2x (10, 10, 200);

/** StackBlur by its definition: each output is the triangular-weighted sum over 2r + 1
    neighbours (edges repeated) times the multiplier, shifted; rows first, then columns. */
void referenceBlur (juce::Image& image, int radius)
{
    // Uses the same limits as applyStackBlur, so both sides work with the same radius and divisor.
    radius = juce::jlimit (2, 254, radius);
    const auto divisor = getStackBlurDivisor (radius);
    juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    // Works on the raw bytes of a pixel, so the order of the channels does not matter and ARGB is
    // blurred as it is stored.
    const int channels = data.pixelStride;

    // One routine serves both directions: at (l, i) returns pixel i of line l, and the two calls
    // below only swap what a line is.
    auto pass = [&] (int count, int lines, auto&& at) {
        // The line is copied first because results are written in place; without the copy, blurred
        // values would feed into their neighbours.
        std::vector<std::uint8_t> line ((size_t) count);
        for (int l = 0; l < lines; ++l)
            for (int ch = 0; ch < channels; ++ch)
            {
                for (int i = 0; i < count; ++i)
                    line[(size_t) i] = at (l, i)[ch];
                for (int i = 0; i < count; ++i)
                {
                    // The weights add up to (radius + 1) squared. For radius 2 they are 1, 2, 3,
                    // 2, 1, together 9, and 456 / 4096 is just over 1/9: a white line gives 255 *
                    // 9 * 456 = 1046520, shifted by 12 to 255.
                    std::uint64_t sum = 0;
                    for (int d = -radius; d <= radius; ++d)
                        sum += (std::uint64_t) line[(size_t) juce::jlimit (0, count - 1, i + d)] * (std::uint64_t) (radius + 1 - std::abs (d));
                    at (l, i)[ch] = (std::uint8_t) ((sum * divisor.multiplier) >> divisor.shift);
                }
            }
    };
    // The order matters for an exact match: the shift cuts off the fraction in each pass, so
    // columns first could differ in the lowest bit.
    pass (data.width, data.height, [&] (int y, int x) { return data.getPixelPointer (x, y); });
    pass (data.height, data.width, [&] (int x, int y) { return data.getPixelPointer (x, y); });
}

juce::Image noiseImage (juce::Image::PixelFormat format, int width, int height, unsigned seed)
{
    juce::Image image (format, width, height, true);
    // A fixed seed gives the same bytes on each run, so a mismatch can be repeated.
    std::mt19937 random (seed);
    juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int ch = 0; ch < data.pixelStride; ++ch)
                data.getPixelPointer (x, y)[ch] = (std::uint8_t) (random() & 0xFF);
    return image;
}

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    // Needed before the loops, which run over the size of the first image only.
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}
} // namespace

TEST (ImageComponent, SetImageSizesFromTheHeaderWithoutDecoding)
{
    ImageComponent component;
    // Set before the picture, to show that setImage changes the size and leaves the top-left
    // corner where it is.
    component.setTopLeftPosition (10, 20);
    component.setImage ("background");

    EXPECT_EQ (component.getBounds(), juce::Rectangle<int> (10, 20, 200, 100));
    // Both start with the opposite of the expected answer, so the call has to write them. The
    // component lets clicks through, but its children can still take them.
    bool self = true, children = false;
    component.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_TRUE (children);
    EXPECT_FALSE (component.isAccessible());
}

TEST (ImageComponent, DrawsTheSlotOfTheDisplayDensityOverItsBounds)
{
    ImageComponent component;
    component.setImage ("background");

    EXPECT_EQ (paintAt (component, 1.0f).getPixelAt (50, 50), backgroundColour1x);
    const auto dense = paintAt (component, 2.0f);
    EXPECT_EQ (dense.getWidth(), 400);
    // At 2x this pixel is the point (150, 75) of the component, and its blue of 200 shows that the
    // 2x picture was used and not an enlarged 1x one.
    EXPECT_EQ (dense.getPixelAt (300, 150), backgroundColour2x);

    ImageComponent unknown;
    unknown.setSize (4, 4);
    // An unknown name has empty bounds, and setImage takes them over, so the earlier 4 x 4 size is
    // lost.
    unknown.setImage ("no-such-picture");
    EXPECT_EQ (unknown.getBounds(), juce::Rectangle<int>());
}

TEST (BlurImageComponent, BoundsGrowByTheRadiusAroundTheImageArea)
{
    BlurImageComponent component;
    EXPECT_EQ ((int) component.radius.getValue(), 20);
    component.setBounds (100, 100, 50, 50);
    component.radius = 6;
    // Takes the current bounds as the image area and then grows them by the radius on each side:
    // 100 - 6 = 94 and 50 + 2 * 6 = 62. The bounds must therefore be set first.
    component.setAreaFromBounds();

    EXPECT_EQ (component.getImageArea(), juce::Rectangle<int> (100, 100, 50, 50));
    EXPECT_EQ (component.getBounds(), juce::Rectangle<int> (94, 94, 62, 62));

    component.radius = 10; // the listener (called back on the message thread) re-runs updateBounds
    // The new bounds start from the stored image area, 100 - 10 = 90 and 50 + 20 = 70. Growing the
    // already grown bounds would give 84 instead.
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return component.getBounds() == juce::Rectangle<int> (90, 90, 70, 70); }));
}

TEST (BlurImageComponent, BlurRadiusFollowsTheDisplayScaleSoTheGlowLooksTheSame)
{
    BlurImageComponent component;
    component.setTopLeftPosition (0, 0);
    component.setImage ("background");
    component.setAreaFromBounds();
    component.radius = 6;
    component.setBlurFactor (0.5f);
    // setAreaFromBounds ran with the default radius of 20 and made the component 240 wide. The
    // change to 6 arrives through a message, so the test waits for 200 + 12 = 212 before painting.
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return component.getWidth() == 212; }));

    const auto plain = paintAt (component, 1.0f);
    EXPECT_EQ (component.getBounds(), juce::Rectangle<int> (-6, -6, 212, 112));
    ASSERT_EQ (component.getBlurCache().size(), 2u);
    // The cache is keyed by the blur radius in pixels, with the sharp canvas under 0. Here the key
    // is 6 * 0.5 * 1 = 3, and at the double scale below it is 6.
    EXPECT_EQ (component.getBlurCache().count (3), 1u);
    EXPECT_EQ (component.getBlurCache().at (0).getWidth(), 212);

    // Another screen: the canvas and blur are rendered again at twice the size.
    paintAt (component, 2.0f);
    // Still two entries and not four: the images of the former scale are dropped when the scale
    // changes.
    ASSERT_EQ (component.getBlurCache().size(), 2u);
    EXPECT_EQ (component.getBlurCache().count (6), 1u);
    EXPECT_EQ (component.getBlurCache().at (0).getWidth(), 424);
    EXPECT_EQ (component.getBlurCache().at (0).getPixelAt (212, 112), backgroundColour2x);

    // The image area's middle keeps its colour; its edge fades into the margin.
    EXPECT_EQ (plain.getPixelAt (106, 56), backgroundColour1x);
    // The picture starts at x = 6, so this pixel lies two columns out in the margin. A kernel of
    // radius 3 reaches two picture columns from there, with weights 2 and 1 out of 16, which
    // leaves it partly transparent.
    EXPECT_GT (plain.getPixelAt (4, 56).getAlpha(), 0);
    EXPECT_LT (plain.getPixelAt (4, 56).getAlpha(), 255);
}

TEST (BlurImageComponent, BlurFactorZeroDrawsTheSharpCanvas)
{
    BlurImageComponent component;
    component.setImage ("background");
    component.setAreaFromBounds();
    component.radius = 6;
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return component.getWidth() == 212; }));

    const auto image = paintAt (component, 1.0f);
    // No blur factor was set, so the sharp canvas is the only entry. Its edge is hard: pixel 6 has
    // the full colour and pixel 5 is empty.
    EXPECT_EQ (component.getBlurCache().size(), 1u);
    EXPECT_EQ (image.getPixelAt (6, 6), backgroundColour1x);
    EXPECT_EQ (image.getPixelAt (5, 6).getAlpha(), 0);

    component.clearCache();
    EXPECT_TRUE (component.getBlurCache().empty());
}

TEST (StackBlur, DivisorTablesMatchThePublishedValues)
{
    // Multiplier over two to the power of shift stands in for a division by (radius + 1) squared.
    // For radius 6, 335 / 16384 is about 0.02045, against 1 / 49, about 0.02041.
    const std::tuple<int, std::uint32_t, int> published[] = {
        { 2, 456, 12 }, { 3, 512, 13 }, { 4, 328, 13 }, { 6, 335, 14 }, { 8, 405, 15 },
        { 12, 388, 16 }, { 254, 259, 24 },
    };

    for (const auto& [radius, multiplier, shift] : published)
    {
        SCOPED_TRACE (radius);
        EXPECT_EQ (getStackBlurDivisor (radius).multiplier, multiplier);
        EXPECT_EQ (getStackBlurDivisor (radius).shift, shift);
    }
}

TEST (StackBlur, EqualsTheTriangularKernelItComputes)
{
    // Radius 40 is larger than both sides of the 37 x 23 image, so the window runs over both edges
    // at once.
    for (const auto format : { juce::Image::ARGB, juce::Image::RGB })
        for (const int radius : { 2, 3, 7, 20, 40 })
        {
            SCOPED_TRACE (radius);
            auto image = noiseImage (format, 37, 23, (unsigned) radius);
            // Needs a real copy: juce::Image objects share their pixels when assigned, and the
            // blur works in place.
            auto expected = image.createCopy();
            applyStackBlur (image, radius);
            referenceBlur (expected, radius);
            EXPECT_TRUE (samePixels (image, expected));
        }
}

TEST (StackBlur, RadiusIsHeldToTwoTo254)
{
    const auto source = noiseImage (juce::Image::ARGB, 12, 9, 7u);

    auto blurred = [&] (int radius) {
        auto image = source.createCopy();
        applyStackBlur (image, radius);
        return image;
    };

    EXPECT_TRUE (samePixels (blurred (0), blurred (2)));
    EXPECT_TRUE (samePixels (blurred (1), blurred (2)));
    EXPECT_TRUE (samePixels (blurred (300), blurred (254)));
    // Shows that the equal results above come from the limits and not from a blur that ignores its
    // radius.
    EXPECT_FALSE (samePixels (blurred (3), blurred (2)));
}

TEST (StackBlur, UniformImagesStayUniform)
{
    juce::Image image (juce::Image::ARGB, 20, 10, false);
    // The four channels hold different values, so each is tested for drift. The fraction cut off
    // by the shift must not darken them: at radius 2, 128 gives 128 * 9 * 456 >> 12 = 128.
    image.clear (image.getBounds(), juce::Colour (0x80402010u));
    const auto before = image.createCopy();
    applyStackBlur (image, 9);
    EXPECT_TRUE (samePixels (image, before));
}
