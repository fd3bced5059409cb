#include "reverb/engine/ConvolutionEngine.h"
#include "reverb/engine/DirectConvolution.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cstring>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
 #include <immintrin.h>
 #define HALVANE_ENGINE_AVX 1
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #include <cpuid.h>
 #include <x86intrin.h>
 #define HALVANE_ENGINE_TSC 1
#endif

namespace lyconv
{
namespace
{
std::atomic<juce::int64> globalLateCount { 0 };

constexpr juce::int64 noDeadline = 0x3fffffffffffffffLL;

/** Checks of a late output block between two counted late gathers. */
constexpr int checksPerLateCount = 16;

int ceilDivide (int value, int divisor) noexcept
{
    return (value + divisor - 1) / divisor;
}

#if HALVANE_ENGINE_AVX
__attribute__ ((target ("avx"))) void addSamplesWide (float* destination, const float* source, int numSamples) noexcept
{
    int i = 0;
    for (; i + 8 <= numSamples; i += 8)
        _mm256_storeu_ps (destination + i, _mm256_add_ps (_mm256_loadu_ps (destination + i), _mm256_loadu_ps (source + i)));
    for (; i < numSamples; ++i)
        destination[i] += source[i];
}
#endif

#if HALVANE_ENGINE_AVX
/** Known before any audio runs (not a guarded static first read on the audio thread). */
const bool hasAvx = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}();
#endif

/** destination += source, eight samples a step where the processor has AVX (the same sums). */
void addSamples (float* destination, const float* source, int numSamples) noexcept
{
   #if HALVANE_ENGINE_AVX
    if (hasAvx)
    {
        addSamplesWide (destination, source, numSamples);
        return;
    }
   #endif
    juce::FloatVectorOperations::add (destination, source, numSamples);
}

/** Copies a block's input, or writes zeros for a block flagged clear. */
void copyInput (float* destination, const float* source, int numSamples, bool inputIsClear) noexcept
{
    if (inputIsClear)
        juce::FloatVectorOperations::clear (destination, numSamples);
    else
        juce::FloatVectorOperations::copy (destination, source, numSamples);
}
} // namespace

//==============================================================================
/** The posted head re-partition: preallocated, so posting it allocates nothing, and holding a
    weak reference, so it does nothing once the engine is gone. */
class ConvolutionEngine::HeadSizeRequest : public juce::MessageManager::MessageBase
{
public:
    explicit HeadSizeRequest (ConvolutionEngine& owner) : engine (&owner) {}

    void request (int blockSize)
    {
        requestedSize.store (blockSize);
        if (! posted.exchange (true))
            if (! post())
                posted.store (false);
    }

    void messageCallback() override
    {
        posted.store (false);
        if (auto* owner = engine.get())
            owner->setHeadBlockSize (requestedSize.load());
    }

private:
    juce::WeakReference<ConvolutionEngine> engine;
    std::atomic<int> requestedSize { 0 };
    std::atomic<bool> posted { false };
};

//==============================================================================
ConvolutionEngine::OutputBlock::OutputBlock (int size) : fftSize (size)
{
    for (auto& accumulator : accumulators)
        accumulator.resize (fftSize);
}

void ConvolutionEngine::OutputBlock::reset (int entry, int set, ImpulseResponse::BlockSet::Ptr partitions,
                                             juce::int64 outputTime, int numContributions, float scale)
{
    const juce::ScopedLock sl (lock);
    entryIndex = entry;
    setIndex = set;
    blockSet = std::move (partitions);
    time = outputTime;
    scaling = scale;
    written[0] = written[1] = false;
    active.store (true, std::memory_order_relaxed);
    pending.store (numContributions, std::memory_order_release);
}

void ConvolutionEngine::OutputBlock::addContribution (const float* const* windowSpectra, const bool* windowSilent,
                                                      int blockIndex, FFTEngine_pffft& fft)
{
    const juce::ScopedLock sl (lock);

    if (active.load (std::memory_order_relaxed) && blockSet != nullptr && blockIndex < blockSet->blocks.size())
        accumulate (windowSpectra, windowSilent, *blockSet->blocks.getObjectPointerUnchecked (blockIndex), scaling, fft);

    finishContribution (fft);
}

void ConvolutionEngine::OutputBlock::accumulate (const float* const* spectra, const bool* silent,
                                                 const ImpulseResponse::Block& partition, float scale,
                                                 FFTEngine_pffft& fft)
{
    for (int ch = 0; ch < 2; ++ch)
    {
        if (silent[ch] || partition.silent[ch])
            continue;

        // The first product writes the accumulator, so it is never cleared before use.
        if (written[ch])
            fft.multiplyAdd (spectra[ch], partition.spectra[ch].data(), accumulators[ch].data(), scale, fftSize);
        else
            fft.multiply (spectra[ch], partition.spectra[ch].data(), accumulators[ch].data(), scale, fftSize);
        written[ch] = true;
    }
}

void ConvolutionEngine::OutputBlock::finishContribution (FFTEngine_pffft& fft)
{
    // Every contribution holds the lock, so this read-modify-write cannot interleave with
    // another; the block reads as complete only after the inverse transforms have finished.
    const int remaining = pending.load (std::memory_order_relaxed) - 1;
    if (remaining == 0)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            if (written[ch])
                fft.inverse (accumulators[ch].data(), fftSize);
            else
                juce::FloatVectorOperations::clear (accumulators[ch].data() + fftSize / 2, fftSize / 2);
        }
    }
    pending.store (remaining, std::memory_order_release);
}

void ConvolutionEngine::OutputBlock::released()
{
    // The engine keeps replaced partition sets alive until no block refers to them, so this
    // never frees one on the audio thread.
    blockSet = nullptr;
}

//==============================================================================
PooledPtr<ConvolutionEngine::OutputBlock> ConvolutionEngine::OutputBlockPool::acquire()
{
    const juce::SpinLock::ScopedLockType sl (lock);

    // Blocks come back roughly in the order they were handed out, so the search starts after
    // the last one taken and usually ends at its first look.
    const int count = blocks.size();
    for (int n = 0; n < count; ++n)
    {
        if (++next >= count)
            next = 0;
        auto* block = blocks.getUnchecked (next);
        if (block->getReferenceCount() == 0 && block->tryClaim())
            return PooledPtr<OutputBlock>::adopt (block);
    }

    // Only when the reserve computed from the partition layout is exhausted.
    auto* block = blocks.add (new OutputBlock (size));
    block->tryClaim();
    return PooledPtr<OutputBlock>::adopt (block);
}

void ConvolutionEngine::OutputBlockPool::reserve (int count)
{
    int missing;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        missing = count - blocks.size();
    }
    if (missing <= 0)
        return;

    juce::OwnedArray<OutputBlock> created;
    for (int i = 0; i < missing; ++i)
        created.add (new OutputBlock (size));

    const juce::SpinLock::ScopedLockType sl (lock);
    blocks.ensureStorageAllocated (blocks.size() + missing);
    while (! created.isEmpty())
        blocks.add (created.removeAndReturn (created.size() - 1));
}

//==============================================================================
ConvolutionEngine::Job* ConvolutionEngine::JobPool::acquire (int numSteps)
{
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        for (auto it = free.rbegin(); it != free.rend(); ++it)
        {
            if ((*it)->getStepCapacity() >= numSteps)
            {
                auto* job = *it;
                free.erase (std::next (it).base());
                return job;
            }
        }
    }

    // Only when the reserve computed from the partition layout is exhausted.
    auto* job = create (numSteps);
    const juce::SpinLock::ScopedLockType sl (lock);
    jobs.add (job);
    free.reserve ((size_t) jobs.size());
    return job;
}

