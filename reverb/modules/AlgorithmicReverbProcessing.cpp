// Running the node network: block path, compiled programs, delay nodes, damping, auto-mute.

#include "reverb/modules/AlgorithmicReverb.h"

#include "reverb/modules/AlgorithmicReverbBlocks.h"

#include "reverb/modules/ReverbMath.h"

#include <algorithm>
#include <cmath>

namespace lyfx
{
namespace
{
    using FVO = juce::FloatVectorOperations;
}

// Runs the network in place on the first two channels. Each piece goes to the block processor if
// that is switched on and accepts it, otherwise through processNode from the root down. The lock
// keeps the nodes, states and programs from being swapped while they are in use.
void AlgorithmicReverb::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const ScopedOwnerLock lock (*this);
    const juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();
    if (buffer.getNumChannels() < 2)
    {
        jassertfalse;
        buffer.clear();
        return;
    }

    // A muted block does not run the network, so delay lines, filters and ramps stand still
    // meanwhile.
    if (muted)
    {
        buffer.clear();
        return;
    }

    // The block path's buffers hold `blockSize` samples; longer blocks run in pieces.
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);
    const auto withRamps = ! ramps.empty();
    // With a `blockSize` of 512, a block of 1200 samples runs as 512, 512 and 176. `blockSize`
    // must be positive, as it is also the loop's step.
    for (int start = 0; start < numSamples; start += blockSize)
    {
        const auto length = juce::jmin (blockSize, numSamples - start);
        // When process returns false, processNode takes the same samples, so a refusal must leave
        // them unchanged.
        if (! blockProcessing || ! blockProcessor->process (left + start, right + start, length, withRamps))
            processNode (0, left + start, right + start, length);
    }

    applyAutoMute (buffer);

    const auto numRamps = ramps.size();
    // Finished ramps are removed only here, after the last piece, so whether there are ramps does
    // not change between the pieces. Erasing shifts the remaining ones, which is why the index is
    // rebuilt.
    ramps.erase (std::remove_if (ramps.begin(), ramps.end(), [] (const ParameterRamp& r) { return r.samplesRemaining <= 0; }),
                 ramps.end());
    if (ramps.size() != numRamps)
        indexRamps();
}

// Looks for the first sample above the threshold in either channel and silences both from there to
// the end of the block. With 256 samples and the first hit at 100, samples 0 to 99 stay and 156
// are cleared. A sample exactly at the threshold passes.
void AlgorithmicReverb::applyAutoMute (juce::AudioBuffer<float>& buffer)
{
    if (! autoMute->get())
        return;

    const auto threshold = autoMuteThreshold->get();
    const auto numSamples = buffer.getNumSamples();
    const auto* left = buffer.getReadPointer (0);
    const auto* right = buffer.getReadPointer (1);

    for (int i = 0; i < numSamples; ++i)
    {
        if (std::abs (left[i]) > threshold || std::abs (right[i]) > threshold)
        {
            // The mute stays on until something switches it off; this processor's own
            // listener mutes and resets at once.
            if (! mute->get())
                mute->setValueNotifyingHost (1.0f);

            buffer.clear (0, i, numSamples - i);
            buffer.clear (1, i, numSamples - i);
            return;
        }
    }
}

