/* A process that does nothing: copies of it under chosen names stand in for running audio
   hosts while the host detector is tested under Wine. It ends by itself after a minute in
   case nobody ends it. */
#include <windows.h>

int main(void)
{
    Sleep(60 * 1000);
    return 0;
}
