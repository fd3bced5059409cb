#pragma once

#include "plugin/presets/PresetInfo.h"

/** Hears what changes in a preset manager; every call arrives on the message thread. Each
    callback does nothing unless overridden. */
class PresetChangeListener
{
public:
    virtual ~PresetChangeListener() = default;

    /** Another preset became current. */
    virtual void currentPresetChanged (PresetInfo current) {}
    /** The current preset's modified flag was set or cleared. */
    virtual void presetModifiedChanged (bool modified) {}
    /** Entries were added to or removed from the preset list. */
    virtual void presetListChanged() {}
};
