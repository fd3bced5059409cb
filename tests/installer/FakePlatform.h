#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "installer/NsisStack.h"

/** The platform layer the host detector's native tests link instead of Win32: it records
    allocations and message boxes and enumerates the processes a test sets. */
struct FakePlatform
{
    /** A message box that was shown. */
    struct Message
    {
        void* parentWindow;
        std::u16string text, caption;
    };

    std::vector<std::u16string> processes; ///< executable names, in snapshot order
    bool snapshotFails = false;
    bool allocationFails = false;
    std::vector<std::size_t> allocationSizes;
    int freeCount = 0;
    std::vector<Message> messages;
    int nextMessageResult = 100; ///< each box returns this, then it counts up
};

/** The fake every platform call uses; reset it with a fresh FakePlatform in each test. */
FakePlatform& fakePlatform();

/** An installer string stack for a test; frees the nodes still on it when it goes. */
class TestStack
{
public:
    explicit TestStack (int stringSize);
    ~TestStack();
    TestStack (const TestStack&) = delete;
    TestStack& operator= (const TestStack&) = delete;

    /** Pushes each text in turn, so the last one ends on top. */
    void push (const std::vector<std::u16string>& texts);

    /** The texts on the stack, top first. */
    std::vector<std::u16string> contents() const;

    NsisStack stack {};

private:
    NsisStackNode* top = nullptr;
};
