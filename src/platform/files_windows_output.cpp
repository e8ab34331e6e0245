// Opening the inputs and replacing the output on Windows, by their wide names: a file whose
// name the ANSI code page cannot spell still opens. Reasons come from the system's own error
// (GetLastError), which the runtime's errno loses.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <new>

#include "files.h"
#include "temporary_name.h"
#include "windows_errors.h"

namespace varnelith {
namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using OwnedText = std::unique_ptr<wchar_t, FreeDeleter>;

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

// A new malloc'd wide string: the first length units of text, then tail.
OwnedText Join(const wchar_t* text, std::size_t length, const wchar_t* tail) {
    const std::size_t tailLength = std::wcslen(tail);
    OwnedText joined(static_cast<wchar_t*>(std::malloc((length + tailLength + 1) * sizeof(wchar_t))));
    if (joined == nullptr) return joined;
    std::wmemcpy(joined.get(), text, length);
    std::wmemcpy(joined.get() + length, tail, tailLength + 1);
    return joined;
}

// The length of the folder part of path. Only a drive letter's colon separates a folder ("C:a");
// any other colon names a stream of a file ("out.bmp:stream").
std::size_t DirectoryLength(const wchar_t* path) {
    std::size_t length = 0;
    for (std::size_t k = 0; path[k] != L'\0'; ++k)
        if (path[k] == L'\\' || path[k] == L'/' || (k == 1 && path[k] == L':')) length = k + 1;
    return length;
}

bool NamesAStream(const wchar_t* path) { return std::wcschr(path + DirectoryLength(path), L':') != nullptr; }

// Where its full path (from the current folder and drive) is longer than MAX_PATH allows,
// that path with the \\?\ prefix, so that a bare name in a deep folder opens the same every
// time; a shorter name as it is. A name the system already takes as it is (\\?\..., \\.\...)
// stays so; device names come back as \\.\CON, \\.\LPT1. nullptr without memory.
OwnedText FullPath(const wchar_t* path) {
    if (std::wcsncmp(path, L"\\\\?\\", 4) == 0 || std::wcsncmp(path, L"\\\\.\\", 4) == 0)
        return Join(path, std::wcslen(path), L"");
    const DWORD size = GetFullPathNameW(path, 0, nullptr, nullptr);
    if (size == 0) return Join(path, std::wcslen(path), L"");  // the open then says what is wrong
    OwnedText full(static_cast<wchar_t*>(std::malloc((size + 8) * sizeof(wchar_t))));
    if (full == nullptr) return full;
    const DWORD length = GetFullPathNameW(path, size, full.get(), nullptr);
    if (length == 0 || length >= size) return Join(path, std::wcslen(path), L"");
    if (std::wcsncmp(full.get(), L"\\\\.\\", 4) == 0) return full;
    // A name whose full path is short (with room for the name of the temporary beside it)
    // opens as it was given, as the system resolves it: only a long one needs the full form.
    if (length < MAX_PATH - 30) return Join(path, std::wcslen(path), L"");
    if (std::wcsncmp(full.get(), L"\\\\", 2) == 0) {  // \\server\share\... becomes \\?\UNC\server\share\...
        OwnedText prefixed = Join(L"\\\\?\\UNC", 7, full.get() + 1);
        return prefixed;
    }
    return Join(L"\\\\?\\", 4, full.get());
}

// A device by its bare name (CON, LPT1, CONIN$, NUL, COM1) rather than a file in the device
// namespace (\\.\C:\file): its full path is \\.\ and one name.
bool IsBareDevice(const wchar_t* full) {
    return std::wcsncmp(full, L"\\\\.\\", 4) == 0 && std::wcschr(full + 4, L'\\') == nullptr &&
           std::wcschr(full + 4, L'/') == nullptr;
}

HANDLE OpenShared(const wchar_t* path, DWORD access, DWORD disposition, DWORD flags) {
    return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                       flags, nullptr);
}

// An existing disk file as the system resolves it, past any symbolic link: its final name and
// attributes. 0, ENOENT when there is none, kErrorIsDevice for a device or pipe (NUL, CON), or
// the error.
constexpr int kErrorIsDevice = -1;
int ExistingTarget(const wchar_t* path, OwnedText* target, DWORD* attributes) {
    // Opened with every sharing mode, and for its attributes alone, so that another call
    // replacing the same file meanwhile is not refused.
    HANDLE h = OpenShared(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (h == INVALID_HANDLE_VALUE) return ErrnoOf(GetLastError());
    int result = 0;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK) {
        result = kErrorIsDevice;
    } else if (!GetFileInformationByHandle(h, &info)) {
        result = ErrnoOf(GetLastError());
    } else {
        *attributes = info.dwFileAttributes;
        const DWORD length = GetFinalPathNameByHandleW(h, nullptr, 0, FILE_NAME_NORMALIZED);
        if (length > 0) {
            target->reset(static_cast<wchar_t*>(std::malloc((length + 1) * sizeof(wchar_t))));
            if (*target == nullptr)
                result = ENOMEM;
            else if (GetFinalPathNameByHandleW(h, target->get(), length + 1, FILE_NAME_NORMALIZED) == 0)
                target->reset();
        }
    }
    CloseHandle(h);
    return result;
}

