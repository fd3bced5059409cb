/*
 * These tests drive the job queue with jobs that record when they run, and check order, deadlines,
 * clearing and shutdown. Most of them use one worker and first occupy it with a blocked job, so
 * that everything inserted afterwards is still queued when its order is decided. Releasing the
 * blocker and waiting for idle then makes the recorded order repeatable. The convolution engine's
 * own jobs are checked separately for their priority and for reuse through their pools.
 */
#include "ConvolutionTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace convolution_testing;

namespace
{
/** A job with a fixed priority and a number of steps, each optionally held up by an event. */
struct TestJob
{
    TestJob (int jobId, juce::int64 jobPriority, int numSteps = 1) : id (jobId), priority (jobPriority), stepsLeft (numSteps) {}

    // Returns true while steps remain, which tells the queue to put the job back. The id is
    // recorded only after any hold or delay, so the order shows when steps finish, not when they
    // start.
    bool step()
    {
        ++stepping;
        started.signal();
        if (holdUntilReleased)
            release.wait (-1);
        if (stepDelayMs > 0)
            juce::Thread::sleep (stepDelayMs);
        {
            const std::lock_guard<std::mutex> guard (*orderLock);
            order->push_back (id);
        }
        --stepping;
        return --stepsLeft > 0;
    }

    juce::int64 getPriority() const { return priority; }
    // The negated priority keeps both orders in agreement: the more urgent job is also the one due
    // earlier.
    juce::int64 getDeadline() const { return -priority; }
    void returnToPool() { ++returned; }

    int id;
    juce::int64 priority;
    std::atomic<int> stepsLeft;
    std::atomic<int> returned { 0 };
    std::atomic<bool> holdUntilReleased { false };
    int stepDelayMs = 0;
    juce::WaitableEvent started, release;
    std::vector<int>* order = nullptr;
    std::mutex* orderLock = nullptr;
    // Shared by all jobs: the number of steps being executed at this moment, on any thread.
    static inline std::atomic<int> stepping { 0 };
};

struct JobQueueFixture : public testing::Test
{
    TestJob& makeJob (int id, juce::int64 priority, int steps = 1)
    {
        auto* job = jobs.add (new TestJob (id, priority, steps));
        job->order = &order;
        job->orderLock = &orderLock;
        return *job;
    }

    /** Queues a job whose first step holds the (single) worker until the job is released. */
    TestJob& occupyWorker (lyconv::JobQueue<TestJob>& queue, int id, int steps = 1)
    {
        auto& blocker = makeJob (id, 0, steps);
        blocker.holdUntilReleased = true;
        queue.insert (&blocker);
        // Waits until the worker is inside the step. Without this, a more urgent job inserted next
        // could be taken before the blocker.
        EXPECT_TRUE (blocker.started.wait (5000));
        return blocker;
    }

    std::vector<int> takeOrder()
    {
        const std::lock_guard<std::mutex> guard (orderLock);
        return order;
    }

    // The fixture owns the jobs and the queues hold plain pointers. Each queue is local to a test
    // body, so it is gone before the jobs are deleted.
    juce::OwnedArray<TestJob> jobs;
    std::vector<int> order;
    std::mutex orderLock;
};
} // namespace

TEST_F (JobQueueFixture, MostUrgentJobRunsFirstWithFullSixtyFourBitPriorities)
{
    lyconv::JobQueue<TestJob> queue (1);
    auto& blocker = occupyWorker (queue, 0);

    // Differences of 2^32 and more: truncated to 32 bits these would compare as equal or flip.
    const juce::int64 big = (juce::int64) 1 << 32;
    TestJob* waiting[] = { &makeJob (1, 1), &makeJob (2, 1 + big), &makeJob (3, -2 * big), &makeJob (4, (juce::int64) 1 << 62) };
    queue.insert (waiting, 4);

    blocker.release.signal();
    ASSERT_TRUE (queue.waitUntilIdle (5000));
    // The blocker finishes first, then the priorities descend: 2^62, 2^32 + 1, 1 and -2^33.
    EXPECT_EQ (takeOrder(), (std::vector<int> { 0, 4, 2, 1, 3 }));
}

