// The gallery's page of the nodes' developer views: meter editors and bars, waveshaper curves,
// compressor curves and convolution monitors, each over a node in a known state with a caption
// naming it, as views-1x.png and views-2x.png in the folder given on the command line.
//
//   views_gallery <folder>

#include "ConvolutionNodeTestSupport.h"
#include "dsp/core/Parameters.h"
#include "dsp/effects/Compressor.h"
#include "dsp/effects/VolumeMeter.h"
#include "dsp/effects/Waveshaper.h"
#include "dsp/views/VolumeMeterComponent.h"
#include "reverb/engine/ConvolutionTestSupport.h"
#include "reverb/views/ConvolutionMonitor.h"
#include "support/TestHelpers.h"

#include <cmath>

namespace
{
using lyfx::setParameterValue;

constexpr int margin = 20, gap = 20, captionHeight = 28, headingHeight = 24;
const juce::Colour pageColour (0xFF1B2226u), headingColour (0xFFE8E8E8u), captionColour (0xFFA8B4BAu);

// Reports the same time on each call, so a meter using this clock sees no time pass between its
// block and its painting.
juce::uint32 stoppedClock() { return 1000; }

// Turns a level in dB into a linear gain: 6 dB gives about 1.995, -3 dB about 0.708 and -60 dB
// 0.001.
float decibels (float db) { return std::pow (10.0f, db / 20.0f); }

/** Every node of the page and its view, placed in rows under headings. */
class ViewsPage : public juce::Component
{
public:
    // The add methods run in page order, as each one starts at the y that the previous endRow()
    // left. The size comes last because the height is known only once the rows are laid out.
    ViewsPage()
    {
        addMeters();
        addMeterBars();
        addWaveshapers();
        addCompressors();
        addConvolutionMonitors();
        setSize (width, y + margin);
    }

    // Paints only the background and the texts. The views are child components, which JUCE paints
    // afterwards, on top of this.
    void paint (juce::Graphics& g) override
    {
        g.fillAll (pageColour);
        for (const auto& heading : headings)
        {
            g.setColour (headingColour);
            g.setFont (juce::Font (15.0f, juce::Font::bold));
            g.drawText (heading.text, heading.area, juce::Justification::bottomLeft, false);
        }
        g.setFont (11.0f);
        g.setColour (captionColour);
        for (const auto& caption : captions)
            g.drawFittedText (caption.text, caption.area, juce::Justification::bottomLeft, 2);
    }

private:
    struct Text
    {
        juce::String text;
        juce::Rectangle<int> area;
    };

    static constexpr int width = 1160;

    // Starts a section at the current y and puts the cursor back at the left margin. The first
    // heading sits at y = 20 and leaves y at 44 for its row. Clearing rowHeight keeps the previous
    // row's height out of this one.
    void heading (const juce::String& text)
    {
        headings.push_back ({ text, { margin, y, width - 2 * margin, headingHeight } });
        y += headingHeight;
        x = margin;
        rowHeight = 0;
    }

    /** Places a view to the right of the last one in the row, under its caption. */
    void place (std::unique_ptr<juce::Component> view, const juce::String& caption)
    {
        // The view must already have its size, since the caption takes its width. The text area
        // runs from 4 to 26 pixels below y, which leaves 2 pixels free above the view at 28.
        captions.push_back ({ caption, { x, y + 4, view->getWidth(), captionHeight - 6 } });
        view->setTopLeftPosition (x, y + captionHeight);
        // The page holds its children without owning them; the views vector below takes the
        // ownership.
        addAndMakeVisible (*view);
        // Views 200 wide land at x = 20, 240, 460 and so on. A row doesn't wrap, so its views have
        // to fit in the page width.
        x += view->getWidth() + gap;
        // The tallest view decides the row's height, caption included: a view 200 high makes it
        // 228.
        rowHeight = juce::jmax (rowHeight, captionHeight + view->getHeight());
        views.push_back (std::move (view));
    }

    // Call it after the last place() of a row and before the next heading(), which resets x and
    // rowHeight.
    void endRow() { y += rowHeight + gap; }

