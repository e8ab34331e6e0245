// The module entry function: registration with the host's MFC runtime at load, removal at
// unload. On Windows DllMain calls it; elsewhere nothing calls it at load, and the tests do.
#ifndef VARNELITH_MODULE_ENTRY_H
#define VARNELITH_MODULE_ENTRY_H

#include "extension_module.h"

namespace varnelith {

enum : unsigned long {
    kProcessDetach = 0,  // DLL_PROCESS_DETACH
    kProcessAttach = 1,  // DLL_PROCESS_ATTACH
    kThreadAttach = 2,   // DLL_THREAD_ATTACH
    kThreadDetach = 3,   // DLL_THREAD_DETACH
};

// The library's record with the runtime, zero until attach.
extern AFX_EXTENSION_MODULE VarnelithDLL;

// 1 (TRUE), or 0 (FALSE) when registration fails at attach, which makes the load fail.
int ModuleEntry(void* instance, unsigned long reason, void* reserved);

}  // namespace varnelith

#endif
