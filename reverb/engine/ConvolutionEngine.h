#pragma once

#include "reverb/engine/AlignedFloatBuffer.h"
#include "reverb/engine/FFTEngine.h"
#include "reverb/engine/ImpulseResponse.h"
#include "reverb/engine/JobQueue.h"
#include "reverb/engine/PoolableObject.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

namespace lyconv
{
/** Zero-latency stereo convolution with one or more impulse responses (summed with gains).

    The head of the response is convolved on the audio thread in every call by overlap-save with
    one FFT of twice the head partition. Everything after the head is cut into partitions that
    grow along the response. A run of partitions whose first starts one partition size into the
    response has every product due as soon as a window of input completes: the audio thread
    convolves such a run as a uniform level, a frequency-domain delay line that keeps the
    spectra of the run's last windows and, once per partition span, sums their products with the
    run's partitions (the entries' partitions summed with their gains) in one pass and runs one
    inverse transform. On the head's grid (full blocks of the head's size) the head's product
    joins the sum of the level of the head's size, so that level costs one forward and one
    inverse transform per block. Runs that start later (the long partitions) are computed ahead
    of time on the job queue's worker threads: every completed input window becomes a job whose
    products are accumulated into output blocks that are due later. The audio thread finishes the
    jobs whose first step is due within its horizon itself, adds finished output blocks into its
    buffer, and for an output block that is late runs the queued steps due in this call or
    yields (never sleeps) until the workers are done; late gathers are counted.

    At small block sizes (heads up to 64 samples) the head and the partitions of its size are
    instead convolved directly in the time domain (at most 256 taps), which costs less than
    their transform pair.

    Reconfiguration (prepare, new responses, head re-partition) prepares everything expensive
    before it takes the engine lock and only swaps the result in under it, so the audio thread
    is never held up by a preparation. A head re-partition splits the input at the moment of
    the swap: the input before it plays through the first 2^K samples of the response (head and
    head remainder, K from the maximum block size) as one block computed at the swap with one
    transform pair per channel and played out over the next 2^K samples, while the new head and
    its remainder start from the swap; the tail partitions (and their levels) go on unchanged. A
    direct head that is left this way also carries the input before the swap through the
    partitions it covered after the head (a second carried block, summed directly), and their
    set, from then on a level, hears the input from the swap on; a direct head is only set up
    again by prepare or new responses. So a re-partition queues no work at all. Every buffer is
    written when it is allocated, so the audio thread never takes a page fault on first use.
    Nothing on the audio path allocates once prepared. */
class ConvolutionEngine
{
public:
    class Job;

    //==============================================================================
    /** Accumulates the products that one partition set contributes to one stretch of output.
        After the last contribution its accumulators hold, from FFT-size / 2 on, the output for
        `getTime()` onwards (overlap-save: the first half is discarded). */
    class OutputBlock : public PoolableObject
    {
    public:
        explicit OutputBlock (int fftSize);

        /** Readies the block for `numContributions` products with the partitions of `set`,
            each scaled by `scaling`, covering output from `outputTime`. */
        void reset (int entryIndex, int setIndex, ImpulseResponse::BlockSet::Ptr set,
                    juce::int64 outputTime, int numContributions, float scaling);

        /** Adds the product of a window's spectra with partition `blockIndex` of the block's set
            (nothing when either is silent or the block was dropped); the last contribution runs
            the inverse transforms before the block reads as complete. */
        void addContribution (const float* const* windowSpectra, const bool* windowSilent,
                              int blockIndex, FFTEngine_pffft& fft);

        /** True once every contribution has arrived and the output is transformed. */
        bool isComplete() const noexcept { return pending.load (std::memory_order_acquire) <= 0; }

        /** The output samples (FFT-size / 2 of them) of a complete block. */
        const float* getOutput (int channel) const noexcept { return accumulators[channel].data() + fftSize / 2; }

        juce::int64 getTime() const noexcept { return time; }
        int getFFTSize() const noexcept { return fftSize; }
        int getEntryIndex() const noexcept { return entryIndex; }
        int getSetIndex() const noexcept { return setIndex; }

        /** Cleared when the block leaves the schedule; contributions then add nothing. */
        std::atomic<bool> active { false };

    private:
        void released() override;
        void accumulate (const float* const* spectra, const bool* silent, const ImpulseResponse::Block& partition,
                         float scale, FFTEngine_pffft& fft);
        void finishContribution (FFTEngine_pffft& fft);

