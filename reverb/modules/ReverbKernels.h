#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lyfx
{
class IIRCascade;
}

namespace lyfx::reverb_kernels
{
/** The kernels use 256-bit vectors (AVX2) when the processor has them and they are allowed
    (the default), SSE2 otherwise; both give the same floats. allowWideVectors returns the
    previous setting; it is for tests that run both. */
bool allowWideVectors (bool allowed) noexcept;
bool usesWideVectors() noexcept;

/** The sine LFO's angle for a phase, computed as the per-sample code does (in float). */
float lfoAngle (float phase) noexcept;

/** sin(x) in float for 0 <= x <= 2π (as a float), four at a time in sineLfoDelays: within
    `sineBracketUlps` floats of std::sin's result for every float of that range (checked for
    every one of them), so wherever the two floats that far either way give the same delay, that
    delay is the one std::sin gives. */
float sineNear (float x) noexcept;
constexpr int sineBracketUlps = 2;

/** With 256-bit vectors (AVX2 with fused multiply-adds; false otherwise): the lowest and
    highest float that std::sin (x) can be for 0 <= x <= 2π (as a float), from the sine in
    double moved `sineSlack` × |sin x| either way. They are one float or two neighbours; that
    std::sin's float lies between them was checked for every float of that range. */
bool sineBounds (float x, float& low, float& high) noexcept;
constexpr double sineSlack = 0x1p-27;

/** sineBounds for an angle x as the 256-bit kernels compute it in a run of LFO angles near
    `base`: in float from the sine and cosine of a table angle near them by the angle sum, the
    slack widened by that sum's error. False without 256-bit vectors, near 0 (no table angle
    below 3π/128), or unless x and base lie within 1/32 of each other inside 0…2π. */
bool sineBoundsNear (float x, float base, float& low, float& high) noexcept;

/** Modulated delay lengths of a sine LFO for `n` samples: D[i] = ds + sin (2π phase[i]) × depth
    with the float roundings of the per-sample code (std::sin included), bit for bit. The
    sine is evaluated four samples at a time (eight with the tighter bracket of `sineBounds`, or
    of `sineBoundsNear` for runs of up to 64 samples whose angles stay within its reach); the
    rare sample (5 %, or 0.2-0.3 % with 256-bit vectors) whose bracket gives two different
    delays, and any angle outside 0…2π, calls std::sin. `ds` and `depth` advance by their step
    (0 for a constant). Each delay is then held as the per-sample code holds it: 3 when below 3
    (or NaN), at most `longest`. */
void sineLfoDelays (const float* phase, const float* ds, int dsStep, const float* depth, int depthStep,
                    float* delays, int n, float longest) noexcept;

/** Reads a delay line at fractional delays (already held to 3…ring length − 1) for `n`
    samples, the first written at `writePosition`: each read is the sample at writePosition + i
    − 1 − D[i] by the 4-point Lagrange interpolation of the per-sample code (or the sample
    itself at a whole delay), bit for bit. Runs of four samples with one whole part read
    contiguous memory four samples at a time. */
void readModulated (const float* ring, int length, int writePosition, const float* delays, float* out, int n) noexcept;

/** readModulated, the reads then scaled as the damping's input: read[i] = value × pre,
    damped[i] = complement × read[i] (or read[i] when `damps` is false). */
void readModulatedScaled (const float* ring, int length, int writePosition, const float* delays, float pre, float complement, bool damps,
                          float* read, float* damped, int n) noexcept;

/** sineLfoDelays (constant `ds` and `depth`) and readModulatedScaled in one pass: the same floats
    as the separate kernels. */
void sineLfoReads (const float* phase, float ds, float depth, float longest, const float* ring, int length, int writePosition, float pre,
                   float complement, bool damps, float* read, float* damped, int n) noexcept;

/** sineLfoReads for callers that know that usesWideVectors() holds, n a multiple of eight (the
    block processing asks once per block). */
void sineLfoReadsWide (const float* phase, float ds, float depth, float longest, const float* ring, int length, int writePosition, float pre,
                       float complement, bool damps, float* read, float* damped, int n) noexcept;

/** sineLfoReadsWide for the phases phaseStart + (k + 1) × phaseStep (k < n) of an LFO run that
    stays inside one binade (each phase a multiple of the binade's spacing below its top, so
    that every such product and sum is exact): the phases are formed in registers, the same
    floats as reading them from an array filled that way. `rotationHint` (when not null) keeps,
    from call to call of one LFO, which of the sine's table angles its runs took last (start it
    at 0): the next run takes it again while it serves, without waiting to look it up. A null
    `read` keeps only the damped reads (for a read whose undamped value nothing takes). */
void sineLfoStepReadsWide (float phaseStart, float phaseStep, float ds, float depth, float longest, const float* ring, int length,
                           int writePosition, float pre, float complement, bool damps, float* read, float* damped, int n,
                           int* rotationHint = nullptr) noexcept;

/** The delays of a random LFO between two targets, D[i] = ds + ((1 − phase[i]) × previous +
    phase[i] × next) × depth held to 3…longest, and readModulatedScaled at them, in one pass: the
    same floats as computing the delays first. */
void linearLfoReads (const float* phase, float ds, float depth, float previous, float next, float longest, const float* ring, int length,
                     int writePosition, float pre, float complement, bool damps, float* read, float* damped, int n) noexcept;

/** linearLfoReads for callers that know that usesWideVectors() holds, n a multiple of eight. */
void linearLfoReadsWide (const float* phase, float ds, float depth, float previous, float next, float longest, const float* ring, int length,
                         int writePosition, float pre, float complement, bool damps, float* read, float* damped, int n) noexcept;

/** linearLfoReadsWide for the phases of sineLfoStepReadsWide (`read` may be null as there). */
void linearLfoStepReadsWide (float phaseStart, float phaseStep, float ds, float depth, float previous, float next, float longest,
                             const float* ring, int length, int writePosition, float pre, float complement, bool damps, float* read,
                             float* damped, int n) noexcept;

/** Reads a delay line at one fixed delay D (held to 3…length − 1) for `n` samples: a copy
    for a whole delay, the interpolation with coefficients computed once otherwise. */
void readFixed (const float* ring, int length, int writePosition, float delay, float* out, int n) noexcept;

/** Whether the processor has PREFETCHW (a prefetch that fetches a line ready to be written). */
bool hasWritePrefetch() noexcept;

/** Asks the caches for the ring's lines from `position` on (wrapping), `count` samples and the
    one after, ready to be written: with PREFETCHW when `forWriting` (only where
    hasWritePrefetch()), a read prefetch otherwise. Inline, for a few lines per node and chunk.
    A run of 64 leaves out its first line, the last one of the run 64 samples before: chunk by
    chunk, each line is asked for once. */
inline void prefetchForWriting (const float* ring, int length, int position, int count, bool forWriting) noexcept
{
    if (count == 64)
    {
        // The usual chunk, usually a chunk or two before the ring's end (a position beyond it
        // once more, or a run that wraps, takes the general path below).
        const auto start = position >= length ? position - length : position;
        if (start >= 0 && start + count < length)
        {
            // 64 samples and the one after span five lines, fetched without a loop. The first
            // is the last of the chunk before (64 samples before `position`), which asked for
            // it already: four are left.
            const auto* line = reinterpret_cast<const char*> (ring + start);
            if (forWriting)
                asm volatile ("prefetchw %0\n\tprefetchw %1\n\tprefetchw %2\n\tprefetchw %3"
                              : : "m" (line[64]), "m" (line[128]), "m" (line[192]), "m" (line[256]));
            else
                asm volatile ("prefetcht0 %0\n\tprefetcht0 %1\n\tprefetcht0 %2\n\tprefetcht0 %3"
                              : : "m" (line[64]), "m" (line[128]), "m" (line[192]), "m" (line[256]));
            return;
        }
    }
    if (count <= 0 || length <= 0)
        return;
    while (position >= length)
        position -= length;
    count = count < length ? count : length - 1;
    if (position + count < length)
    {
        // The usual case: the lines lie in one run of the ring.
        const auto* line = reinterpret_cast<const char*> (ring + position);
        const auto* last = line + sizeof (float) * (std::size_t) count;
        for (; line <= last; line += 16 * sizeof (float))
        {
            if (forWriting)
                asm volatile ("prefetchw %0" : : "m" (*line));
            else
                asm volatile ("prefetcht0 %0" : : "m" (*line));
        }
        return;
    }
    for (int i = 0; i <= count; i += 16)
    {
        // The instructions are written out, so that no optimisation drops them as having no effect.
        const auto p = position + i < length ? position + i : position + i - length;
        if (forWriting)
            asm volatile ("prefetchw %0" : : "m" (*reinterpret_cast<const char*> (ring + p)));
        else
            asm volatile ("prefetcht0 %0" : : "m" (*reinterpret_cast<const char*> (ring + p)));
    }
}

/** The damping coefficients of `n` cutoffs in place: reverb_math::onePoleCoefficient of each,
    bit for bit. Two at a time, a polynomial cosine (within `cosineError` of the true cosine
    over 0…π) bounds what std::cos can have given, and the coefficient is taken wherever every
    cosine in that bound gives the same float; elsewhere (and for angles outside 0…π) the
    scalar function runs. */
void onePoleCoefficients (float* cutoffs, int n, double sampleRate) noexcept;

/** The polynomial cosine of onePoleCoefficients, for 0 <= x <= π. */
double cosineNear (double x) noexcept;
constexpr double cosineError = 5.0e-15;

/** cosineNear of `n` angles (each 0…π), several at a time. */
void cosinesNear (const double* angles, double* cosines, int n) noexcept;

/** One first-order recurrence s[i] = t[i] + a × s[i − 1] (the damping filters' state update,
    t being (1 − a) × input), run for several independent chains side by side so their
    latencies overlap. A chain may take the input itself (`scaleInput`): t[i] = (1 − a[i]) ×
    input[i] (or (1 − a) × input[i]) is then formed in the same pass, the same floats as a
    separate pass. A chain without `s` keeps only its final state. */
struct Chain
{
    const float* t = nullptr;     // (1 − a) × input, per sample
    const float* aLane = nullptr; // per-sample coefficients, or null for `a`
    float a = 0.0f;
    float* s = nullptr;           // the state after each sample (or null: only `state`)
    float* state = nullptr;       // in: the state before the first sample; out: after the last
    bool scaleInput = false;      // `t` holds the input itself, scaled by (1 − a) here
};

/** Runs every chain over `n` samples. */
void runChains (Chain* chains, int numChains, int n) noexcept;

/** A stereo filter and the low-pass damping of the Group that takes its output, frame by
    frame as the per-sample code runs them: y = the cascade's frame of the input, p = y × pre,
    state = (1 − a) × p + a × state (per channel), output = p × gain. */
struct FilteredFrames
{
    IIRCascade* cascade = nullptr;   // steady for the run; its states move on
    const float* input[2] {};
    float* output[2] {};
    float pre = 1.0f, a = 0.0f, gain = 1.0f;
    float* state[2] {};              // the damping's states, in and out

