#include "module_entry.h"

#include <new>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace varnelith {

AFX_EXTENSION_MODULE VarnelithDLL = {};

int ModuleEntry(void* instance, unsigned long reason, void* reserved) {
    (void)reserved;
    switch (reason) {
    case kProcessAttach:
        if (!AfxInitExtensionModule(VarnelithDLL, static_cast<ModuleHandle>(instance))) return 0;
        // The runtime's list refers to this object from now on and deletes it at unload. A
        // failed allocation leaves the module registered but unlisted.
        new (std::nothrow) CDynLinkLibrary(VarnelithDLL, 0);
        return 1;
    case kProcessDetach:
        AfxTermExtensionModule(VarnelithDLL, 0);
        return 1;
    default:
        return 1;
    }
}

}  // namespace varnelith

#if defined(_WIN32)
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    return varnelith::ModuleEntry(instance, reason, reserved);
}
#endif
