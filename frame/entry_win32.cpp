// Entry point of the DLL. Process attach and detach only; thread notifications are ignored.
//
// Detach runs under the loader lock. At process exit (a non-null `reserved`) the other threads
// are gone already and the system releases every handle and view: nothing is released and
// nothing waited for. A FreeLibrary that reaches detach finds no watcher running (a running
// watcher holds a reference to the DLL, see platform/win32/process.cpp), so the close it runs
// releases the handles without waiting for a thread.
#include <windows.h>

#include "od_frame.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        DisableThreadLibraryCalls(module);
        OdiLibraryAttach(module);
        break;
    case DLL_PROCESS_DETACH:
        if (reserved == nullptr) OdiLibraryDetach();
        break;
    default:
        break;
    }
    return TRUE;
}