    /** Whether the frames can run beside the chains (ChainPlan::runBeside): a cascade of one
        second-order section. */
    bool canRunBeside() const noexcept;
    /** Runs the frames alone (frames that canRunBeside). */
    void run (int n) const noexcept;
};

/** runChains for an array of chains whose kinds (per-sample coefficients or not, scaling their
    input or not, keeping only their final state or not) stay while their values change from
    run to run: the grouping into vector batches is made once and replayed. */
class ChainPlan
{
public:
    /** Room for up to `maxChains` chains (allocates; never on the audio thread). */
    void reserve (int maxChains);
    /** runChains (chains, numChains, n), grouping the chains anew only when `regroup` (a chain's
        kind changed) or when they are not those of the last run. Allocates nothing. */
    void run (Chain* chains, int numChains, int n, bool regroup) noexcept;

    /** run, and `frames` (which canRunBeside) in the same sample loop as the chains of one
        of its vector batches: two recurrences whose latencies overlap instead of adding up.
        The same floats as running the frames and the chains one after the other, which it
        does where no such batch runs (and without 256-bit vectors). */
    void runBeside (Chain* chains, int numChains, int n, bool regroup, const FilteredFrames& frames) noexcept;

private:
    void plan (Chain* chains, int numChains) noexcept;

    struct Batch
    {
        int kind = 0, first = 0, size = 0;
    };
    /** What run does with up to 128 samples: the `size` chains from `first` in `lanes`, 1 to
        3 side by side in scalar code (`groups` 0), eight (filled up with `padding`) in one
        vector (`groups` 1), or two batches of a kind in one loop (`groups` 2). */
    struct Step
    {
        int kind = 0, groups = 0, first = 0, size = 0;
    };
    /** One step of a run of up to maxPadded samples. */
    void runStep (const Step& step, int n) noexcept;

    std::vector<Chain*> order;
    std::vector<Batch> batches;
    std::vector<Step> steps;
    std::vector<Chain*> lanes;
    Chain* chains = nullptr;
    int numChains = 0;
    bool planned = false;
    Chain padding;
    alignas (32) float scratch[128] = {};
    float scratchState = 0.0f;
};
} // namespace lyfx::reverb_kernels