ConvolutionEngine::Job* ConvolutionEngine::JobPool::create (int numSteps)
{
    return new Job (k, numSteps, *this);
}

void ConvolutionEngine::JobPool::giveBack (Job* job)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    free.push_back (job);
}

void ConvolutionEngine::JobPool::reserve (int count, int numSteps)
{
    int missing = count;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        for (auto* job : free)
            if (job->getStepCapacity() >= numSteps)
                --missing;
    }
    if (missing <= 0)
        return;

    juce::Array<Job*> created;
    for (int i = 0; i < missing; ++i)
        created.add (create (numSteps));

    const juce::SpinLock::ScopedLockType sl (lock);
    jobs.ensureStorageAllocated (jobs.size() + missing);
    free.reserve ((size_t) (jobs.size() + missing));
    for (auto* job : created)
    {
        jobs.add (job);
        free.push_back (job);
    }
}

//==============================================================================
ConvolutionEngine::Job::Job (int log2Length, int maxSteps, JobPool& owner)
    : k (log2Length), windowSize (2 << log2Length), pool (owner)
{
    steps.resize ((size_t) juce::jmax (1, maxSteps)); // written now: the audio thread adds the steps
    steps.clear();
    fft.reserve (windowSize);
    for (auto& spectrum : spectra)
        spectrum.resize (windowSize);
}

void ConvolutionEngine::Job::begin (int set)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    setIndex = set;
    steps.clear();
    nextStep = 0;
    transformed = false;
}

void ConvolutionEngine::Job::addStep (PooledPtr<OutputBlock> block, int blockIndex, juce::int64 outputTime)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    jassert (steps.size() < steps.capacity()); // the pool hands out jobs with room enough
    steps.push_back ({ std::move (block), blockIndex, outputTime });
}

void ConvolutionEngine::Job::stepLocked()
{
    if (! transformed)
    {
        float* windows[2] = { spectra[0].data(), spectra[1].data() };
        bool audible[2];
        fft.forwardStereo (windows, windows, audible, windowSize);
        silent[0] = ! audible[0];
        silent[1] = ! audible[1];
        transformed = true;
    }

    if (nextStep < steps.size())
    {
        auto& current = steps[nextStep];
        const float* windowSpectra[2] = { spectra[0].data(), spectra[1].data() };
        current.block->addContribution (windowSpectra, silent, current.blockIndex, fft);
        current.block.reset(); // the block is free again as soon as nobody else needs it
        ++nextStep;
    }
}

bool ConvolutionEngine::Job::step()
{
    const juce::SpinLock::ScopedLockType sl (lock);
    stepLocked();
    return nextStep < steps.size();
}

bool ConvolutionEngine::Job::runIfDue (juce::int64 horizon)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    if (deadlineLocked() < horizon)
        while (nextStep < steps.size())
            stepLocked();
    return nextStep < steps.size();
}

juce::int64 ConvolutionEngine::Job::deadlineLocked() const noexcept
{
    return nextStep < steps.size() ? steps[nextStep].time : noDeadline;
}

juce::int64 ConvolutionEngine::Job::getDeadline() const
{
    const juce::SpinLock::ScopedLockType sl (lock);
    return deadlineLocked();
}

juce::int64 ConvolutionEngine::Job::getPriority() const
{
    const juce::SpinLock::ScopedLockType sl (lock);
    return (steps.empty() ? 0 : (juce::int64) windowSize) - deadlineLocked();
}

void ConvolutionEngine::Job::returnToPool()
{
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        steps.clear();
        nextStep = 0;
        transformed = false;
    }
    pool.giveBack (this);
}

//==============================================================================
ConvolutionEngine::ConvolutionEngine()
{
    const juce::PluginHostType hostType;
    headFollowsBlockSize = hostType.isGarageBand() || hostType.isLogic()
                           || juce::PluginHostType::getPluginLoadedAs() == juce::AudioProcessor::wrapperType_Standalone;

    fft.reserve (2 << ImpulseResponse::maxHeadLog2);
    headSizeRequest = new HeadSizeRequest (*this);
}

ConvolutionEngine::~ConvolutionEngine()
{
    masterReference.clear();
    // Members go in reverse order: the job queue first (its workers joined), then pools,
    // schedule and buffers.
}

juce::int64 ConvolutionEngine::getGlobalLateCount() noexcept
{
    return globalLateCount.load();
}

int ConvolutionEngine::getMaxBlockSize() const
{
    const juce::ScopedLock sl (lock);
    return maxBlockSize;
}

int ConvolutionEngine::getHeadBlockSize() const
{
    const juce::ScopedLock sl (lock);
    return headBlockSize;
}

int ConvolutionEngine::getHeadPartitionSize() const
{
    const juce::ScopedLock sl (lock);
    return 1 << headLog2;
}

bool ConvolutionEngine::isPrepared() const
{
    const juce::ScopedLock sl (lock);
    return prepared;
}

void ConvolutionEngine::setHeadFollowsBlockSize (bool shouldFollow, int minimumIntervalMs)
{
    const juce::ScopedLock sl (lock);
    headFollowsBlockSize = shouldFollow;
    repartitionIntervalMs = minimumIntervalMs;
}

int ConvolutionEngine::chunkLimit() const noexcept
{
    return juce::jmin (headBlockSize, 1 << headLog2);
}

//==============================================================================
void ConvolutionEngine::prepareEntries (juce::Array<Entry>& list, int blockSize, double rate, int wantedHeadLog2) const
{
    for (auto& entry : list)
        entry.response->prepare (blockSize, rate);

    // Every response gets the layout of the longest, so their partitions line up.
    int longest = 0;
    for (auto& entry : list)
        longest = juce::jmax (longest, entry.response->getPreparedLength());
    for (auto& entry : list)
        if (entry.response->getPreparedLength() != longest)
            entry.response->prepare (blockSize, rate, longest);

    FFTEngine_pffft transforms;
    for (auto& entry : list)
    {
        auto partitions = entry.response->getPartitions();
        if (partitions->headBlock->k != juce::jmin (wantedHeadLog2, partitions->headLog2))
            partitions = partitions->withHead (wantedHeadLog2);
        entry.partitions = partitions;

        // The whole head's spectrum, for the carried output of a head re-partition.
        entry.fullHead = partitions->headBlock->k == partitions->headLog2
                             ? partitions->headBlock
                             : ImpulseResponse::Block::Ptr (new ImpulseResponse::Block (partitions->headLog2, partitions->headSamples, 0,
                                                                                      partitions->headSize, transforms));
    }
}

std::unique_ptr<ConvolutionEngine::DirectHead> ConvolutionEngine::makeDirectHead (const juce::Array<Entry>& list,
                                                                                 const std::vector<SetLayout>& layout,
                                                                                 int log2)
{
    const auto& first = *list.getReference (0).partitions;
    if (log2 > maxDirectHeadLog2 || first.headBlock->k != first.headLog2)
        return nullptr; // a smaller head than the full one: its remainder is partitioned

    // The head and the partitions of its size that follow it (the ones whose windows the head's
    // transform would have served).
    const int headSize = 1 << log2;
    int length = headSize;
    for (const auto& set : layout)
        if (set.k == log2 && set.start == headSize && set.numBlocks > 0)
            length += set.numBlocks * headSize;
    if (length > maxDirectLength)
        return nullptr;

    auto direct = std::make_unique<DirectHead>();
    direct->length = length;
    for (int ch = 0; ch < 2; ++ch)
    {
        direct->taps[ch].resize (length);
        direct->input[ch].resize (length + headSize);
        float* taps = direct->taps[ch].data();
        for (const auto& entry : list)
        {
            if (entry.gain == 0.0f)
                continue;
            const auto& lead = entry.partitions->leadSamples;
            const int available = juce::jmin (length, lead.getNumSamples());
            for (int j = 0; j < available; ++j)
                taps[length - 1 - j] += entry.gain * lead.getSample (ch, j);
        }

        direct->carryTaps[ch].resize (length);
        std::memcpy (direct->carryTaps[ch].data(), taps, sizeof (float) * (size_t) (length - headSize));

        // Zero taps add nothing (0 + 0 × x is 0), so the sums skip them from either end.
        int first = 0, end = length;
        while (end > 0 && taps[end - 1] == 0.0f)
            --end;
        while (first < end && taps[first] == 0.0f)
            ++first;
        direct->firstTap[ch] = first;
        direct->numTaps[ch] = end - first;
        if (direct->numTaps[ch] > maxDirectTaps)
            return nullptr;
    }
    direct->carryInput.resize (2 * length);
    return direct;
}