// Marks a file for deletion when its last handle closes, or clears that mark.
bool MarkForDeletion(HANDLE h, bool deleteIt) {
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = deleteIt ? TRUE : FALSE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

bool Refuse(InputError* error, InputProblem problem, int code = 0) {
    *error = {problem, code};
    return false;
}

bool RegularLength(std::FILE* stream, std::uint64_t* length, InputError* error) {
    struct _stat64 st;
    if (_fstat64(_fileno(stream), &st) != 0) return Refuse(error, InputProblem::kSystem, errno);
    if ((st.st_mode & _S_IFMT) == _S_IFDIR) return Refuse(error, InputProblem::kFolder);
    if ((st.st_mode & _S_IFMT) != _S_IFREG) return Refuse(error, InputProblem::kNotRegular);
    *length = static_cast<std::uint64_t>(st.st_size);
    return true;
}

}  // namespace

enum class OutputWay {
    kDirect,   // a device or the caller's stream: written as it is
    kReplace,  // a temporary beside the target, put in its place at the end
    kInPlace,  // a stream of a file ("out.bmp:stream"): the target itself, cut to length at the end
};

struct OutputFile {
    OutputWay way = OutputWay::kDirect;
    HANDLE handle = INVALID_HANDLE_VALUE;  // where the bytes go, but for a stream
    std::FILE* stream = nullptr;           // the caller's stream (BeginOutputStream)
    OwnedText target;                      // the file that takes the new contents
    OwnedText tempPath;                    // the temporary beside it
    bool targetExists = false;
    DWORD targetAttributes = 0;
    bool markedForDeletion = false;
    bool renameInfoEx = true;  // until the system turns the extended rename down
    std::uint64_t written = 0;

    // From malloc, so that running out of memory here is a failure to report: MinGW's
    // libstdc++ makes its nothrow new by throwing and catching, and where memory is short
    // enough for that to fail, it ends the host process instead.
    static void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return std::malloc(bytes); }
    static void operator delete(void* memory) noexcept { std::free(memory); }
};

void DescribeError(int error, char* text, std::size_t textSize) {
    const char* ours = error == kErrorNameNotEncodable   ? "file name cannot be encoded"
                       : error == kErrorOutputIsOpenInput ? "it is an input still being read, and it can only be written in place"
                       : error == kErrorInUse             ? "the file is in use by another program"
                       : error == kErrorInvalidName       ? "invalid file name"
                       : error == kErrorIsConsole         ? "it is a console; name a file"
                                                          : nullptr;
    if (ours != nullptr)
        std::snprintf(text, textSize, "%s", ours);
    else if (strerror_s(text, textSize, error) != 0)
        std::snprintf(text, textSize, "error %d", error);
}