//==============================================================================
void AlgorithmicReverb::processNode (int nodeIndex, float* left, float* right, int numSamples)
{
    const auto& node = nodes[(size_t) nodeIndex];
    // A disabled root gives silence. The group loops below skip disabled children before calling
    // this, so in series such a child lets the signal through instead of cutting it off.
    if (! node.enable)
    {
        FVO::clear (left, numSamples);
        FVO::clear (right, numSamples);
        return;
    }

    // Ramps advance in the root's program; a root that is no Group advances them here.
    const auto rootWithRamps = nodeIndex == 0 && ! ramps.empty();
    auto tickRamps = [this]
    {
        // `countdown` is a member and carries on across blocks, so ramps step once every
        // `resolution` samples whatever the block length.
        if (--countdown <= 0)
        {
            stepRamps();
            countdown = resolution;
        }
    };

    switch (node.type)
    {
        case NodeType::delay:
            for (int i = 0; i < numSamples; ++i)
            {
                if (rootWithRamps)
                    tickRamps();
                processDelayNode (nodeIndex, left[i], right[i]);
            }
            return;

        case NodeType::group:
            // A group with feedback needs its own output from the previous sample, so it cannot
            // run child by child over a whole block. With ramps the root runs per sample too,
            // because gains may change inside the block; its program contains the nested groups as
            // well.
            if (! node.hasFeedback && ! rootWithRamps)
                processGroupBlock (nodeIndex, left, right, numSamples);
            else
                processGroupProgram (nodeIndex, left, right, numSamples);
            return;

        case NodeType::filter:
        default:
            // A node of another type, or a Filter node without a filter, passes its input on.
            if (auto* filter = nodeStates[(size_t) nodeIndex].filter.get())
            {
                IIRFilter::FrameProcessor frames (*filter);
                for (int i = 0; i < numSamples; ++i)
                {
                    if (rootWithRamps)
                        tickRamps();
                    frames.processStereoSample (left[i], right[i]);
                }
            }
            else if (rootWithRamps)
            {
                // There is no audio to compute, but the ramps still have to move on or they would
                // never finish.
                for (int i = 0; i < numSamples; ++i)
                    tickRamps();
            }
            return;
    }
}

// Computes a group without feedback one whole child at a time. `numSamples` must fit the scratch
// buffer, which processBlock ensures by cutting blocks. Each group has its own scratch, so a
// nested group does not overwrite the buffers of its parent.
void AlgorithmicReverb::processGroupBlock (int groupIndex, float* left, float* right, int numSamples)
{
    const auto& group = nodes[(size_t) groupIndex];
    auto& scratch = nodeStates[(size_t) groupIndex].scratch;
    float* dry[2] = { scratch.getWritePointer (0), scratch.getWritePointer (1) };
    float* input[2] = { scratch.getWritePointer (2), scratch.getWritePointer (3) };
    float* child[2] = { scratch.getWritePointer (4), scratch.getWritePointer (5) };

    FVO::multiply (left, group.inputGain, numSamples);
    FVO::multiply (right, group.inputGain, numSamples);

    // The dry signal is taken after the input gain. Without feedback the signal before and after
    // the feedback point is the same, so `feedforwardPostFeedback` plays no part here.
    const auto hasDry = ! reverb_math::nearlyZero (group.feedforwardGain);
    if (hasDry)
    {
        FVO::copyWithMultiply (dry[0], left, group.feedforwardGain, numSamples);
        FVO::copyWithMultiply (dry[1], right, group.feedforwardGain, numSamples);
    }

    if (group.routing == Routing::series)
    {
        for (auto c = group.firstChild; c >= 0; c = nodes[(size_t) c].nextSibling)
            if (nodes[(size_t) c].enable)
                processNode (c, left, right, numSamples);
    }
    else
    {
        // Children work in place, so the input is kept aside and copied afresh for each of them.
        // With no enabled child the sum stays silent, whereas a series group passes its input on.
        FVO::copy (input[0], left, numSamples);
        FVO::copy (input[1], right, numSamples);
        FVO::clear (left, numSamples);
        FVO::clear (right, numSamples);

        for (auto c = group.firstChild; c >= 0; c = nodes[(size_t) c].nextSibling)
        {
            if (! nodes[(size_t) c].enable)
                continue;

            FVO::copy (child[0], input[0], numSamples);
            FVO::copy (child[1], input[1], numSamples);
            processNode (c, child[0], child[1], numSamples);
            FVO::add (left, child[0], numSamples);
            FVO::add (right, child[1], numSamples);
        }
    }

    FVO::multiply (left, group.preFeedbackGain, numSamples);
    FVO::multiply (right, group.preFeedbackGain, numSamples);

    // Damping runs only when the output uses it; the program also needs it for the feedback
    // signal, which this path does not have.
    if (group.outputPostLPF)
        for (int i = 0; i < numSamples; ++i)
            applyDamping (groupIndex, left[i], right[i]);

    if (hasDry)
    {
        FVO::add (left, dry[0], numSamples);
        FVO::add (right, dry[1], numSamples);
    }

    FVO::multiply (left, group.outputGain, numSamples);
    FVO::multiply (right, group.outputGain, numSamples);
}

