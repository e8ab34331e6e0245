// The Windows file layer's temporary: made beside the target, hidden and temporary, and gone
// with its handle whatever ends the process; and the old file's attributes, creation time and
// security carried onto it.
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cwchar>

#include "files_windows.h"
#include "temporary_name.h"
#include "windows_errors.h"

namespace varnelith {
namespace windows_files {

namespace {

// The extended disposition, declared here since older headers lack it: with ON_CLOSE, DELETE
// sets or clears the mark that FILE_FLAG_DELETE_ON_CLOSE made (Windows 10 1709 and later).
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionOnClose = 0x8;

// Whether the system lets a delete-on-close mark made at the creation come off again: 1 yes, 0
// no, -1 not known yet (the first temporary of the process tells).
std::atomic<int> clearsDeleteOnClose{-1};

bool SetDeleteOnClose(HANDLE h, bool deleteIt) {
    struct {
        DWORD Flags;
    } disposition{kDispositionOnClose | (deleteIt ? kDispositionDelete : 0)};
    return SetFileInformationByHandle(h, kFileDispositionInfoEx, &disposition, sizeof disposition) != 0;
}

}  // namespace

bool MarkForDeletion(OutputFile* output, bool deleteIt) {
    if (output->deleteOnClose) return SetDeleteOnClose(output->handle, deleteIt);
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = deleteIt ? TRUE : FALSE;
    return SetFileInformationByHandle(output->handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Creates the temporary "<folder>\.<name>.<random>.tmp", hidden and temporary (kept in memory
// where it can be) and gone with its handle, so that it goes with the process whatever ends
// it. Where the system can take the mark off again before the rename, the file is made with it
// (FILE_FLAG_DELETE_ON_CLOSE), so that no moment passes without it; elsewhere (Wine, Windows
// before 10) the mark comes in the next call after the creation, and a process killed between
// the two leaves the empty temporary.
int CreateTemporary(OutputFile* output) {
    const wchar_t* target = output->target.get();
    const std::size_t dirLength = DirectoryLength(target);
    const wchar_t* name = target + dirLength;
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    std::uint64_t seed = MixBits(static_cast<std::uint64_t>(now.QuadPart) ^
                                 (std::uint64_t{GetCurrentProcessId()} << 40) ^
                                 (std::uint64_t{GetCurrentThreadId()} << 20) ^
                                 reinterpret_cast<std::uintptr_t>(&now));
    for (int attempt = 0; attempt < kMaxTempAttempts; ++attempt) {
        seed = MixBits(seed + static_cast<std::uint64_t>(attempt) + 1);
        wchar_t leaf[256];
        std::swprintf(leaf, 256, L".%.200ls.%016llx.tmp", name, static_cast<unsigned long long>(seed));
        OwnedText candidate = Join(target, dirLength, leaf);
        if (candidate == nullptr) return ENOMEM;
        const bool onClose = clearsDeleteOnClose.load() != 0;
        HANDLE h = CreateFileW(candidate.get(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | (onClose ? FILE_FLAG_DELETE_ON_CLOSE : 0),
                               nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return ErrnoOf(error);
            continue;
        }
        output->handle = h;
        if (onClose) {
            // Setting the mark again through the extended disposition shows that it can come
            // off; where it cannot, the file goes with its handle and the next one is marked
            // after its creation.
            if (!SetDeleteOnClose(h, true)) {
                clearsDeleteOnClose.store(0);
                CloseHandle(h);
                output->handle = INVALID_HANDLE_VALUE;
                continue;
            }
            clearsDeleteOnClose.store(1);
            output->deleteOnClose = true;
        }
        output->tempPath = std::move(candidate);
        output->markedForDeletion = onClose || MarkForDeletion(output, true);
        return 0;
    }
    return EEXIST;
}

// The old file's attributes, creation time and security (owner, group and access list) onto
// the temporary, as far as the system and the caller's rights allow: a file system without
// access lists, or an owner that only an administrator may give, keeps the temporary's own,
// as on Linux the owner is kept only where the caller may set it.
void CarryOver(OutputFile* output) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (output->targetExists) {
        HANDLE old = OpenShared(output->target.get(), READ_CONTROL | FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS);
        if (old != INVALID_HANDLE_VALUE) {
            FILE_BASIC_INFO was{};
            if (GetFileInformationByHandleEx(old, FileBasicInfo, &was, sizeof was)) {
                basic.CreationTime = was.CreationTime;
                output->targetAttributes = was.FileAttributes;
            }
            PSID owner = nullptr, group = nullptr;
            PACL dacl = nullptr;
            PSECURITY_DESCRIPTOR descriptor = nullptr;
            if (GetSecurityInfo(old, SE_FILE_OBJECT,
                                OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                &owner, &group, &dacl, nullptr, &descriptor) == ERROR_SUCCESS) {
                SECURITY_DESCRIPTOR_CONTROL control = 0;
                DWORD revision = 0;
                GetSecurityDescriptorControl(descriptor, &control, &revision);
                // A list that inherits nothing from the folder stays so.
                const SECURITY_INFORMATION list = DACL_SECURITY_INFORMATION |
                    ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                                   : UNPROTECTED_DACL_SECURITY_INFORMATION);
                // The temporary's handle may only write; a second one changes its security.
                HANDLE mine = ReOpenFile(output->handle, WRITE_DAC | WRITE_OWNER,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
                if (mine == INVALID_HANDLE_VALUE)
                    mine = ReOpenFile(output->handle, WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
                if (mine != INVALID_HANDLE_VALUE) {
                    if (SetSecurityInfo(mine, SE_FILE_OBJECT, list | OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION,
                                        owner, group, dacl, nullptr) != ERROR_SUCCESS &&
                        SetSecurityInfo(mine, SE_FILE_OBJECT, list | GROUP_SECURITY_INFORMATION, nullptr, group, dacl,
                                        nullptr) != ERROR_SUCCESS)
                        SetSecurityInfo(mine, SE_FILE_OBJECT, list, nullptr, nullptr, dacl, nullptr);
                    CloseHandle(mine);
                }
                LocalFree(descriptor);
            }
            CloseHandle(old);
        }
        basic.FileAttributes = output->targetAttributes != 0 ? output->targetAttributes : FILE_ATTRIBUTE_NORMAL;
    }
    // Shown as the old file was (hidden or system kept), not as a temporary.
    basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_TEMPORARY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(output->handle, FileBasicInfo, &basic, sizeof basic);
}

}  // namespace windows_files
}  // namespace varnelith
