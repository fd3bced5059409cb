/*
 * Checks how audio hosts are recognised among running programs and reported to an installer. Names
 * go straight into findHostName(), then as a made-up process list through pushRunningHosts(),
 * which leaves the matching names and their count on a string stack, while showTopString() is
 * judged by the messages it raises. Process list, allocations and messages live in the one object
 * behind fakePlatform(), so a test fills that first, makes the call and then reads the stack or
 * what was recorded.
 */
#include <gtest/gtest.h>

#include "FakePlatform.h"
#include "installer/HostDetector.h"

namespace
{
using Texts = std::vector<std::u16string>;

class HostDetectorTest : public ::testing::Test
{
protected:
    // The fake platform is shared by all tests, so settings and records of one test would
    // otherwise leak into the next.
    void SetUp() override { fakePlatform() = {}; }
};

TEST_F (HostDetectorTest, HostsAreFoundByTheirLowerCasedNames)
{
    // The index is the first host name contained in the lower-cased executable name.
    struct Case { std::u16string executable; int index; };
    const Case cases[] = {
        { u"Live 11.exe", 0 },               { u"Ableton Live 12 Suite.exe", 0 },
        { u"Adobe Audition.exe", 1 },        { u"Adobe Premiere Pro.exe", 2 },
        { u"ProTools.exe", 3 },              { u"SONAR.exe", 4 },
        { u"Cakewalk.exe", 5 },              { u"GarageBand.exe", 6 },
        { u"Logic Pro X.exe", 7 },           { u"MainStage 3.exe", 8 },
        { u"Waveform 12.exe", 9 },           { u"Tracktion.exe", 10 },
        { u"REAPER.exe", 11 },               { u"Cubase12.exe", 12 },
        { u"VSTBridgeApp.exe", 13 },         { u"Nuendo12.exe", 14 },
        { u"WaveLab Pro 11.exe", 15 },       { u"Maschine 2.exe", 16 },
        { u"FL64.exe", 17 },                 { u"ilbridge.exe", 18 },
        { u"Studio One.exe", 19 },           { u"Digital Performer.exe", 20 },
        { u"vst_scanner.exe", 21 },          { u"Merging Technologies Pyramix.exe", 22 },
        { u"Sequoia.exe", 23 },              { u"Reason.exe", 24 },
        { u"Renoise.exe", 25 },              { u"Resolve.exe", 26 },
        { u"Bitwig Studio.exe", 27 },        { u"SADiE.exe", 28 },
        { u"pluginval.exe", 29 },            { u"AudioPluginHost.exe", 30 },
        { u"Vienna Ensemble Pro.exe", 31 },
        // Matched once, by the first entry in table order.
        { u"Cubase Nuendo.exe", 12 },        { u"reaper_host32.exe", 11 },
        // No blank after "live", no dot after "ilbridge", "fl" without "64": no host.
        { u"liveconnect.exe", -1 },          { u"ilbridge32.exe", -1 },
        { u"FL.exe", -1 },                   { u"explorer.exe", -1 },
        { u"svchost.exe", -1 },              { u"", -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (findHostName (c.executable.c_str()), c.index)
            << std::string (c.executable.begin(), c.executable.end());
}

TEST_F (HostDetectorTest, OnlyTheExaminedPartOfAVeryLongNameIsSearched)
{
    // With the six letters appended the name is exactly EXECUTABLE_NAME_SIZE - 1 characters long
    // and still matches. One more letter in front pushes the final "r" past that limit, and the
    // search returns -1.
    std::u16string name (EXECUTABLE_NAME_SIZE - 1 - 6, u'a');
    EXPECT_EQ (findHostName ((name + u"reaper").c_str()), 11);
    EXPECT_EQ (findHostName ((name + u"xreaper").c_str()), -1);
}

TEST_F (HostDetectorTest, RunningHostsArePushedAsEnumeratedThenTheirCount)
{
    // Four of the seven match. Two of them share table entry 11 and are both reported, because
    // processes are counted and not kinds of host.
    fakePlatform().processes = { u"System", u"Live 11.exe", u"liveconnect.exe", u"REAPER.exe",
                                 u"explorer.exe", u"Cubase Nuendo.exe", u"reaper_host32.exe" };
    TestStack installer (1024);
    // A string that was there before shows that the call only adds above it.
    installer.push ({ u"below" });

    EXPECT_EQ (pushRunningHosts (&installer.stack), 4);
    EXPECT_EQ (installer.contents(), (Texts { u"4", u"reaper_host32.exe", u"Cubase Nuendo.exe",
                                              u"REAPER.exe", u"Live 11.exe", u"below" }));
}

TEST_F (HostDetectorTest, NoHostOrNoSnapshotPushesOnlyZero)
{
    for (const bool snapshotFails : { false, true })
    {
        fakePlatform().processes = { u"System", u"explorer.exe", u"liveconnect.exe" };
        fakePlatform().snapshotFails = snapshotFails;
        TestStack installer (1024);
        installer.push ({ u"below" });

        EXPECT_EQ (pushRunningHosts (&installer.stack), 0);
        EXPECT_EQ (installer.contents(), (Texts { u"0", u"below" })) << "snapshot fails: " << snapshotFails;
    }
}

TEST_F (HostDetectorTest, WithoutAStackNothingIsPushed)
{
    fakePlatform().processes = { u"REAPER.exe" };
    NsisStack missing { 1024, nullptr, nullptr };
    // The match is still counted and returned, but without a stack to link into no node may be
    // allocated.
    EXPECT_EQ (pushRunningHosts (&missing), 1);
    EXPECT_TRUE (fakePlatform().allocationSizes.empty());
}

TEST_F (HostDetectorTest, TopStringIsShownAfterThePopResult)
{
    // The texts in stack are pushed left to right, so the last one is on top. first is the pop
    // result as text, "1" for an empty stack and "0" otherwise; a text of 1000 characters is shown
    // as its first 255.
    struct Case { Texts stack; std::u16string first, second; Texts left; };
    const Case cases[] = {
        { {}, u"1", u"Nothing", {} },
        { { u"below", u"abc" }, u"0", u"abc", { u"below" } },
        { { std::u16string (1000, u'x') }, u"0", std::u16string (255, u'x'), {} },
    };
    for (const auto& c : cases)
    {
        // Messages add up in the fake platform, so each row needs a fresh one for the count of two
        // to hold.
        fakePlatform() = {};
        TestStack installer (1024);
        installer.push (c.stack);
        // Only its address is used, as a window handle to compare with the recorded parent.
        int window = 0;

        EXPECT_EQ (showTopString (&installer.stack, &window), 101);

        ASSERT_EQ (fakePlatform().messages.size(), 2u);
        EXPECT_EQ (fakePlatform().messages[0].text, c.first);
        EXPECT_EQ (fakePlatform().messages[1].text, c.second);
        for (const auto& message : fakePlatform().messages)
        {
            EXPECT_EQ (message.caption, u"Custom UI Plugin");
            EXPECT_EQ (message.parentWindow, &window);
        }
        EXPECT_EQ (installer.contents(), c.left);
    }
}
} // namespace