        AlignedFloatBuffer accumulators[2];
        juce::int64 time = 0;
        const int fftSize;
        int entryIndex = 0;
        int setIndex = 0;
        float scaling = 1.0f;
        ImpulseResponse::BlockSet::Ptr blockSet;
        std::atomic<int> pending { 0 };
        bool written[2] = { false, false }; // per channel: a product is in the accumulator
        juce::CriticalSection lock; // held by one contribution at a time; inherits the audio thread's priority when it waits
    };

    //==============================================================================
    /** Free output blocks of one FFT size. */
    class OutputBlockPool
    {
    public:
        explicit OutputBlockPool (int fftSize) : size (fftSize) {}

        /** A block nobody references, taking a reference; created only when none is free. */
        PooledPtr<OutputBlock> acquire();

        /** Creates blocks until the pool holds `count`. */
        void reserve (int count);

    private:
        const int size;
        mutable juce::SpinLock lock;
        juce::OwnedArray<OutputBlock> blocks;
        int next = 0; // the block taken last
    };

    //==============================================================================
    /** Free jobs of one partition size. */
    class JobPool
    {
    public:
        explicit JobPool (int log2Length) : k (log2Length) {}

        /** The most recently returned job that has room for `numSteps` steps; a new one only
            when none is free. */
        Job* acquire (int numSteps);

        /** Takes a job back. */
        void giveBack (Job* job);

        /** Makes sure `count` free jobs have room for `numSteps` steps each. */
        void reserve (int count, int numSteps);

    private:
        Job* create (int numSteps);

        const int k;
        mutable juce::SpinLock lock;
        juce::OwnedArray<Job> jobs;
        std::vector<Job*> free; // never shrinks, so taking and giving back allocate nothing
    };

    //==============================================================================
    /** One completed input window of one partition set: transforms the window once, then in
        each step multiplies it with one partition and adds the product into one output block. */
    class Job
    {
    public:
        Job (int log2Length, int maxSteps, JobPool& owner);

        /** Starts a new window of set `setIndex`; fill it through getWindow, then add steps. */
        void begin (int setIndex);

        /** The window of 2 × 2^k samples of one channel: previous block, then completed block. */
        float* getWindow (int channel) noexcept { return spectra[channel].data(); }

        /** Appends a step that adds the product with partition `blockIndex` into `block`,
            which is due at `outputTime`. */
        void addStep (PooledPtr<OutputBlock> block, int blockIndex, juce::int64 outputTime);

        /** Runs the next step (transforming the window first); true while steps remain. */
        bool step();

        /** On the audio thread: when the next step is due before `horizon`, runs it and every
            step after it (those are multiply-adds only, cheaper than waking a worker for them).
            Returns whether steps remain for the workers. */
        bool runIfDue (juce::int64 horizon);

        int getNumSteps() const noexcept { return (int) steps.size(); }
        int getStepCapacity() const noexcept { return (int) steps.capacity(); }

        /** Output time of the next step; 0x3fffffffffffffff when every step has run. */
        juce::int64 getDeadline() const;

        /** FFT size (when the job has steps) minus the deadline: higher is more urgent. */
        juce::int64 getPriority() const;

        /** Releases the steps' output blocks and hands the job back to its pool. */
        void returnToPool();

        int getWindowSize() const noexcept { return windowSize; }
        int getSetIndex() const noexcept { return setIndex; }

    private:
        friend class JobPool;

        struct Step
        {
            PooledPtr<OutputBlock> block;
            int blockIndex = 0;
            juce::int64 time = 0;
        };

        juce::int64 deadlineLocked() const noexcept;
        void stepLocked();

        const int k;
        const int windowSize;
        int setIndex = 0;
        std::vector<Step> steps;
        mutable juce::SpinLock lock; // a job has one user at a time, so this is never waited on
        JobPool& pool;
        FFTEngine_pffft fft;
        AlignedFloatBuffer spectra[2];
        bool silent[2] = { true, true };
        bool transformed = false;
        size_t nextStep = 0;
    };

    //==============================================================================
    /** What each load measurer times. */
    enum class Stage
    {
        input,     // writing input and scheduling jobs
        dueSteps,  // job steps run on the audio thread
        head,      // the head convolution
        gather     // adding output blocks, including waits for late ones
    };

    /** Heads of up to 2^maxDirectHeadLog2 samples are convolved directly, together with the
        partitions of the head's size after them, when those span at most maxDirectLength samples
        and at most maxDirectTaps of them (per channel, after the silent start and end) are
        summed: beyond that the head's transform pair costs less. */
    static constexpr int maxDirectHeadLog2 = ImpulseResponse::maxDirectHeadLog2;
    static constexpr int maxDirectLength = ImpulseResponse::maxLeadLength;
    static constexpr int maxDirectTaps = 384;