void AlgorithmicReverb::processGroupProgram (int groupIndex, float* left, float* right, int numSamples)
{
    // Covers the time between a load and the next compile, when `programExists` is empty, as well
    // as nodes for which compileNetwork made no program.
    if (! juce::isPositiveAndBelow (groupIndex, (int) programExists.size()) || ! programExists[(size_t) groupIndex])
    {
        FVO::clear (left, numSamples);
        FVO::clear (right, numSamples);
        return;
    }

    const auto& steps = programs[(size_t) groupIndex];
    const auto isRoot = groupIndex == 0;

    for (int i = 0; i < numSamples; ++i)
    {
        if (isRoot && --countdown <= 0)
        {
            stepRamps();
            countdown = resolution;
        }

        // The first pair of `frame` is both input and output, because compileNetwork allocates
        // that slot first and so gets slot 0.
        frame[0] = left[i];
        frame[1] = right[i];
        runProgram (steps);
        left[i] = frame[0];
        right[i] = frame[1];
    }
}

// Computes one stereo sample. `frame` holds a left and right pair per slot, and each step reads
// its pair before writing, so a step may use the same slot for input and output.
void AlgorithmicReverb::runProgram (const std::vector<Step>& steps)
{
    auto* f = frame.data();

    for (const auto& step : steps)
    {
        float l = 0.0f, r = 0.0f;
        // A step without an input, such as `zero`, has -1 here and starts from silence.
        if (step.input >= 0)
        {
            l = f[step.input];
            r = f[step.input + 1];
        }

        switch (step.kind)
        {
            case StepKind::groupInput:
            {
                const auto& node = nodes[(size_t) step.node];
                const auto& state = nodeStates[(size_t) step.node];
                const auto aL = l * node.inputGain;
                const auto aR = r * node.inputGain;
                // These outputs are from the previous sample, stored by applyDamping in this
                // group's groupOutput step.
                const auto fl = state.lastOutputLeft * node.feedbackGain;
                const auto fr = state.lastOutputRight * node.feedbackGain;
                const auto mid = (fl + fr) / 2.0f;
                // The width scales the distance of the channels from their middle. Feedback of 0.2
                // and 0.6 has the middle 0.4; width 1 gives 0.2 and 0.6 back, width 0 gives 0.4 on
                // both sides.
                const auto side = (fr - mid) * node.feedbackWidth;
                l = aL + mid - side;
                r = aR + mid + side;
                // Saved in a slot of its own, since children in series overwrite the mix before
                // groupOutput needs this signal.
                f[step.feedforward] = node.feedforwardPostFeedback ? l : aL;
                f[step.feedforward + 1] = node.feedforwardPostFeedback ? r : aR;
                break;
            }
            case StepKind::groupOutput:
            {
                const auto& node = nodes[(size_t) step.node];
                const auto pL = l * node.preFeedbackGain;
                const auto pR = r * node.preFeedbackGain;
                auto yL = pL, yR = pR;
                // Runs on copies and even when the output takes the undamped signal, because it
                // also stores the feedback for the next sample.
                applyDamping (step.node, yL, yR);
                const auto oL = node.outputPostLPF ? yL : pL;
                const auto oR = node.outputPostLPF ? yR : pR;
                l = (f[step.feedforward] * node.feedforwardGain + oL) * node.outputGain;
                r = (f[step.feedforward + 1] * node.feedforwardGain + oR) * node.outputGain;
                break;
            }
            case StepKind::delayNode:
                processDelayNode (step.node, l, r);
                break;
            case StepKind::filterNode:
                if (auto* filter = nodeStates[(size_t) step.node].filter.get(); filter != nullptr && nodes[(size_t) step.node].enable)
                    filter->processStereoSample (l, r);
                break;
            case StepKind::zero:
            default:
                l = r = 0.0f;
                break;
        }

        if (step.accumulate)
        {
            f[step.output] += l;
            f[step.output + 1] += r;
        }
        else
        {
            f[step.output] = l;
            f[step.output + 1] = r;
        }
    }
}

