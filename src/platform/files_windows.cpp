// Opening the inputs and replacing the output on Windows, by their wide names: a file whose
// name the ANSI code page cannot spell still opens.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "files.h"

namespace varnelith {
namespace {

// The runtime's errno for a Windows error, so that reasons read as on other systems.
int ErrnoOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    default:
        return EIO;
    }
}

void DescribeError(int error, char* reason, std::size_t reasonSize) {
    if (strerror_s(reason, reasonSize, error) != 0) std::snprintf(reason, reasonSize, "error %d", error);
}

// A new malloc'd wide string: the first length units of text, then tail.
wchar_t* Join(const wchar_t* text, std::size_t length, const wchar_t* tail) {
    const std::size_t tailLength = std::wcslen(tail);
    auto* joined = static_cast<wchar_t*>(std::malloc((length + tailLength + 1) * sizeof(wchar_t)));
    if (joined == nullptr) return nullptr;
    std::wmemcpy(joined, text, length);
    std::wmemcpy(joined + length, tail, tailLength + 1);
    return joined;
}

std::size_t DirectoryLength(const wchar_t* path) {
    std::size_t length = 0;
    for (std::size_t k = 0; path[k] != L'\0'; ++k)
        if (path[k] == L'\\' || path[k] == L'/' || path[k] == L':') length = k + 1;
    return length;
}

// Where an existing disk file really is, past any symbolic link; nullptr when path is no
// disk file. isDevice tells whether it is a device or pipe (NUL, CON) instead.
wchar_t* ExistingTarget(const wchar_t* path, bool* isDevice) {
    *isDevice = false;
    HANDLE h = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    wchar_t* target = nullptr;
    if (GetFileType(h) != FILE_TYPE_DISK) {
        *isDevice = true;
    } else {
        const DWORD length = GetFinalPathNameByHandleW(h, nullptr, 0, FILE_NAME_NORMALIZED);
        if (length > 0) {
            target = static_cast<wchar_t*>(std::malloc((length + 1) * sizeof(wchar_t)));
            if (target != nullptr && GetFinalPathNameByHandleW(h, target, length + 1, FILE_NAME_NORMALIZED) == 0) {
                std::free(target);
                target = nullptr;
            }
        }
    }
    CloseHandle(h);
    return target;
}

// Creates "<folder>\.<name>.<random>.tmp" exclusively; its stream, or nullptr with errno.
std::FILE* CreateTemporary(const wchar_t* target, wchar_t** tempPath) {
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
        wchar_t* candidate = Join(target, dirLength, leaf);
        if (candidate == nullptr) {
            errno = ENOMEM;
            return nullptr;
        }
        HANDLE h = CreateFileW(candidate, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
            std::FILE* stream = fd < 0 ? nullptr : _fdopen(fd, "wb");
            if (stream == nullptr) {
                if (fd < 0) CloseHandle(h); else _close(fd);
                DeleteFileW(candidate);
                std::free(candidate);
                errno = ENOMEM;
                return nullptr;
            }
            *tempPath = candidate;
            return stream;
        }
        const DWORD error = GetLastError();
        std::free(candidate);
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            errno = ErrnoOf(error);
            return nullptr;
        }
    }
    errno = EEXIST;
    return nullptr;
}

}  // namespace

OpenResult OpenInput(const wchar_t* path, std::FILE** stream, std::uint64_t* length) {
    std::FILE* f = _wfopen(path, L"rb");
    if (f == nullptr) return OpenResult::kNotARealFile;
    struct _stat64 st;
    if (_fstat64(_fileno(f), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
        std::fclose(f);
        return OpenResult::kNotARealFile;
    }
    *stream = f;
    *length = static_cast<std::uint64_t>(st.st_size);
    return OpenResult::kOk;
}

bool ReplaceWithBitmap(const wchar_t* path, const BITMAPFILEHEADER& file,
                       const BITMAPINFOHEADER& info, const std::uint8_t* pixels, char* reason,
                       std::size_t reasonSize) {
    if (path[0] == L'\0') {
        DescribeError(ENOENT, reason, reasonSize);
        return false;
    }
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        DescribeError(EISDIR, reason, reasonSize);
        return false;
    }

    bool isDevice = false;
    wchar_t* target = ExistingTarget(path, &isDevice);
    wchar_t* tempPath = nullptr;
    int error = 0;
    if (isDevice) {
        // A device (NUL) is written to, never replaced by a file.
        std::FILE* stream = _wfopen(path, L"wb");
        error = stream == nullptr ? (errno != 0 ? errno : EIO) : WriteAndClose(stream, file, info, pixels);
    } else {
        if (target == nullptr) target = Join(path, std::wcslen(path), L"");
        std::FILE* stream = target == nullptr ? nullptr : CreateTemporary(target, &tempPath);
        if (target == nullptr) errno = ENOMEM;
        error = stream == nullptr ? errno : WriteAndClose(stream, file, info, pixels);
        if (error == 0 && !MoveFileExW(tempPath, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            error = ErrnoOf(GetLastError());
    }
    if (error != 0) {
        if (tempPath != nullptr) DeleteFileW(tempPath);
        DescribeError(error, reason, reasonSize);
    }
    std::free(tempPath);
    std::free(target);
    return error == 0;
}

}  // namespace varnelith
