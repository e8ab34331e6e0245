// Opening the inputs and replacing the output on Windows CE, by their wide names, with what
// CE's coredll has. CE has no current folder, so a name must start at the root ("\Storage
// Card\a.bmp"); a relative one is refused (kErrorRelativeName). The output is written to a
// temporary beside the target, which then takes the target's place: by DeleteAndRenameFile
// (which CE has instead of a rename that replaces) over an existing target, by MoveFile where
// there is none. CE has no access lists to carry over, no alternate data streams and no
// consoles to refuse, and its C runtime no errno: reasons come from GetLastError.
#include <windows.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cwchar>
#include <new>

#include "files.h"
#include "temporary_name.h"
#include "windows_errors.h"

// Windows CE's own, which the desktop headers lack: copies the source's contents into the
// existing destination and deletes the source, or leaves both as they were. CE documents it
// for the RAM-based object store alone.
extern "C" BOOL WINAPI DeleteAndRenameFile(LPCWSTR destination, LPCWSTR source);

namespace varnelith {
namespace {

bool StartsAtRoot(const wchar_t* path) { return path[0] == L'\\' || path[0] == L'/'; }

bool Refuse(InputError* error, InputProblem problem, int code = 0) {
    *error = {problem, code};
    return false;
}

// The length of the folder part of path, its last separator included.
std::size_t DirectoryLength(const wchar_t* path) {
    std::size_t length = 0;
    for (std::size_t k = 0; path[k] != L'\0'; ++k)
        if (path[k] == L'\\' || path[k] == L'/') length = k + 1;
    return length;
}

}  // namespace

struct OutputFile {
    HANDLE handle = INVALID_HANDLE_VALUE;  // the temporary, but for a stream
    std::FILE* stream = nullptr;           // the caller's stream (BeginOutputStream)
    wchar_t* target = nullptr;
    wchar_t* tempPath = nullptr;
    bool targetExists = false;

    static void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return std::malloc(bytes); }
    static void operator delete(void* memory) noexcept { std::free(memory); }
};

namespace {

void ReleaseOutput(OutputFile* output) {
    if (output->handle != INVALID_HANDLE_VALUE) CloseHandle(output->handle);
    std::free(output->target);
    std::free(output->tempPath);
    delete output;
}

wchar_t* Copy(const wchar_t* text) {
    const std::size_t length = std::wcslen(text);
    auto* copy = static_cast<wchar_t*>(std::malloc((length + 1) * sizeof(wchar_t)));
    if (copy != nullptr) std::wmemcpy(copy, text, length + 1);
    return copy;
}

// Creates the temporary "<folder>\.<name>.<random>.tmp" beside the target. The seed is
// the record's address: a name that another call took already only moves this one to the next
// (CREATE_NEW refuses it).
int CreateTemporary(OutputFile* output) {
    const wchar_t* target = output->target;
    const std::size_t dirLength = DirectoryLength(target);
    const wchar_t* name = target + dirLength;
    std::uint64_t seed = MixBits(reinterpret_cast<std::uintptr_t>(output));
    for (int attempt = 0; attempt < kMaxTempAttempts; ++attempt) {
        seed = MixBits(seed + static_cast<std::uint64_t>(attempt) + 1);
        wchar_t leaf[256];
        std::swprintf(leaf, 256, L".%.200ls.%016llx.tmp", name, static_cast<unsigned long long>(seed));
        const std::size_t leafLength = std::wcslen(leaf);
        auto* candidate = static_cast<wchar_t*>(std::malloc((dirLength + leafLength + 1) * sizeof(wchar_t)));
        if (candidate == nullptr) return ENOMEM;
        std::wmemcpy(candidate, target, dirLength);
        std::wmemcpy(candidate + dirLength, leaf, leafLength + 1);
        // Not hidden: renamed, it becomes the target, with its attributes.
        HANDLE h = CreateFileW(candidate, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            output->handle = h;
            output->tempPath = candidate;
            return 0;
        }
        std::free(candidate);
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return ErrnoOf(error);
    }
    return EEXIST;
}

// Puts the closed temporary in the target's place. With no target, the temporary is renamed.
// Over an existing one, DeleteAndRenameFile where the file system has it (the object store);
// elsewhere (a storage card) the old file steps aside under the temporary's name and ".old",
// the temporary takes its name, and the old one is deleted, or put back if that rename fails:
// the target's name then holds no file for a moment, but its old contents are never lost.
int PutInPlace(OutputFile* output) {
    if (!output->targetExists) return MoveFileW(output->tempPath, output->target) ? 0 : ErrnoOf(GetLastError());
    if (DeleteAndRenameFile(output->target, output->tempPath)) return 0;
    const std::size_t length = std::wcslen(output->tempPath);
    auto* aside = static_cast<wchar_t*>(std::malloc((length + 5) * sizeof(wchar_t)));
    if (aside == nullptr) return ENOMEM;
    std::wmemcpy(aside, output->tempPath, length);
    std::wmemcpy(aside + length, L".old", 5);
    int error = 0;
    if (!MoveFileW(output->target, aside)) {
        error = ErrnoOf(GetLastError());
    } else if (!MoveFileW(output->tempPath, output->target)) {
        error = ErrnoOf(GetLastError());
        MoveFileW(aside, output->target);
    } else {
        DeleteFileW(aside);
    }
    std::free(aside);
    return error;
}

}  // namespace

