/*
 * Combines the engine's statistics, a caption of late counts and a button for loading a custom
 * impulse response into one view. A timer drives refresh, which reads a new snapshot, passes it to
 * the caption and the engine monitor, and then updates the button text. A click takes another
 * path: a chooser runs asynchronously, its result reaches loadChosenFile, and the outcome is kept
 * in failedFileName for the button to show.
 */
#include "reverb/views/ConvolutionMonitor.h"

#include "dsp/views/ViewSupport.h"
#include "reverb/modules/Convolution.h"

namespace lyfx
{
namespace
{
    const juce::Colour captionColour (0xFFE0E0E0u), missedColour (0xFFFFA040u);
    constexpr int buttonHeight = 20;
} // namespace

ConvolutionMonitor::ConvolutionMonitor (Convolution& c) : convolution (c), engineMonitor (c.getEngine())
{
    formats.registerBasicFormats();

    addAndMakeVisible (engineMonitor);
    missesLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (missesLabel);
    loadButton.onClick = [this] { chooseFile(); };
    addAndMakeVisible (loadButton);

    setSize (200, 70);
    // Fills the view at once instead of leaving it blank until the first timer tick.
    refresh();
    startTimer (refreshIntervalMs);
}

ConvolutionMonitor::~ConvolutionMonitor()
{
    // The Timer base outlives the members that refresh uses, so the callbacks end here, while
    // those members still exist.
    stopTimer();
}

void ConvolutionMonitor::refresh()
{
    // The snapshot on show goes in as the previous one, so block sizes that cannot be read this
    // time stay visible.
    showStatistics (lyconv::ConvolutionEngineMonitor::read (convolution.getEngine(), engineMonitor.getStatistics()));
    updateButtonText();
}

void ConvolutionMonitor::showStatistics (const lyconv::ConvolutionEngineMonitor::Statistics& statistics)
{
    missesLabel.setText ("Misses: " + juce::String (statistics.lateCount) + " / " + juce::String (statistics.globalLateCount),
                         juce::dontSendNotification);
    // Only this engine's own late count changes the colour; late gathers elsewhere in the process
    // do not.
    missesLabel.setColour (juce::Label::textColourId, statistics.lateCount > 0 ? missedColour : captionColour);
    engineMonitor.setStatistics (statistics);
}

void ConvolutionMonitor::updateButtonText()
{
    // A failed load takes precedence over the name of the response at index 0, which may still be
    // loaded from before.
    juce::String text ("Load custom");
    if (failedFileName.isNotEmpty())
        text << ": cannot read " << failedFileName;
    else if (const auto* custom = convolution.getImpulseResponse (0))
        text << " (" << custom->getName() << ")";

    if (loadButton.getButtonText() != text)
        loadButton.setButtonText (text);
}

//==============================================================================
void ConvolutionMonitor::chooseFile()
{
    // The answer can arrive after the view has been deleted; the safe pointer is then null and the
    // file is dropped.
    auto done = [safe = juce::Component::SafePointer<ConvolutionMonitor> (this)] (const juce::File& file)
    {
        if (safe != nullptr)
            safe->loadChosenFile (file);
    };

    const auto patterns = formats.getWildcardForAllFormats();
    if (fileRequest)
        fileRequest (chooserTitle, patterns, std::move (done));
    else
        launchPlatformChooser (chooserTitle, patterns, std::move (done));
}

void ConvolutionMonitor::launchPlatformChooser (const juce::String& title, const juce::String& patterns,
                                                std::function<void (const juce::File&)> done)
{
    // The member keeps the chooser alive while its dialog is open, since launchAsync returns
    // immediately.
    chooser = std::make_unique<juce::FileChooser> (title, juce::File(), patterns, true);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [done = std::move (done)] (const juce::FileChooser& finished) { done (finished.getResult()); });
}

void ConvolutionMonitor::loadChosenFile (const juce::File& file)
{
    // Cancelled, a folder, or gone since it was chosen: nothing changes.
    if (file == juce::File() || ! file.existsAsFile())
        return;

    if (convolution.loadCustomImpulseResponse (file))
    {
        failedFileName.clear();
        if (auto* choice = convolution.getImpulseResponseParameter())
            *choice = 0; // "Custom", with the listeners told
    }
    else
    {
        failedFileName = file.getFileName(); // the previous response and choice stay
    }
    updateButtonText();
}

//==============================================================================
void ConvolutionMonitor::paint (juce::Graphics& g)
{
    views::fillBackground (g, *this);
}

void ConvolutionMonitor::resized()
{
    const auto b = juce::jmin (getHeight(), buttonHeight);
    loadButton.setBounds (0, getHeight() - b, getWidth(), b);

    const auto statistics = getLocalBounds().withTrimmedBottom (b);
    // Must come before the line height and font are read below, as both follow from the engine
    // monitor's height.
    engineMonitor.setBounds (statistics);
    missesLabel.setBounds (statistics);

    // The caption takes the engine monitor's first line, in its font.
    const auto line = juce::roundToInt (engineMonitor.getLineHeight());
    missesLabel.setFont (engineMonitor.getLineFont());
    missesLabel.setJustificationType (juce::Justification::centredLeft);
    missesLabel.setBorderSize ({ 0, 5, juce::jmax (0, statistics.getHeight() - line), 5 });
}
} // namespace lyfx
