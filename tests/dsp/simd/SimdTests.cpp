// The SIMD layer's choice of instruction set.

#include <gtest/gtest.h>

#include "dsp/simd/Simd.h"

#include <cstring>

using lyfx::simd::ScopedTarget;

// The list of targets runs from the widest to the narrowest, and without a limit its first entry
// is the one in use. A ScopedTarget replaces the choice until it is destroyed.
TEST (Simd, TheBestTargetRunsUnlessOneIsChosenForAWhile)
{
    const auto targets = lyfx::simd::availableTargets();
    ASSERT_FALSE (targets.empty());
    const auto best = lyfx::simd::currentTarget();
    EXPECT_EQ (best.bits, targets.front().bits);
    for (size_t i = 1; i < targets.size(); ++i)
        EXPECT_LE (targets[i].floatLanes, targets[i - 1].floatLanes) << targets[i].name;

    for (const auto& target : targets)
    {
        {
            const ScopedTarget only (target);
            EXPECT_STREQ (lyfx::simd::currentTarget().name, target.name);
            EXPECT_EQ (lyfx::simd::currentTarget().floatLanes, target.floatLanes);
            {
                // Nested choices unwind one by one: the end of this block brings back the outer
                // target, not the best one.
                const ScopedTarget fallback (targets.back());
                EXPECT_STREQ (lyfx::simd::currentTarget().name, targets.back().name);
                EXPECT_EQ (lyfx::simd::availableTargets().size(), targets.size()); // listing sees past the limit
            }
            EXPECT_STREQ (lyfx::simd::currentTarget().name, target.name);
        }
        EXPECT_STREQ (lyfx::simd::currentTarget().name, best.name);
    }
}

TEST (Simd, BatchesHaveTheLanesOfTheirInstructionSet)
{
    const std::pair<const char*, int> expectedLanes[] = { { "AVX2", 8 }, { "SSE4", 4 }, { "NEON", 4 }, { "EMU128", 4 }, { "SCALAR", 1 } };
    const auto targets = lyfx::simd::availableTargets();
    // Puts the targets of this machine into the test report, as they differ between processors.
    for (const auto& target : targets)
        ::testing::Test::RecordProperty (target.name, target.floatLanes);
    for (const auto& target : targets)
        for (const auto& [name, lanes] : expectedLanes)
        {
            // Compares the text, since == would compare addresses. A target whose name is not in
            // the table is passed over without a check.
            if (std::strcmp (target.name, name) == 0)
            {
                EXPECT_EQ (target.floatLanes, lanes) << name;
            }
        }
}
