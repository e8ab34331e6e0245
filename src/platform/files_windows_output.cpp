// Opening the inputs and replacing the output on Windows, by their wide names: a file whose
// name the ANSI code page cannot spell still opens. Reasons come from the system's own error
// (GetLastError), which the runtime's errno loses. This file begins and writes the output: a
// device written as it is (never a console), a stream of a file written in place, any other
// name replaced through a temporary beside it.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cwchar>
#include <new>

#include "files_windows.h"
#include "windows_errors.h"

namespace varnelith {

using namespace windows_files;

namespace {

void ReleaseOutput(OutputFile* output) {
    if (output->handle != INVALID_HANDLE_VALUE) CloseHandle(output->handle);
    delete output;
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

// A stream of a file ("out.bmp:stream"), written in place as opening it would: a temporary
// there would be another stream of the same file. 0 or the errno; out is released on failure.
int BeginStreamOfAFile(const wchar_t* path, DWORD attributes, std::FILE* const* inputs, std::size_t count,
                       OutputFile* out) {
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
    return 0;
}

// A device (NUL), written to, never replaced by a file; but not a console, where the image's
// bytes would fill the screen with garbage. 0 or the errno; out is released on failure.
int BeginDevice(const wchar_t* path, OutputFile* out) {
    out->handle = OpenShared(path, GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (out->handle == INVALID_HANDLE_VALUE) {
        const int error = ErrnoOf(GetLastError());
        delete out;
        return error;
    }
    if (IsConsole(out->handle, path)) {
        ReleaseOutput(out);
        return kErrorIsConsole;
    }
    return 0;
}

}  // namespace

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
        const int error = BeginStreamOfAFile(path, attributes, inputs, count, out);
        if (error == 0) *output = out;
        return error;
    }
    int error = ExistingTarget(path, &out->target, &out->targetAttributes);
    if (error == kErrorIsDevice) {
        error = BeginDevice(path, out);
        if (error == 0) *output = out;
        return error;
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
