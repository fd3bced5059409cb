#pragma once

#include <juce_core/juce_core.h>

#include <exception>
#include <string>

/** The one exception type of the preset store: a failed load, save or folder creation. Its
    message is meant for the user (the save dialog shows it). */
class PresetException : public std::exception
{
public:
    explicit PresetException (juce::String text) : message (std::move (text)), utf8 (message.toStdString()) {}

    /** The message as UTF-8 text. */
    const char* what() const noexcept override { return utf8.c_str(); }

    /** The message. */
    const juce::String& getMessage() const noexcept { return message; }

private:
    juce::String message;
    std::string utf8;
};
