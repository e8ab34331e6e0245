/* A host program for VARNELITH.dll, as an application embeds it: loads the DLL, finds BMPBlend
 * by ordinal 1 and by name (they must be the same function), calls it with wide strings and
 * reports its status on standard error. What the call prints stays on standard output.
 *
 *   dll_host VARNELITH.dll imagefile1 imagefile2 outputfile ratio
 */
#include <stdio.h>
#include <windows.h>

typedef int(__cdecl* BlendFunction)(const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*);

int wmain(int argc, wchar_t** argv) {
    if (argc != 6) {
        fputs("usage: dll_host VARNELITH.dll imagefile1 imagefile2 outputfile ratio\n", stderr);
        return 64;
    }
    HMODULE module = LoadLibraryW(argv[1]);
    if (module == NULL) {
        fprintf(stderr, "cannot load the library: error %lu\n", GetLastError());
        return 70;
    }
    BlendFunction byOrdinal = (BlendFunction)(void*)GetProcAddress(module, MAKEINTRESOURCEA(1));
    BlendFunction byName = (BlendFunction)(void*)GetProcAddress(module, "BMPBlend");
    if (byOrdinal == NULL || byOrdinal != byName) {
        fprintf(stderr, "BMPBlend: ordinal 1 at %p, name at %p\n", (void*)byOrdinal, (void*)byName);
        return 71;
    }
    const int status = byName(argv[2], argv[3], argv[4], argv[5]);
    fflush(stdout);
    fprintf(stderr, "status %d\n", status);
    FreeLibrary(module);
    return 0;
}
