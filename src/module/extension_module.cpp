/*
 * Keeps a process-wide linked list in which each entry points at its module's record: constructing
 * an entry pushes it at the head, and termination unlinks and deletes those of one record.
 */
#include "extension_module.h"

#if !defined(VARNELITH_USE_MFC)

namespace {

// The runtime's list of extension modules, newest first.
CDynLinkLibrary* g_libraries = nullptr;

}  // namespace

int AfxInitExtensionModule(AFX_EXTENSION_MODULE& state, ModuleHandle instance) {
    if (instance == nullptr) return 0;
    state.hModule = instance;
    state.hResource = instance;
    state.bInitialized = 1;
    return 1;
}

void AfxTermExtensionModule(AFX_EXTENSION_MODULE& state, int bAll) {
    (void)bAll;
    // link addresses the pointer leading to the current entry, so removing the head needs no
    // special case.
    for (CDynLinkLibrary** link = &g_libraries; *link != nullptr;) {
        CDynLinkLibrary* library = *link;
        if (library->m_pModule == &state) {
            *link = library->m_pNextDLL;
            // Entries must therefore come from new.
            delete library;
        } else {
            link = &library->m_pNextDLL;
        }
    }
    state = AFX_EXTENSION_MODULE{};
}

CDynLinkLibrary::CDynLinkLibrary(AFX_EXTENSION_MODULE& state, int bSystem)
    : m_pModule(&state), m_bSystem(bSystem), m_pNextDLL(g_libraries) {
    // The initialiser has already saved the old head in m_pNextDLL.
    g_libraries = this;
}

CDynLinkLibrary* AfxFirstExtensionLibrary() { return g_libraries; }

#endif
