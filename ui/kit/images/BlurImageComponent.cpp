/*
 * Paints a picture through a cache of blurred copies, one for each radius in device pixels. A new
 * picture, area or radius property clears the cache, and the next paint renders the canvas again.
 * The blur factor only selects an entry, so returning to an earlier factor reuses its blur.
 * `setImage` leaves the image area alone, so `setAreaFromBounds` has to follow it.
 */
#include "ui/kit/images/BlurImageComponent.h"

#include "ui/kit/graphics/GraphicsResource.h"
#include "ui/kit/images/StackBlur.h"

#include <cmath>
#include <limits>

namespace
{
/** Equal within the framework's default tolerance: the smallest normal float absolutely, or
    the float epsilon relative to the larger magnitude. */
bool nearlyEqual (float a, float b) noexcept
{
    const auto difference = std::abs (a - b);
    return difference <= std::numeric_limits<float>::min()
        || difference <= std::numeric_limits<float>::epsilon() * juce::jmax (std::abs (a), std::abs (b));
}
} // namespace

BlurImageComponent::BlurImageComponent()
    : radius (juce::var (20))
{
    setInterceptsMouseClicks (false, true);
    setAccessible (false);
    radius.addListener (this);
}

BlurImageComponent::~BlurImageComponent()
{
    radius.removeListener (this);
}

void BlurImageComponent::setImage (const juce::String& name)
{
    imageName = name;
    const auto size = GraphicsResource::getInstance()->getImageBounds (name);
    setBounds (getX(), getY(), size.getWidth(), size.getHeight());
    clearCache();
    repaint();
}

void BlurImageComponent::setAreaFromBounds()
{
    // The area is taken before `updateBounds` enlarges the component. A second call without
    // resetting the bounds would take the grown rectangle as the picture's place.
    imageArea = getBounds();
    updateBounds();
}

void BlurImageComponent::updateBounds()
{
    clearCache();
    const int r = (int) radius.getValue();
    // With radius 6, an area at (100, 50) of 200 x 80 gives bounds at (94, 44) of 212 x 92.
    setBounds (imageArea.getX() - r, imageArea.getY() - r,
               juce::jmax (0, imageArea.getWidth() + 2 * r), juce::jmax (0, imageArea.getHeight() + 2 * r));
}

void BlurImageComponent::clearCache()
{
    blurCache.clear();
    canvas = {};
    lastScale = -1.0f;
}

void BlurImageComponent::setBlurFactor (float factor)
{
    blurFactor = factor;
    repaint();
}

void BlurImageComponent::valueChanged (juce::Value&)
{
    updateBounds();
}

void BlurImageComponent::renderCanvas()
{
    canvas = {};

    if (lastScale <= 0.0f)
        return;

    const int width = (int) std::ceil ((float) getWidth() * lastScale);
    const int height = (int) std::ceil ((float) getHeight() * lastScale);

    if (width < 1 || height < 1)
        return;

    canvas = juce::Image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (canvas);
    g.addTransform (juce::AffineTransform::scale (lastScale));

    // Subtracting the component's position turns the parent coordinates into local ones, leaving
    // the radius as a margin for the blur to spread into.
    if (! sourceImage.isNull())
        g.drawImage (sourceImage, imageArea.translated (-getX(), -getY()).toFloat());
}

void BlurImageComponent::paint (juce::Graphics& g)
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();

    if (! nearlyEqual (scale, lastScale) || canvas.isNull())
    {
        blurCache.clear();
        lastScale = scale;
        sourceImage = GraphicsResource::getInstance()->getImageForGraphics (g, imageName);
        renderCanvas();

        if (canvas.isNull())
            return;

        blurCache[0] = canvas;
    }

    // At scale 2, factor 0.5 and radius 6 this gives 6 device pixels.
    const int r = juce::roundToInt (scale * blurFactor * (float) (int) radius.getValue());
    auto found = blurCache.find (r);

    if (found == blurCache.end())
    {
        auto image = canvas;

        if (r > 0)
        {
            // Image handles share their pixels, so without a real copy the blur would also change
            // the canvas and the entry for radius 0.
            image = canvas.createCopy();
            applyStackBlur (image, r);
        }

        found = blurCache.emplace (r, image).first;
    }

    if (! g.getClipBounds().isEmpty())
        g.drawImage (found->second, getLocalBounds().toFloat());
}
