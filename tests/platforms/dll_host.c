/* A host program for VARNELITH.dll, as an application embeds it: loads the DLL, finds BMPBlend
 * by ordinal 1 and by name (they must be the same function), calls it with wide strings and
 * reports its status on standard error. What the call prints stays on standard output.
 *
 *   dll_host [--stdout text|u16|u8|wtext [--threads N]] VARNELITH.dll imagefile1 imagefile2 outputfile ratio
 *
 * With --stdout the host first sets its standard output to that mode of the C runtime
 * (_O_TEXT, _O_U16TEXT, _O_U8TEXT, _O_WTEXT), as a host that prints Unicode does, and prints
 * "host before" ahead of the call and "host after" behind it, both as wide text. With
 * --threads, N threads make 100 calls each at once (the status reported is the last call's).
 */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

typedef int(__cdecl* BlendFunction)(const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*);

static int StdoutMode(const wchar_t* name) {
    if (wcscmp(name, L"text") == 0) return _O_TEXT;
    if (wcscmp(name, L"u16") == 0) return _O_U16TEXT;
    if (wcscmp(name, L"u8") == 0) return _O_U8TEXT;
    if (wcscmp(name, L"wtext") == 0) return _O_WTEXT;
    return -1;
}

enum { kCallsPerThread = 100, kMostThreads = 64 };

struct Calls {
    BlendFunction blend;
    wchar_t** arguments;
    int status;
};

static DWORD WINAPI MakeCalls(void* context) {
    struct Calls* calls = (struct Calls*)context;
    for (int k = 0; k < kCallsPerThread; ++k)
        calls->status = calls->blend(calls->arguments[0], calls->arguments[1], calls->arguments[2], calls->arguments[3]);
    return 0;
}

int wmain(int argc, wchar_t** argv) {
    int mode = -1, threads = 0;
    if (argc >= 8 && wcscmp(argv[1], L"--stdout") == 0) {
        mode = StdoutMode(argv[2]);
        if (mode == -1) {
            fputs("dll_host: --stdout takes text, u16, u8 or wtext\n", stderr);
            return 64;
        }
        argc -= 2;
        argv += 2;
        if (argc == 8 && wcscmp(argv[1], L"--threads") == 0) {
            for (const wchar_t* p = argv[2]; *p != L'\0' && threads <= kMostThreads; ++p)
                threads = *p >= L'0' && *p <= L'9' ? threads * 10 + (*p - L'0') : kMostThreads + 1;
            if (threads < 1 || threads > kMostThreads) {
                fputs("dll_host: --threads takes 1 to 64\n", stderr);
                return 64;
            }
            argc -= 2;
            argv += 2;
        }
    }
    if (argc != 6) {
        fputs("usage: dll_host [--stdout text|u16|u8|wtext] VARNELITH.dll imagefile1 imagefile2 outputfile ratio\n",
              stderr);
        return 64;
    }
    if (mode != -1) {
        _setmode(_fileno(stdout), mode);
        fwprintf(stdout, L"host before\n");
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
    int status;
    if (threads > 0) {
        struct Calls calls[kMostThreads];
        HANDLE running[kMostThreads];
        for (int k = 0; k < threads; ++k) {
            calls[k] = (struct Calls){byName, argv + 2, 0};
            running[k] = CreateThread(NULL, 0, MakeCalls, &calls[k], 0, NULL);
            if (running[k] == NULL) return 72;
        }
        WaitForMultipleObjects((DWORD)threads, running, TRUE, INFINITE);
        for (int k = 0; k < threads; ++k) CloseHandle(running[k]);
        status = calls[threads - 1].status;
    } else {
        status = byName(argv[2], argv[3], argv[4], argv[5]);
    }
    if (mode != -1) fwprintf(stdout, L"host after\n");
    fflush(stdout);
    fprintf(stderr, "status %d\n", status);
    FreeLibrary(module);
    return 0;
}
