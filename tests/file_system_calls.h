/* What file_system_calls.c notes and how it is steered. */
#ifndef VARNELITH_TESTS_FILE_SYSTEM_CALLS_H
#define VARNELITH_TESTS_FILE_SYSTEM_CALLS_H

#ifdef __cplusplus
extern "C" {
#endif

enum FileCallKind { kDataSync, kSync, kLink, kRename };
enum { kMaxFileCalls = 256 };

struct FileCall {
    enum FileCallKind kind;
    int fd;         /* the synced descriptor, or the folder a name is made in */
    char name[256]; /* the new name, for kLink and kRename */
};

extern struct FileCall file_calls[kMaxFileCalls];
extern int file_call_count;
/* When not 0, making a file without a name (O_TMPFILE) fails with this errno. */
extern int refuse_tmpfile_errno;
/* When not 0, making any temporary file fails with this errno, as in a folder the caller
 * cannot write. */
extern int refuse_new_file_errno;
/* When not 0, syncing a file's data (fdatasync) fails with this errno, as a failing disk's
 * would. */
extern int fail_data_sync_errno;
/* When not 0, reading (pread) the file whose inode is fail_read_inode fails with this errno
 * once a read reaches past byte fail_read_from, as a failing disk or share would. */
extern int fail_read_errno;
extern unsigned long fail_read_inode;
extern long long fail_read_from;
/* When not 0, the first read (pread) of the file whose inode is change_on_read_inode that
 * reaches past byte change_on_read_from first changes the file's modification time, as another
 * program's write in place would; then change_on_read_inode is 0 again. */
extern unsigned long change_on_read_inode;
extern long long change_on_read_from;

#ifdef __cplusplus
}
#endif

#endif
