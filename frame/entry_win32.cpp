// Entry point of the DLL. Process attach and detach only; thread notifications are ignored.
#include <windows.h>

#include "od_frame.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        OdiLibraryAttach(module);
        break;
    case DLL_PROCESS_DETACH:
        OdiLibraryDetach();
        break;
    default:
        break;
    }
    return TRUE;
}
