#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace lyconv
{
/** Runs jobs on worker threads ("JobQueue::Thread") in order of urgency. A job runs one step at
    a time: a worker takes the most urgent queued job, runs one step without holding the queue
    lock, and queues the job again while it has steps left, so that a more urgent job arriving
    meanwhile is taken next. A finished job goes back to its pool.

    JobType provides:
    - `bool step()`: runs the next step; returns true while steps remain.
    - `int64_t getPriority() const`: higher runs first; read when the job is queued.
    - `int64_t getDeadline() const`: when its next step is needed; read when it is queued.
    - `void returnToPool()`: hands the job back to its owner. */
template <class JobType>
class JobQueue
{
public:
    static constexpr int defaultNumThreads = 4;

    /** Starts the worker threads at high priority. */
    explicit JobQueue (int numThreads = defaultNumThreads)
    {
        for (int i = 0; i < numThreads; ++i)
            threads.add (new Thread (*this));
        for (auto* t : threads)
            t->startThread (juce::Thread::Priority::high);
    }

    /** Returns every queued job to its pool, then stops and joins the workers; a step that is
        running finishes first. */
    ~JobQueue()
    {
        clear();
        paused.store (true);
        for (auto* t : threads)
        {
            t->signalThreadShouldExit();
            t->notify();
        }
        for (auto* t : threads)
            while (t->isThreadRunning())
                juce::Thread::sleep (2);
        threads.clear();
    }

    /** Makes room for `numJobs` queued jobs, so that insertions allocate nothing. */
    void reserve (int numJobs)
    {
        // Resized rather than reserved, so the memory is written before the audio thread uses it.
        const juce::ScopedLock sl (lock);
        if ((size_t) numJobs > queued.capacity())
        {
            const auto count = queued.size();
            queued.resize ((size_t) numJobs);
            queued.resize (count);
        }
        if ((size_t) threads.size() + 1 > running.capacity())
        {
            const auto count = running.size();
            running.resize ((size_t) threads.size() + 1);
            running.resize (count);
        }
    }

    /** Queues jobs by priority and wakes an idle worker for each. */
    void insert (JobType* const* jobs, int numJobs)
    {
        const juce::ScopedLock sl (lock);
        for (int i = 0; i < numJobs; ++i)
            insertLocked (jobs[i]);
        wakeWorkersLocked (numJobs);
    }

    void insert (JobType* job) { insert (&job, 1); }

    /** Returns every queued job to its pool at once. Running steps are not waited for: their
        jobs return to their pools when the step ends. Takes no lock but the queue's own, so it
        is safe on the audio thread. */
    void clear()
    {
        const juce::ScopedLock sl (lock);
        ++generation;
        for (auto& entry : queued)
            entry.job->returnToPool();
        queued.clear();
    }

    /** Removes the most urgent queued job whose next step is due before `limit`, for a caller
        that has to wait for that step anyway and runs it itself; nullptr when there is none. */
    JobType* takeDueBefore (int64_t limit)
    {
        const juce::ScopedLock sl (lock);
        if (paused.load())
            return nullptr;
        for (auto it = queued.rbegin(); it != queued.rend(); ++it)
            if (it->deadline < limit)
                return moveToRunning (std::next (it).base());
        return nullptr;
    }

    /** Ends a step of a job obtained with `takeDueBefore`: the job is queued again while it has steps
        and the queue was not cleared meanwhile; otherwise it returns to its pool. */
    void finishStep (JobType* job, bool hasMoreSteps) { endStep (job, hasMoreSteps, false); }

    /** True while a job is queued or one of its steps is running. */
    bool hasWork() const
    {
        const juce::ScopedLock sl (lock);
        return ! queued.empty() || ! running.empty();
    }

    int getNumQueued() const
    {
        const juce::ScopedLock sl (lock);
        return (int) queued.size();
    }

    /** Sleeps until no job is queued or running, or the timeout passes; never on the audio
        thread. Returns whether the queue became idle. */
    bool waitUntilIdle (int timeoutMs) const
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (hasWork())
        {
            if (juce::Time::getMillisecondCounter() >= end)
                return false;
            juce::Thread::sleep (1);
        }
        return true;
    }

private:
    struct Entry
    {
        JobType* job = nullptr;
        int64_t priority = 0;
        int64_t deadline = 0;
        uint64_t generation = 0;
    };

    class Thread : public juce::Thread
    {
    public:
        explicit Thread (JobQueue& q) : juce::Thread ("JobQueue::Thread"), queue (q) {}

        void run() override
        {
            while (! threadShouldExit())
            {
                if (auto* job = queue.takeForWorker (*this))
                {
                    const bool more = job->step();
                    queue.endStep (job, more, true);
                }
                else
                {
                    wait (-1);
                }
            }
        }

        bool waiting = false; // guarded by the queue lock

    private:
        JobQueue& queue;
    };

    JobType* takeLocked()
    {
        if (paused.load() || queued.empty())
            return nullptr;
        return moveToRunning (queued.end() - 1);
    }

    JobType* moveToRunning (typename std::vector<Entry>::iterator it)
    {
        auto entry = *it;
        queued.erase (it);
        entry.generation = generation;
        running.push_back (entry);
        return entry.job;
    }

    JobType* takeForWorker (Thread& worker)
    {
        const juce::ScopedLock sl (lock);
        if (! worker.threadShouldExit())
            if (auto* job = takeLocked())
                return job;

        // Marked under the lock, so that any later insertion wakes this worker.
        worker.waiting = true;
        return nullptr;
    }

    void endStep (JobType* job, bool hasMoreSteps, bool callerIsWorker)
    {
        const juce::ScopedLock sl (lock);
        for (auto it = running.begin(); it != running.end(); ++it)
        {
            if (it->job != job)
                continue;

            const auto takenIn = it->generation;
            running.erase (it);

            if (hasMoreSteps && ! paused.load() && takenIn == generation)
                insertLocked (job);
            else
                job->returnToPool();

            // A worker goes on with the most urgent job itself; idle ones wake for the rest.
            wakeWorkersLocked ((int) queued.size() - (callerIsWorker ? 1 : 0));
            return;
        }
        jassertfalse; // the job was not taken from this queue
    }

    void insertLocked (JobType* job)
    {
        Entry entry;
        entry.job = job;
        entry.priority = job->getPriority();
        entry.deadline = job->getDeadline();

        // Ascending priority, compared as 64-bit values; a new job goes after queued jobs of
        // equal priority.
        size_t low = 0, high = queued.size();
        while (low < high)
        {
            const size_t mid = (low + high) / 2;
            if (queued[mid].priority <= entry.priority)
                low = mid + 1;
            else
                high = mid;
        }
        queued.insert (queued.begin() + (std::ptrdiff_t) low, entry);
    }

    void wakeWorkersLocked (int count)
    {
        for (auto* t : threads)
        {
            if (count <= 0)
                return;
            if (t->waiting)
            {
                t->waiting = false;
                t->notify();
                --count;
            }
        }
    }

    juce::CriticalSection lock;
    // std::vector, which never gives memory back on removal, so that nothing here allocates
    // once reserved.
    std::vector<Entry> queued;  // ascending priority: the last is the most urgent
    std::vector<Entry> running; // jobs whose step is executing
    std::atomic<bool> paused { false };
    uint64_t generation = 0;    // advanced by clear; guarded by the lock
    juce::OwnedArray<Thread> threads;

    JUCE_DECLARE_NON_COPYABLE (JobQueue)
};
} // namespace lyconv
