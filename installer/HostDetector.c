/*
 * Matches the names of running processes against a fixed list of fragments and reports the hits on
 * the installer's stack. pushRunningHosts passes pushIfHost to the platform's process walk with a
 * HostSearch as context; the callback pushes and counts each match, and the count goes on last, so
 * it is popped first. showTopString stands apart: it pops one string and shows it.
 */
#include "installer/HostDetector.h"

#include <wctype.h>

#include "installer/Platform.h"

/* Entries must be lower case, because they are compared with lower-cased names. They match
   anywhere in a name, so the trailing space in "live " keeps "deliver.exe" from matching. */
const NsisChar* const hostNames[HOST_NAME_COUNT] = {
    u"live ",           u"audition",       u"adobe premiere",       u"protools",
    u"sonar",           u"cakewalk",       u"garageband",           u"logic",
    u"mainstage",       u"waveform",       u"tracktion",            u"reaper",
    u"cubase",          u"vstbridgeapp",   u"nuendo",               u"wavelab",
    u"maschine",        u"fl64",           u"ilbridge.",            u"studio one",
    u"digital performer", u"vst_scanner",  u"merging technologies", u"sequoia",
    u"reason",          u"renoise",        u"resolve",              u"bitwig studio",
    u"sadie",           u"pluginval",      u"audiopluginhost",      u"vienna ensemble pro",
};

void lowerCaseText(NsisChar* text)
{
    for (; *text != 0; ++text)
        *text = (NsisChar) towlower((wint_t) *text);
}

/* Whether needle occurs in text (both zero-terminated; an empty needle always does). */
static int containsText(const NsisChar* text, const NsisChar* needle)
{
    for (;; ++text)
    {
        int i = 0;
        /* Stops at the end of text as well, since its zero differs from a needle character that is
           not zero. */
        while (needle[i] != 0 && text[i] == needle[i])
            ++i;
        /* Tested before the end of text, so a needle that ends exactly where text ends is still
           found. */
        if (needle[i] == 0)
            return 1;
        if (*text == 0)
            return 0;
    }
}

int findHostName(const NsisChar* executableName)
{
    /* A copy is lowered, which leaves the caller's spelling intact for pushIfHost to push. */
    NsisChar lowerCased[EXECUTABLE_NAME_SIZE];
    copyText(lowerCased, executableName, EXECUTABLE_NAME_SIZE);
    lowerCaseText(lowerCased);

    for (int i = 0; i < HOST_NAME_COUNT; ++i)
        if (containsText(lowerCased, hostNames[i]))
            return i;
    return -1;
}

typedef struct HostSearch
{
    NsisStack* stack;
    int count;
} HostSearch;

static void pushIfHost(const NsisChar* executableName, void* context)
{
    HostSearch* search = (HostSearch*) context;
    if (findHostName(executableName) < 0)
        return;
    pushstring(search->stack, executableName);
    ++search->count;
}

int pushRunningHosts(NsisStack* stack)
{
    HostSearch search = { stack, 0 };
    platformVisitProcesses(pushIfHost, &search);
    pushint(stack, search.count);
    return search.count;
}

int showTopString(NsisStack* stack, void* parentWindow)
{
    static const NsisChar caption[] = u"Custom UI Plugin";

    NsisChar text[256];
    /* popstring leaves the buffer untouched on an empty stack, so the fallback text has to be
       there beforehand. */
    copyText(text, u"Nothing", 256);
    const int popped = popstring(stack, text, 256);

    NsisChar result[256];
    platformFormatInt(result, popped);

    platformShowMessage(parentWindow, result, caption);
    return platformShowMessage(parentWindow, text, caption);
}
