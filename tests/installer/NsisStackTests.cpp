/*
 * Checks the string stack through which an installer and its plugin exchange values: pushstring()
 * and pushint() link a new node on top, popstring() copies the top text out and frees its node.
 * The fake platform records each allocation and free, so the tests can compare node sizes and
 * ownership as well as texts.
 */
#include <gtest/gtest.h>

#include "FakePlatform.h"
#include "installer/NsisStack.h"

namespace
{
class NsisStackTest : public ::testing::Test
{
protected:
    void SetUp() override { fakePlatform() = {}; }
};

TEST_F (NsisStackTest, PushedStringsPopLastFirstAndEveryNodeIsFreed)
{
    {
        // The inner scope ends the life of the stack before the counts are read: two nodes are
        // freed by the pops, the third only when the stack object goes.
        TestStack installer (1024);
        installer.push ({ u"first", u"second" });
        pushint (&installer.stack, -42);
        EXPECT_EQ (installer.contents(), (std::vector<std::u16string> { u"-42", u"second", u"first" }));

        NsisChar text[1024];
        EXPECT_EQ (popstring (&installer.stack, text, 1024), 0);
        EXPECT_EQ (std::u16string (text), u"-42");
        EXPECT_EQ (popstring (&installer.stack, text, 1024), 0);
        EXPECT_EQ (std::u16string (text), u"second");
        EXPECT_EQ (installer.contents(), (std::vector<std::u16string> { u"first" }));
    }

    // Each node holds the next pointer and a text of the installer's string size.
    const auto nodeSize = sizeof (NsisStackNode) + 1024 * sizeof (NsisChar);
    // A node has the full size even for a short text such as "-42".
    EXPECT_EQ (fakePlatform().allocationSizes, (std::vector<std::size_t> (3, nodeSize)));
    EXPECT_EQ (fakePlatform().freeCount, 3);
}

TEST_F (NsisStackTest, PushKeepsAtMostStringSizeMinusOneCharacters)
{
    // The terminator takes one place of the string size: size 8 keeps seven characters, and size 1
    // keeps none but still pushes a node with an empty text.
    struct Case { int stringSize; std::u16string text, kept; };
    const Case cases[] = {
        { 8, u"abcdefghij", u"abcdefg" },
        { 8, u"abcdefg", u"abcdefg" },
        { 8, u"abc", u"abc" },
        { 1, u"abc", u"" },
    };
    for (const auto& c : cases)
    {
        TestStack installer (c.stringSize);
        installer.push ({ c.text });
        EXPECT_EQ (installer.contents(), (std::vector<std::u16string> { c.kept })) << "string size " << c.stringSize;
    }
}

TEST_F (NsisStackTest, PopCutsALongStringToTheBuffer)
{
    TestStack installer (1024);
    const std::u16string longText (1000, u'x');
    installer.push ({ u"below", longText });

    // A 256-character buffer followed by a guard that must stay untouched.
    NsisChar buffer[256 + 16];
    std::fill (std::begin (buffer), std::end (buffer), u'#');
    // 255 characters and the terminator fit. The rest of the text is lost, as the whole node
    // leaves the stack.
    EXPECT_EQ (popstring (&installer.stack, buffer, 256), 0);

    EXPECT_EQ (std::u16string (buffer), longText.substr (0, 255));
    EXPECT_EQ (std::u16string (buffer + 256, 16), std::u16string (16, u'#'));
    EXPECT_EQ (installer.contents(), (std::vector<std::u16string> { u"below" }));
}

TEST_F (NsisStackTest, PopWithoutBufferDiscardsTheTopString)
{
    TestStack installer (1024);
    installer.push ({ u"below", u"top" });
    EXPECT_EQ (popstring (&installer.stack, nullptr, 0), 0);
    EXPECT_EQ (installer.contents(), (std::vector<std::u16string> { u"below" }));
    EXPECT_EQ (fakePlatform().freeCount, 1);
}

TEST_F (NsisStackTest, EmptyOrMissingStackPopsNothingAndTakesNoPush)
{
    NsisChar buffer[8] = u"keep";

    TestStack empty (1024);
    EXPECT_EQ (popstring (&empty.stack, buffer, 8), 1);

    NsisStack missing { 1024, nullptr, nullptr };
    EXPECT_EQ (popstring (&missing, buffer, 8), 1);
    // With no stack to link into, a push must return before it allocates, or the node would have
    // no owner.
    pushstring (&missing, u"lost");
    pushint (&missing, 7);

    EXPECT_EQ (std::u16string (buffer), u"keep");
    EXPECT_TRUE (fakePlatform().allocationSizes.empty());
}

TEST_F (NsisStackTest, FailedAllocationPushesNothing)
{
    TestStack installer (1024);
    installer.push ({ u"below" });
    // Set only after the first push, which needs a working allocation.
    fakePlatform().allocationFails = true;
    pushstring (&installer.stack, u"lost");
    EXPECT_EQ (installer.contents(), (std::vector<std::u16string> { u"below" }));
}
} // namespace
