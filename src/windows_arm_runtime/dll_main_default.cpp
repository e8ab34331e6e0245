// The DllMain of a DLL that has none of its own. In an archive member of its own, so that it is
// linked only where nothing else defines DllMain.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
