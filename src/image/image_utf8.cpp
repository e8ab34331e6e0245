// The file functions with UTF-8 paths: the text is made wide and handed to the wide entry
// points. On Linux a name is bytes, so every byte that is not UTF-8 travels as U+DC80..U+DCFF
// and names the same file; on Windows, whose names are UTF-16, such text names no file.
#include <cerrno>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include "platform/text.h"
#endif

#include "image_report.h"

namespace varnelith {
namespace {

// A new wide copy of path, to be released with std::free; nullptr with errno ENOMEM or EILSEQ.
wchar_t* WidePath(const char* path) {
#if defined(_WIN32)
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (units <= 0) {
        errno = EILSEQ;
        return nullptr;
    }
    auto* wide = static_cast<wchar_t*>(std::malloc(static_cast<std::size_t>(units) * sizeof(wchar_t)));
    if (wide == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, units);
    return wide;
#else
    wchar_t* wide = WidenText(path);
    if (wide == nullptr) errno = ENOMEM;
    return wide;
#endif
}

// Runs call with the wide form of path, or reports why there is none with failed, the status
// of the file that cannot be opened or written.
template <typename Call>
VarnelithImageStatus WithWidePath(const char* path, VarnelithImageStatus failed, VarnelithImageError* error,
                                  Call call) {
    if (path == nullptr) return call(nullptr);
    wchar_t* wide = WidePath(path);
    if (wide == nullptr) {
        if (errno == ENOMEM) return Report(error, VARNELITH_IMAGE_ERR_NO_MEMORY);
        return Report(error, failed, "the file name is not UTF-8", EILSEQ);
    }
    const VarnelithImageStatus status = call(wide);
    std::free(wide);
    return status;
}

}  // namespace
}  // namespace varnelith

using namespace varnelith;

extern "C" VarnelithImageStatus varnelith_image_read_file_utf8(const char* path, VarnelithImage* image,
                                                               VarnelithImageError* error) {
    // The record is checked first, as the wide function checks it, so a bad name never leaves
    // an owned record behind.
    if (image == nullptr) return Report(error, VARNELITH_IMAGE_ERR_NULL);
    if (image->owns_pixels != 0) return Report(error, VARNELITH_IMAGE_ERR_OWNED);
    *image = VarnelithImage{};
    return WithWidePath(path, VARNELITH_IMAGE_ERR_OPEN, error,
                        [&](const wchar_t* wide) { return varnelith_image_read_file(wide, image, error); });
}

extern "C" VarnelithImageStatus varnelith_image_write_file_utf8(const VarnelithImage* image, const char* path,
                                                                VarnelithImageError* error) {
    if (const VarnelithImageStatus status = CheckImage(image, error); status != VARNELITH_IMAGE_OK)
        return status;
    return WithWidePath(path, VARNELITH_IMAGE_ERR_WRITE, error,
                        [&](const wchar_t* wide) { return varnelith_image_write_file(image, wide, error); });
}

extern "C" VarnelithImageStatus varnelith_image_info_file_utf8(const char* path, VarnelithImageInfo* info,
                                                               VarnelithImageError* error) {
    if (info == nullptr) return Report(error, VARNELITH_IMAGE_ERR_NULL);
    *info = VarnelithImageInfo{};
    return WithWidePath(path, VARNELITH_IMAGE_ERR_OPEN, error,
                        [&](const wchar_t* wide) { return varnelith_image_info_file(wide, info, error); });
}
