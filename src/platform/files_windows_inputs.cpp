// The Windows file layer's inputs: opened with every sharing mode, refused unless regular
// files (a device is never opened to be read), and their state for telling a change while
// they are read; and the words for an error value.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files_windows.h"
#include "windows_errors.h"

namespace varnelith {

using namespace windows_files;

namespace {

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

}  // namespace varnelith