//==============================================================================
void AlgorithmicReverb::processDelayNode (int nodeIndex, float& left, float& right)
{
    const auto& node = nodes[(size_t) nodeIndex];
    if (! node.enable)
    {
        left = right = 0.0f;
        return;
    }

    // A delay node has a single ring. Left and right delays silence the other channel, so that
    // parallel ones can be summed into a stereo signal; mid delays the average and sends it to
    // both.
    switch (node.delayChannel)
    {
        case DelayChannel::left:
            left = processDelaySample (nodeIndex, left);
            right = 0.0f;
            return;
        case DelayChannel::mid:
            left = right = processDelaySample (nodeIndex, (left + right) * 0.5f);
            return;
        case DelayChannel::right:
            right = processDelaySample (nodeIndex, right);
            left = 0.0f;
            return;
        default:
            left = right = 0.0f;
            return;
    }
}

// Reads the delayed sample, writes the new one, then damps and mixes. The node is mono, so only
// the left halves of the damping and feedback state are used.
float AlgorithmicReverb::processDelaySample (int nodeIndex, float input)
{
    const auto& node = nodes[(size_t) nodeIndex];
    auto& state = nodeStates[(size_t) nodeIndex];
    const auto length = state.bufferLength;
    if (length <= 0)
        return 0.0f;

    auto delay = node.delaySamples;
    if (node.lfoShape != LfoShape::off && node.lfoDepthMS > 0.0f)
    {
        // With samplesPerMs 48 and lfoPeriodMS 100 the phase gains 1/4800 per sample, so a cycle
        // takes 4800 samples.
        state.lfoPhase += 1.0f / (samplesPerMs * node.lfoPeriodMS);
        if (state.lfoPhase > 1.0f)
        {
            // The target just reached becomes the start of the next line, so the random shape has
            // no jump when the phase wraps.
            state.lfoPrevious = state.lfoNext;
            state.lfoPhase -= 1.0f;
            state.lfoNext = 2.0f * nextLfoTarget (nodeIndex) - 1.0f;
        }

        auto value = 0.0f;
        if (node.lfoShape == LfoShape::sine)
            value = std::sin (juce::MathConstants<float>::twoPi * state.lfoPhase);
        else if (node.lfoShape == LfoShape::randomLinear)
            value = (1.0f - state.lfoPhase) * state.lfoPrevious + state.lfoPhase * state.lfoNext;

        delay += value * node.lfoDepthMS;
    }

    // At least 3 samples keep all four interpolation points among the samples written; at most
    // length - 1 keeps the oldest point inside the ring, however long delay plus depth are.
    const auto longest = (float) (length - 1);
    // Written as a negation so that a delay that is not a number also ends up at 3; a plain `delay
    // < 3.0f` would let it through to the index.
    if (! (delay >= 3.0f))
        delay = 3.0f;
    else if (delay > longest)
        delay = longest;

    // The read position writePosition - 1 - delay, split into whole and fraction exactly.
    const auto whole = std::floor (delay);
    const auto fraction = delay - whole;
    // `writePosition - 1` is the newest sample in the ring. With a delay of 3, a sample written at
    // position 10 is read four calls later, when writePosition is 14: 14 - 1 - 3 = 10.
    auto index = state.writePosition - 1 - (int) whole;
    const auto* ring = state.delayBuffer.data();
    // One addition is enough: the lowest index is -length, from writePosition 0 and a delay of
    // length - 1, and it wraps to 0.
    auto wrap = [length] (int i) { return i < 0 ? i + length : (i >= length ? i - length : i); };

    float read;
    if (fraction <= FLT_MIN)
    {
        read = ring[wrap (index)];
    }
    else
    {
        // Steps to the older neighbour and measures from there. For a delay of 3.25 the four
        // points start at writePosition - 5 and `f` is 0.75, which is writePosition - 4.25.
        index = wrap (index - 1);
        const auto f = 1.0f - fraction;
        read = reverb_math::lagrange4 (ring[index], ring[wrap (index + 1)], ring[wrap (index + 2)], ring[wrap (index + 3)], f);
    }

    const auto scaledInput = input * node.inputGain;
    const auto written = scaledInput + state.lastOutputLeft * node.feedbackGain;
    // The read has to come before this write: at the longest delay, length - 1, it falls on
    // writePosition itself, the oldest sample, which is overwritten here.
    state.delayBuffer[(size_t) state.writePosition] = written;
    state.writePosition = state.writePosition + 1 == length ? 0 : state.writePosition + 1;

    const auto delayed = read * node.preFeedbackGain;
    auto damped = delayed;
    const auto a = node.dampingCoefficient;
    if (node.filterType == FilterType::dampingLPF)
    {
        // A one-pole low-pass. With `a` at 0.75 and a constant 1, the state goes from 0 to 0.25
        // and then 0.4375. The high-pass keeps the same state and subtracts it from the signal.
        state.dampingStateLeft = (1.0f - a) * delayed + a * state.dampingStateLeft;
        damped = state.dampingStateLeft;
    }
    else if (node.filterType == FilterType::dampingHPF)
    {
        state.dampingStateLeft = (1.0f - a) * delayed + a * state.dampingStateLeft;
        damped = delayed - state.dampingStateLeft;
    }
    // Kept for the next call, where it is scaled by the feedback gain and written to the ring. It
    // is the damped signal even if the output takes the undamped one.
    state.lastOutputLeft = damped;

    return ((node.feedforwardPostFeedback ? written : scaledInput) * node.feedforwardGain
            + (node.outputPostLPF ? damped : delayed))
           * node.outputGain;
}

