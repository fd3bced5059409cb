/* Tests the real Ternick_NSIS.dll as an NSIS installer uses it, under Wine.
 *
 * Usage: HostDetectorWineTest.exe <path of Ternick_NSIS.dll> <path of IdleProcess.exe>
 *
 * Loads the DLL, checks its exports by name and ordinal, and calls getDawProcesses on an
 * installer-style string stack: once with no host running, then while copies of the idle
 * process run under chosen names. The names reported must be the hosts' names exactly as the
 * process snapshot gives them, the last one enumerated nearest the top, with their count on
 * top. Exits with 0 when every check passed.
 */
#include <windows.h>
#include <tlhelp32.h>
#include <stdio.h>
#include <wchar.h>

/* The installer's stack node, as NSIS lays it out. */
typedef struct StackNode
{
    struct StackNode* next;
    WCHAR text[1];
} StackNode;

typedef void(__cdecl* NsisFunction)(HWND, int, WCHAR*, StackNode**, void*);

enum { stringSize = 1024, maxChildren = 8, maxHosts = 8 };

static WCHAR installerVariables[25 * stringSize];
static int passed = 0, failed = 0;

static void check(int ok, const char* what)
{
    if (ok)
        ++passed;
    else
        ++failed;
    printf("%s: %s\n", ok ? "ok" : "FAILED", what);
}

static void push(StackNode** top, const WCHAR* text)
{
    StackNode* node = (StackNode*) GlobalAlloc(GPTR, sizeof(StackNode) + stringSize * sizeof(WCHAR));
    lstrcpynW(node->text, text, stringSize);
    node->next = *top;
    *top = node;
}

/* Pops the top string into text (stringSize characters); returns 0 for an empty stack. */
static int pop(StackNode** top, WCHAR* text)
{
    StackNode* node = *top;
    if (node == NULL)
        return 0;
    lstrcpynW(text, node->text, stringSize);
    *top = node->next;
    GlobalFree(node);
    return 1;
}

/* Pops one string and checks that it is expected. */
static void checkPopped(StackNode** top, const WCHAR* expected, const char* what)
{
    WCHAR text[stringSize];
    const int popped = pop(top, text);
    if (popped)
        printf("  popped \"%ls\", expected \"%ls\"\n", text, expected);
    check(popped && wcscmp(text, expected) == 0, what);
}

/* A stand-in for a running program: a copy of the idle process under this name. */
typedef struct Child
{
    const WCHAR* name;
    int isHost;
    WCHAR path[MAX_PATH];
    PROCESS_INFORMATION process;
} Child;

static Child children[] = {
    { .name = L"Live 11.exe", .isHost = 1 },       { .name = L"liveconnect.exe", .isHost = 0 },
    { .name = L"REAPER.exe", .isHost = 1 },        { .name = L"Cubase Nuendo.exe", .isHost = 1 },
    { .name = L"Audio Notes.exe", .isHost = 0 },   { .name = L"reaper_host32.exe", .isHost = 1 },
};
enum { childCount = sizeof children / sizeof children[0] };

static int startChildren(const WCHAR* idlePath, const WCHAR* folder)
{
    for (int i = 0; i < childCount; ++i)
    {
        Child* child = &children[i];
        swprintf(child->path, MAX_PATH, L"%ls\\%ls", folder, child->name);
        STARTUPINFOW startup = { .cb = sizeof startup };
        if (!CopyFileW(idlePath, child->path, FALSE)
            || !CreateProcessW(child->path, NULL, NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, folder,
                               &startup, &child->process))
        {
            printf("could not start \"%ls\" (error %lu)\n", child->path, GetLastError());
            return 0;
        }
    }
    return 1;
}

static void stopChildren(const WCHAR* folder)
{
    for (int i = 0; i < childCount; ++i)
    {
        Child* child = &children[i];
        if (child->process.hProcess != NULL)
        {
            TerminateProcess(child->process.hProcess, 0);
            WaitForSingleObject(child->process.hProcess, 5000);
            CloseHandle(child->process.hProcess);
            CloseHandle(child->process.hThread);
        }
        DeleteFileW(child->path);
    }
    RemoveDirectoryW(folder);
}

