/* The stack probe that clang calls on 32-bit ARM Windows before it opens a frame of 4 KiB or
 * more, for Windows CE modules: desktop Windows has it in ntdll.dll, and CE's coredll is not
 * documented to export it. Each page between the stack pointer and the frame's far end is read
 * in order, from the nearest, so that the stack's guard page is met first and the system
 * commits the stack a page at a time.
 *
 * Its convention, as clang calls it: r4 holds the frame's size in 4-byte words, and on return
 * its size in bytes, which the caller takes off sp; r12 and the flags may change, nothing else.
 * r5 and r6 are kept below the stack pointer for the loop. */
#if defined(__arm__)
__asm__(
    "  .text\n"
    "  .globl __chkstk\n"
    "  .p2align 2\n"
    "  .thumb\n"
    "  .thumb_func\n"
    "__chkstk:\n"
    "  push {r5, r6}\n"
    "  lsls r4, r4, #2\n"
    "  add r5, sp, #8\n"     /* the stack pointer as the caller had it */
    "  subs r5, r5, r4\n"    /* the frame's far end */
    "  add r12, sp, #8\n"
    "1:\n"
    "  sub r12, r12, #4096\n"
    "  cmp r12, r5\n"
    "  blo 2f\n"
    "  ldr r6, [r12]\n"
    "  b 1b\n"
    "2:\n"
    "  ldr r6, [r5]\n"
    "  pop {r5, r6}\n"
    "  bx lr\n");
#endif