bool OpenInput(const wchar_t* path, std::FILE** stream, std::uint64_t* length, InputError* error) {
    if (!StartsAtRoot(path)) return Refuse(error, InputProblem::kSystem, kErrorRelativeName);
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return Refuse(error, InputProblem::kSystem, ErrnoOf(GetLastError()));
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Refuse(error, InputProblem::kFolder);
    // The system's reason for a file that cannot be opened, and its size, from a handle of its
    // own: CE's C runtime opens a stream but says neither.
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Refuse(error, InputProblem::kSystem, ErrnoOf(GetLastError()));
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(h, &info) != 0;
    const DWORD failure = known ? 0 : GetLastError();
    CloseHandle(h);
    if (!known) return Refuse(error, InputProblem::kNotRegular, ErrnoOf(failure));
    std::FILE* f = _wfopen(path, L"rb");
    if (f == nullptr) return Refuse(error, InputProblem::kSystem, EIO);
    *length = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
    *stream = f;
    return true;
}

bool InputLength(std::FILE* stream, std::uint64_t* length, InputError* error) {
    const long at = std::ftell(stream);
    if (at < 0 || std::fseek(stream, 0, SEEK_END) != 0) return Refuse(error, InputProblem::kNotRegular);
    const long end = std::ftell(stream);
    if (end < 0 || std::fseek(stream, at, SEEK_SET) != 0) return Refuse(error, InputProblem::kNotRegular);
    *length = static_cast<std::uint64_t>(end);
    return true;
}

// CE's C runtime gives no handle for a stream.
bool TakeInputState(std::FILE*, InputState*) { return false; }

// Replacing an input is safe (an open input keeps reading the old file), and nothing is written
// in place: the inputs are not compared.
int BeginOutputBesideInputs(const wchar_t* path, std::FILE* const*, std::size_t, OutputFile** output) {
    if (path[0] == L'\0') return ENOENT;
    if (!StartsAtRoot(path)) return kErrorRelativeName;
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return EISDIR;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) return EACCES;
    auto* out = new (std::nothrow) OutputFile;
    if (out == nullptr) return ENOMEM;
    out->targetExists = attributes != INVALID_FILE_ATTRIBUTES;
    out->target = Copy(path);
    const int error = out->target == nullptr ? ENOMEM : CreateTemporary(out);
    if (error != 0) {
        ReleaseOutput(out);
        return error;
    }
    *output = out;
    return 0;
}

// The stream is written as it is; CE's C runtime cannot say which file it is.
int BeginOutputStream(std::FILE* stream, std::FILE* const*, std::size_t, OutputFile** output) {
    auto* out = new (std::nothrow) OutputFile;
    if (out == nullptr) return ENOMEM;
    out->stream = stream;
    *output = out;
    return 0;
}

// One thread writes the output, in order.
bool OutputTakesOffsets(const OutputFile*) { return false; }

int WriteOutputAt(OutputFile*, std::uint64_t, const void*, std::size_t) { return ENOSYS; }

void OutputEndsAt(OutputFile*, std::uint64_t) {}

bool OutputPathMayTakeOffsets(const wchar_t*) { return false; }

int ReserveOutput(OutputFile*, std::uint64_t) { return 0; }

int WriteOutput(OutputFile* output, const void* bytes, std::size_t count) {
    if (output->stream != nullptr) return std::fwrite(bytes, 1, count, output->stream) == count ? 0 : EIO;
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    while (count > 0) {
        const DWORD step = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
        DWORD done = 0;
        if (!WriteFile(output->handle, p, step, &done, nullptr)) return ErrnoOf(GetLastError());
        if (done == 0) return EIO;
        p += done;
        count -= done;
    }
    return 0;
}

int FinishOutput(OutputFile* output) {
    int error = 0;
    if (output->stream != nullptr) {
        if (std::fflush(output->stream) != 0) error = EIO;
    } else {
        const bool flushed = FlushFileBuffers(output->handle) != 0;
        if (!flushed) error = ErrnoOf(GetLastError());
        CloseHandle(output->handle);
        output->handle = INVALID_HANDLE_VALUE;
        if (error == 0) error = PutInPlace(output);
        if (error != 0) DeleteFileW(output->tempPath);
    }
    ReleaseOutput(output);
    return error;
}

void AbandonOutput(OutputFile* output) {
    if (output->tempPath != nullptr) {
        CloseHandle(output->handle);
        output->handle = INVALID_HANDLE_VALUE;
        DeleteFileW(output->tempPath);
    }
    ReleaseOutput(output);
}

// CE deletes no file when a process ends: a temporary of an output still being written stays.
void RemoveNamedTemporaries() {}

void RemoveNamedTemporariesOnSignals() {}

// CE's C runtime has no strerror: the reasons this layer gives, in words.
void DescribeError(int error, char* text, std::size_t textSize) {
    const char* words = error == kErrorNameNotEncodable    ? "file name cannot be encoded"
                        : error == kErrorOutputIsOpenInput ? "it is an input still being read, and it can only be written in place"
                        : error == kErrorInUse             ? "the file is in use by another program"
                        : error == kErrorInvalidName       ? "invalid file name"
                        : error == kErrorRelativeName      ? "Windows CE has no current folder; name the file from the root (\\...)"
                        : error == ENOENT                  ? "No such file or directory"
                        : error == EACCES                  ? "Permission denied"
                        : error == ENOSPC                  ? "No space left on device"
                        : error == ENAMETOOLONG            ? "Filename too long"
                        : error == ENOMEM                  ? "Not enough space"
                        : error == EEXIST                  ? "File exists"
                        : error == EISDIR                  ? "Is a directory"
                        : error == EIO                     ? "Input/output error"
                                                           : nullptr;
    if (words != nullptr)
        std::snprintf(text, textSize, "%s", words);
    else
        std::snprintf(text, textSize, "error %d", error);
}

}  // namespace varnelith
