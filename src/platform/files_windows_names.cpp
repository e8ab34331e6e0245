// The Windows file layer's names: the name a path opens by (the full \\?\ form where it is
// long), what part of it is the folder, bare devices, and the file that a name resolves to.
#include <windows.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cwchar>

#include "files_windows.h"
#include "windows_errors.h"

namespace varnelith {
namespace windows_files {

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

}  // namespace windows_files
}  // namespace varnelith
