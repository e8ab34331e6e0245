// What replacing the output does the same way on every system.
#include <cerrno>

#include "files.h"

namespace varnelith {

int WriteAndClose(std::FILE* stream, const BITMAPFILEHEADER& file, const BITMAPINFOHEADER& info,
                  const std::uint8_t* pixels) {
    errno = 0;
    const bool written = WriteBitmap(stream, file, info, pixels);
    int error = written ? 0 : (errno != 0 ? errno : EIO);
    errno = 0;
    if (std::fclose(stream) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    return error;
}

}  // namespace varnelith
