/*
 * Offers the modes as a choice parameter and applies the selected one through the owner, with a
 * parameter change only queuing that work in modeChange.
 */
#include "plugin/modes/ModeManager.h"


namespace
{
constexpr const char* placeholderChoice = "(none)";
} // namespace

ModeManager::ModeManager (QueltAudioProcessor& ownerToUse, juce::Array<ModeInfo> modeList)
    : owner (ownerToUse), modes (std::move (modeList))
{
}

ModeManager::~ModeManager()
{
    // The caller owns the parameter, so it must still exist when the manager is destroyed.
    if (modeParameter != nullptr)
        modeParameter->removeListener (this);
}

std::unique_ptr<juce::AudioParameterChoice> ModeManager::createModeParameter (const juce::String& parameterID,
                                                                              const juce::String& name)
{
    juce::StringArray choices;
    for (const auto& mode : modes)
        choices.add (mode.name);
    // One mode gives two choices: index 1 then fails the bounds check in getCurrentMode, so
    // selecting it applies nothing.
    while (choices.size() < 2)
        choices.add (placeholderChoice);

    auto parameter = std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { parameterID, 1 }, name, choices, 0);
    modeParameter = parameter.get();
    modeParameter->addListener (this);
    return parameter;
}

const ModeInfo* ModeManager::getCurrentMode() const
{
    if (modeParameter == nullptr)
        return nullptr;

    const auto index = modeParameter->getIndex();
    return juce::isPositiveAndBelow (index, modes.size()) ? &modes.getReference (index) : nullptr;
}

void ModeManager::applyCurrentMode()
{
    if (const auto* mode = getCurrentMode())
        owner.applyMode (this, *mode);
}

void ModeManager::parameterValueChanged (int, float)
{
    // Index and value are ignored, since applyCurrentMode reads the selection afresh when it runs.
    modeChange.request();
}
