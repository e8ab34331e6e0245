/* The smallest 32-bit x86 Linux program: it only exits with status 0, through the i386
   system call gate. scripts/test.sh runs it to learn whether this kernel executes 32-bit x86
   programs at all (some kernels are built or booted without that), and so whether 32-bit
   Wine, and with it the i686 Windows programs, can run here. Built with
   gcc -m32 -nostdlib -static, it needs no 32-bit C library. */
void _start(void) {
  __asm__ volatile("movl $1, %eax\n\t"  /* exit */
                   "xorl %ebx, %ebx\n\t"
                   "int $0x80");
}