static Child* childWithId(DWORD processId)
{
    for (int i = 0; i < childCount; ++i)
        if (children[i].process.dwProcessId == processId)
            return &children[i];
    return NULL;
}

/* Takes snapshots until every child shows under its own name (at most about 10 s), then
   lists the names of the host children in snapshot order. Returns their number, or -1. */
static int listRunningHostChildren(WCHAR hosts[maxHosts][MAX_PATH])
{
    for (int attempt = 0; attempt < 200; ++attempt)
    {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot == INVALID_HANDLE_VALUE)
            return -1;

        int seen = 0, hostCount = 0;
        PROCESSENTRY32W entry;
        entry.dwSize = sizeof entry;
        for (BOOL found = Process32FirstW(snapshot, &entry); found; found = Process32NextW(snapshot, &entry))
        {
            const Child* child = childWithId(entry.th32ProcessID);
            if (child == NULL || wcscmp(entry.szExeFile, child->name) != 0)
                continue;
            ++seen;
            if (child->isHost && hostCount < maxHosts)
                lstrcpynW(hosts[hostCount++], entry.szExeFile, MAX_PATH);
        }
        CloseHandle(snapshot);

        if (seen == childCount)
            return hostCount;
        Sleep(50);
    }
    return -1;
}

int wmain(int argc, WCHAR** argv)
{
    if (argc != 3)
    {
        printf("usage: HostDetectorWineTest.exe <Ternick_NSIS.dll> <IdleProcess.exe>\n");
        return 2;
    }

    HMODULE library = LoadLibraryW(argv[1]);
    check(library != NULL, "the DLL loads");
    if (library == NULL)
        return 1;

    FARPROC byName = GetProcAddress(library, "getDawProcesses");
    FARPROC customUi = GetProcAddress(library, "nsis_custom_ui");
    check(byName != NULL, "getDawProcesses is exported by name");
    check(customUi != NULL, "nsis_custom_ui is exported by name");
    check(GetProcAddress(library, MAKEINTRESOURCEA(1)) == byName, "getDawProcesses is ordinal 1");
    check(GetProcAddress(library, MAKEINTRESOURCEA(2)) == customUi, "nsis_custom_ui is ordinal 2");
    if (byName == NULL)
        return 1;
    NsisFunction getDawProcesses = (NsisFunction) (void (*)(void)) byName;

    StackNode* top = NULL;
    push(&top, L"below");
    getDawProcesses(NULL, stringSize, installerVariables, &top, NULL);
    checkPopped(&top, L"0", "no host running: count 0");
    checkPopped(&top, L"below", "no host running: nothing else pushed");

    WCHAR folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    swprintf(folder + wcslen(folder), MAX_PATH - wcslen(folder), L"host-detector-%lu", GetCurrentProcessId());
    CreateDirectoryW(folder, NULL);

    WCHAR hosts[maxHosts][MAX_PATH];
    const int hostCount = startChildren(argv[2], folder) ? listRunningHostChildren(hosts) : -1;
    check(hostCount == 4, "four of the stand-ins are hosts, and all of them run");
    if (hostCount == 4)
    {
        printf("hosts in snapshot order:");
        for (int i = 0; i < hostCount; ++i)
            printf(" \"%ls\"", hosts[i]);
        printf("\n");

        push(&top, L"below");
        getDawProcesses(NULL, stringSize, installerVariables, &top, NULL);
        checkPopped(&top, L"4", "hosts running: count on top");
        for (int i = hostCount - 1; i >= 0; --i)
            checkPopped(&top, hosts[i], "hosts running: names as enumerated, last nearest the top");
        checkPopped(&top, L"below", "hosts running: nothing else pushed");
    }
    check(top == NULL, "the stack is left as it was");

    stopChildren(folder);
    FreeLibrary(library);

    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