void ConvolutionEngine::buildConfiguration (Configuration& config, int chunk, bool allowDirectHead, bool keepTailLevels)
{
    if (config.entries.isEmpty())
        return;

    const auto& first = *config.entries.getReference (0).partitions;
    config.headLog2 = first.headBlock->k;
    for (auto* set : first.blockSets)
        config.layout.push_back ({ set->k, set->start, set->blocks.size() });

    int activeEntries = 0;
    for (auto& entry : config.entries)
        if (entry.gain != 0.0f)
            ++activeEntries;

    // Head buffers for the full head, so that a later re-partition needs no new memory.
    const int headFloats = 2 * first.headSize;
    if (head == nullptr || head->capacity < headFloats)
    {
        config.head = std::make_unique<HeadBuffers>();
        for (auto& history : config.head->history)
            history.resize (headFloats);
        for (auto& spectrum : config.head->spectra)
            spectrum.resize (headFloats);
        for (auto& accumulator : config.head->accumulators)
            accumulator.resize (headFloats);
        for (auto& carry : config.head->carry)
            carry.resize (first.headSize);
        for (auto& carry : config.head->leadCarry)
            carry.resize (maxDirectLength);
        config.head->capacity = headFloats;
    }

    if (allowDirectHead)
        config.directHead = makeDirectHead (config.entries, config.layout, config.headLog2);

    // Every run that starts one partition size into the response is a level, except the one
    // the direct head plays. A re-partition keeps the tail's levels (only reconfigurations,
    // which hold the configuration lock, change them, so they are read here without the
    // engine lock); only the head remainder, and a run that a direct head played, get new ones.
    const int newHeadSet = findHeadSet (config.layout, config.headLog2);
    config.levels.resize (config.layout.size());
    for (size_t s = 0; s < config.layout.size(); ++s)
    {
        const auto& set = config.layout[s];
        if (set.numBlocks == 0 || set.start != (1 << set.k) || (config.directHead != nullptr && (int) s == newHeadSet))
            continue;
        if (keepTailLevels && s > 0 && s < levels.size() && levels[s] != nullptr)
            continue;
        config.levels[s] = makeLevel (config.entries, (int) s, set);
    }

    config.headSpectrum = std::make_unique<HeadSpectrum>();
    for (int ch = 0; ch < 2; ++ch)
    {
        auto& spectrum = config.headSpectrum->spectra[ch];
        const int size = 2 << config.headLog2;
        spectrum.resize (size);
        for (const auto& entry : config.entries)
        {
            const auto& headBlock = *entry.partitions->headBlock;
            if (entry.gain == 0.0f || headBlock.silent[ch])
                continue;
            juce::FloatVectorOperations::addWithMultiply (spectrum.data(), headBlock.spectra[ch].data(), entry.gain, size);
            config.headSpectrum->audible[ch] = true;
        }
    }

    // The ring keeps the input of the longest window and of a head re-partition, and the input
    // that a direct head's taps read with a chunk (more than four partitions of a short response).
    int longestPartition = first.headSize;
    for (auto& set : config.layout)
        longestPartition = juce::jmax (longestPartition, 1 << set.k);
    const int ring = juce::jmax (4 * longestPartition, 2 * maxDirectLength);
    if (inputRing == nullptr || inputRing->getNumSamples() != ring)
    {
        // Written now, so the audio thread never touches a fresh page of it.
        config.ring = std::make_unique<InputRing> (ring);
    }

    // Upper bounds of what is alive at once: a job lives from its window until its last step,
    // an output block from its first contribution until it has been played.
    std::map<int, int> blocksPerSize, jobsPerLog2, stepsPerLog2;
    int scheduledBound = 0, newJobsBound = 0, queueBound = 0;
    for (size_t s = 0; s < config.layout.size(); ++s)
    {
        const auto& set = config.layout[s];
        if (set.numBlocks == 0 || set.start == (1 << set.k))
            continue; // levels (and the run a direct head plays) need no jobs or output blocks
        const int f = 1 << set.k;
        const int live = ceilDivide (set.start + chunk, f) + set.numBlocks + 2;
        blocksPerSize[2 * f] += live * activeEntries + set.numBlocks;
        jobsPerLog2[set.k] += live + 1;
        stepsPerLog2[set.k] = juce::jmax (stepsPerLog2[set.k], set.numBlocks * activeEntries);
        scheduledBound += live * activeEntries;
        newJobsBound += ceilDivide (chunk, f) + 1;
        queueBound += live + 1;
    }

    // New pools are made here and added under the engine lock, where the audio thread looks
    // them up; their objects are created outside it.
    std::vector<std::pair<int, std::unique_ptr<OutputBlockPool>>> newOutputPools;
    std::vector<std::pair<int, std::unique_ptr<JobPool>>> newJobPools;
    for (auto& [size, count] : blocksPerSize)
        if (outputPools.find (size) == outputPools.end())
            newOutputPools.emplace_back (size, std::make_unique<OutputBlockPool> (size));
    for (auto& [k, count] : jobsPerLog2)
        if (jobPools.find (k) == jobPools.end())
            newJobPools.emplace_back (k, std::make_unique<JobPool> (k));

    if (! newOutputPools.empty() || ! newJobPools.empty())
    {
        const juce::ScopedLock sl (lock);
        for (auto& [size, pool] : newOutputPools)
            outputPools.emplace (size, std::move (pool));
        for (auto& [k, pool] : newJobPools)
            jobPools.emplace (k, std::move (pool));
    }

    for (auto& [size, count] : blocksPerSize)
        outputPools.at (size)->reserve (count);
    for (auto& [k, count] : jobsPerLog2)
        jobPools.at (k)->reserve (count, stepsPerLog2[k]);
    jobQueue.reserve (queueBound);

    // Reserved by resizing, so the memory is written (and its pages present) before the audio
    // thread fills it.
    config.scheduled.resize ((size_t) scheduledBound + 8);
    config.scheduled.clear();
    config.gatherQueue.resize ((size_t) scheduledBound + 8);
    config.removals.resize ((size_t) scheduledBound + 8);
    config.removals.clear();
    config.newJobs.resize ((size_t) newJobsBound + 8);
    config.newJobs.clear();
}

void ConvolutionEngine::swapIn (Configuration& config)
{
    std::swap (entries, config.entries);
    std::swap (layout, config.layout);
    headLog2 = config.headLog2;

    headSet = findHeadSet (layout, headLog2);
    if (config.head != nullptr)
        std::swap (head, config.head);
    std::swap (directHead, config.directHead);
    std::swap (levels, config.levels);
    std::swap (headSpectrum, config.headSpectrum);
    if (config.ring != nullptr)
    {
        std::swap (inputRing, config.ring);
        ringLength = inputRing->getNumSamples();
    }

    for (auto& block : scheduled)
        block->active.store (false, std::memory_order_relaxed);
    std::swap (scheduled, config.scheduled);
    if (config.gatherQueue.size() > gatherQueue.size())
        std::swap (gatherQueue, config.gatherQueue);
    if (config.removals.capacity() > removals.capacity())
        std::swap (removals, config.removals);
    if (config.newJobs.capacity() > newJobs.capacity())
        std::swap (newJobs, config.newJobs);
}

