// The Windows file layer's replace: the temporary renamed over the target through its own
// handle in one step, calls replacing the same file taking turns, and a target that another
// program holds tried again for a bounded time.
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <cwctype>

#include "files_windows.h"
#include "temporary_name.h"
#include "windows_errors.h"

namespace varnelith {
namespace windows_files {
namespace {

// Another process (or another call) holding the file: the replace is tried again for this long
// at most, in steps.
constexpr int kSharingRetries = 100;
constexpr DWORD kSharingRetryMilliseconds = 10;

// The rename through a file's own handle, declared here since older headers (and runtimes)
// lack the extended form: FileRenameInfoEx takes Flags where FileRenameInfo takes
// ReplaceIfExists, at the same place.
struct RenameInformation {
    union {
        BOOLEAN ReplaceIfExists;
        DWORD Flags;
    };
    HANDLE RootDirectory;
    DWORD FileNameLength;  // in bytes, without the terminating NUL
    WCHAR FileName[1];
};
constexpr auto kFileRenameInfo = static_cast<FILE_INFO_BY_HANDLE_CLASS>(3);
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
// The old file's name goes at once even while other programs hold it open (with delete
// sharing), as on POSIX systems; without it the rename waits for them to close it.
constexpr DWORD kRenamePosixSemantics = 0x2;

// A rename over a file that another program holds open fails with ERROR_ACCESS_DENIED (whatever
// its sharing mode) as well as with a sharing violation: either may pass.
bool MayPass(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

// Calls of this library replacing the same file, in this process or another, take turns: a
// rename fails while another call holds the target open to read its attributes, and would only
// be tried again. Released and closed by the caller; nullptr when no lock could be had, and the
// replace then goes on unguarded.
HANDLE LockReplacing(const wchar_t* target) {
    std::uint64_t hash = 0x9E3779B97F4A7C15ull;
    for (const wchar_t* p = target; *p != L'\0'; ++p) hash = MixBits(hash ^ static_cast<std::uint64_t>(towupper(*p)));
    wchar_t name[64];
    std::swprintf(name, 64, L"Local\\varnelith-replace-%016llx", static_cast<unsigned long long>(hash));
    HANDLE lock = CreateMutexW(nullptr, FALSE, name);
    if (lock == nullptr) return nullptr;
    const DWORD waited = WaitForSingleObject(lock, 10000);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(lock);
        return nullptr;
    }
    return lock;
}

// Set once the system has turned the extended rename down: later renames of the process go
// straight to the plain one, so that no refused call stands between the delete-on-close mark
// coming off and the rename.
std::atomic<bool> refusesRenameInfoEx{false};

// Renames the open temporary to the target in one step, replacing it: the extended rename
// where the system has it, else the plain one (Wine, Windows before 10). 0 or the system's
// error.
DWORD RenameOver(OutputFile* output, RenameInformation* rename, DWORD size) {
    if (!refusesRenameInfoEx.load()) {
        rename->Flags = kRenameReplaceIfExists | kRenamePosixSemantics;
        if (SetFileInformationByHandle(output->handle, kFileRenameInfoEx, rename, size)) return 0;
        const DWORD error = GetLastError();
        if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION &&
            error != ERROR_CALL_NOT_IMPLEMENTED)
            return error;
        refusesRenameInfoEx.store(true);
    }
    rename->Flags = 0;
    rename->ReplaceIfExists = TRUE;
    return SetFileInformationByHandle(output->handle, kFileRenameInfo, rename, size) ? 0 : GetLastError();
}

// Whether another program holds path open, whatever it shares: a rename over a file that is
// open fails even where the holder shares deleting, and only an open that shares nothing is
// refused by every holder. Deleting is the one right asked for, as the rename asks it.
bool HeldByAnother(const wchar_t* path) {
    HANDLE h = CreateFileW(path, DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace

// Puts the temporary in the target's place in one step, through its own handle, which must
// still be open (with DELETE access): the target holds its old contents or the new ones, never
// neither, whatever ends the process. The delete-on-close mark comes off just before the
// rename and goes back on while a held target is waited for (a short bounded time), so that a
// killed process leaves no temporary then either. On failure the temporary is deleted.
int PutInPlace(OutputFile* output) {
    const wchar_t* target = output->target.get();
    const std::size_t length = std::wcslen(target);
    const DWORD size = static_cast<DWORD>(offsetof(RenameInformation, FileName) + (length + 1) * sizeof(WCHAR));
    auto* rename = static_cast<RenameInformation*>(std::calloc(1, size));
    if (rename == nullptr) return ENOMEM;
    rename->FileNameLength = static_cast<DWORD>(length * sizeof(WCHAR));
    std::wmemcpy(rename->FileName, target, length + 1);

    HANDLE lock = LockReplacing(target);
    DWORD error = 0;
    for (int attempt = 0; attempt < kSharingRetries; ++attempt) {
        if (attempt > 0) Sleep(kSharingRetryMilliseconds);
        if (output->markedForDeletion && !MarkForDeletion(output, false)) {
            error = GetLastError();
            break;
        }
        error = RenameOver(output, rename, size);
        if (error == 0) break;
        if (output->markedForDeletion) output->markedForDeletion = MarkForDeletion(output, true);
        if (!MayPass(error)) break;
    }
    if (lock != nullptr) {
        ReleaseMutex(lock);
        CloseHandle(lock);
    }
    std::free(rename);
    if (error == 0) return 0;
    // Access denied while the file is free is the caller's rights, not another program.
    return error == ERROR_ACCESS_DENIED && HeldByAnother(target) ? kErrorInUse : ErrnoOf(error);
}

}  // namespace windows_files
}  // namespace varnelith
