#pragma once

#include "reverb/views/ConvolutionEngineMonitor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace lyfx
{
class Convolution;

/** A developer view of a `Convolution` node: its engine's statistics (see
    `lyconv::ConvolutionEngineMonitor`) under the caption "Misses: " with the engine's late count
    and the count of every engine in the process, read every 250 ms; and a button that loads an
    audio file as the custom response and chooses it. A file that cannot be read leaves the
    choice as it was, and the button says so. The node must outlive the view. */
class ConvolutionMonitor : public juce::Component,
                           public juce::Timer
{
public:
    static constexpr int refreshIntervalMs = 250;
    static constexpr const char* chooserTitle = "Load custom IR";

    /** Asks the user for one file to open with this title and these patterns, and later calls
        `done` on the message thread with the file, or with `juce::File()` when cancelled. */
    using FileRequest = std::function<void (const juce::String& title, const juce::String& patterns,
                                            std::function<void (const juce::File&)> done)>;

    explicit ConvolutionMonitor (Convolution& convolution);
    ~ConvolutionMonitor() override;

    /** Replaces how the button asks for a file (null: the platform's own file chooser). */
    void setFileRequest (FileRequest request) { fileRequest = std::move (request); }

    /** Reads the engine's statistics and the custom response's name now; the timer calls it. */
    void refresh();

    /** Shows these statistics: the caption's late counts and the engine monitor. */
    void showStatistics (const lyconv::ConvolutionEngineMonitor::Statistics& statistics);

    juce::TextButton& getLoadButton() noexcept { return loadButton; }
    const juce::Label& getMissesLabel() const noexcept { return missesLabel; }
    const lyconv::ConvolutionEngineMonitor& getEngineMonitor() const noexcept { return engineMonitor; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override { refresh(); }

private:
    void chooseFile();
    void launchPlatformChooser (const juce::String& title, const juce::String& patterns,
                                std::function<void (const juce::File&)> done);
    void loadChosenFile (const juce::File& file);
    void updateButtonText();

    Convolution& convolution;
    juce::AudioFormatManager formats;
    juce::Label missesLabel;
    lyconv::ConvolutionEngineMonitor engineMonitor;
    juce::TextButton loadButton;
    std::unique_ptr<juce::FileChooser> chooser;
    FileRequest fileRequest;
    juce::String failedFileName; // the file the last load could not read; empty after a success

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConvolutionMonitor)
};
} // namespace lyfx
