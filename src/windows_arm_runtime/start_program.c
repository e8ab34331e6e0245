/* The entry point of a program: its arguments as msvcrt.dll parses the command line, the static
 * constructors, then wmain or main, whichever the program defines, and exit with its status
 * (which flushes the streams). In C, where a program may call its own main. */
#include <stdlib.h>
#include <wchar.h>

void varnelith_run_static_constructors(void);
int main(int argc, char** argv) __attribute__((weak));
int wmain(int argc, wchar_t** argv) __attribute__((weak));

typedef struct {
    int newMode;
} StartupInfo;

int __cdecl __getmainargs(int* argc, char*** argv, char*** environment, int expandWildcards, StartupInfo* info);
int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment, int expandWildcards,
                           StartupInfo* info);

void mainCRTStartup(void) {
    StartupInfo info = {0};
    int argc = 0;
    if (wmain != NULL) {
        wchar_t** argv = NULL;
        wchar_t** environment = NULL;
        if (__wgetmainargs(&argc, &argv, &environment, 0, &info) < 0) exit(255);
        varnelith_run_static_constructors();
        exit(wmain(argc, argv));
    }
    char** argv = NULL;
    char** environment = NULL;
    if (__getmainargs(&argc, &argv, &environment, 0, &info) < 0) exit(255);
    varnelith_run_static_constructors();
    exit(main(argc, argv));
}

void wmainCRTStartup(void) { mainCRTStartup(); }
