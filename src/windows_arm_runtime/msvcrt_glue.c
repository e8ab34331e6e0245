/* What the mingw-w64 headers call instead of msvcrt.dll's own functions, which MinGW's import
 * library and libmingwex otherwise supply: the standard streams by index, and the vsnprintf
 * and vsnwprintf behind their snprintf and swprintf.
 *
 * No va_list is handed to the C runtime: arm64 Wine's built-in msvcrt reads one as Linux's
 * structure rather than Windows' pointer and crashes. The arguments are passed on to the
 * runtime's variadic functions instead, as the machine words the va_list points at: on ARM64
 * and ARMNT a variadic call lays its arguments out as one block (registers, then stack) in
 * which the words after the fixed arguments are exactly these, so the callee reads the same
 * values, 64-bit ones included. Words past the last argument are read but never used. Neither
 * convention passes floating-point values this way in Wine's runtime, and no format here has
 * one. */
#define __acrt_iob_func varnelith_declared_acrt_iob_func
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#undef __acrt_iob_func

#define FORWARDED_WORDS 12

typedef struct {
    uintptr_t word[FORWARDED_WORDS];
} Words;

static Words WordsOf(va_list arguments) {
    Words w;
    memcpy(&w, (const void*)arguments, sizeof w);
    return w;
}

#define W(w) w.word[0], w.word[1], w.word[2], w.word[3], w.word[4], w.word[5], w.word[6], w.word[7], \
             w.word[8], w.word[9], w.word[10], w.word[11]

#if !defined(VARNELITH_WINDOWS_CE)
static FILE* __cdecl StandardStream(unsigned index) { return &__iob_func()[index]; }

/* The headers declare __acrt_iob_func imported, so they call through this pointer. Windows
 * CE's runtime has no __iob_func: its modules name no standard stream. */
FILE*(__cdecl* __imp___acrt_iob_func)(unsigned) = StandardStream;
#endif

#if defined(VARNELITH_WINDOWS_CE)
/* The length of the whole text, where Windows CE's runtime has no _scprintf: formatted into
 * ever larger buffers until it fits; -1 without memory. */
static int FullLength(const char* format, Words w) {
    for (size_t size = 256; size <= ((size_t)1 << 30); size *= 2) {
        char* buffer = (char*)malloc(size);
        if (buffer == NULL) return -1;
        const int length = _snprintf(buffer, size, format, W(w));
        free(buffer);
        if (length >= 0 && (size_t)length < size) return length;
    }
    return -1;
}
#else
static int FullLength(const char* format, Words w) { return _scprintf(format, W(w)); }
#endif

/* C99's vsnprintf: the text ends within the buffer, and the full length is returned. */
int __cdecl __ms_vsnprintf(char* __restrict__ text, size_t size, const char* __restrict__ format,
                           va_list arguments) {
    const Words w = WordsOf(arguments);
    int length = _snprintf(text, size, format, W(w));
    if (length < 0 || (size_t)length >= size) {
        if (size > 0) text[size - 1] = '\0';
        length = FullLength(format, w);
    }
    return length;
}

/* msvcrt's _vsnwprintf, which the headers' swprintf calls (and ends the text itself). */
static int __cdecl FormatWide(wchar_t* text, size_t size, const wchar_t* format, va_list arguments) {
    const Words w = WordsOf(arguments);
    return _snwprintf(text, size, format, W(w));
}

int(__cdecl* __imp__vsnwprintf)(wchar_t*, size_t, const wchar_t*, va_list) = FormatWide;
