/*
 * Sorts preset records by rank, then group, then name; the first difference decides.
 */
#include "plugin/presets/PresetInfo.h"

namespace
{
int rankOf (const PresetInfo& p)
{
    if (p.builtIn)
        return 0;
    // User ranks before factory here, the reverse of the enum's values.
    return p.kind == PresetInfo::Kind::user ? 1 : 2;
}
} // namespace

bool PresetInfo::comesBefore (const PresetInfo& a, const PresetInfo& b)
{
    const auto rankA = rankOf (a), rankB = rankOf (b);
    if (rankA != rankB)
        return rankA < rankB;

    if (const auto groups = a.group.compareNatural (b.group, false); groups != 0)
        return groups < 0;

    return a.name.compareNatural (b.name, false) < 0;
}
