/* The few operating-system calls the host detector needs, behind one small layer.
 *
 * The Windows DLL implements them with Win32 (installer/windows/PlatformWin32.c); the native
 * tests link a fake of their own. Everything else in the host detector is plain C over these.
 */
#ifndef HALVANE_INSTALLER_PLATFORM_H
#define HALVANE_INSTALLER_PLATFORM_H

#include <stddef.h>

#include "installer/NsisStack.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Allocates a zero-filled block of bytes for a stack node (GlobalAlloc with GPTR);
    returns null on failure. */
void* platformAllocateZeroed(size_t bytes);

/** Frees a block from platformAllocateZeroed (GlobalFree). */
void platformFree(void* block);

/** Writes the decimal text of value into buffer, which holds at least 30 characters
    (wsprintfW with "%d"). */
void platformFormatInt(NsisChar* buffer, int value);

/** Shows text in a modal information box titled caption over parentWindow and returns the
    button the user chose (MessageBoxW with MB_ICONINFORMATION). */
int platformShowMessage(void* parentWindow, const NsisChar* text, const NsisChar* caption);

/** Called once per running process with its executable file name (at most 260 characters
    including the terminating zero). */
typedef void (*PlatformProcessVisitor)(const NsisChar* executableName, void* context);

/** Calls visit for every process of a process snapshot, in the snapshot's order. Returns 0
    when no snapshot could be taken (visit is not called), else 1. */
int platformVisitProcesses(PlatformProcessVisitor visit, void* context);

#ifdef __cplusplus
}
#endif

#endif