    /** Starts the four worker threads. */
    ConvolutionEngine();
    /** Joins the workers, then frees pools, schedule and buffers. */
    ~ConvolutionEngine();

    /** Convolves with these responses, summed with these gains (missing gains are 1). While
        prepared, the responses are prepared for the current block size and rate first, without
        holding the engine lock, and then swapped in; processing restarts empty. The responses
        must stay alive while the engine uses them. */
    void setImpulseResponses (const juce::Array<ImpulseResponse*>& responses, const juce::Array<float>& gains);

    /** setImpulseResponses with one response and gain 1. */
    void setImpulseResponse (ImpulseResponse* response);

    /** Prepares for blocks of up to `maximumBlockSize` samples at `rate`; processing starts
        empty. */
    void prepare (int maximumBlockSize, double rate);

    /** Stops processing: queued jobs are dropped and the schedule is emptied. */
    void releaseResources();

    /** Restarts processing empty. Safe on the audio thread: it neither allocates nor sleeps. */
    void reset();

    /** Convolves channels 0 and 1 of `buffer` in place (the audio entry). Without responses,
        unprepared, or with fewer than two channels, the buffer is cleared. */
    void process (juce::AudioBuffer<float>& buffer);

    /** Re-partitions the head for blocks of `blockSize` samples (message thread), keeping the
        output continuous. */
    void setHeadBlockSize (int blockSize);

    /** Whether process follows a smaller host block size by posting setHeadBlockSize to the
        message thread, at most once per `minimumIntervalMs`. On by default in the hosts that
        change their block size while playing (GarageBand, Logic, JUCE's standalone wrapper). */
    void setHeadFollowsBlockSize (bool shouldFollow, int minimumIntervalMs = 1000);

    //==============================================================================
    const juce::AudioProcessLoadMeasurer& getLoadMeasurer (Stage stage) const noexcept
    {
        return loadMeasurers[(int) stage];
    }
    int getNumQueuedJobs() const { return jobQueue.getNumQueued(); }
    int getMaxBlockSize() const;
    int getHeadBlockSize() const;
    /** Samples in the head partition that processHead convolves directly. */
    int getHeadPartitionSize() const;
    bool isPrepared() const;
    juce::int64 getLateCount() const noexcept { return lateCount.load(); }
    static juce::int64 getGlobalLateCount() noexcept;

    /** The engine lock, held by process for the whole block and by every reconfiguration. */
    const juce::CriticalSection& getLock() const noexcept { return lock; }


private:
    struct Entry
    {
        ImpulseResponse* response = nullptr;
        float gain = 1.0f;
        ImpulseResponse::Partitions::Ptr partitions;
        ImpulseResponse::Block::Ptr fullHead; // the spectrum of the whole head (2^K samples)
    };

    struct SetLayout
    {
        int k = 0;
        int start = 0;
        int numBlocks = 0;
    };

    struct HeadBuffers
    {
        AlignedFloatBuffer history[2]; // the head's window when it is not read straight from the ring
        AlignedFloatBuffer spectra[2]; // transform of the head's window
        bool silent[2] = { true, true };
        AlignedFloatBuffer accumulators[2];
        AlignedFloatBuffer carry[2]; // after a re-partition: the earlier input's share of the head's span
        AlignedFloatBuffer leadCarry[2]; // after leaving the direct head: the earlier input's share of the partitions it covered
        int capacity = 0;
    };

    /** The input of the last few longest windows, per channel, aligned for the transforms that
        read windows straight from it. */
    struct InputRing
    {
        explicit InputRing (int numSamples)
        {
            for (auto& channel : channels)
                channel.resize (numSamples); // zeroed: written before the audio thread touches it
        }

        int getNumSamples() const noexcept { return channels[0].size(); }
        const float* getReadPointer (int channel, int position = 0) const noexcept { return channels[channel].data() + position; }
        float* getWritePointer (int channel, int position) noexcept { return channels[channel].data() + position; }

        AlignedFloatBuffer channels[2];
    };