void ConvolutionEngine::retire (const juce::Array<Entry>& oldEntries)
{
    for (auto& entry : oldEntries)
        if (entry.partitions != nullptr)
            for (auto* set : entry.partitions->blockSets)
                retiredSets.addIfNotAlreadyThere (set);
}

void ConvolutionEngine::purgeRetired()
{
    for (int i = retiredSets.size(); --i >= 0;)
        if (retiredSets.getObjectPointerUnchecked (i)->getReferenceCount() == 1)
            retiredSets.remove (i);
}

//==============================================================================
void ConvolutionEngine::setImpulseResponses (const juce::Array<ImpulseResponse*>& responses, const juce::Array<float>& gains)
{
    const juce::ScopedLock cl (configurationLock);
    purgeRetired();

    Configuration config;
    for (int i = 0; i < responses.size(); ++i)
        if (auto* response = responses.getUnchecked (i))
            config.entries.add ({ response, i < gains.size() ? gains.getUnchecked (i) : 1.0f, nullptr, nullptr });

    // Only reconfigurations change these, and they hold the configuration lock; reading them
    // does not wait for the audio thread.
    const bool preparedNow = prepared.load();
    const int blockSize = maxBlockSize;
    const int currentHeadBlockSize = headBlockSize;
    const double rate = sampleRate;

    // The expensive part, without the engine lock: the audio thread keeps playing meanwhile.
    if (preparedNow && ! config.entries.isEmpty())
    {
        const int wantedHeadLog2 = juce::jmin (ImpulseResponse::headLog2For (blockSize),
                                               ImpulseResponse::headLog2For (currentHeadBlockSize));
        prepareEntries (config.entries, blockSize, rate, wantedHeadLog2);
        buildConfiguration (config, juce::jmin (currentHeadBlockSize, 1 << wantedHeadLog2), true);
    }

    {
        const juce::ScopedLock sl (lock);
        const bool wasPrepared = prepared;
        releaseResourcesLocked();
        swapIn (config);
        if (wasPrepared)
            initialiseLocked();
    }

    retire (config.entries);
}

void ConvolutionEngine::setImpulseResponse (ImpulseResponse* response)
{
    setImpulseResponses ({ response }, { 1.0f });
}

void ConvolutionEngine::prepare (int maximumBlockSize, double rate)
{
    const juce::ScopedLock cl (configurationLock);
    purgeRetired();

    maximumBlockSize = juce::jmax (1, maximumBlockSize);
    const int wantedHeadLog2 = ImpulseResponse::headLog2For (maximumBlockSize);

    Configuration config;
    config.entries = entries; // stable: only reconfigurations change it
    if (! config.entries.isEmpty())
    {
        prepareEntries (config.entries, maximumBlockSize, rate, wantedHeadLog2);
        buildConfiguration (config, juce::jmin (maximumBlockSize, 1 << wantedHeadLog2), true);
    }

    {
        const juce::ScopedLock sl (lock);
        lastRepartitionMs = juce::Time::currentTimeMillis();
        sampleRate = rate;
        maxBlockSize = maximumBlockSize;
        headBlockSize = maximumBlockSize;
        releaseResourcesLocked();
        swapIn (config);
        for (auto& measurer : loadMeasurers)
            measurer.reset (rate, maximumBlockSize);
        initialiseLocked();
    }

    retire (config.entries);
}

void ConvolutionEngine::releaseResources()
{
    const juce::ScopedLock sl (lock);
    releaseResourcesLocked();
}

void ConvolutionEngine::reset()
{
    const juce::ScopedLock sl (lock);
    if (prepared)
    {
        releaseResourcesLocked();
        initialiseLocked();
    }
}

void ConvolutionEngine::releaseResourcesLocked()
{
    if (! prepared)
        return;

    prepared = false;
    jobQueue.clear(); // steps that are running end into blocks nobody plays any more
    dropSchedule (-1);
}

void ConvolutionEngine::initialiseLocked()
{
    prepared = true;
    if (entries.isEmpty() || head == nullptr)
        return;

    // Input before time 0 reads as silence (see readRing), so the ring is never cleared here.
    for (auto& level : levels)
        if (level != nullptr)
            resetLevel (*level);

    ringPosition = 0;
    time = 0;
    headStart = 0;
    carryLength = 0;
    leadCarryLength = 0;
    directSet = -1;
    directSilentBefore = 0;
    dropSchedule (-1);
}

void ConvolutionEngine::dropSchedule (int setIndex)
{
    for (int i = (int) scheduled.size(); --i >= 0;)
    {
        auto& block = scheduled[(size_t) i];
        if (setIndex < 0 || block->getSetIndex() == setIndex)
        {
            block->active.store (false, std::memory_order_relaxed);
            scheduled.erase (scheduled.begin() + i);
        }
    }
}

//==============================================================================
void ConvolutionEngine::setHeadBlockSize (int blockSize)
{
    const juce::ScopedLock cl (configurationLock);
    purgeRetired();

    if (entries.isEmpty() || entries.getReference (0).partitions == nullptr)
    {
        const juce::ScopedLock sl (lock);
        headBlockSize = 1 << ImpulseResponse::headLog2For (blockSize);
        return;
    }

    const int fullHeadLog2 = entries.getReference (0).partitions->headLog2;
    const int h = juce::jmin (ImpulseResponse::headLog2For (blockSize), fullHeadLog2);
    const int x = 1 << h;

    {
        const juce::ScopedLock sl (lock);
        if (h == headLog2)
        {
            // Same partition: re-partitioning would only throw the head's history away.
            headBlockSize = x;
            lastRepartitionMs = juce::Time::currentTimeMillis();
            return;
        }
    }

    Configuration config;
    config.entries = entries;
    for (auto& entry : config.entries)
        entry.partitions = entry.partitions->withHead (h);
    buildConfiguration (config, x, false, true);

    {
        const juce::ScopedLock sl (lock);

        // The tail sets keep their output blocks and levels; only the head remainder starts again.
        for (size_t s = 1; s < levels.size() && s < config.levels.size(); ++s)
            if (levels[s] != nullptr)
                config.levels[s] = std::move (levels[s]);
        for (auto& block : scheduled)
        {
            if (block->getSetIndex() != 0)
                config.scheduled.push_back (std::move (block));
            else
                block->active.store (false, std::memory_order_relaxed);
        }
        scheduled.clear();
        const int previousHeadSet = headSet;
        swapIn (config);
        headBlockSize = x;

        if (prepared && head != nullptr)
        {
            // The input so far plays through the head's span as one carried block; the new head
            // and its remainder hear the input from now on. Nothing is rescheduled.
            computeCarry();
            if (config.directHead != nullptr)
            {
                // The direct head also played the partitions after the head: the input so far
                // plays through them as a second carried block, and their set, now partitioned,
                // hears the input from now on.
                computeLeadCarry (*config.directHead);
                directSet = previousHeadSet;
                directSilentBefore = time;
            }
            headStart = time;
        }

        lastRepartitionMs = juce::Time::currentTimeMillis();
    }

    retire (config.entries);
}