// Damps a group's output in place and records it as the feedback for the next sample. With the
// filter off the signal is recorded unchanged, so a group with feedback needs this call for each
// sample.
void AlgorithmicReverb::applyDamping (int groupIndex, float& left, float& right)
{
    const auto& node = nodes[(size_t) groupIndex];
    auto& state = nodeStates[(size_t) groupIndex];
    const auto a = node.dampingCoefficient;

    if (node.filterType == FilterType::dampingLPF)
    {
        state.dampingStateLeft = (1.0f - a) * left + a * state.dampingStateLeft;
        state.dampingStateRight = (1.0f - a) * right + a * state.dampingStateRight;
        left = state.dampingStateLeft;
        right = state.dampingStateRight;
    }
    else if (node.filterType == FilterType::dampingHPF)
    {
        state.dampingStateLeft = (1.0f - a) * left + a * state.dampingStateLeft;
        state.dampingStateRight = (1.0f - a) * right + a * state.dampingStateRight;
        left -= state.dampingStateLeft;
        right -= state.dampingStateRight;
    }

    state.lastOutputLeft = left;
    state.lastOutputRight = right;
}

//==============================================================================
void AlgorithmicReverb::compileNetwork()
{
    const ScopedOwnerLock lock (*this);

    // A program for every Group, whatever its feedback gain: which Groups run per sample
    // then follows the feedback gains at run time without compiling anything.
    programs.resize (nodes.size());
    programExists.assign (nodes.size(), false);
    auto slots = 0;

    for (size_t g = 0; g < nodes.size(); ++g)
    {
        programs[g].clear();
        // A disabled root is silenced in processNode before a program is looked up, so it needs
        // none.
        if (nodes[g].type != NodeType::group || (g == 0 && ! nodes[g].enable))
            continue;

        // Slots are numbered from 0 again for each program. Programs can share `frame` because
        // nested groups are written into the program of the outer one, so no program runs inside
        // another.
        compiler.freeSlots.clear();
        compiler.slotCount = 0;
        compiler.steps = &programs[g];

        const auto io = allocateSlot();
        emitGroupSteps ((int) g, io, io, false);
        freeSlot (io);

        programExists[g] = true;
        slots = juce::jmax (slots, compiler.slotCount);
    }

    compiler.steps = nullptr;
    // Two floats per slot, for the program that needs the most slots.
    frame.resize ((size_t) (2 * slots), 0.0f);
    programsCurrent = true;
    ++networkChanges;
    ++structureChanges;
    blockProcessor->prepare();
}

