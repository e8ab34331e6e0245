/* The system calls of the file layer, seen and steered by file_layer_test: each is passed on to
 * the kernel and noted in order; the temporary file can be made to fail as a file system
 * would. Defined in the test program, they take the place of the C library's for the core
 * linked into it. */
#define _GNU_SOURCE
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include "file_system_calls.h"

struct FileCall file_calls[kMaxFileCalls];
int file_call_count;
int refuse_tmpfile_errno;
int refuse_new_file_errno;
int fail_data_sync_errno;
int fail_read_errno;
unsigned long fail_read_inode;
long long fail_read_from;
unsigned long change_on_read_inode;
long long change_on_read_from;

static void Note(enum FileCallKind kind, int fd, const char* name) {
    if (file_call_count == kMaxFileCalls) return;
    struct FileCall* call = &file_calls[file_call_count++];
    call->kind = kind;
    call->fd = fd;
    call->name[0] = '\0';
    if (name != NULL) strncat(call->name, name, sizeof call->name - 1);
}

static int OpenAt(int folder, const char* name, int flags, mode_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE && refuse_tmpfile_errno != 0) {
        errno = refuse_tmpfile_errno;
        return -1;
    }
    if ((flags & O_TMPFILE) == O_TMPFILE || (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
        if (refuse_new_file_errno != 0) {
            errno = refuse_new_file_errno;
            return -1;
        }
    }
    return (int)syscall(SYS_openat, folder, name, flags | O_LARGEFILE, mode);
}

int openat(int folder, const char* name, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
    va_end(args);
    return OpenAt(folder, name, flags, mode);
}

int openat64(int folder, const char* name, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
    va_end(args);
    return OpenAt(folder, name, flags, mode);
}

int fdatasync(int fd) {
    Note(kDataSync, fd, NULL);
    if (fail_data_sync_errno != 0) {
        errno = fail_data_sync_errno;
        return -1;
    }
    return (int)syscall(SYS_fdatasync, fd);
}

int fsync(int fd) {
    Note(kSync, fd, NULL);
    return (int)syscall(SYS_fsync, fd);
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    Note(kLink, toFolder, to);
    return (int)syscall(SYS_linkat, fromFolder, from, toFolder, to, flags);
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    Note(kRename, toFolder, to);
#if defined(SYS_renameat)
    return (int)syscall(SYS_renameat, fromFolder, from, toFolder, to);
#else
    return (int)syscall(SYS_renameat2, fromFolder, from, toFolder, to, 0);
#endif
}

static ssize_t PRead(int fd, void* into, size_t count, long long offset) {
    if (change_on_read_inode != 0 && offset + (long long)count > change_on_read_from) {
        struct stat st;
        if (fstat(fd, &st) == 0 && (unsigned long)st.st_ino == change_on_read_inode) {
            /* Another program's write, as its mark on the file: an earlier modification time. */
            struct timespec times[2] = {st.st_atim, st.st_mtim};
            times[1].tv_sec -= 1;
            futimens(fd, times);
            change_on_read_inode = 0;
        }
    }
    if (fail_read_errno != 0 && offset + (long long)count > fail_read_from) {
        struct stat st;
        if (fstat(fd, &st) == 0 && (unsigned long)st.st_ino == fail_read_inode) {
            errno = fail_read_errno;
            return -1;
        }
    }
    /* The C library's own, found past this definition: a system call with a 64-bit offset
     * is passed differently on every 32-bit target. */
    static ssize_t (*next)(int, void*, size_t, off64_t);
    if (next == NULL) {
        void* symbol = dlsym(RTLD_NEXT, "pread64");
        memcpy(&next, &symbol, sizeof next);  /* as POSIX passes a function through void* */
    }
    return next(fd, into, count, (off64_t)offset);
}

ssize_t pread(int fd, void* into, size_t count, off_t offset) { return PRead(fd, into, count, offset); }

ssize_t pread64(int fd, void* into, size_t count, off64_t offset) { return PRead(fd, into, count, offset); }