void ConvolutionEngine::computeCarry()
{
    // Overlap-save over the whole head: the last 2^K input samples, then 2^K zeros, times the
    // head's spectrum; the second half of the result is what that input still adds to the
    // next 2^K output samples through the first 2^K samples of the response.
    const int size = entries.getReference (0).partitions->headSize;
    const int fftSize = 2 * size;
    for (int ch = 0; ch < 2; ++ch)
    {
        float* window = head->spectra[ch].data();
        readRing (ch, time - size, size, window);
        juce::FloatVectorOperations::clear (window + size, size);
        const bool silent = ! fft.forward (window, window, fftSize);

        float* accumulator = head->accumulators[ch].data();
        juce::FloatVectorOperations::clear (accumulator, fftSize);
        bool hasOutput = false;
        for (const auto& entry : entries)
        {
            if (entry.gain == 0.0f || silent || entry.fullHead == nullptr || entry.fullHead->silent[ch])
                continue;
            fft.multiplyAccumulate (window, entry.fullHead->spectra[ch].data(), accumulator, entry.gain, fftSize);
            hasOutput = true;
        }

        if (hasOutput && fft.inverse (accumulator, fftSize))
            juce::FloatVectorOperations::copy (head->carry[ch].data(), accumulator + size, size);
        else
            head->carry[ch].clear (size);
    }
    carryStart = time;
    carryLength = size;
}

void ConvolutionEngine::computeLeadCarry (DirectHead& previous)
{
    // What the input before now still adds through the taps after the head: the direct head's
    // history (the last length − 1 input samples) followed by silence, through those taps.
    const int length = previous.length;
    float* input = previous.carryInput.data();
    for (int ch = 0; ch < 2; ++ch)
    {
        readRing (ch, time - (length - 1), length - 1, input);
        juce::FloatVectorOperations::clear (input + length - 1, length + 1);
        DirectConvolution::process (previous.carryTaps[ch].data(), length, input, head->leadCarry[ch].data(), length);
    }
    leadCarryStart = time;
    leadCarryLength = length;
}

void ConvolutionEngine::addCarry (float* const* channels, int numSamples)
{
    // Each carried block plays from its start for its length, then ends.
    const auto play = [&] (const AlignedFloatBuffer* carried, juce::int64 start, int& length)
    {
        if (length <= 0)
            return;
        const auto offset = (int) (time - start);
        const int count = juce::jmin (numSamples, length - offset);
        if (count > 0)
            for (int ch = 0; ch < 2; ++ch)
                addSamples (channels[ch], carried[ch].data() + offset, count);
        if (offset + numSamples >= length)
            length = 0;
    };
    play (head->leadCarry, leadCarryStart, leadCarryLength);
    play (head->carry, carryStart, carryLength);
}

void ConvolutionEngine::requestHeadBlockSize (int numSamples)
{
    if (! headFollowsBlockSize || numSamples > maxBlockSize || headSizeRequest == nullptr)
        return;

    // Only a different head partition is worth a re-partition.
    const int wanted = juce::jmin (ImpulseResponse::headLog2For (numSamples),
                                   entries.getReference (0).partitions->headLog2);
    if (wanted == headLog2)
        return;

    const auto now = juce::Time::currentTimeMillis();
    if (now - lastRepartitionMs <= repartitionIntervalMs)
        return;

    lastRepartitionMs = now;
    headSizeRequest->request (numSamples);
}

//==============================================================================
void ConvolutionEngine::process (juce::AudioBuffer<float>& buffer)
{
    const juce::ScopedLock sl (lock);

    const int numSamples = buffer.getNumSamples();
    if (! prepared || entries.isEmpty() || head == nullptr || buffer.getNumChannels() < 2)
    {
        buffer.clear();
        return;
    }
    if (numSamples <= 0)
        return;

    const bool inputIsClear = buffer.hasBeenCleared();
    float* channels[2] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };

    if (numSamples != headBlockSize)
        requestHeadBlockSize (numSamples);

    const int chunk = chunkLimit();
    for (int offset = 0; offset < numSamples; offset += chunk)
    {
        float* part[2] = { channels[0] + offset, channels[1] + offset };
        processChunk (part, juce::jmin (chunk, numSamples - offset), inputIsClear);
    }
}

namespace
{
#if HALVANE_ENGINE_TSC
/** True when the time-stamp counter runs at a constant rate whatever the core's clock; known
    before any audio runs. */
const bool invariantCounter = []
{
    unsigned int a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid (0x80000007, &a, &b, &c, &d) != 0 && (d & (1u << 8)) != 0;
}();
#endif
} // namespace

double ConvolutionEngine::StageClock::now() const noexcept
{
   #if HALVANE_ENGINE_TSC
    if (msPerTick > 0.0)
        return (double) (juce::int64) (__rdtsc() - referenceTicks) * msPerTick;
   #endif
    return juce::Time::getMillisecondCounterHiRes();
}

void ConvolutionEngine::StageClock::startChunk() noexcept
{
   #if HALVANE_ENGINE_TSC
    if ((chunks++ & 1023) != 0 || ! invariantCounter)
        return;
    const auto ms = juce::Time::getMillisecondCounterHiRes();
    const auto ticks = (juce::uint64) __rdtsc();
    if (referenceTicks != 0 && ticks > referenceTicks && ms - referenceMs < 100.0)
        return; // too close to the previous pair for a precise rate: keep it
    if (referenceTicks != 0 && ticks > referenceTicks)
        msPerTick = (ms - referenceMs) / (double) (ticks - referenceTicks);
    referenceMs = ms;
    referenceTicks = ticks;
   #endif
}

void ConvolutionEngine::processChunk (float* const* channels, int numSamples, bool inputIsClear)
{
    horizon = time + numSamples + juce::jmax (maxBlockSize, (int) (sampleRate * 0.02));
    newJobs.clear();

    // Each stage's duration goes to its load measurer; registration is skipped while a
    // measurer is being read elsewhere.
    stageClock.startChunk();
    const auto now = [this] { return stageClock.now(); };
    const auto record = [this, numSamples] (Stage stage, double ms)
    {
        loadMeasurers[(int) stage].registerRenderTime (juce::jmax (0.0, ms), numSamples);
    };

    const double start = now();
    writeInput (channels, numSamples, inputIsClear);
    const double written = now();
    double transformed = written; // a direct head transforms nothing
    if (directHead == nullptr)
    {
        transformHeadInput (numSamples);
        transformed = now();
    }
    runDueSteps();
    if (! newJobs.empty())
        jobQueue.insert (newJobs.data(), (int) newJobs.size());
    newJobs.clear();
    const double stepped = now();

    // On the head's grid the head's product joins the sum of the level of the head's size (only
    // for windows the head heard whole: after a re-partition its history starts empty).
    const int headSize = 1 << headLog2;
    const bool fused = directHead == nullptr && headSet >= 0 && levels[(size_t) headSet] != nullptr
                       && numSamples == headSize && time % headSize == 0 && (headSet == 0 || time - headSize >= headStart);
    runLevels (numSamples, fused ? headSet : -1);
    if (directHead != nullptr)
        processDirectHead (channels, numSamples);
    else if (! fused || ! processFusedHead (channels, numSamples))
        processHead (channels, numSamples);
    const double headDone = now();
    gatherOutput (channels, numSamples);
    addLevelOutput (channels, numSamples);
    addCarry (channels, numSamples);
    const double gathered = now();

    record (Stage::input, written - start);
    record (Stage::dueSteps, stepped - transformed);
    record (Stage::head, (transformed - written) + (headDone - stepped));
    record (Stage::gather, gathered - headDone);

    time += numSamples;
}

void ConvolutionEngine::writeInput (float* const* channels, int numSamples, bool inputIsClear)
{
    int done = 0;
    while (done < numSamples)
    {
        const int length = juce::jmin (numSamples - done, ringLength - ringPosition);
        for (int ch = 0; ch < 2; ++ch)
        {
            copyInput (inputRing->getWritePointer (ch, ringPosition), channels[ch] + done, length, inputIsClear);
        }

        for (int s = 0; s < (int) layout.size(); ++s)
            scheduleJobs (s, time + done, length, time);

        ringPosition += length;
        if (ringPosition == ringLength)
            ringPosition = 0;
        done += length;
    }
}

