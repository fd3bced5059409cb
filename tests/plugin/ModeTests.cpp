/*
 * Checks how mode lists and presets are read from ZIP archives, how a mode choice becomes an
 * applied mode, and how the whole plug-in copes with damaged archive content. The smaller tests
 * build archives in memory from name-to-text maps, or put a recording processor in place of the
 * real one. The last test loads the XML sources from disk, applies one row's damage, zips the
 * result and gives it to a new processor through an opener function. It then steps through the
 * choices of both mode parameters while rendering audio. Parameter changes take effect on the
 * message thread, so messages must be pumped before a result is checked.
 */
#include "EditionTestSupport.h"

#include "plugin/modes/BackgroundPresetLoaders.h"
#include "plugin/resources/EmbeddedArchive.h"
#include "support/TestHelpers.h"

using namespace testing_support;

namespace
{
using Entries = std::map<juce::String, juce::String>;

/** A ZIP archive in memory holding the entries as UTF-8 text. */
juce::MemoryBlock makeArchive (const Entries& entries)
{
    juce::ZipFile::Builder builder;
    // The builder owns the streams and reads them in writeToStream, so the true makes each stream
    // keep its own copy of the text. Level 0 stores the entries uncompressed, and the fixed time
    // keeps the archive independent of the clock.
    for (const auto& [name, text] : entries)
        builder.addEntry (new juce::MemoryInputStream (text.toRawUTF8(), text.getNumBytesAsUTF8(), true), 0, name,
                          juce::Time (2024, 0, 1, 0, 0));
    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    return out.getMemoryBlock();
}

PondraPluginProcessor::ArchiveOpener openerFor (const juce::MemoryBlock& archive)
{
    // The lambda holds its own copy of the block, so it can be called repeatedly and after the
    // caller's block is gone. Each call gives a fresh ZipFile that owns its stream, and the stream
    // copies the bytes again, so the file may outlive the opener too.
    return [archive] { return std::make_unique<juce::ZipFile> (new juce::MemoryInputStream (archive, true), true); };
}

/** The sources of the full edition's mode archive, by entry name. */
Entries modeArchiveSources()
{
    Entries entries;
    const juce::File root (HALVANE_MODE_ARCHIVE_SOURCE_DIR);
    // The search is recursive and the keys are paths relative to the root. Backslashes become
    // slashes because ZIP entry names use them: on Windows "Reverb\plate.xml" is stored as
    // "Reverb/plate.xml", the form that the damage rows look up.
    for (const auto& file : root.findChildFiles (juce::File::findFiles, true, "*.xml"))
        entries[file.getRelativePathFrom (root).replaceCharacter ('\\', '/')] = file.loadFileAsString();
    return entries;
}

/** A processor base that records the modes it is asked to apply. */
struct RecordingProcessor : QueltAudioProcessor
{
    void createParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override
    {
        // The parameter comes from a member of this class, so it can be made only once
        // construction is over. That is why the tests call initialise() as a separate step.
        layout.add (modes.createModeParameter ("testMode", "Test Mode"));
    }
    void buildGraph() override
    {
        auto& graph = getRootGraph();
        graph.connect (graph.getInputNodeId(), graph.getOutputNodeId());
    }
    // Records the name whichever manager asks, so a test that puts several managers on one
    // processor finds all their calls in one list, in order.
    void applyMode (ModeManager* manager, const ModeInfo& mode) override { applied.add (mode.name); }
    const juce::String getName() const override { return "Test"; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    void parameterValueChanged (int, float) override {}

    // Static because it runs in the initialiser of a member, before the object is complete. The
    // preset paths need not exist, since applyMode above loads nothing.
    static juce::Array<ModeInfo> fourModes()
    {
        juce::Array<ModeInfo> list;
        for (auto name : { "A", "B", "C", "D" })
            list.add ({ name, "Delay/" + juce::String (name) + ".xml", {}, {}, {} });
        return list;
    }

    ModeManager modes { *this, fourModes() };
    juce::StringArray applied;
};
} // namespace

TEST (ModeIndex, ReadsModesKeysAndReverbAlgorithms)
{
    // Three Mode elements surround one Other element, which must be skipped without taking up an
    // index: Hall is 0, Room is 1 and the bare Mode is 2. The delay mode names hall.xml on
    // purpose. That algorithm does exist in the archive, so an empty algorithm there comes from
    // the folder rule and not from a failed lookup.
    const auto archive = makeArchive ({
        { "modeindex_Reverb.xml", R"(<Index><Mode name="Hall" xml="hall.xml" icon="verb-hall" category="Halls" algo="hall.xml"/>
                                          <Other name="ignored"/>
                                          <Mode name="Room" xml="room.xml" algo="missing.xml"/>
                                          <Mode/></Index>)" },
        { "modeindex_Delay.xml", R"(<Index><Mode name="Echo" xml="echo.xml" icon="delay-echo" category="Digital" algo="hall.xml"/></Index>)" },
        { "Algorithms/hall.xml", R"(<Algorithm><Node type="Group"/></Algorithm>)" },
    });
    // The false makes the stream read straight from the block without copying it, so archive has
    // to outlive zip.
    juce::ZipFile zip (new juce::MemoryInputStream (archive, false), true);

    const auto reverb = loadModeIndex (zip, "Reverb");
    ASSERT_EQ (reverb.size(), 3);
    EXPECT_EQ (reverb[0].name, "Hall");
    EXPECT_EQ (reverb[0].backgroundPreset, "Reverb/hall.xml");
    EXPECT_EQ (reverb[0].icon, "verb-hall");
    EXPECT_EQ (reverb[0].category, "Halls");
    ASSERT_NE (reverb[0].algorithm, nullptr);
    EXPECT_TRUE (reverb[0].algorithm->hasTagName ("Algorithm"));
    EXPECT_EQ (reverb[1].algorithm, nullptr) << "a missing algorithm entry leaves the algorithm empty";
    // A Mode without attributes is kept as an entry, so the modes after it would keep their
    // positions. Its preset path is the folder and slash joined to an empty file name.
    EXPECT_EQ (reverb[2].name, "");
    EXPECT_EQ (reverb[2].backgroundPreset, "Reverb/");

    const auto delay = loadModeIndex (zip, "Delay");
    ASSERT_EQ (delay.size(), 1);
    EXPECT_EQ (delay[0].backgroundPreset, "Delay/echo.xml");
    EXPECT_EQ (delay[0].algorithm, nullptr) << "only the reverb folder reads algorithms";

    // Copies share the algorithm element.
    const auto copy = reverb[0];
    EXPECT_EQ (copy.algorithm.get(), reverb[0].algorithm.get());

    // Empty text, XML cut off inside a tag and plain text must all give an empty list. The same
    // archive has no delay index, so the second check covers a missing entry as well.
    for (const auto& text : { juce::String(), juce::String ("<Index><Mode name="), juce::String ("not xml") })
    {
        const auto broken = makeArchive ({ { "modeindex_Reverb.xml", text } });
        juce::ZipFile brokenZip (new juce::MemoryInputStream (broken, false), true);
        EXPECT_TRUE (loadModeIndex (brokenZip, "Reverb").isEmpty()) << text;
        EXPECT_TRUE (loadModeIndex (brokenZip, "Delay").isEmpty()) << "missing index";
    }
}

TEST (BackgroundPresetLoaders, KeysAndTheFirstPresetOfAKeyStays)
{
    BackgroundPresetMap map;
    // The return value tells whether the key was new. A duplicate is turned down and the stored
    // element stays in place, so the order of loading decides which preset wins.
    EXPECT_TRUE (map.add ("Key", juce::parseXML ("<BackgroundPreset tag=\"First\"/>")));
    EXPECT_FALSE (map.add ("Key", juce::parseXML ("<BackgroundPreset tag=\"Second\"/>")));
    EXPECT_EQ (map.find ("Key")->getStringAttribute ("tag"), "First");

    const auto archive = makeArchive ({
        { "Global/halvane_global.xml", "<BackgroundPreset tag=\"Global\"/>" },
        { "modeindex_Delay.xml", "<ModeIndex/>" },
        { "Delay/notapreset.xml", "<Something/>" },
        { "Delay/broken.xml", "garbage" },
    });
    juce::ZipFile zip (new juce::MemoryInputStream (archive, false), true);
    loadArchiveBackgroundPresets (map, zip);
    EXPECT_NE (map.find ("Global/halvane_global.xml"), nullptr) << "stored under the full entry path";
    EXPECT_EQ (map.find ("halvane_global"), nullptr);
    EXPECT_EQ (map.find ("modeindex_Delay.xml"), nullptr);
    EXPECT_EQ (map.find ("Delay/notapreset.xml"), nullptr);
    EXPECT_EQ (map.find ("Delay/broken.xml"), nullptr);
    // One hand-added "Key" plus the global preset. The mode index, the element with another tag
    // and the unreadable text add nothing, and the loader carries on past them.
    EXPECT_EQ (map.size(), 2);

    // The resource table's stand-alone preset, under its file name without ".xml"; its
    // infinity sign was written as a character reference and reads back as the real sign.
    BackgroundPresetMap embedded;
    loadEmbeddedBackgroundPresets (embedded);
    const auto* delayFx = embedded.find ("DelayFX");
    ASSERT_NE (delayFx, nullptr);
    EXPECT_EQ (delayFx->getStringAttribute ("tag"), "Delay");
    const auto* reverseGain = delayFx->getChildByAttribute ("name", "reverseGain");
    ASSERT_NE (reverseGain, nullptr);
    // The bytes go through CharPointer_UTF8 because a juce::String made from a plain char pointer
    // expects ASCII and would not decode the three bytes as one character.
    EXPECT_EQ (reverseGain->getChildByAttribute ("id", "gain")->getStringAttribute ("value"),
               "-" + juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x9e")));
}

TEST (ModeManagerTests, ChoicesFollowTheIndexAndChangesApplyOnTheMessageThread)
{
    RecordingProcessor processor;
    processor.initialise();
    auto* parameter = processor.modes.getModeParameter();
    ASSERT_NE (parameter, nullptr);
    EXPECT_EQ (parameter->choices, juce::StringArray ({ "A", "B", "C", "D" }));
    EXPECT_EQ (parameter->getIndex(), 0);
    EXPECT_EQ (parameter->getParameterID(), "testMode");

    // A direct call applies the mode at once on the calling thread, here index 0. A change of the
    // parameter instead waits for the message loop.
    processor.modes.applyCurrentMode();
    EXPECT_EQ (processor.applied, juce::StringArray ({ "A" }));

    // Choice 3 applies the fourth mode; two quick changes fold into one application of the last.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (2));
    // The four choices span indices 0 to 3, so index 3 becomes 1.0 in the host's normalised range
    // and index 2 becomes 2/3. No messages are pumped between the two calls, which is what lets
    // them fold.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (3));
    EXPECT_EQ (processor.applied.size(), 1) << "not on the thread that changed the parameter";
    EXPECT_TRUE (pumpUntil ([&] { return processor.applied.size() > 1; }));
    pumpMessages (20); // and nothing more follows
    EXPECT_EQ (processor.applied, juce::StringArray ({ "A", "D" }));
    EXPECT_EQ (processor.modes.getCurrentMode()->name, "D");

    // Fewer than two modes: the host still sees a valid choice; the padding applies nothing.
    RecordingProcessor other;
    // Locals are destroyed in reverse order, so the pointers have to be declared ahead of the
    // managers that fill them.
    std::unique_ptr<juce::AudioParameterChoice> singleParameter, noneParameter; // outlive their managers
    ModeManager single (other, { ModeInfo { "Only", "Delay/only.xml", {}, {}, {} } });
    singleParameter = single.createModeParameter ("single", "Single");
    EXPECT_EQ (singleParameter->choices, juce::StringArray ({ "Only", "(none)" }));
    ModeManager none (other, {});
    noneParameter = none.createModeParameter ("none", "None");
    // With no modes at all both choices are padding. Index 0 is then a valid choice with no mode
    // behind it, and applying it must not reach the processor.
    EXPECT_EQ (noneParameter->choices.size(), 2);
    none.applyCurrentMode();
    EXPECT_TRUE (other.applied.isEmpty());
}

//==============================================================================
namespace
{
/** What a mode leaves in the graph, to see that a broken mode changes nothing. */
struct Configuration
{
    // Compared by address, so it shows whether the same response object is still in use and not
    // whether two responses sound alike.
    const void* impulseResponse;
    float convolutionGain, algorithmicGain, delayFeedback, delayGain, saturationBypass;
    int networkNodes;

    // The floats are compared exactly because a configuration that was left alone has not been
    // recalculated. A NaN in any of them makes the result false, even against an unchanged copy.
    bool operator== (const Configuration& o) const
    {
        return impulseResponse == o.impulseResponse && convolutionGain == o.convolutionGain && algorithmicGain == o.algorithmicGain
               && delayFeedback == o.delayFeedback && delayGain == o.delayGain && saturationBypass == o.saturationBypass
               && networkNodes == o.networkNodes;
    }
};

Configuration configurationOf (PondraPluginProcessor& p)
{
    auto& reverb = p.getReverbModule();
    auto& delay = p.getDelayModule();
    auto* saturation = dynamic_cast<lyfx::Waveshaper*> (delay.getEffectsGraph()->getChildren()[0]);
    return { reverb.getConvolution()->getCurrentImpulseResponse(), reverb.getConvolutionGain()->getGainParam().get(),
             reverb.getAlgorithmicGain()->getGainParam().get(), delay.getDelay()->getFeedbackParameter().get(),
             delay.getDelayGain()->getGainParam().get(),
             saturation != nullptr ? saturation->getParameters()[0]->getValue() : -1.0f,
             reverb.getAlgorithmicReverb()->getNumNodes() };
}

/** One kind of damage to the mode archive. */
struct BadArchive
{
    const char* what;
    // Null means that there is no archive at all: start() then passes an opener that returns a
    // null pointer. Otherwise the function edits the loaded entries before they are zipped.
    std::function<void (Entries&)> damage {};
    juce::String badParameter {}; // a mode parameter whose `badChoice` must leave the configuration as it was
    // A negative value skips the before-and-after comparison. Such a row has to keep playing
    // through all choices but may change the configuration.
    int badChoice = -1;
    int goodChoiceFirst = -1; // chosen before the bad one, so there is a configuration to keep
};

const juce::String goodHall = R"(<Mode name="Good Hall" xml="goldhall.xml" icon="verb-goldhall" category="Halls" algo="good.xml"/>)";

/** Adds a second algorithm mode (choice 24, after the 24 modes) whose network is intact. */
void addGoodHall (Entries& e)
{
    // Copies the text as it is now, so a row that damages densehall.xml must call this first. In
    // the other order good.xml would carry the same damage and there would be no good
    // configuration to compare with.
    e["Algorithms/good.xml"] = e["Algorithms/densehall.xml"];
    // Inserting in front of the closing tag puts the mode last, so the choice numbers of the
    // existing modes do not shift.
    e["modeindex_Reverb.xml"] = e["modeindex_Reverb.xml"].replace ("</ModeIndex>", goodHall + "</ModeIndex>");
}
} // namespace

struct BadArchiveFixture : EditionFixture
{
    // Replaces the inherited set-up with nothing, because each row needs a processor with its own
    // archive and start() builds it.
    void SetUp() override {}

    void start (const BadArchive& row)
    {
        auto entries = modeArchiveSources();
        // Guards against a wrong source folder, which would give an empty map and leave the rows
        // nothing to damage. A failed ASSERT leaves only this helper, which is why the test checks
        // the processor afterwards.
        ASSERT_GT (entries.size(), 5u);
        std::optional<juce::MemoryBlock> archive;
        if (row.damage != nullptr)
        {
            row.damage (entries);
            archive = makeArchive (entries);
        }
        // Only the mode archive varies. The impulse responses come from the embedded archive in
        // every row. The empty opener is spelled out as an ArchiveOpener so that both branches of
        // the conditional have the same type.
        processor = std::make_unique<PondraPluginProcessor> (
            archive.has_value() ? openerFor (*archive) : PondraPluginProcessor::ArchiveOpener { [] { return std::unique_ptr<juce::ZipFile>(); } },
            [] { return EmbeddedArchive::open (EmbeddedArchive::impulseResponseArchiveName); });
        processor->initialise();
        playHead.position.setBpm (120.0);
        processor->setPlayHead (&playHead);
        prepare();
    }

    void expectPlays (const juce::String& context)
    {
        // The fixed seed gives the same noise, between -0.5 and 0.5, on every call. A limit of 100
        // is 40 dB above full scale, so it catches a runaway feedback loop without judging how
        // loud a mode is.
        juce::Random random (5);
        const auto out = render (makeBuffer (2, 4800, [&] (int, int) { return random.nextFloat() - 0.5f; }));
        EXPECT_TRUE (allFinite (out)) << context;
        EXPECT_LT (out.getMagnitude (0, out.getNumSamples()), 100.0f) << context;
    }
};

TEST_F (BadArchiveFixture, DamagedArchivesNeverStopThePlugInAndKeepTheLastGoodConfiguration)
{
    // Both helpers return a function instead of editing at once, since the entries exist only
    // after start() has loaded them for the row. The captured pointers refer to string literals,
    // which stay valid.
    const auto replace = [] (const char* entry, const char* text) { return [=] (Entries& e) { e[entry] = text; }; };
    const auto erase = [] (const char* entry) { return [=] (Entries& e) { e.erase (entry); }; };

    // A choice number is a position in the mode index, counted from zero, so a mode appended after
    // the 24 existing ones is choice 24. Rows that name a bad choice expect the mode to be refused
    // as a whole. Rows with odd but readable values name none, since parts of such a mode may take
    // effect.
    const BadArchive rows[] = {
        { "the whole archive missing", nullptr },
        { "reverb index missing", erase ("modeindex_Reverb.xml") },
        { "delay index empty", replace ("modeindex_Delay.xml", "") },
        { "reverb index malformed", replace ("modeindex_Reverb.xml", "<ModeIndex><Mode name=") },
        { "index naming a missing preset and algorithm",
          [] (Entries& e) { e["modeindex_Reverb.xml"] = e["modeindex_Reverb.xml"].replace ("</ModeIndex>",
                                "<Mode name=\"Ghost\" xml=\"ghost.xml\" algo=\"ghost.xml\"/></ModeIndex>"); },
          "reverbMode", 24, 2 },
        { "reverb preset malformed (and its network missing)",
          [] (Entries& e) { e["Reverb/purechamber.xml"] = "<BackgroundPreset tag=\"Reverb\"><Processor"; e.erase ("Algorithms/purechamber.xml"); },
          "reverbMode", 7, 2 },
        { "delay preset empty", replace ("Delay/tape.xml", ""), "delayMode", 4, 0 },
        { "preset naming unknown nodes and parameters (its network missing)",
          [] (Entries& e) { e.erase ("Algorithms/plate.xml"); e["Reverb/plate.xml"] = R"(<BackgroundPreset tag="Reverb">
              <Processor name="noSuchNode"><Parameter id="gain" value="-60"/></Processor>
              <Processor name="convolution"><Parameter id="noSuchParameter" value="1"/></Processor>
              <Processor name="algorithmicGain"><NotAParameter value="-60"/></Processor></BackgroundPreset>)"; },
          "reverbMode", 17, 0 },
        { "preset values out of range", replace ("Reverb/cathedral.xml", R"(<BackgroundPreset tag="Reverb">
              <Processor name="convolutionGain"><Parameter id="gain" value="+400"/></Processor>
              <Processor name="reverbToneFilter"><Parameter id="cutoff" value="1e12"/><Parameter id="gain" value="-999"/></Processor>
              <Processor name="preDelay"><Parameter id="delayTime" value="-5"/></Processor>
              <Processor name="reverbChorusDryWetMix"><Parameter id="paramWetMix" value="nan"/></Processor>
              <Processor name="convolution"><Parameter id="impulseResponse" value="No Such.wav"/></Processor></BackgroundPreset>)") },
        { "mappings with unknown sources and broken expressions",
          [] (Entries& e) {
              // The search texts must match the source attributes character for character, because
              // replace leaves a text unchanged when it finds nothing. One mapping then refers to
              // noSuchSource and the other holds an unclosed bracket.
              e["Delay/moderndigital.xml"] = e["Delay/moderndigital.xml"]
                                                 .replace ("sourceId=\"max(0.0625, delayFeedback)\"", "sourceId=\"noSuchSource * 2\"")
                                                 .replace ("sourceId=\"sin (pi (paramBlend) / 2)\"", "sourceId=\"((\"");
          } },
        { "algorithm missing", [] (Entries& e) { addGoodHall (e); e.erase ("Algorithms/densehall.xml"); }, "reverbMode", 10, 24 },
        { "algorithm empty", [] (Entries& e) { addGoodHall (e); e["Algorithms/densehall.xml"] = ""; }, "reverbMode", 10, 24 },
        { "algorithm malformed", [] (Entries& e) { addGoodHall (e); e["Algorithms/densehall.xml"] = "<Algorithm><Node type="; },
          "reverbMode", 10, 24 },
        { "algorithm without a network", [] (Entries& e) { addGoodHall (e); e["Algorithms/densehall.xml"] = "<Algorithm name=\"x\"/>"; },
          "reverbMode", 10, 24 },
        { "algorithm values out of range", replace ("Algorithms/densehall.xml", R"(<Algorithm><Node type="Group" routing="Series">
              <Value name="feedbackGain" value="50"/><Value name="inputGain" value="nan"/>
              <Node type="Delay"><Value name="delayLengthMS" value="1e9"/><Value name="lfoPeriodMS" value="0"/>
                <Value name="lfoDepthMS" value="1e9"/><Value name="feedbackGain" value="-40"/></Node>
              <Node type="Filter" filterNodeType="99"><Value name="filterNodeCutoff" value="1e9"/></Node>
              <Node type="Bogus"/></Node></Algorithm>)") },
        { "global preset missing", erase ("Global/halvane_global.xml") },
        { "global preset malformed", replace ("Global/halvane_global.xml", "<BackgroundPreset tag=\"Global\"><Processor name=") },
        { "ducker mapping over an unknown source",
          replace ("Ducker/halvane_ducker.xml", R"(<BackgroundPreset tag="Ducker"><Processor name="duckCompressor">
              <Parameter id="threshold"><ConfigurableParamMapper sourceId="nope" min="x" max="y" skew="z"/></Parameter>
              </Processor></BackgroundPreset>)") },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        start (row);
        ASSERT_NE (processor, nullptr);
        expectPlays ("default modes");
        set ("duckAmount", 0.7f);

        for (const auto* parameter : { "reverbMode", "delayMode" })
        {
            auto* mode = findParameter (*processor, parameter);
            // The number of steps is the number of choices, so the loop also reaches modes that a
            // row has appended. An unreadable index still leaves the padding choices to step
            // through.
            for (int choice = 0; choice <= mode->getNumSteps() - 1; ++choice)
            {
                set (parameter, (float) choice);
                settle();
                expectPlays (juce::String (parameter) + " " + juce::String (choice));
            }
        }

        if (row.badChoice >= 0)
        {
            // The loop above leaves the last choice set, so a known good mode is chosen first. For
            // "algorithm empty", choice 24 loads the intact copy, the snapshot is taken, choice 10
            // finds an empty network, and the snapshot must still match.
            set (row.badParameter, (float) row.goodChoiceFirst);
            settle();
            const auto before = configurationOf (*processor);
            set (row.badParameter, (float) row.badChoice);
            settle();
            EXPECT_TRUE (configurationOf (*processor) == before) << "choice " << row.badChoice;
            expectPlays ("after the bad choice");
        }

        // Called by hand so that the next row starts without the old processor. GoogleTest calls
        // it once more after the test body, so it has to cope with nothing being left to tear
        // down.
        TearDown();
    }
}
