/*
 * Takes its size from the picture's 1x bounds but looks the image up by name at each paint, so the
 * density can follow the context.
 */
#include "ui/kit/images/ImageComponent.h"

#include "ui/kit/graphics/GraphicsResource.h"

ImageComponent::ImageComponent()
{
    setInterceptsMouseClicks (false, true);
    setAccessible (false);
}

void ImageComponent::setImage (const juce::String& name)
{
    imageName = name;
    const auto size = GraphicsResource::getInstance()->getImageBounds (name);
    setBounds (getX(), getY(), size.getWidth(), size.getHeight());
    repaint();
}

void ImageComponent::paint (juce::Graphics& g)
{
    drawImage (g, imageName, getLocalBounds().toFloat());
}

void ImageComponent::drawImage (juce::Graphics& g, const juce::String& name, juce::Rectangle<float> area)
{
    // Checked before the lookup, so a fully clipped paint fetches no image.
    if (g.getClipBounds().isEmpty())
        return;

    const auto image = GraphicsResource::getInstance()->getImageForGraphics (g, name);

    if (! image.isNull())
        g.drawImage (image, area);
}