    /** The response's first samples (the head and the partitions of the head's size after it)
        convolved directly in the time domain, used at small head sizes in place of the head's
        transform pair and of those partitions' jobs and output blocks. */
    struct DirectHead
    {
        AlignedFloatBuffer taps[2];  // in reverse order, summed over the entries with their gains
        AlignedFloatBuffer input[2]; // the last length − 1 input samples and a chunk, when they wrap in the ring
        AlignedFloatBuffer carryTaps[2]; // the taps after the head only, for the carry when it is left
        AlignedFloatBuffer carryInput;   // the history followed by silence, for that carry
        int length = 0;
        int firstTap[2] = { 0, 0 };  // per channel, the taps that are not zero: the response's silent
        int numTaps[2] = { 0, 0 };   // start and end (often a few milliseconds) cost nothing
    };

    /** A run of partitions of 2^k samples whose first starts 2^k samples into the response,
        convolved on the audio thread through a frequency-domain delay line (see the class
        comment). The arrays are group-interleaved: floats 16 g … 16 g + 15 of every partition
        (and of every window slot) sit together, so one output group reads two forward streams. */
    struct UniformLevel
    {
        int setIndex = 0;
        int k = 0;
        int numPartitions = 0;
        int numSlots = 0;                     // numPartitions + 1: room for the head's window on the grid
        AlignedFloatBuffer partitions[2];     // group g of partition j at (g × numPartitions + j) × 16
        std::vector<char> partitionAudible[2];
        AlignedFloatBuffer windows[2];        // group g of slot s at (g × numSlots + s) × 16
        std::vector<juce::int64> slotEnds;    // the end of the window each slot holds (its slot: end / 2^k mod numSlots)
        std::vector<char> slotAudible[2];
        AlignedFloatBuffer scratch[2];        // a window's samples, then its spectrum, before it is spread over its slot
        AlignedFloatBuffer spans[2];          // two output spans of 2 × 2^k floats; the output is the second half
        juce::int64 spanStarts[2] = {};
        bool spanAudible[2][2] = {};
        std::vector<FFTEngine_pffft::ProductTerm> terms; // room for one sum's terms
    };

    /** The head's spectrum summed over the entries with their gains, for its share in the sum
        of the level of the head's size. */
    struct HeadSpectrum
    {
        AlignedFloatBuffer spectra[2];
        bool audible[2] = { false, false };
    };

    /** Everything a reconfiguration builds off the engine lock and swaps in under it. */
    struct Configuration
    {
        juce::Array<Entry> entries;
        std::vector<SetLayout> layout;
        int headLog2 = ImpulseResponse::minHeadLog2;
        std::unique_ptr<HeadBuffers> head;
        std::unique_ptr<DirectHead> directHead;
        std::vector<std::unique_ptr<UniformLevel>> levels; // by set; null for sets convolved otherwise
        std::unique_ptr<HeadSpectrum> headSpectrum;
        std::unique_ptr<InputRing> ring;
        std::vector<PooledPtr<OutputBlock>> scheduled;
        std::vector<std::pair<int, int>> gatherQueue;
        std::vector<int> removals;
        std::vector<Job*> newJobs;
    };

    class HeadSizeRequest;

    /** The clock of the stage timings: milliseconds from the processor's time-stamp counter where
        it runs at a constant rate (x86-64), scaled by a rate measured against the high-resolution
        clock while processing runs; the high-resolution clock itself elsewhere and until the
        first rate is known. Reading the counter costs a fraction of reading the clock, which
        every chunk does five or six times. */
    class StageClock
    {
    public:
        /** Milliseconds on the clock's own scale (only differences within a chunk mean anything). */
        double now() const noexcept;

        /** Called at the start of every chunk: every 1024th call pairs the counter with the
            high-resolution clock and, 100 ms or more after the previous pair, updates the rate. */
        void startChunk() noexcept;

    private:
        double msPerTick = 0.0;
        double referenceMs = 0.0;
        juce::uint64 referenceTicks = 0;
        juce::uint32 chunks = 0;
    };

    void prepareEntries (juce::Array<Entry>& list, int blockSize, double rate, int headLog2) const;
    void buildConfiguration (Configuration& config, int chunkLimit, bool allowDirectHead, bool keepTailLevels = false);
    static int findHeadSet (const std::vector<SetLayout>& layout, int headLog2);
    static std::unique_ptr<UniformLevel> makeLevel (const juce::Array<Entry>& list, int setIndex, const SetLayout& set);
    static void resetLevel (UniformLevel& level);
    juce::int64 silentBeforeFor (int setIndex) const noexcept;
    bool windowIsSilent (const UniformLevel& level, juce::int64 end) const noexcept;
    void ensureWindow (UniformLevel& level, juce::int64 end);
    void storeWindow (UniformLevel& level, juce::int64 end, const float* const* spectra, const bool* audible);
    int collectTerms (UniformLevel& level, int channel, juce::int64 spanStart);
    void computeSpan (UniformLevel& level, juce::int64 spanStart);
    void runLevels (int numSamples, int fusedSet);
    bool processFusedHead (float* const* channels, int numSamples);
    void addLevelOutput (float* const* channels, int numSamples);
    static std::unique_ptr<DirectHead> makeDirectHead (const juce::Array<Entry>& list, const std::vector<SetLayout>& layout,
                                                       int headLog2);
    void swapIn (Configuration& config);
    void retire (const juce::Array<Entry>& oldEntries);
    void purgeRetired();

