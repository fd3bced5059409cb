/* Finds the running audio hosts for the installer, and the installer's diagnostic box.
 *
 * An installer must not replace plug-in files while a host has them loaded. It asks this
 * detector which hosts run: every process whose lower-cased executable name contains one of
 * the host names below is reported by its name as the process snapshot spells it. The
 * results go onto the installer's string stack (installer/NsisStack.h).
 */
#ifndef HALVANE_INSTALLER_HOST_DETECTOR_H
#define HALVANE_INSTALLER_HOST_DETECTOR_H

#include "installer/NsisStack.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Number of entries in hostNames. */
#define HOST_NAME_COUNT 32

/** Lower-case pieces of audio-host executable names, tested in this order. */
extern const NsisChar* const hostNames[HOST_NAME_COUNT];

/** Characters of an executable name, including the terminating zero, that are examined. */
#define EXECUTABLE_NAME_SIZE 260

/** Lower-cases text in place with the C run-time's towlower, up to the first zero. */
void lowerCaseText(NsisChar* text);

/** Returns the index in hostNames of the first entry found in the lower-cased
    executableName, or -1 when none is. */
int findHostName(const NsisChar* executableName);

/** Pushes the executable name of every running host, the last one enumerated nearest the
    top, and then their count (0 also when no process snapshot could be taken). Returns the
    count. This is the work of the "getDawProcesses" export. */
int pushRunningHosts(NsisStack* stack);

/** Pops the top string and shows, captioned "Custom UI Plugin", first the pop's result (0,
    or 1 for an empty stack) and then the string ("Nothing" for an empty stack; at most 255
    characters). Returns the second box's result. This is the work of "nsis_custom_ui". */
int showTopString(NsisStack* stack, void* parentWindow);

#ifdef __cplusplus
}
#endif

#endif
