// Opening the inputs and replacing the output, by their wide names.
#ifndef VARNELITH_FILES_H
#define VARNELITH_FILES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "../bitmap/bitmap.h"

namespace varnelith {

enum class OpenResult { kOk, kNotARealFile, kNoMemory };

// Opens path for binary reading. Anything but a regular file (a folder, a device, a pipe,
// which could block) is refused as not a real file. On kOk, length is the file's size.
OpenResult OpenInput(const wchar_t* path, std::FILE** stream, std::uint64_t* length);

// Writes a complete bitmap to a new temporary file beside path and renames it over path, so
// that path holds either its old contents or the whole new file, never a part. When path is
// a symbolic link, the file it points to is replaced; a device or a pipe is written to. On
// failure nothing is left behind and reason receives the system's error text.
bool ReplaceWithBitmap(const wchar_t* path, const BITMAPFILEHEADER& file,
                       const BITMAPINFOHEADER& info, const std::uint8_t* pixels, char* reason,
                       std::size_t reasonSize);

// Writes the bitmap to stream and closes it; 0 or the errno of the first failure (EIO when a
// failing write leaves none).
int WriteAndClose(std::FILE* stream, const BITMAPFILEHEADER& file, const BITMAPINFOHEADER& info,
                  const std::uint8_t* pixels);

// Scrambles the bits of a seed, for the random part of a temporary file's name.
inline std::uint64_t MixBits(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Exclusive-create attempts for a temporary name before giving up.
constexpr int kMaxTempAttempts = 100;

}  // namespace varnelith

#endif