    void releaseResourcesLocked();
    void initialiseLocked();
    void dropSchedule (int setIndex);

    void processChunk (float* const* channels, int numSamples, bool inputIsClear);
    void writeInput (float* const* channels, int numSamples, bool inputIsClear);
    void scheduleJobs (int setIndex, juce::int64 chunkStart, int length, juce::int64 now);
    void fillWindow (Job& job, juce::int64 blockStart, int length);
    void readRing (int channel, juce::int64 startTime, int length, float* destination, juce::int64 silentBefore = 0) const;
    void computeCarry();
    void computeLeadCarry (DirectHead& previous);
    void processDirectHead (float* const* channels, int numSamples);
    void addCarry (float* const* channels, int numSamples);
    PooledPtr<OutputBlock> findOrCreateOutputBlock (int setIndex, int entryIndex, juce::int64 outputTime,
                                                    int numContributions);
    void runDueSteps();
    void transformHeadInput (int numSamples);
    void processHead (float* const* channels, int numSamples);
    OutputBlock* findScheduled (int setIndex, int entryIndex, juce::int64 outputTime) const;
    void gatherOutput (float* const* channels, int numSamples);
    void addOutput (const OutputBlock& block, float* const* channels, int numSamples) const;
    void requestHeadBlockSize (int numSamples);
    int chunkLimit() const noexcept;

    //==============================================================================
    juce::CriticalSection lock;
    juce::CriticalSection configurationLock; // serialises reconfigurations; never the audio thread
    FFTEngine_pffft fft;
    juce::Array<Entry> entries;
    std::vector<SetLayout> layout; // partition sets of the first response
    int headSet = -1; // the set whose partitions follow the head at the head's size, or -1
    int headLog2 = ImpulseResponse::minHeadLog2;
    int maxBlockSize = 512;
    int headBlockSize = 512;
    double sampleRate = 44100.0;
    std::unique_ptr<HeadBuffers> head;
    std::unique_ptr<DirectHead> directHead; // while set, it plays the head and the set at headSet
    std::vector<std::unique_ptr<UniformLevel>> levels; // by set; null for sets convolved otherwise
    std::unique_ptr<HeadSpectrum> headSpectrum;
    int directSet = -1;                   // the set the direct head covered before a re-partition …
    juce::int64 directSilentBefore = 0;   // … hears the input from here on (its earlier share is the lead carry)
    juce::int64 leadCarryStart = 0;
    int leadCarryLength = 0;
    juce::int64 time = 0;
    juce::AudioProcessLoadMeasurer loadMeasurers[4];
    StageClock stageClock;
    std::atomic<juce::int64> lateCount { 0 };
    std::atomic<bool> prepared { false }; // also read by reconfigurations without the engine lock
    bool headFollowsBlockSize = false;
    int repartitionIntervalMs = 1000;
    juce::int64 lastRepartitionMs = 0;
    std::unique_ptr<InputRing> inputRing;
    int ringLength = 0;
    int ringPosition = 0;
    std::map<int, std::unique_ptr<OutputBlockPool>> outputPools; // by FFT size
    std::vector<PooledPtr<OutputBlock>> scheduled;
    std::vector<std::pair<int, int>> gatherQueue; // (schedule index, checks), used as a ring
    std::vector<int> removals;
    juce::int64 horizon = 0;
    juce::int64 headStart = 0;      // the head and its remainder hear the input from here on
    juce::int64 carryStart = 0;     // the carried output plays from here …
    int carryLength = 0;            // … for this many samples
    std::map<int, std::unique_ptr<JobPool>> jobPools; // by partition log2
    std::vector<Job*> newJobs;
    juce::ReferenceCountedArray<ImpulseResponse::BlockSet> retiredSets;
    juce::ReferenceCountedObjectPtr<HeadSizeRequest> headSizeRequest;
    JobQueue<Job> jobQueue;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ConvolutionEngine)
    JUCE_DECLARE_NON_COPYABLE (ConvolutionEngine)
};
} // namespace lyconv