// Takes the most recently freed slot before opening a new one, so `slotCount` ends as the largest
// number in use at once.
int AlgorithmicReverb::allocateSlot()
{
    if (! compiler.freeSlots.empty())
    {
        const auto slot = compiler.freeSlots.back();
        compiler.freeSlots.pop_back();
        return slot;
    }
    return compiler.slotCount++;
}

void AlgorithmicReverb::freeSlot (int slot)
{
    compiler.freeSlots.push_back (slot);
}

// Appends the steps for one node. Slots are counted in pairs, so they are doubled to become
// positions in `frame`; the last value is -1 because only group steps have a feedforward slot.
void AlgorithmicReverb::emitSteps (int nodeIndex, int input, int output, bool accumulate)
{
    switch (nodes[(size_t) nodeIndex].type)
    {
        case NodeType::group:
            emitGroupSteps (nodeIndex, input, output, accumulate);
            return;
        case NodeType::delay:
            compiler.steps->push_back ({ StepKind::delayNode, nodeIndex, 2 * input, 2 * output, accumulate, -1 });
            return;
        case NodeType::filter:
        default:
            // A node of another type passes its input on, as it does in the block path.
            compiler.steps->push_back ({ StepKind::filterNode, nodeIndex, 2 * input, 2 * output, accumulate, -1 });
            return;
    }
}

// Writes a group as groupInput, its children and groupOutput. Two delays in parallel give
// groupInput, a delay that writes the sum, a delay that adds to it, and groupOutput. Routing and
// disabled children are settled here, so changing them needs a new compile, while gains are read
// as the program runs.
void AlgorithmicReverb::emitGroupSteps (int groupIndex, int input, int output, bool accumulate)
{
    const auto mix = allocateSlot();
    const auto feedforward = allocateSlot();
    compiler.steps->push_back ({ StepKind::groupInput, groupIndex, 2 * input, 2 * mix, false, 2 * feedforward });

    auto result = mix;
    auto sum = -1;
    const auto& group = nodes[(size_t) groupIndex];

    if (group.routing == Routing::series)
    {
        // Each child reads and writes the mix slot, so the next one continues from its result.
        for (auto c = group.firstChild; c >= 0; c = nodes[(size_t) c].nextSibling)
            if (nodes[(size_t) c].enable)
                emitSteps (c, mix, mix, false);
    }
    else
    {
        sum = allocateSlot();
        auto first = true;
        for (auto c = group.firstChild; c >= 0; c = nodes[(size_t) c].nextSibling)
        {
            if (! nodes[(size_t) c].enable)
                continue;
            // The first enabled child overwrites the sum, which still holds the previous sample;
            // the later ones add to it.
            emitSteps (c, mix, sum, ! first);
            first = false;
        }
        // With no enabled child nothing would overwrite the old sum, so a step sets it to silence.
        if (first)
            compiler.steps->push_back ({ StepKind::zero, -1, -1, 2 * sum, false, -1 });
        result = sum;
    }

    // `accumulate` comes from the caller, so a nested group adds its result to the parent's sum
    // just as a delay would.
    compiler.steps->push_back ({ StepKind::groupOutput, groupIndex, 2 * result, 2 * output, accumulate, 2 * feedforward });

    // Freed only after the last step that uses them. A sibling group emitted next can then take
    // the same slots.
    freeSlot (feedforward);
    freeSlot (mix);
    if (sum >= 0)
        freeSlot (sum);
}
} // namespace lyfx