    // Creates a meter that the page owns. The returned reference stays valid when more meters are
    // added, because the vector moves only the pointers.
    lyfx::VolumeMeter& addMeterNode (std::vector<lyfx::VolumeMeter::CurvePoint> curve = {})
    {
        auto& meter = *meters.emplace_back (std::make_unique<lyfx::VolumeMeter> (lyfx::VolumeMeter::samples, std::move (curve)));
        meter.setMillisecondClock (stoppedClock); // the levels stay where the block left them
        meter.prepareToPlay (48000.0, 64);
        return meter;
    }

    // Takes positions on the display, not levels: the meter converts them with displayToLevel()
    // and then processes one constant block of 64 samples, the size it was prepared for.
    // Parameters that should count in the conversion must be set before this call.
    static void showLevels (lyfx::VolumeMeter& meter, float left, float right)
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::FloatVectorOperations::fill (buffer.getWritePointer (0), meter.displayToLevel (left), 64);
        juce::FloatVectorOperations::fill (buffer.getWritePointer (1), meter.displayToLevel (right), 64);
        juce::MidiBuffer midi;
        meter.processBlock (buffer, midi);
    }

    void addMeters()
    {
        heading ("lyfx::VolumeMeterEditor  (200 x 55)");
        struct State { float left, right; const char* caption; };
        for (const auto& s : { State { 0.0f, 0.0f, "silent" }, State { 0.5f, 0.7f, "display 0.5 / 0.7" },
                               State { 1.0f, 1.0f, "full scale" } })
        {
            auto& meter = addMeterNode();
            showLevels (meter, s.left, s.right);
            place (meter.createView(), juce::String (s.caption) + ", -50 to 0 dB");
        }

        // The levels go in first, while the range still has its initial values. Only then is the
        // range crossed, with a minimum of 1.0 above a maximum of 0.1.
        auto& invalid = addMeterNode();
        showLevels (invalid, 0.6f, 0.6f);
        setParameterValue (invalid.getMinimumParameter(), 1.0f);
        setParameterValue (invalid.getMaximumParameter(), 0.1f);
        place (invalid.createView(), "invalid: minimum above maximum");

        // The two levels are the display positions of the inner points, 0.5 and 0.85, so each
        // channel is shown exactly at a marker.
        auto& custom = addMeterNode ({ { -60.0f, 0.0f }, { -20.0f, 0.5f }, { -6.0f, 0.85f }, { 0.0f, 1.0f } });
        showLevels (custom, 0.5f, 0.85f);
        place (custom.createView(), "custom curve: points as markers");
        endRow();
    }

    void addMeterBars()
    {
        heading ("lyfx::VolumeMeterComponent  (300 x 50), the mouse over it");
        auto& wide = addMeterNode();
        // The parameter takes a linear gain, so -60 dB is passed as 0.001. It is set before
        // showLevels(), which converts 0.6 through the meter.
        setParameterValue (wide.getMinimumParameter(), decibels (-60.0f));
        showLevels (wide, 0.6f, 0.6f);
        auto left = std::make_unique<lyfx::VolumeMeterComponent> (wide, 0);
        // The hover is set from code, as there is no mouse here, and before the move, because
        // place() takes the view as a plain Component.
        left->setHoverPosition (0.3f);
        place (std::move (left), "-60 to 0 dB, level 0.6, mouse at 0.3");

        auto& linear = addMeterNode();
        // Scale and range come before the levels. On a linear scale from 0 to 1, the display
        // position 0.25 is also the level 0.25.
        setParameterValue (linear.getScaleParameter(), (float) lyfx::VolumeMeter::linearScale);
        setParameterValue (linear.getMinimumParameter(), 0.0f);
        setParameterValue (linear.getMaximumParameter(), 1.0f);
        showLevels (linear, 0.25f, 0.25f);
        auto right = std::make_unique<lyfx::VolumeMeterComponent> (linear, 1);
        right->setHoverPosition (0.8f);
        place (std::move (right), "linear 0 to 1, level 0.25, mouse at 0.8");

        auto& noTicks = addMeterNode();
        setParameterValue (noTicks.getShowMarkersParameter(), 0.0f);
        showLevels (noTicks, 0.4f, 0.4f);
        place (std::make_unique<lyfx::VolumeMeterComponent> (noTicks, 0), "\"show6dB\" off, level 0.4");
        endRow();
    }