void ConvolutionEngine::readRing (int channel, juce::int64 startTime, int length, float* destination,
                                  juce::int64 silentBefore) const
{
    if (startTime < silentBefore)
    {
        // Before the engine started there was only silence (and before a re-partition, for
        // the head's own partitions, the carried output stands for the input).
        const int silent = (int) juce::jmin ((juce::int64) length, silentBefore - startTime);
        juce::FloatVectorOperations::clear (destination, silent);
        destination += silent;
        length -= silent;
        startTime = silentBefore;
    }

    const float* ring = inputRing->getReadPointer (channel);
    int position = (int) (startTime % ringLength);
    while (length > 0)
    {
        const int count = juce::jmin (length, ringLength - position);
        std::memcpy (destination, ring + position, sizeof (float) * (size_t) count);
        destination += count;
        length -= count;
        position = 0;
    }
}

void ConvolutionEngine::fillWindow (Job& job, juce::int64 blockStart, int length)
{
    // The window is copied out of the ring now, so the workers never read audio-thread memory.
    // The head remainder (set 0) hears the input from the last re-partition on.
    // So does a set that a direct head played before (its earlier share is in the lead carry).
    const auto silentBefore = silentBeforeFor (job.getSetIndex());
    for (int ch = 0; ch < 2; ++ch)
        readRing (ch, blockStart - length, 2 * length, job.getWindow (ch), silentBefore);
}

void ConvolutionEngine::scheduleJobs (int setIndex, juce::int64 chunkStart, int length, juce::int64 now)
{
    const auto& set = layout[(size_t) setIndex];
    const int f = 1 << set.k;

    // Most chunks close no window of a long partition: nothing to do then.
    const auto firstEnd = ((chunkStart >> set.k) + 1) << set.k; // arithmetic shift: floor for negative times
    if (set.numBlocks == 0 || firstEnd > chunkStart + length || (directHead != nullptr && setIndex == headSet)
        || levels[(size_t) setIndex] != nullptr)
        return;

    auto poolIt = jobPools.find (set.k);
    if (poolIt == jobPools.end())
        return;

    int activeEntries = 0;
    for (auto& entry : entries)
        if (entry.gain != 0.0f)
            ++activeEntries;

    // Every block of f samples that completes within the chunk closes a window.
    for (auto end = firstEnd; end <= chunkStart + length; end += f)
    {
        const auto blockStart = end - f;

        Job* job = nullptr;

        for (int o = 0; o < set.numBlocks; ++o)
        {
            const auto outputTime = blockStart + set.start + (juce::int64) o * f;
            if (outputTime + f <= now)
                continue; // already played

            for (int e = 0; e < entries.size(); ++e)
            {
                if (entries.getReference (e).gain == 0.0f)
                    continue;

                if (job == nullptr)
                {
                    job = poolIt->second->acquire (set.numBlocks * activeEntries);
                    job->begin (setIndex);
                    fillWindow (*job, blockStart, f);
                }

                // The window of block o is the earliest contribution a new output block gets:
                // the windows of blocks o - 1 … 0 follow.
                job->addStep (findOrCreateOutputBlock (setIndex, e, outputTime, o + 1), o, outputTime);
            }
        }

        if (job != nullptr)
            newJobs.push_back (job);
    }
}

PooledPtr<ConvolutionEngine::OutputBlock> ConvolutionEngine::findOrCreateOutputBlock (int setIndex, int entryIndex,
                                                                                      juce::int64 outputTime,
                                                                                      int numContributions)
{
    for (auto& block : scheduled)
        if (block->getTime() == outputTime && block->getSetIndex() == setIndex && block->getEntryIndex() == entryIndex)
            return block;

    const auto& entry = entries.getReference (entryIndex);
    auto set = entry.partitions->blockSets[setIndex];
    const int f = 1 << layout[(size_t) setIndex].k;

    auto& pool = outputPools[2 * f];
    if (pool == nullptr)
        pool = std::make_unique<OutputBlockPool> (2 * f); // only when no reserve was made

    auto block = pool->acquire();
    block->reset (entryIndex, setIndex, std::move (set), outputTime, numContributions, entry.gain);
    scheduled.push_back (block);
    return block;
}

void ConvolutionEngine::runDueSteps()
{
    // A job whose first step is due within the horizon is finished here: its transforms are
    // done by then and the rest are multiply-adds. Only jobs with transforms ahead go to the
    // workers, so they are woken rarely and for real work.
    size_t kept = 0;
    for (auto* job : newJobs)
    {
        if (job->runIfDue (horizon))
            newJobs[kept++] = job;
        else
            job->returnToPool();
    }
    newJobs.resize (kept);
}

void ConvolutionEngine::transformHeadInput (int numSamples)
{
    const int headSize = 1 << headLog2;
    jassert (numSamples <= headSize);

    // The head's window: the head's span before this chunk, the chunk, then zeros up to twice
    // the head's size; before the last re-partition the head heard silence. A full chunk's
    // window is transformed straight from the ring unless it wraps there or is not aligned for
    // the transform.
    const auto first = time - headSize;
    const float* inputs[2] = { head->history[0].data(), head->history[1].data() };
    const int position = first >= headStart ? (int) (first % ringLength) : -1;
    if (numSamples == headSize && position >= 0 && position % 4 == 0 && position + 2 * headSize <= ringLength)
    {
        for (int ch = 0; ch < 2; ++ch)
            inputs[ch] = inputRing->getReadPointer (ch, position);
    }
    else
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            float* window = head->history[ch].data();
            readRing (ch, first, headSize + numSamples, window, headStart);
            if (numSamples < headSize)
                juce::FloatVectorOperations::clear (window + headSize + numSamples, headSize - numSamples);
        }
    }

    float* spectra[2] = { head->spectra[0].data(), head->spectra[1].data() };
    bool audible[2];
    fft.forwardStereo (inputs, spectra, audible, 2 * headSize);
    head->silent[0] = ! audible[0];
    head->silent[1] = ! audible[1];
}

void ConvolutionEngine::processHead (float* const* channels, int numSamples)
{
    const int headSize = 1 << headLog2;
    const int fftSize = 2 * headSize;
    const float* spectra[2] = { head->spectra[0].data(), head->spectra[1].data() };

    bool hasOutput[2] = { false, false };
    for (int e = 0; e < entries.size(); ++e)
    {
        const auto& entry = entries.getReference (e);
        if (entry.gain == 0.0f)
            continue;

        const auto& headBlock = *entry.partitions->headBlock;
        const float scale = entry.gain; // the response's spectra carry the transforms' normalisation

        for (int ch = 0; ch < 2; ++ch)
        {
            if (head->silent[ch] || headBlock.silent[ch])
                continue;
            float* accumulator = head->accumulators[ch].data();
            if (hasOutput[ch])
                fft.multiplyAdd (spectra[ch], headBlock.spectra[ch].data(), accumulator, scale, fftSize);
            else
                fft.multiply (spectra[ch], headBlock.spectra[ch].data(), accumulator, scale, fftSize);
            hasOutput[ch] = true;
        }
    }

    for (int ch = 0; ch < 2; ++ch)
    {
        float* accumulator = head->accumulators[ch].data();
        if (hasOutput[ch] && fft.inverse (accumulator, fftSize))
            juce::FloatVectorOperations::copy (channels[ch], accumulator + headSize, numSamples);
        else
            juce::FloatVectorOperations::clear (channels[ch], numSamples);
    }
}

//==============================================================================
int ConvolutionEngine::findHeadSet (const std::vector<SetLayout>& layout, int log2)
{
    for (int i = 0; i < (int) layout.size(); ++i)
        if (layout[(size_t) i].k == log2 && layout[(size_t) i].start == (1 << log2) && layout[(size_t) i].numBlocks > 0)
            return i;
    return -1;
}

