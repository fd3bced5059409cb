/*
 * Implements the platform calls on top of one shared FakePlatform, whose flags and lists a test
 * sets beforehand and whose records it reads afterwards. TestStack drives the real push and pop
 * functions, whose nodes can then be inspected. Because the fake is shared, its state carries over
 * between tests unless it is reset.
 */
#include "FakePlatform.h"

#include <cstdlib>

#include "installer/Platform.h"

FakePlatform& fakePlatform()
{
    static FakePlatform platform;
    return platform;
}

void* platformAllocateZeroed (size_t bytes)
{
    // A refused allocation is not recorded, so `allocationSizes` lists only requests passed on to
    // `calloc`.
    if (fakePlatform().allocationFails)
        return nullptr;
    fakePlatform().allocationSizes.push_back (bytes);
    return std::calloc (1, bytes);
}

void platformFree (void* block)
{
    ++fakePlatform().freeCount;
    std::free (block);
}

void platformFormatInt (NsisChar* buffer, int value)
{
    const auto text = std::to_string (value);
    // The bound includes `text.size()`, so the terminating zero is copied too.
    for (std::size_t i = 0; i <= text.size(); ++i)
        buffer[i] = static_cast<NsisChar> (text.c_str()[i]);
}

int platformShowMessage (void* parentWindow, const NsisChar* text, const NsisChar* caption)
{
    fakePlatform().messages.push_back ({ parentWindow, text, caption });
    return fakePlatform().nextMessageResult++;
}

int platformVisitProcesses (PlatformProcessVisitor visit, void* context)
{
    if (fakePlatform().snapshotFails)
        return 0;
    for (const auto& name : fakePlatform().processes)
        visit (name.c_str(), context);
    return 1;
}

TestStack::TestStack (int stringSize)
{
    stack.stringSize = stringSize;
    // The stack works through this object's own `top`, which the destructor and `contents` follow.
    stack.top = &top;
}

TestStack::~TestStack()
{
    while (top != nullptr)
        popstring (&stack, nullptr, 0);
}

void TestStack::push (const std::vector<std::u16string>& texts)
{
    for (const auto& text : texts)
        pushstring (&stack, text.c_str());
}

std::vector<std::u16string> TestStack::contents() const
{
    std::vector<std::u16string> texts;
    for (auto* node = top; node != nullptr; node = node->next)
        texts.emplace_back (node->text);
    return texts;
}
