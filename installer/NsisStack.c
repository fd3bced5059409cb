/*
 * Pops and pushes strings on the installer's linked list through the address of its top pointer,
 * so the installer sees each change directly. Both directions copy through copyText, which cuts a
 * long text to fit, and pushint formats its number and then uses pushstring.
 */
#include "installer/NsisStack.h"

#include "installer/Platform.h"

NsisChar* copyText(NsisChar* destination, const NsisChar* source, int size)
{
    if (size <= 0)
        return destination;

    /* One place is kept for the zero: with size 4, "abcdef" becomes "abc". */
    int i = 0;
    for (; i < size - 1 && source[i] != 0; ++i)
        destination[i] = source[i];
    destination[i] = 0;
    return destination;
}

int popstring(NsisStack* stack, NsisChar* buffer, int bufferSize)
{
    if (stack->top == NULL || *stack->top == NULL)
        return 1;

    NsisStackNode* node = *stack->top;
    if (buffer != NULL)
        copyText(buffer, node->text, bufferSize);
    *stack->top = node->next;
    /* Freed last, because the copy and the new top are both read from this node. */
    platformFree(node);
    return 0;
}

void pushstring(NsisStack* stack, const NsisChar* text)
{
    if (stack->top == NULL)
        return;

    const int stringSize = stack->stringSize > 0 ? stack->stringSize : 0;
    NsisStackNode* node = (NsisStackNode*) platformAllocateZeroed(
        sizeof(NsisStackNode) + (size_t) stringSize * sizeof(NsisChar));
    if (node == NULL)
        return;

    /* With a string size of 0 nothing is copied, and the zero-filled block already reads as an
       empty text. */
    copyText(node->text, text, stringSize);
    node->next = *stack->top;
    *stack->top = node;
}

void pushint(NsisStack* stack, int value)
{
    NsisChar text[30];
    platformFormatInt(text, value);
    pushstring(stack, text);
}