std::unique_ptr<ConvolutionEngine::UniformLevel> ConvolutionEngine::makeLevel (const juce::Array<Entry>& list, int setIndex,
                                                                               const SetLayout& set)
{
    auto level = std::make_unique<UniformLevel>();
    level->setIndex = setIndex;
    level->k = set.k;
    level->numPartitions = set.numBlocks;
    level->numSlots = set.numBlocks + 1;
    const int fftSize = 2 << set.k;
    const int groups = fftSize / 16;

    for (int ch = 0; ch < 2; ++ch)
    {
        // Written now (resize zeroes), so the audio thread never touches a fresh page.
        level->partitions[ch].resize (fftSize * level->numPartitions);
        level->windows[ch].resize (fftSize * level->numSlots);
        level->scratch[ch].resize (fftSize);
        level->spans[ch].resize (2 * fftSize);
        level->partitionAudible[ch].assign ((size_t) level->numPartitions, 0);
        level->slotAudible[ch].assign ((size_t) level->numSlots, 0);

        float* interleaved = level->partitions[ch].data();
        for (const auto& entry : list)
        {
            if (entry.gain == 0.0f)
                continue;
            const auto& blocks = entry.partitions->blockSets.getObjectPointerUnchecked (setIndex)->blocks;
            for (int j = 0; j < juce::jmin (level->numPartitions, blocks.size()); ++j)
            {
                const auto& block = *blocks.getObjectPointerUnchecked (j);
                if (block.silent[ch])
                    continue;
                level->partitionAudible[ch][(size_t) j] = 1;
                for (int g = 0; g < groups; ++g)
                    juce::FloatVectorOperations::addWithMultiply (interleaved + ((size_t) g * (size_t) level->numPartitions + (size_t) j) * 16,
                                                                  block.spectra[ch].data() + g * 16, entry.gain, 16);
            }
        }
    }
    level->slotEnds.assign ((size_t) level->numSlots, 0);
    level->terms.resize ((size_t) level->numSlots + 1);
    resetLevel (*level);
    return level;
}

void ConvolutionEngine::resetLevel (UniformLevel& level)
{
    std::fill (level.slotEnds.begin(), level.slotEnds.end(), std::numeric_limits<juce::int64>::min());
    level.spanStarts[0] = level.spanStarts[1] = std::numeric_limits<juce::int64>::min() / 2;
}

juce::int64 ConvolutionEngine::silentBeforeFor (int setIndex) const noexcept
{
    // The head remainder (set 0) hears the input from the last re-partition on, and so does a
    // set that a direct head played before (its earlier share is in the lead carry).
    return setIndex == 0 ? headStart : setIndex == directSet ? directSilentBefore : 0;
}

bool ConvolutionEngine::windowIsSilent (const UniformLevel& level, juce::int64 end) const noexcept
{
    return end <= silentBeforeFor (level.setIndex);
}

void ConvolutionEngine::storeWindow (UniformLevel& level, juce::int64 end, const float* const* spectra, const bool* audible)
{
    const auto slot = (size_t) (((end >> level.k) % level.numSlots + level.numSlots) % level.numSlots);
    const int fftSize = 2 << level.k;
    const auto stride = (size_t) level.numSlots * 16;
    for (int ch = 0; ch < 2; ++ch)
    {
        level.slotAudible[ch][slot] = audible[ch] ? 1 : 0;
        if (! audible[ch])
            continue;
        float* destination = level.windows[ch].data() + slot * 16;
        for (int i = 0; i < fftSize; i += 16, destination += stride)
            std::memcpy (destination, spectra[ch] + i, 16 * sizeof (float));
    }
    level.slotEnds[slot] = end;
}

void ConvolutionEngine::ensureWindow (UniformLevel& level, juce::int64 end)
{
    const auto slot = (size_t) (((end >> level.k) % level.numSlots + level.numSlots) % level.numSlots);
    if (level.slotEnds[slot] == end || windowIsSilent (level, end))
        return;

    // The window of 2 × 2^k samples that ends at `end`, transformed straight into its slot.
    // It is transformed straight from the ring unless it wraps or starts in silence.
    const int f = 1 << level.k;
    const auto first = end - 2 * f;
    const auto silentBefore = silentBeforeFor (level.setIndex);
    float* scratch[2] = { level.scratch[0].data(), level.scratch[1].data() };
    const float* inputs[2] = { scratch[0], scratch[1] };
    const int position = (int) (first % ringLength);
    if (first >= silentBefore && position + 2 * f <= ringLength)
    {
        for (int ch = 0; ch < 2; ++ch)
            inputs[ch] = inputRing->getReadPointer (ch, position);
    }
    else
    {
        for (int ch = 0; ch < 2; ++ch)
            readRing (ch, first, 2 * f, scratch[ch], silentBefore);
    }
    bool audible[2];
    float* slots[2] = { level.windows[0].data() + slot * 16, level.windows[1].data() + slot * 16 };
    fft.forwardStereo (inputs, slots, audible, 2 * f, level.numSlots * 16);
    for (int ch = 0; ch < 2; ++ch)
        level.slotAudible[(size_t) ch][slot] = audible[ch] ? 1 : 0;
    level.slotEnds[slot] = end;
}

int ConvolutionEngine::collectTerms (UniformLevel& level, int channel, juce::int64 spanStart)
{
    // Partition j adds to the span from spanStart the product with the window that ended j
    // partitions earlier, in the slot before the previous one's: consecutive products join one
    // term until the slots wrap or a product is left out.
    const auto silentBefore = silentBeforeFor (level.setIndex);
    const char* partitionAudible = level.partitionAudible[(size_t) channel].data();
    const char* slotAudible = level.slotAudible[(size_t) channel].data();
    const juce::int64* slotEnds = level.slotEnds.data();
    const auto f = (juce::int64) 1 << level.k;
    int slot = (int) (((spanStart >> level.k) % level.numSlots + level.numSlots) % level.numSlots);
    auto end = spanStart;
    int count = 0;
    bool extend = false;
    for (int j = 0; j < level.numPartitions && end > silentBefore; ++j, end -= f) // earlier windows are silent
    {
        const bool used = partitionAudible[j] != 0 && slotEnds[slot] == end && slotAudible[slot] != 0;
        if (used && extend)
            ++level.terms[(size_t) count - 1].count;
        else if (used)
            level.terms[(size_t) count++] = { slot * 16, j * 16, 1 };
        extend = used && slot > 0;
        slot = slot > 0 ? slot - 1 : level.numSlots - 1;
    }
    return count;
}

void ConvolutionEngine::computeSpan (UniformLevel& level, juce::int64 spanStart)
{
    const int fftSize = 2 << level.k;
    for (int j = 0; j < level.numPartitions; ++j)
        ensureWindow (level, spanStart - ((juce::int64) j << level.k));

    const int buffer = (int) ((spanStart >> level.k) & 1);
    for (int ch = 0; ch < 2; ++ch)
    {
        float* span = level.spans[ch].data() + buffer * fftSize;
        const int numTerms = collectTerms (level, ch, spanStart);
        level.spanAudible[buffer][ch] = false;
        if (numTerms == 0)
            continue;
        FFTEngine_pffft::sumOfProducts (level.windows[ch].data(), level.numSlots * 16, level.partitions[ch].data(),
                                        level.numPartitions * 16, level.terms.data(), numTerms, nullptr, nullptr, span, fftSize);
        level.spanAudible[buffer][ch] = fft.inverse (span, fftSize);
    }
    level.spanStarts[buffer] = spanStart;
}

