/* The NSIS installer's string stack, as an NSIS plug-in sees it.
 *
 * NSIS hands every plug-in call a pointer to the top of its string stack: a singly linked
 * list of nodes, each holding the next node's address and a UTF-16 text of the installer's
 * string size. Plug-ins take their arguments from it (popstring) and leave their results on
 * it (pushstring, pushint). Nodes are allocated and freed through the platform layer
 * (GlobalAlloc / GlobalFree on Windows), because the installer frees what a plug-in pushes.
 *
 * Plain C, so that the same code compiles into the Windows DLL and into the native tests.
 */
#ifndef HALVANE_INSTALLER_NSIS_STACK_H
#define HALVANE_INSTALLER_NSIS_STACK_H

#include <stdint.h>

/** A UTF-16 code unit: WCHAR on Windows, and the type of u"..." literals in C and C++. */
#ifdef __cplusplus
typedef char16_t NsisChar;
extern "C" {
#else
typedef uint_least16_t NsisChar;
#endif

/** One node of the installer's stack. The text runs on past the declared element, for the
    installer's string size in characters (the NSIS layout: the node is allocated with room
    for the text behind the next-node pointer). */
typedef struct NsisStackNode
{
    struct NsisStackNode* next;
    NsisChar text[1];
} NsisStackNode;

/** What an export receives from the installer and the stack functions work on: the string
    size in characters, the address of the stack-top pointer (may be null) and the address
    of the installer's variables. */
typedef struct NsisStack
{
    int stringSize;
    NsisStackNode** top;
    NsisChar* variables;
} NsisStack;

/** Pops the top string into buffer (when buffer is not null), copying at most bufferSize
    characters including the terminating zero, so a longer string is cut. Frees the node.
    Returns 0, or 1 (buffer untouched) when there is no stack pointer or the stack is empty. */
int popstring(NsisStack* stack, NsisChar* buffer, int bufferSize);

/** Pushes at most stringSize - 1 characters of text and a terminating zero as a new top
    node. Does nothing when there is no stack pointer or the node cannot be allocated. */
void pushstring(NsisStack* stack, const NsisChar* text);

/** Pushes the decimal text of value. */
void pushint(NsisStack* stack, int value);

/** Copies at most size - 1 characters of source and a terminating zero into destination
    (size 0 copies nothing). Returns destination. */
NsisChar* copyText(NsisChar* destination, const NsisChar* source, int size);

#ifdef __cplusplus
}
#endif

#endif