    void addWaveshapers()
    {
        heading ("lyfx::WaveshaperView  (200 x 200)");
        struct State { lyfx::Waveshaper::Type type; float shape, pre, post; const char* caption; };
        // Pre- and post-gain are linear factors, hence the decibels() calls. The "off" entry gets
        // a pre-gain of 4 so that a gain applied by mistake would show in its curve.
        for (const auto& s : { State { lyfx::Waveshaper::Type::off, 1.0f, 4.0f, 1.0f, "Off (gains ignored)" },
                               State { lyfx::Waveshaper::Type::hardClip, 0.5f, 1.0f, 1.0f, "Hard Clip, shape 0.5" },
                               State { lyfx::Waveshaper::Type::cubic, 1.0f, decibels (6.0f), 1.0f, "Cubic, shape 1, pre +6 dB" },
                               State { lyfx::Waveshaper::Type::arctan, 0.5f, 1.0f, 1.0f, "Arctan, shape 0.5" },
                               State { lyfx::Waveshaper::Type::tanh, 1.0f, 1.0f, decibels (-3.0f), "Tanh, shape 1, post -3 dB" } })
        {
            auto& node = *waveshapers.emplace_back (std::make_unique<lyfx::Waveshaper>());
            setParameterValue (node.getTypeParameter(), (float) s.type);
            setParameterValue (node.getShapeParameter(), s.shape);
            setParameterValue (node.getPreGainParameter(), s.pre);
            setParameterValue (node.getPostGainParameter(), s.post);
            place (node.createView(), s.caption);
        }
        endRow();
    }

    void addCompressors()
    {
        heading ("lyfx::CompressorView  (250 x 250)");
        struct State { float threshold, ratio, knee, gain; const char* caption; };
        // Unlike the waveshaper's gains, the threshold, knee and make-up gain are handed over in
        // dB, with no conversion.
        for (const auto& s : { State { -20.0f, 4.0f, 0.0f, 0.0f, "-20 dB, 4:1, hard knee" },
                               State { -30.0f, 10.0f, 12.0f, 6.0f, "-30 dB, 10:1, 12 dB knee, +6 dB make-up" },
                               State { -6.0f, 2.0f, 24.0f, 0.0f, "-6 dB, 2:1, 24 dB knee" },
                               State { -80.0f, 1.5f, 0.0f, 12.0f, "-80 dB (the left edge), 1.5:1, +12 dB make-up" } })
        {
            auto& node = *compressors.emplace_back (std::make_unique<lyfx::Compressor>());
            setParameterValue (node.getThresholdParameter(), s.threshold);
            setParameterValue (node.getRatioParameter(), s.ratio);
            setParameterValue (node.getKneeParameter(), s.knee);
            setParameterValue (node.getGainParameter(), s.gain);
            place (node.createView(), s.caption);
        }
        endRow();
    }

    // Builds a node over an archive of its own, holding one impulse response of 0.8 s, and runs 1
    // s of noise through it so that its monitor has something to show. The blocks of 256 match the
    // size given to prepareToPlay().
    lyfx::Convolution& addConvolutionNode()
    {
        using namespace convolution_node_testing;
        // The page keeps the archive because the node is constructed from a reference to it.
        auto& archive = *archives.emplace_back (makeArchive (
            { { "plate.wav", makeWav (convolution_testing::makeDecayingNoise ((int) (0.8 * rate), 7), rate) } }));
        auto& node = *convolutions.emplace_back (std::make_unique<lyfx::Convolution> (archive));
        node.prepareToPlay (rate, 256);
        processInBlocks (node, convolution_testing::makeNoise ((int) rate, 11), 256);
        return node;
    }

    lyfx::ConvolutionMonitor& placeMonitor (lyfx::Convolution& node, const juce::String& caption)
    {
        auto view = node.createView();
        // The reference is taken before the pointer is moved away. It stays valid afterwards,
        // since the move changes the owner and not the object. A view of another type would make
        // the cast throw std::bad_cast.
        auto& monitor = dynamic_cast<lyfx::ConvolutionMonitor&> (*view);
        place (std::move (view), caption);
        return monitor;
    }