void ConvolutionEngine::runLevels (int numSamples, int fusedSet)
{
    // A level's span starts on its grid; it is computed in the chunk that plays its start, once
    // that chunk's input (and so the span's newest window) is in the ring.
    for (auto& level : levels)
    {
        if (level == nullptr || level->setIndex == fusedSet)
            continue;
        const auto f = (juce::int64) 1 << level->k;
        const auto start = ((time + f - 1) >> level->k) << level->k;
        if (start < time + numSamples)
            computeSpan (*level, start);
    }
}

bool ConvolutionEngine::processFusedHead (float* const* channels, int numSamples)
{
    auto& level = *levels[(size_t) headSet];
    const int headSize = 1 << headLog2;
    const int fftSize = 2 * headSize;
    jassert (numSamples == headSize && level.k == headLog2);

    // The span of this block: the head's product with the window that ends with it, and the
    // level's products with the windows that ended before.
    for (int j = 0; j < level.numPartitions; ++j)
        ensureWindow (level, time - ((juce::int64) j << level.k));

    for (int ch = 0; ch < 2; ++ch)
    {
        const bool headAudible = ! head->silent[ch] && headSpectrum->audible[ch];
        const int numTerms = collectTerms (level, ch, time);
        float* accumulator = head->accumulators[ch].data();
        bool audible = false;
        if (numTerms > 0 || headAudible)
        {
            FFTEngine_pffft::sumOfProducts (level.windows[ch].data(), level.numSlots * 16, level.partitions[ch].data(),
                                            level.numPartitions * 16, level.terms.data(), numTerms,
                                            headAudible ? head->spectra[ch].data() : nullptr,
                                            headSpectrum->spectra[ch].data(), accumulator, fftSize);
            audible = fft.inverse (accumulator, fftSize);
        }
        if (audible)
            juce::FloatVectorOperations::copy (channels[ch], accumulator + headSize, numSamples);
        else
            juce::FloatVectorOperations::clear (channels[ch], numSamples);
    }

    // The head's window is the level's newest: it serves the level's next spans.
    const float* spectra[2] = { head->spectra[0].data(), head->spectra[1].data() };
    const bool audible[2] = { ! head->silent[0], ! head->silent[1] };
    storeWindow (level, time + headSize, spectra, audible);
    return true;
}

void ConvolutionEngine::addLevelOutput (float* const* channels, int numSamples)
{
    for (auto& level : levels)
    {
        if (level == nullptr)
            continue;
        const int f = 1 << level->k;
        for (int buffer = 0; buffer < 2; ++buffer)
        {
            const auto spanStart = level->spanStarts[buffer];
            const auto from = juce::jmax (spanStart, time);
            const auto to = juce::jmin (spanStart + f, time + numSamples);
            if (from >= to)
                continue;
            for (int ch = 0; ch < 2; ++ch)
                if (level->spanAudible[buffer][ch])
                    addSamples (channels[ch] + (from - time), level->spans[ch].data() + buffer * 2 * f + f + (from - spanStart),
                                (int) (to - from));
        }
    }
}

void ConvolutionEngine::processDirectHead (float* const* channels, int numSamples)
{
    // The taps read the last length − 1 input samples and the chunk, straight from the ring
    // unless they wrap there (the direct head plays from the start, so earlier input is silence).
    jassert (numSamples <= (1 << headLog2));
    const int history = directHead->length - 1;
    const auto first = time - history;
    const int position = first >= 0 ? (int) (first % ringLength) : -1;
    const bool contiguous = position >= 0 && position + history + numSamples <= ringLength;
    for (int ch = 0; ch < 2; ++ch)
    {
        const float* input = contiguous ? inputRing->getReadPointer (ch, position) : directHead->input[ch].data();
        if (! contiguous)
            readRing (ch, first, history + numSamples, directHead->input[ch].data());
        const int firstTap = directHead->firstTap[ch];
        if (directHead->numTaps[ch] > 0)
            DirectConvolution::process (directHead->taps[ch].data() + firstTap, directHead->numTaps[ch], input + firstTap,
                                        channels[ch], numSamples);
        else
            juce::FloatVectorOperations::clear (channels[ch], numSamples);
    }
}

void ConvolutionEngine::addOutput (const OutputBlock& block, float* const* channels, int numSamples) const
{
    const int f = block.getFFTSize() / 2;
    const int offset = (int) juce::jmax ((juce::int64) 0, block.getTime() - time);
    const int positionInBlock = (int) (time + offset - block.getTime());
    const int count = juce::jmin (f - positionInBlock, numSamples - offset);
    if (count <= 0)
        return;

    for (int ch = 0; ch < 2; ++ch)
        addSamples (channels[ch] + offset, block.getOutput (ch) + positionInBlock, count);
}

void ConvolutionEngine::gatherOutput (float* const* channels, int numSamples)
{
    const auto end = time + numSamples;
    removals.clear();

    if (gatherQueue.size() < scheduled.size())
        gatherQueue.resize (scheduled.size()); // only when the reserve was exceeded

    // Blocks that are complete are added at once; the others wait in a first-in first-out
    // ring of (schedule index, checks so far).
    const size_t capacity = gatherQueue.size();
    size_t first = 0, count = 0;
    const auto push = [&] (int index, int checks)
    {
        auto slot = first + count;
        if (slot >= capacity)
            slot -= capacity;
        gatherQueue[slot] = { index, checks };
        ++count;
    };

    for (int i = 0; i < (int) scheduled.size(); ++i)
    {
        auto& block = *scheduled[(size_t) i];
        const auto blockEnd = block.getTime() + block.getFFTSize() / 2;
        if (blockEnd <= time)
        {
            block.active.store (false, std::memory_order_relaxed);
            removals.push_back (i);
        }
        else if (block.getTime() < end)
        {
            if (block.isComplete())
            {
                addOutput (block, channels, numSamples);
                if (blockEnd <= end)
                    removals.push_back (i);
            }
            else
            {
                push (i, 0);
            }
        }
    }

    while (count > 0)
    {
        const auto [index, checks] = gatherQueue[first];
        if (++first == capacity)
            first = 0;
        --count;

        auto& block = *scheduled[(size_t) index];
        const bool lastUse = block.getTime() + block.getFFTSize() / 2 <= end;

        if (block.isComplete())
        {
            addOutput (block, channels, numSamples);
            if (lastUse)
                removals.push_back (index);
            continue;
        }

        if (checks < checksPerLateCount || checks % checksPerLateCount != 0)
        {
            push (index, checks + 1);
            continue;
        }

        lateCount.fetch_add (1);
        globalLateCount.fetch_add (1);

        if (auto* job = jobQueue.takeDueBefore (end))
        {
            // A queued step that this call has to wait for anyway: run it here rather than
            // wait for a worker to wake up.
            jobQueue.finishStep (job, job->step());
            push (index, checks + 1);
        }
        else if (jobQueue.hasWork())
        {
            push (index, checks + 1);
            juce::Thread::yield();
        }
        else if (block.isComplete())
        {
            // Its last step ended between the two checks.
            addOutput (block, channels, numSamples);
            if (lastUse)
                removals.push_back (index);
        }
        // Otherwise nothing can complete it any more: it is left out of this call.
    }

    if (removals.empty())
        return;

    // Removed blocks leave the schedule in one pass that keeps the order of the others.
    std::sort (removals.begin(), removals.end());
    size_t kept = 0, next = 0;
    for (size_t i = 0; i < scheduled.size(); ++i)
    {
        if (next < removals.size() && (size_t) removals[next] == i)
        {
            ++next;
            scheduled[i].reset();
            continue;
        }
        if (kept != i)
            scheduled[kept] = std::move (scheduled[i]);
        ++kept;
    }
    scheduled.resize (kept);
}
} // namespace lyconv
