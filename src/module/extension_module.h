// Registration of the library as an extension module of its host's MFC runtime.
//
// Built with VARNELITH_USE_MFC, this is MFC's own (afxdllx.h). Everywhere else it is a small
// stand-in of the project's, written from what the module entry expects of the runtime: a
// module record that registration fills in, a process-wide list of the extension modules'
// CDynLinkLibrary objects, and removal from that list at unload. Attach and detach run under
// the loader lock, which serialises them.
#ifndef VARNELITH_EXTENSION_MODULE_H
#define VARNELITH_EXTENSION_MODULE_H

#if defined(VARNELITH_USE_MFC)
#include <afxwin.h>
#include <afxdllx.h>
#else

// A module handle: HINSTANCE on Windows.
using ModuleHandle = void*;

// What the runtime knows of one extension module.
struct AFX_EXTENSION_MODULE {
    int bInitialized;
    ModuleHandle hModule;
    ModuleHandle hResource;
};

// Registers the module; 0 (FALSE) when it cannot be registered (it has no handle).
int AfxInitExtensionModule(AFX_EXTENSION_MODULE& state, ModuleHandle instance);

// Takes the module out again, deleting its CDynLinkLibrary objects.
void AfxTermExtensionModule(AFX_EXTENSION_MODULE& state, int bAll = 0);

// One entry of the runtime's list of extension modules. Constructing it adds it to the list;
// the runtime deletes it when its module is taken out.
class CDynLinkLibrary {
public:
    CDynLinkLibrary(AFX_EXTENSION_MODULE& state, int bSystem = 0);
    CDynLinkLibrary(const CDynLinkLibrary&) = delete;
    CDynLinkLibrary& operator=(const CDynLinkLibrary&) = delete;

    AFX_EXTENSION_MODULE* m_pModule;
    int m_bSystem;
    CDynLinkLibrary* m_pNextDLL;
};

// The first entry of the runtime's list, for hosts and tests that look at it.
CDynLinkLibrary* AfxFirstExtensionLibrary();

#endif
#endif
