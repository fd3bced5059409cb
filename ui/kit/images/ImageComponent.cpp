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
    if (g.getClipBounds().isEmpty())
        return;

    const auto image = GraphicsResource::getInstance()->getImageForGraphics (g, imageName);

    if (! image.isNull())
        g.drawImage (image, getLocalBounds().toFloat());
}
