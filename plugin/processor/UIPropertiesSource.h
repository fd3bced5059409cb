#pragma once

/** Marker interface of classes that keep tunable display values as `juce::Value` members. */
class UIPropertiesSource
{
public:
    virtual ~UIPropertiesSource() = default;
};
