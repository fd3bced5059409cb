#include "ui/kit/widgets/ParameterBinding.h"

#include "plugin/processor/QueltAudioProcessor.h"
#include "plugin/undo/TargetedUndoManager.h"

namespace ParameterBinding
{
namespace
{
/** The message-thread timer that runs the refreshes requested from other threads. Exists while
    refreshes exist (and at most until the framework shuts its GUI support down). */
class RefreshPoller : private juce::Timer,
                      public juce::DeletedAtShutdown
{
public:
    static void add (MessageThreadRefresh& r)
    {
        if (instance == nullptr)
            instance = new RefreshPoller();
        instance->refreshes.add (&r);
        if (! instance->isTimerRunning())
            instance->startTimer (MessageThreadRefresh::pollInterval);
    }

    static void remove (MessageThreadRefresh& r)
    {
        if (instance == nullptr)
            return;
        instance->refreshes.removeFirstMatchingValue (&r);
        if (instance->refreshes.isEmpty())
            instance->stopTimer();
    }

    ~RefreshPoller() override
    {
        stopTimer();
        if (instance == this)
            instance = nullptr;
    }

private:
    void timerCallback() override
    {
        // A refresh may destroy widgets (and so remove entries): walk by index, re-checking.
        for (int i = 0; i < refreshes.size(); ++i)
            refreshes.getUnchecked (i)->runIfRequested();
    }

    juce::Array<MessageThreadRefresh*> refreshes;
    static RefreshPoller* instance;
};

RefreshPoller* RefreshPoller::instance = nullptr;
} // namespace

MessageThreadRefresh::MessageThreadRefresh (std::function<void()> r) : refresh (std::move (r))
{
    RefreshPoller::add (*this);
}

MessageThreadRefresh::~MessageThreadRefresh()
{
    RefreshPoller::remove (*this);
}

void MessageThreadRefresh::request()
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        requested = false;
        refresh();
    }
    else
    {
        requested = true;
    }
}

void MessageThreadRefresh::runIfRequested()
{
    if (requested.exchange (false))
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
