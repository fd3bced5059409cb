/* Ternick_NSIS.dll: the entry points an NSIS installer calls (see installer/HostDetector.h).
 *
 * Every export has the NSIS plug-in signature and first keeps what the installer passed in
 * the module's globals; the installer calls the exports one at a time on its own thread.
 */
#include <windows.h>

#include "installer/HostDetector.h"

/* Kept by each export for the stack functions. */
static NsisStack installerStack;

static void keepInstallerArguments(int stringSize, WCHAR* variables, NsisStackNode** stackTop)
{
    installerStack.stringSize = stringSize;
    installerStack.top = stackTop;
    installerStack.variables = (NsisChar*) variables;
}

/** Pushes the executable names of the running audio hosts, then their count. */
void __cdecl getDawProcesses(HWND parentWindow, int stringSize, WCHAR* variables,
                     NsisStackNode** stackTop, void* extraParameters)
{
    keepInstallerArguments(stringSize, variables, stackTop);
    pushRunningHosts(&installerStack);
}

/** Shows the pop's result and the popped top string in two message boxes. */
int __cdecl nsis_custom_ui(HWND parentWindow, int stringSize, WCHAR* variables,
                    NsisStackNode** stackTop, void* extraParameters)
{
    keepInstallerArguments(stringSize, variables, stackTop);
    return showTopString(&installerStack, parentWindow);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    return TRUE;
}