namespace {

void ReleaseOutput(OutputFile* output) {
    if (output->handle != INVALID_HANDLE_VALUE) CloseHandle(output->handle);
    delete output;
}

// Creates the temporary "<folder>\.<name>.<random>.tmp", hidden and temporary (kept in memory
// where it can be) and marked for deletion, so that it goes with the process whatever ends it.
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
        HANDLE h = CreateFileW(candidate.get(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            output->handle = h;
            output->tempPath = std::move(candidate);
            output->markedForDeletion = MarkForDeletion(h, true);
            return 0;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return ErrnoOf(error);
    }
    return EEXIST;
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

// Renames the open temporary to the target in one step, replacing it: the extended rename
// where the system has it, else the plain one (Wine, Windows before 10). 0 or the system's
// error.
DWORD RenameOver(OutputFile* output, RenameInformation* rename, DWORD size) {
    if (output->renameInfoEx) {
        rename->Flags = kRenameReplaceIfExists | kRenamePosixSemantics;
        if (SetFileInformationByHandle(output->handle, kFileRenameInfoEx, rename, size)) return 0;
        const DWORD error = GetLastError();
        if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION &&
            error != ERROR_CALL_NOT_IMPLEMENTED)
            return error;
        output->renameInfoEx = false;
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
        if (output->markedForDeletion && !MarkForDeletion(output->handle, false)) {
            error = GetLastError();
            break;
        }
        error = RenameOver(output, rename, size);
        if (error == 0) break;
        if (output->markedForDeletion) output->markedForDeletion = MarkForDeletion(output->handle, true);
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

// Whether h, opened from the full path path, is a console. Some systems answer
// GetConsoleMode only on a handle that may read, so the console's own names count too, after
// either device prefix (\\.\CON, \\?\CONOUT$).
bool IsConsole(HANDLE h, const wchar_t* path) {
    if (GetFileType(h) != FILE_TYPE_CHAR) return false;
    DWORD mode = 0;
    if (GetConsoleMode(h, &mode)) return true;
    const bool device = path[0] == L'\\' && path[1] == L'\\' && (path[2] == L'.' || path[2] == L'?') && path[3] == L'\\';
    return device && (_wcsicmp(path + 4, L"CON") == 0 || _wcsicmp(path + 4, L"CONOUT$") == 0);
}

// Whether h is the same file as one of the streams.
bool IsOneOf(HANDLE h, std::FILE* const* inputs, std::size_t count) {
    BY_HANDLE_FILE_INFORMATION mine, theirs;
    if (!GetFileInformationByHandle(h, &mine)) return false;
    for (std::size_t k = 0; k < count; ++k) {
        if (inputs[k] == nullptr) continue;
        const auto other = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(inputs[k])));
        if (other != INVALID_HANDLE_VALUE && GetFileInformationByHandle(other, &theirs) &&
            theirs.dwVolumeSerialNumber == mine.dwVolumeSerialNumber &&
            theirs.nFileIndexHigh == mine.nFileIndexHigh && theirs.nFileIndexLow == mine.nFileIndexLow)
            return true;
    }
    return false;
}

}  // namespace

bool OpenInput(const wchar_t* given, std::FILE** stream, std::uint64_t* length, InputError* error) {
    const OwnedText full = FullPath(given);
    if (full == nullptr) return Refuse(error, InputProblem::kNoMemory);
    const wchar_t* path = full.get();
    // A device is never opened to be read: the console would wait for the keyboard, and
    // where there is none (or no printer port) the open fails with a reason that says
    // nothing of the name.
    if (IsBareDevice(path)) return Refuse(error, InputProblem::kNotRegular);
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Refuse(error, InputProblem::kFolder);
    // Every sharing mode: an input that another program writes or replaces meanwhile is still
    // read, as on other systems.
    HANDLE h = OpenShared(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (h == INVALID_HANDLE_VALUE) return Refuse(error, InputProblem::kSystem, ErrnoOf(GetLastError()));
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return Refuse(error, InputProblem::kNoMemory);
    }
    std::FILE* f = _fdopen(fd, "rb");
    if (f == nullptr) {
        _close(fd);
        return Refuse(error, InputProblem::kNoMemory);
    }
    if (!RegularLength(f, length, error)) {
        std::fclose(f);
        return false;
    }
    *stream = f;
    return true;
}

bool InputLength(std::FILE* stream, std::uint64_t* length, InputError* error) {
    return RegularLength(stream, length, error);
}

bool TakeInputState(std::FILE* stream, InputState* state) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO times{};
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info) ||
        !GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof times))
        return false;
    *state = InputState{{info.dwVolumeSerialNumber,
                         std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow},
                        std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow,
                        {times.LastWriteTime.QuadPart, 0, times.ChangeTime.QuadPart, 0}};
    return true;
}