    void addConvolutionMonitors()
    {
        heading ("lyfx::ConvolutionMonitor  (200 x 70)");
        placeMonitor (addConvolutionNode(), "as read after 1 s of noise, blocks of 256");

        auto& missed = placeMonitor (addConvolutionNode(), "given: 3 misses (17 in all), loads");
        // Starts from the engine's real statistics and replaces chosen fields, so the remaining
        // ones keep what was measured.
        auto statistics = missed.getEngineMonitor().getStatistics();
        statistics.lateCount = 3;
        statistics.globalLateCount = 17;
        statistics.loads = { 0.12, 0.05, 0.31, 0.46 };
        statistics.queuedJobs = 4;
        missed.showStatistics (statistics);

        // Two files for the custom load: a real WAV of 4800 samples and a text that is no audio,
        // so the page shows the monitor after each choice.
        const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("halvane-views-gallery");
        folder.createDirectory();
        const auto hall = folder.getChildFile ("hall.wav");
        const auto wav = convolution_node_testing::makeDiracWav (4800, 0);
        hall.replaceWithData (wav.getData(), wav.getSize());
        const auto notes = folder.getChildFile ("notes.txt");
        notes.replaceWithText ("not audio");

        // Both pairs deduce to the same type, as the literals decay to const char*, which the
        // braced list needs.
        for (const auto& [file, caption] : { std::pair { hall, "\"Load custom\" chose hall.wav" },
                                             std::pair { notes, "\"Load custom\" chose a text file" } })
        {
            auto& monitor = placeMonitor (addConvolutionNode(), caption);
            // Stands in for the file dialog and answers at once, within the click. The capture
            // makes its own copy of the file, as C++17 lambdas can't capture a structured binding
            // by name.
            monitor.setFileRequest ([file = file] (const juce::String&, const juce::String&, std::function<void (const juce::File&)> done)
                                    { done (file); });
            // Calls the handler directly, so neither a mouse nor the message loop is needed.
            monitor.getLoadButton().onClick();
        }
        // Comes after both clicks, because the monitors are given files inside this folder.
        folder.deleteRecursively();
        endRow();
    }

    std::vector<std::unique_ptr<lyfx::VolumeMeter>> meters;
    std::vector<std::unique_ptr<lyfx::Waveshaper>> waveshapers;
    std::vector<std::unique_ptr<lyfx::Compressor>> compressors;
    // Declared before the convolutions, so that the archives are destroyed after the nodes that
    // refer to them.
    std::vector<std::unique_ptr<juce::ZipFile>> archives;
    std::vector<std::unique_ptr<lyfx::Convolution>> convolutions;
    std::vector<std::unique_ptr<juce::Component>> views; // declared last: they go before their nodes
    std::vector<Text> headings, captions;
    // The layout cursor: x and y are the top left corner of the next caption and view, and
    // rowHeight is the tallest pair in the row so far.
    int x = margin, y = margin, rowHeight = 0;
};
} // namespace

int main (int argc, char** argv)
{
    // Declared before the page so that JUCE is running for as long as its components exist.
    const juce::ScopedJuceInitialiser_GUI juce;
    // A relative argument is resolved against the working directory, and an absolute path is used
    // as it is.
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argc > 1 ? argv[1] : "gallery");
    folder.createDirectory();

    ViewsPage page;
    // The same page is painted twice, 1160 pixels wide and then 2320, so the two images differ
    // only in density.
    for (const auto scale : { 1, 2 })
    {
        const auto image = testing_support::paintAt (page, (float) scale);
        const auto file = folder.getChildFile ("views-" + juce::String (scale) + "x.png");
        // A FileOutputStream on an existing file continues at its end, so without this a second
        // run would append its image to the old one.
        file.deleteFile();
        juce::FileOutputStream out (file);
        if (! juce::PNGImageFormat().writeImageToStream (image, out))
        {
            std::fprintf (stderr, "views_gallery: cannot write %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
    }
    std::printf ("views_gallery: views-1x.png and views-2x.png in %s\n", folder.getFullPathName().toRawUTF8());
    return 0;
}
