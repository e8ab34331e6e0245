#include "standard_streams.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include "platform/quiet_signals.h"
#endif

namespace quorvantile {
namespace {

bool closedAtStart[3] = {false, false, false};

// A BMP file's sizes are 32-bit fields: no file that the format allows is longer.
constexpr std::uint64_t kMostBmpFileBytes = std::uint64_t{1} << 32;

bool IsRegularFile(std::FILE* stream) {
#if defined(_WIN32)
    struct _stat64 st;
    return _fstat64(_fileno(stream), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
#else
    struct stat st;
    return fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode);
#endif
}

// errno after a failed stdio call, which need not set it.
int LastError() { return errno != 0 ? errno : EIO; }

}  // namespace

// $TMPDIR, /tmp when it is not set (std::tmpfile ignores TMPDIR).
const char* TemporaryFolder() {
#if defined(_WIN32)
    return nullptr;
#else
    const char* folder = std::getenv("TMPDIR");
    return folder == nullptr || *folder == '\0' ? "/tmp" : folder;
#endif
}

std::FILE* ScratchFile() {
#if defined(_WIN32)
    // In the user's temporary folder (the runtime's tmpfile() may choose the root of the
    // drive, which an ordinary user cannot write), hidden, and deleted when it is closed or
    // the process ends.
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH || GetTempFileNameW(folder, L"qvt", 0, name) == 0) {
        errno = EACCES;
        return nullptr;
    }
    const HANDLE handle = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE,
                                      nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DeleteFileW(name);
        errno = EACCES;
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "w+b");
    if (file == nullptr) _close(fd);
    return file;
#else
    const char* folder = TemporaryFolder();
    int fd = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without O_TMPFILE: a named file, unnamed again at once.
        std::string name = std::string(folder) + "/quorvantile-XXXXXX";
        fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) unlink(name.c_str());
    }
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "w+b");
    if (file == nullptr) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return file;
#endif
}

bool IsTerminal(std::FILE* stream) {
#if defined(_WIN32)
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

#if defined(_WIN32)
bool NamesAConsole(const wchar_t* name) {
    // Only a bare device name is opened to ask: a file is never touched here.
    wchar_t full[16];
    const DWORD length = GetFullPathNameW(name, 16, full, nullptr);
    if (length == 0 || length >= 16 || (std::wcsncmp(full, L"\\\\.\\", 4) != 0 && std::wcsncmp(full, L"\\\\?\\", 4) != 0))
        return false;
    HANDLE h = CreateFileW(full, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0;
    // Some systems answer GetConsoleMode only on a handle that may read: the console's own
    // names count then.
    const bool console = GetFileType(h) == FILE_TYPE_CHAR &&
                         (GetConsoleMode(h, &mode) || _wcsicmp(full + 4, L"CON") == 0 ||
                          _wcsicmp(full + 4, L"CONOUT$") == 0);
    CloseHandle(h);
    return console;
}
#endif

void HoldClosedStandardDescriptors() {
#if !defined(_WIN32)
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        closedAtStart[fd] = true;
        // The lowest free number is this one.
        open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    }
#endif
}

int ClosedAtStart(std::FILE* stream) {
    const int fd = stream == stdin ? 0 : stream == stdout ? 1 : stream == stderr ? 2 : -1;
    return fd >= 0 && closedAtStart[fd] ? EBADF : 0;
}

void UseBinaryMode([[maybe_unused]] std::FILE* stream) {
#if defined(_WIN32)
    _setmode(_fileno(stream), _O_BINARY);
#endif
}

namespace {

// stream's whole contents copied into a scratch file, which is returned rewound; or nullptr
// with the errno, and whether the copy (the temporary folder) failed rather than the stream.
StreamInput CopyIntoScratch(std::FILE* stream) {
#if !defined(_WIN32)
    // A file size limit fails the copy's writes (EFBIG) rather than ending the tool.
    const varnelith::QuietSignals quiet;
#endif
    errno = 0;
    std::FILE* copy = ScratchFile();
    if (copy == nullptr) return {nullptr, false, LastError(), true};
    errno = 0;
    static char buffer[1 << 16];
    int error = 0;
    bool copyFailed = false;
    for (std::uint64_t copied = 0;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, stream);
        if (n > 0 && std::fwrite(buffer, 1, n, copy) != n) {
            copyFailed = true;
            break;
        }
        copied += n;
        // What does not start as a BMP, PNG, JPEG or WebP file needs no more bytes for the
        // reader to refuse it, and an endless stream (/dev/zero) must not fill the temporary
        // folder.
        const auto* head = reinterpret_cast<const unsigned char*>(buffer);
        const bool bmp = n >= 2 && head[0] == 'B' && head[1] == 'M';
        const bool png = n >= 4 && head[0] == 0x89 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G';
        const bool jpeg = n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
        const bool webp = n >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0;
        const bool notBmp = copied == n && !bmp && !png && !jpeg && !webp;
        if (n < sizeof buffer || notBmp) {
            if (std::ferror(stream)) break;
            if (std::fflush(copy) != 0) {
                copyFailed = true;
                break;
            }
            return {copy, true, 0, false};
        }
        if (copied > kMostBmpFileBytes) {
            error = EFBIG;
            break;
        }
    }
    if (error == 0) error = LastError();
    std::fclose(copy);
    return {nullptr, false, error, copyFailed};
}

}  // namespace

StreamInput OpenStandardInput() {
    UseBinaryMode(stdin);
    if (IsRegularFile(stdin)) return {stdin, false, 0, false};
    return CopyIntoScratch(stdin);
}

bool FileSystemRefused(int error) {
    return error == ENOSPC || error == EFBIG
#if defined(EDQUOT)
           || error == EDQUOT
#endif
        ;
}

bool IsPipe([[maybe_unused]] const char* name) {
#if defined(_WIN32)
    return false;
#else
    struct stat st;
    return stat(name, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
#endif
}

StreamInput OpenPipedInput(const char* name) {
    errno = 0;
    std::FILE* pipe = std::fopen(name, "rb");
    if (pipe == nullptr) return {nullptr, false, LastError(), false, true};
    const StreamInput copy = CopyIntoScratch(pipe);
    std::fclose(pipe);
    return copy;
}

bool AnotherImageFollows(std::FILE* stream) {
    const long at = std::ftell(stream);
    unsigned char size[4] = {}, mark[2] = {};
    bool follows = false;
    if (std::fseek(stream, 2, SEEK_SET) == 0 && std::fread(size, 1, 4, stream) == 4) {
        // bfSize, the file's length as its writer gave it: where the next image of a stream of
        // images (ffmpeg's image2pipe) begins.
        const std::uint32_t length = size[0] | size[1] << 8 | size[2] << 16 | std::uint32_t{size[3]} << 24;
#if LONG_MAX < 0xFFFFFFFF
        const bool seekable = length <= LONG_MAX;  // 32-bit long (Windows)
#else
        const bool seekable = true;
#endif
        follows = length >= 14 && seekable && std::fseek(stream, static_cast<long>(length), SEEK_SET) == 0 &&
                  std::fread(mark, 1, 2, stream) == 2 && mark[0] == 'B' && mark[1] == 'M';
    }
    std::clearerr(stream);
    std::fseek(stream, at < 0 ? 0 : at, SEEK_SET);
    return follows;
}

void CloseStreamInput(const StreamInput& input) {
    if (input.copied) std::fclose(input.stream);
}

}  // namespace quorvantile
