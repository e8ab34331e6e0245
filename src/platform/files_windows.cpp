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
#include "temporary_name.h"

namespace varnelith {
namespace {

// The runtime's errno for a Windows error, so that reasons read as on other systems.
int ErrnoOf(DWORD error) {
    // Codes with no close errno, and those not listed here, end as EIO, so a failure can never
    // come back as 0, which callers read as success.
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

// A new malloc'd wide string: the first length units of text, then tail.
wchar_t* Join(const wchar_t* text, std::size_t length, const wchar_t* tail) {
    // The tail is copied with its terminator, hence the one extra unit in the size. With an empty
    // tail this is a plain copy, as BeginOutput uses it. The caller frees the result.
    const std::size_t tailLength = std::wcslen(tail);
    auto* joined = static_cast<wchar_t*>(std::malloc((length + tailLength + 1) * sizeof(wchar_t)));
    if (joined == nullptr) return nullptr;
    std::wmemcpy(joined, text, length);
    std::wmemcpy(joined + length, tail, tailLength + 1);
    return joined;
}

// Counts the last separator in, so path + length is the bare name: "C:\a\b.bmp" gives 5, leaving
// "b.bmp". A name without any separator gives 0.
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
    // Access 0 asks for metadata only, so a file that others hold open can still be looked up. The
    // backup flag is what lets CreateFileW open a folder too.
    HANDLE h = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    wchar_t* target = nullptr;
    if (GetFileType(h) != FILE_TYPE_DISK) {
        *isDevice = true;
    } else {
        // The first call, without a buffer, only reports the size needed. The resolved name
        // matters because MoveFileExW onto a symbolic link would replace the link and leave the
        // file it points to unchanged.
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
    // Time, process, thread and a stack address are mixed so that calls running at once are likely
    // to start from different names. Uniqueness does not rest on this: CREATE_NEW settles it.
    std::uint64_t seed = MixBits(static_cast<std::uint64_t>(now.QuadPart) ^
                                 (std::uint64_t{GetCurrentProcessId()} << 40) ^
                                 (std::uint64_t{GetCurrentThreadId()} << 20) ^
                                 reinterpret_cast<std::uintptr_t>(&now));
    for (int attempt = 0; attempt < kMaxTempAttempts; ++attempt) {
        seed = MixBits(seed + static_cast<std::uint64_t>(attempt) + 1);
        wchar_t leaf[256];
        // The name is cut to 200 units, so the leaf is at most 1 + 200 + 1 + 16 + 4 = 222 units
        // and fits both the buffer and the usual limit of 255 for one path component.
        std::swprintf(leaf, 256, L".%.200ls.%016llx.tmp", name, static_cast<unsigned long long>(seed));
        wchar_t* candidate = Join(target, dirLength, leaf);
        if (candidate == nullptr) {
            errno = ENOMEM;
            return nullptr;
        }
        // CREATE_NEW fails if the name exists, so another file is never overwritten. Share mode 0
        // keeps others from opening the temporary while it is written; it also means that it must
        // be closed before it can be renamed or deleted.
        HANDLE h = CreateFileW(candidate, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
            std::FILE* stream = fd < 0 ? nullptr : _fdopen(fd, "wb");
            if (stream == nullptr) {
                // Once _open_osfhandle succeeds, the descriptor owns the handle and _close closes
                // both; before that the handle is still ours to close.
                if (fd < 0) CloseHandle(h); else _close(fd);
                DeleteFileW(candidate);
                std::free(candidate);
                errno = ENOMEM;
                return nullptr;
            }
            *tempPath = candidate;
            return stream;
        }
        // Read before free, which may change the thread's last error.
        const DWORD error = GetLastError();
        std::free(candidate);
        // Only a name already taken is worth another attempt; a missing folder or denied access
        // would fail the same way each time.
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            errno = ErrnoOf(error);
            return nullptr;
        }
    }
    errno = EEXIST;
    return nullptr;
}

// Returns false so that a caller can record the reason and fail in a single return statement. The
// code stays 0 where the problem alone says enough.
bool Refuse(InputError* error, InputProblem problem, int code = 0) {
    *error = {problem, code};
    return false;
}

// Asks the open descriptor rather than the path, so the answer is about the very file that will be
// read. The length is set only on success.
bool RegularLength(std::FILE* stream, std::uint64_t* length, InputError* error) {
    struct _stat64 st;
    if (_fstat64(_fileno(stream), &st) != 0) return Refuse(error, InputProblem::kSystem, errno);
    if ((st.st_mode & _S_IFMT) == _S_IFDIR) return Refuse(error, InputProblem::kFolder);
    if ((st.st_mode & _S_IFMT) != _S_IFREG) return Refuse(error, InputProblem::kNotRegular);
    *length = static_cast<std::uint64_t>(st.st_size);
    return true;
}

}  // namespace

// Target and tempPath are either both set, when a file is being replaced, or both null, for a
// device or a borrowed stream. FinishOutput and AbandonOutput tell the cases apart by tempPath.
struct OutputFile {
    std::FILE* stream;
    wchar_t* target;    // the file that takes the new contents; nullptr when written directly
    wchar_t* tempPath;  // the temporary beside it
    bool borrowed;      // a stream of the caller's: flushed at the end, left open
};

void DescribeError(int error, char* text, std::size_t textSize) {
    if (strerror_s(text, textSize, error) != 0) std::snprintf(text, textSize, "error %d", error);
}

namespace {

// calloc leaves both names null and borrowed false, which is already the complete record for a
// device.
OutputFile* NewOutput(std::FILE* stream) {
    auto* output = static_cast<OutputFile*>(std::calloc(1, sizeof(OutputFile)));
    if (output != nullptr) output->stream = stream;
    return output;
}

// Frees memory only: the stream must be closed or flushed, and the temporary moved or deleted,
// before this, since the names go with the record.
void ReleaseOutput(OutputFile* output) {
    std::free(output->target);
    std::free(output->tempPath);
    std::free(output);
}

}  // namespace

bool OpenInput(const wchar_t* path, std::FILE** stream, std::uint64_t* length, InputError* error) {
    // INVALID_FILE_ATTRIBUTES has all bits set, the folder bit included, so it must be ruled out
    // first or a missing file would be reported as a folder.
    if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES &&
        (GetFileAttributesW(path) & FILE_ATTRIBUTE_DIRECTORY))
        return Refuse(error, InputProblem::kFolder);
    std::FILE* f = _wfopen(path, L"rb");
    if (f == nullptr) return Refuse(error, InputProblem::kSystem, errno != 0 ? errno : ENOENT);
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

// Returns 0 or an errno. The target is not touched here: bytes gather in the temporary until
// FinishOutput, unless the path is a device.
int BeginOutput(const wchar_t* path, OutputFile** output) {
    if (path[0] == L'\0') return ENOENT;
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return EISDIR;

    bool isDevice = false;
    wchar_t* target = ExistingTarget(path, &isDevice);
    if (isDevice) {
        // A device (NUL) is written to, never replaced by a file.
        std::FILE* stream = _wfopen(path, L"wb");
        if (stream == nullptr) return errno != 0 ? errno : EIO;
        if ((*output = NewOutput(stream)) == nullptr) {
            std::fclose(stream);
            return ENOMEM;
        }
        return 0;
    }
    // Nothing exists there yet, or its final name could not be had: the path is used as given.
    if (target == nullptr) target = Join(path, std::wcslen(path), L"");
    if (target == nullptr) return ENOMEM;
    wchar_t* tempPath = nullptr;
    std::FILE* stream = CreateTemporary(target, &tempPath);
    if (stream == nullptr) {
        // Saved before free, which may change errno.
        const int error = errno;
        std::free(target);
        return error;
    }
    if ((*output = NewOutput(stream)) == nullptr) {
        std::fclose(stream);
        DeleteFileW(tempPath);
        std::free(tempPath);
        std::free(target);
        return ENOMEM;
    }
    (*output)->target = target;
    (*output)->tempPath = tempPath;
    return 0;
}

int BeginOutputStream(std::FILE* stream, OutputFile** output) {
    // In text mode the runtime would write each byte 0x0A as 0x0D 0x0A and corrupt binary data.
    _setmode(_fileno(stream), _O_BINARY);
    if ((*output = NewOutput(stream)) == nullptr) return ENOMEM;
    (*output)->borrowed = true;
    return 0;
}

// errno is cleared first so that an older failure is not reported as this one. Because the stream
// is buffered, a full disk may show only in FinishOutput, so a 0 here is not final.
int WriteOutput(OutputFile* output, const void* bytes, std::size_t count) {
    errno = 0;
    if (std::fwrite(bytes, 1, count, output->stream) == count) return 0;
    return errno != 0 ? errno : EIO;
}

// Ends the output and frees the record whether it succeeds or fails, so the caller must not use or
// abandon it afterwards.
int FinishOutput(OutputFile* output) {
    errno = 0;
    int error = 0;
    if (output->borrowed) {
        if (std::fflush(output->stream) != 0) error = errno != 0 ? errno : EIO;
    } else if (std::fclose(output->stream) != 0) {
        error = errno != 0 ? errno : EIO;
    }
    // Runs only after a close without error, which has written out the last buffered bytes; an
    // incomplete temporary thus never replaces the target. Both names are in one folder, so this
    // is a rename within a volume.
    if (error == 0 && output->tempPath != nullptr &&
        !MoveFileExW(output->tempPath, output->target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = ErrnoOf(GetLastError());
    if (error != 0 && output->tempPath != nullptr) DeleteFileW(output->tempPath);
    ReleaseOutput(output);
    return error;
}

// The alternative to FinishOutput: the old target stays as it was. The stream is closed first
// because the open temporary could not be deleted. Bytes already sent to a device or borrowed
// stream are not taken back.
void AbandonOutput(OutputFile* output) {
    if (!output->borrowed) std::fclose(output->stream);
    if (output->tempPath != nullptr) DeleteFileW(output->tempPath);
    ReleaseOutput(output);
}

}  // namespace varnelith
