#include "ui/kit/widgets/ParameterBinding.h"

#include "plugin/processor/QueltAudioProcessor.h"
#include "plugin/undo/TargetedUndoManager.h"

namespace ParameterBinding
{
MessageThreadRefresh::MessageThreadRefresh (std::function<void()> r) : refresh (std::move (r))
{
}

MessageThreadRefresh::~MessageThreadRefresh()
{
    cancelPendingUpdate();
}

void MessageThreadRefresh::request()
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        cancelPendingUpdate();
        refresh();
    }
    else
    {
        triggerAsyncUpdate();
    }
}

void MessageThreadRefresh::handleAsyncUpdate()
{
    refresh();
}

void moveListener (juce::AudioProcessorParameter::Listener& listener,
                   juce::AudioProcessorParameter* previous, juce::AudioProcessorParameter* next)
{
    if (previous == next)
        return;
    if (previous != nullptr)
        previous->removeListener (&listener);
    if (next != nullptr)
        next->addListener (&listener);
}

bool setValue (juce::RangedAudioParameter& parameter, TargetedUndoManagerReference* undo, float newValue)
{
    // An action addresses its parameter by index in the history's processor; a parameter of
    // another processor (a DSP node's) would hit the wrong one, so it is set directly.
    if (undo != nullptr)
        if (auto* manager = undo->getUndoManager())
            if (auto* target = manager->getTarget())
                if (target->getParameters()[parameter.getParameterIndex()] == &parameter)
                    return undo->changeParameter (parameter, newValue);

    parameter.setValueNotifyingHost (newValue);
    return true;
}

void beginTransaction (TargetedUndoManagerReference* undo, const juce::String& name)
{
    if (undo != nullptr)
        undo->beginNewTransaction (name);
}

void edit (juce::RangedAudioParameter& parameter, TargetedUndoManagerReference* undo,
           const juce::String& transactionName, float newValue)
{
    parameter.beginChangeGesture();
    beginTransaction (undo, transactionName);
    setValue (parameter, undo, newValue);
    parameter.endChangeGesture();
}
} // namespace ParameterBinding