int BeginOutputBesideInputs(const wchar_t* given, std::FILE* const* inputs, std::size_t count,
                            OutputFile** output) {
    if (given[0] == L'\0') return ENOENT;
    const OwnedText full = FullPath(given);
    if (full == nullptr) return ENOMEM;
    const wchar_t* path = full.get();
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return EISDIR;
    auto* out = new (std::nothrow) OutputFile;
    if (out == nullptr) return ENOMEM;

    if (NamesAStream(path)) {
        // A temporary there would be another stream of the same file: the stream is written in
        // place, as opening it would.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
            delete out;
            return EACCES;
        }
        out->handle = OpenShared(path, GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
        int error = out->handle == INVALID_HANDLE_VALUE ? ErrnoOf(GetLastError()) : 0;
        if (error == 0 && IsOneOf(out->handle, inputs, count)) error = kErrorOutputIsOpenInput;
        if (error != 0) {
            ReleaseOutput(out);
            return error;
        }
        out->way = OutputWay::kInPlace;
        *output = out;
        return 0;
    }

    int error = ExistingTarget(path, &out->target, &out->targetAttributes);
    if (error == kErrorIsDevice) {
        // A device (NUL) is written to, never replaced by a file; but not a console, where the
        // image's bytes would fill the screen with garbage.
        out->handle = OpenShared(path, GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
        if (out->handle == INVALID_HANDLE_VALUE) {
            error = ErrnoOf(GetLastError());
            delete out;
            return error;
        }
        if (IsConsole(out->handle, path)) {
            ReleaseOutput(out);
            return kErrorIsConsole;
        }
        *output = out;
        return 0;
    }
    if (error == 0) {
        out->targetExists = true;
        // What opening it for writing would refuse; Wine lets a rename through over it.
        if (out->targetAttributes & FILE_ATTRIBUTE_READONLY) error = EACCES;
    } else if (error == ENOENT) {
        error = 0;
    }
    if (error == 0 && out->target == nullptr) {
        out->target = Join(path, std::wcslen(path), L"");
        if (out->target == nullptr) error = ENOMEM;
    }
    if (error == 0) error = CreateTemporary(out);
    if (error != 0) {
        ReleaseOutput(out);
        return error;
    }
    out->way = OutputWay::kReplace;
    *output = out;
    return 0;
}

int BeginOutputStream(std::FILE* stream, std::FILE* const* inputs, std::size_t count, OutputFile** output) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK && IsOneOf(handle, inputs, count))
        return kErrorOutputIsOpenInput;
    _setmode(_fileno(stream), _O_BINARY);
    auto* out = new (std::nothrow) OutputFile;
    if (out == nullptr) return ENOMEM;
    out->stream = stream;
    *output = out;
    return 0;
}

// Reads go through the inputs' stdio streams here, which one thread at a time may seek: the
// bands stream in order.
bool OutputTakesOffsets(const OutputFile*) { return false; }

int WriteOutputAt(OutputFile*, std::uint64_t, const void*, std::size_t) { return ENOSYS; }

void OutputEndsAt(OutputFile* output, std::uint64_t end) { output->written = end; }

bool OutputPathMayTakeOffsets(const wchar_t*) { return false; }

int ReserveOutput(OutputFile*, std::uint64_t) {
    // Windows finds a full disk when the file is written; in place, only alternate data
    // streams are written so.
    return 0;
}

int WriteOutput(OutputFile* output, const void* bytes, std::size_t count) {
    if (output->stream != nullptr) {
        errno = 0;
        if (std::fwrite(bytes, 1, count, output->stream) == count) return 0;
        return errno != 0 ? errno : EIO;
    }
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    while (count > 0) {
        const DWORD step = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
        DWORD done = 0;
        if (!WriteFile(output->handle, p, step, &done, nullptr)) return ErrnoOf(GetLastError());
        if (done == 0) return EIO;
        p += done;
        count -= done;
        output->written += done;
    }
    return 0;
}

int FinishOutput(OutputFile* output) {
    int error = 0;
    switch (output->way) {
    case OutputWay::kDirect:
        if (output->stream != nullptr) {
            errno = 0;
            if (std::fflush(output->stream) != 0) error = errno != 0 ? errno : EIO;
        }
        break;
    case OutputWay::kInPlace: {
        LARGE_INTEGER end;
        end.QuadPart = static_cast<LONGLONG>(output->written);
        if (!SetFilePointerEx(output->handle, end, nullptr, FILE_BEGIN) || !SetEndOfFile(output->handle) ||
            !FlushFileBuffers(output->handle))
            error = ErrnoOf(GetLastError());
        break;
    }
    case OutputWay::kReplace:
        // On the disk, and dressed as the old file, before it takes the target's name. The
        // handle closes after the rename (ReleaseOutput); a temporary still marked goes then.
        if (!FlushFileBuffers(output->handle)) {
            error = ErrnoOf(GetLastError());
        } else {
            CarryOver(output);
            error = PutInPlace(output);
        }
        if (error != 0 && !output->markedForDeletion) {
            CloseHandle(output->handle);
            output->handle = INVALID_HANDLE_VALUE;
            DeleteFileW(output->tempPath.get());
        }
        break;
    }
    ReleaseOutput(output);
    return error;
}

void AbandonOutput(OutputFile* output) {
    if (output->way == OutputWay::kReplace) {
        // Marked for deletion: closing it removes it; the delete is for a system that could not
        // mark it.
        CloseHandle(output->handle);
        output->handle = INVALID_HANDLE_VALUE;
        DeleteFileW(output->tempPath.get());
    }
    ReleaseOutput(output);
}

void RemoveNamedTemporaries() {}

void RemoveNamedTemporariesOnSignals() {}

}  // namespace varnelith