TEST_F (JobQueueFixture, ACallerTakesTheMostUrgentJobDueBeforeItsLimit)
{
    lyconv::JobQueue<TestJob> queue (1);
    auto& blocker = occupyWorker (queue, 0);

    // Deadlines are -priority here: 100, 50 and 500.
    TestJob* waiting[] = { &makeJob (1, -100, 2), &makeJob (2, -50), &makeJob (3, -500) };
    queue.insert (waiting, 3);

    // The earliest deadline is 50, so nothing is due before 10 and the caller gets null instead of
    // having to wait.
    EXPECT_EQ (queue.takeDueBefore (10), nullptr);
    auto* due = queue.takeDueBefore (200);
    ASSERT_EQ (due, waiting[1]);
    queue.finishStep (due, due->step());
    EXPECT_EQ (due->returned.load(), 1);

    due = queue.takeDueBefore (200);
    ASSERT_EQ (due, waiting[0]);
    queue.finishStep (due, due->step()); // one step left: queued again
    EXPECT_EQ (due->returned.load(), 0);
    // Job 1 is back beside job 3. The blocker is not counted, because a running job is not in the
    // queue.
    EXPECT_EQ (queue.getNumQueued(), 2);

    blocker.release.signal();
    ASSERT_TRUE (queue.waitUntilIdle (5000));
    // The blocker records its id only after its release, so 0 comes behind the two steps taken by
    // the caller.
    EXPECT_EQ (takeOrder(), (std::vector<int> { 2, 1, 0, 1, 3 }));
}

TEST (ConvolutionJob, PriorityFavoursEarlierDeadlinesAndLongerPartitions)
{
    lyconv::ConvolutionEngine::JobPool pool8192 (12), pool512 (8);
    auto* large = pool8192.acquire (1);
    auto* small = pool512.acquire (1);
    large->begin (0);
    small->begin (0);
    large->addStep ({}, 0, 5000);
    small->addStep ({}, 0, 1000);

    EXPECT_EQ (large->getWindowSize(), 8192);
    // The priority is the window size minus the deadline: 8192 - 5000 = 3192 here, and 512 - 1000
    // = -488 for the small job.
    EXPECT_EQ (large->getPriority(), 3192);
    EXPECT_EQ (small->getPriority(), -488);
    EXPECT_EQ (small->getDeadline(), 1000);

    // A returned job is handed out again for the next window of its size.
    small->returnToPool();
    EXPECT_EQ (pool512.acquire (1), small);
    EXPECT_EQ (small->getNumSteps(), 0);
    large->returnToPool();
    small->returnToPool();
}

TEST_F (JobQueueFixture, ClearReturnsQueuedJobsAtOnceAndNeverWaitsForARunningStep)
{
    lyconv::JobQueue<TestJob> queue (1);
    auto& running = occupyWorker (queue, 0, 3);

    auto& queued = makeJob (1, 10, 2);
    queue.insert (&queued);

    queue.clear();

    // clear came back while the step is still held up inside the worker.
    EXPECT_EQ (TestJob::stepping.load(), 1);
    EXPECT_EQ (queued.returned.load(), 1);
    EXPECT_EQ (queue.getNumQueued(), 0);
    EXPECT_EQ (running.returned.load(), 0);

    // Cleared before the signal, so that if the job were wrongly queued again, its next step would
    // run and fail the checks instead of blocking for good.
    running.holdUntilReleased = false;
    running.release.signal();
    ASSERT_TRUE (queue.waitUntilIdle (5000));

    // The interrupted job went back to its pool after its step instead of being queued again.
    EXPECT_EQ (running.returned.load(), 1);
    EXPECT_EQ (running.stepsLeft.load(), 2);
    EXPECT_EQ (takeOrder(), (std::vector<int> { 0 }));
}

TEST_F (JobQueueFixture, DestroyingTheQueueWithQueuedJobsEndsEveryWorker)
{
    const int before = countThreads();
    {
        lyconv::JobQueue<TestJob> queue;
        EXPECT_EQ (countThreads(), before + 4);

        for (int i = 0; i < 16; ++i)
        {
            auto& job = makeJob (i, i, 50);
            job.stepDelayMs = 1;
            queue.insert (&job);
        }
        juce::Thread::sleep (5);
        // 16 jobs of 50 steps, each at least 1 ms long, give four workers about 200 ms of work, so
        // after 5 ms the queue is destroyed with jobs still waiting.
        EXPECT_GT (queue.getNumQueued(), 0);
    }

    EXPECT_EQ (TestJob::stepping.load(), 0);
    // Exactly once per job, whether it was queued or in the middle of a step when the queue went
    // away.
    for (auto* job : jobs)
        EXPECT_EQ (job->returned.load(), 1) << "job " << job->id;
    EXPECT_TRUE (waitForThreadCount (before));
}
