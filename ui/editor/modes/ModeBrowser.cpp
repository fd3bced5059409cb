/*
 * Lists a module's modes as rows and keeps the marked row in step with the mode choice parameter.
 * A row click writes only to the parameter; the mark moves when the parameter's change notice
 * comes back through the refresh, so clicks and automation take one path. The rows are built once,
 * in the constructor, from the mode list as it is then.
 */
#include "ui/editor/modes/ModeBrowser.h"

#include "plugin/modes/ModeManager.h"
#include "plugin/undo/TargetedUndoManager.h"

ModeBrowser::ModeBrowser (ModeManager& m, TargetedUndoManagerReference& u)
    : PopUpBrowser (false), modes (m), undo (u)
{
    setTopOffset (-10);
    // A click outside the list (and Escape) closes it; the module display may set its own.
    onBackgroundClick = [this] { setVisible (false); };

    const int current = currentIndex();
    const auto& list = modes.getModes();
    for (int i = 0; i < list.size(); ++i)
    {
        auto row = std::make_unique<Item> (i, list.getReference (i).name, false);
        row->setSelected (i == current);
        row->onClick = [this, i] (const juce::MouseEvent&) { chooseMode (i); };
        getOrCreateGroup (list.getReference (i).category).addItem (std::move (row));
    }

    if (auto* parameter = modes.getModeParameter())
        parameter->addListener (this);
}

ModeBrowser::~ModeBrowser()
{
    if (auto* parameter = modes.getModeParameter())
        parameter->removeListener (this);
}

// Without a mode parameter the index is -1, which matches no row, so none is marked.
int ModeBrowser::currentIndex() const
{
    auto* parameter = modes.getModeParameter();
    return parameter != nullptr ? parameter->getIndex() : -1;
}

juce::String ModeBrowser::getTransactionName() const
{
    auto* parameter = modes.getModeParameter();
    return "ModeBrowser change " + (parameter != nullptr ? parameter->getName (1000) : juce::String());
}

// The index is snapped to a legal value and then normalised, as the parameter is set in 0 to 1: in
// a linear range of 0 to 4, index 1 becomes 0.25.
void ModeBrowser::chooseMode (int index)
{
    auto* parameter = modes.getModeParameter();
    if (parameter == nullptr)
        return;

    const auto& range = parameter->getNormalisableRange();
    ParameterBinding::edit (*parameter, &undo, getTransactionName(),
                            range.convertTo0to1 (range.snapToLegalValue ((float) index)));
}

void ModeBrowser::visibilityChanged()
{
    PopUpBrowser::visibilityChanged();
    if (isVisible())
        scrollToItem (currentIndex());
}

void ModeBrowser::parameterValueChanged (int, float)
{
    refresh.request();
}
