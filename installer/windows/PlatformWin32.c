/* The platform layer of installer/Platform.h over Win32. */
#include <windows.h>
#include <tlhelp32.h>

#include "installer/Platform.h"

/* The casts between NsisChar and WCHAR pointers below rely on equal character widths. */
_Static_assert(sizeof(NsisChar) == sizeof(WCHAR), "NSIS strings are WCHAR strings");
/* The structure holds a pointer-sized field, so a 64-bit build stops here. */
_Static_assert(sizeof(PROCESSENTRY32W) == 556, "the 32-bit wide process entry");

void* platformAllocateZeroed(size_t bytes)
{
    /* GPTR asks for fixed memory, for which the returned handle is the pointer itself; that is why
       platformFree can cast it back. */
    return (void*) GlobalAlloc(GPTR, bytes);
}

void platformFree(void* block)
{
    GlobalFree((HGLOBAL) block);
}

void platformFormatInt(NsisChar* buffer, int value)
{
    wsprintfW((LPWSTR) buffer, L"%d", value);
}

int platformShowMessage(void* parentWindow, const NsisChar* text, const NsisChar* caption)
{
    return MessageBoxW((HWND) parentWindow, (LPCWSTR) text, (LPCWSTR) caption, MB_ICONINFORMATION);
}

int platformVisitProcesses(PlatformProcessVisitor visit, void* context)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    /* This call reports failure with INVALID_HANDLE_VALUE, not with null. */
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;

    PROCESSENTRY32W entry;
    /* Process32FirstW fails unless the size is set beforehand. */
    entry.dwSize = sizeof entry;
    /* The same entry is overwritten for each process, so a visitor must copy a name it wants to
       keep, as pushstring does. */
    for (BOOL found = Process32FirstW(snapshot, &entry); found; found = Process32NextW(snapshot, &entry))
        visit((const NsisChar*) entry.szExeFile, context);

    CloseHandle(snapshot);
    return 1;
}
