/* abort for Windows CE modules, whose C runtime is not documented to have it (CE's process
 * control routines are setjmp and longjmp alone): operator new without memory, a pure virtual
 * call and libc++'s checks end the process by an undefined instruction, which the system
 * reports as the module's fault. */
#include <stdlib.h>

void __cdecl abort(void) { __builtin_trap(); }
