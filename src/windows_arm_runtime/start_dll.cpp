// The entry point of a DLL: the static constructors at load, then the DLL's own DllMain (or
// dll_main_default.cpp's, which does nothing).
#include <windows.h>

#include "static_constructors.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

extern "C" BOOL WINAPI DllMainCRTStartup(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) varnelith_run_static_constructors();
    return DllMain(instance, reason, reserved);
}
