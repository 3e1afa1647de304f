// Entry point of Nivo.exe. The application object takes over once it exists; until then the entry
// point runs the start-up pieces of the foundation and ends.
#include <windows.h>

#include "base/clock.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    (void)nivo::tickCount64();
    return 0;
}
