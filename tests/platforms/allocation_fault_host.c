/* Runs out of memory inside VARNELITH.dll, one allocation after another. The host loads the
 * DLL and points its import table's entries for malloc, calloc, realloc and HeapAlloc at
 * counting stand-ins; call k of BMPBlend lets the first k allocations through and fails every
 * later one, for k = 0, 1, 2, ... until a call needs no more than it was allowed. It prints a
 * line per call on standard error:
 *
 *   allowed K: status S, N allocations asked for, output file present|absent
 *
 * and leaves on standard output what the calls printed. The cross-target test reads both.
 *
 *   allocation_fault_host VARNELITH.dll imagefile1 imagefile2 outputfile ratio
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

typedef int(__cdecl* BlendFunction)(const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*);

static long allowed, asked;

static int Allow(void) { return asked++ < allowed; }

static void* __cdecl FailingMalloc(size_t bytes) { return Allow() ? malloc(bytes) : NULL; }
static void* __cdecl FailingCalloc(size_t count, size_t bytes) { return Allow() ? calloc(count, bytes) : NULL; }
static void* __cdecl FailingRealloc(void* memory, size_t bytes) {
    return Allow() ? realloc(memory, bytes) : NULL;
}
static LPVOID WINAPI FailingHeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
    return Allow() ? HeapAlloc(heap, flags, bytes) : NULL;
}

struct Replacement {
    const char* dll;
    const char* name;
    void* function;
};

/* Points the module's import entries for the replaced functions at the stand-ins; returns how
 * many entries it changed. */
static int Replace(HMODULE module, const struct Replacement* replacements, int count) {
    unsigned char* base = (unsigned char*)module;
    const IMAGE_NT_HEADERS* nt = (const IMAGE_NT_HEADERS*)(base + ((const IMAGE_DOS_HEADER*)base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY* directory = &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    int changed = 0;
    if (directory->Size == 0) return 0;
    for (const IMAGE_IMPORT_DESCRIPTOR* d = (const IMAGE_IMPORT_DESCRIPTOR*)(base + directory->VirtualAddress);
         d->Name != 0; ++d) {
        const IMAGE_THUNK_DATA* names = (const IMAGE_THUNK_DATA*)(base + d->OriginalFirstThunk);
        IMAGE_THUNK_DATA* slots = (IMAGE_THUNK_DATA*)(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const IMAGE_IMPORT_BY_NAME* byName = (const IMAGE_IMPORT_BY_NAME*)(base + names->u1.AddressOfData);
            for (int k = 0; k < count; ++k) {
                if (_stricmp((const char*)(base + d->Name), replacements[k].dll) != 0 ||
                    strcmp((const char*)byName->Name, replacements[k].name) != 0)
                    continue;
                DWORD old;
                if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old)) return -1;
                slots->u1.Function = (ULONG_PTR)replacements[k].function;
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
                ++changed;
            }
        }
    }
    return changed;
}

int wmain(int argc, wchar_t** argv) {
    if (argc != 6) {
        fputs("usage: allocation_fault_host VARNELITH.dll imagefile1 imagefile2 outputfile ratio\n", stderr);
        return 64;
    }
    HMODULE module = LoadLibraryW(argv[1]);
    if (module == NULL) {
        fprintf(stderr, "cannot load the library: error %lu\n", GetLastError());
        return 70;
    }
    BlendFunction blend = (BlendFunction)(void*)GetProcAddress(module, "BMPBlend");
    if (blend == NULL) return 71;
    const struct Replacement replacements[] = {
        {"msvcrt.dll", "malloc", (void*)FailingMalloc},
        {"msvcrt.dll", "calloc", (void*)FailingCalloc},
        {"msvcrt.dll", "realloc", (void*)FailingRealloc},
        {"kernel32.dll", "HeapAlloc", (void*)FailingHeapAlloc},
    };
    const int changed = Replace(module, replacements, (int)(sizeof replacements / sizeof replacements[0]));
    fprintf(stderr, "import entries replaced: %d\n", changed);
    if (changed <= 0) return 72;
    for (allowed = 0;; ++allowed) {
        asked = 0;
        const int status = blend(argv[2], argv[3], argv[4], argv[5]);
        fflush(stdout);
        const int present = GetFileAttributesW(argv[4]) != INVALID_FILE_ATTRIBUTES;
        fprintf(stderr, "allowed %ld: status %d, %ld allocations asked for, output file %s\n", allowed, status, asked,
                present ? "present" : "absent");
        if (present) DeleteFileW(argv[4]);
        if (asked <= allowed || allowed > 100000) break;
    }
    FreeLibrary(module);
    return 0;
}
