#include "standard_streams.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace quorvantile {
namespace {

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

bool IsTerminal(std::FILE* stream) {
#if defined(_WIN32)
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

void UseBinaryMode([[maybe_unused]] std::FILE* stream) {
#if defined(_WIN32)
    _setmode(_fileno(stream), _O_BINARY);
#endif
}

StandardInput OpenStandardInput() {
    UseBinaryMode(stdin);
    if (IsRegularFile(stdin)) return {stdin, false, 0};
    errno = 0;
    std::FILE* copy = std::tmpfile();
    if (copy == nullptr) return {nullptr, false, LastError()};
    errno = 0;
    static char buffer[1 << 16];
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, stdin);
        if (n > 0 && std::fwrite(buffer, 1, n, copy) != n) break;
        if (n < sizeof buffer) {
            if (std::ferror(stdin)) break;
            if (std::fflush(copy) != 0) break;
            return {copy, true, 0};
        }
    }
    const int error = LastError();
    std::fclose(copy);
    return {nullptr, false, error};
}

void CloseStandardInput(const StandardInput& input) {
    if (input.copied) std::fclose(input.stream);
}

}  // namespace quorvantile
