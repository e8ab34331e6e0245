// The image forms by name: which form a file name's extension names, for every face that
// writes by name (the image API, and through it Python), and which forms this build encodes.
#ifndef VARNELITH_FORMS_FORM_NAMES_H
#define VARNELITH_FORMS_FORM_NAMES_H

#include <cstdint>
#include <cwchar>
#include <memory>

#include "blend/pipeline/picture_forms.h"

namespace quorvantile {

enum class PictureForm { kBmp, kPng, kJpeg, kWebp };

// What follows the last dot of the name's last part ('/', and on Windows '\\' too, end a
// part), unless that dot starts it (".profile") or ends it ("out."); nullptr then.
const wchar_t* ExtensionOf(const wchar_t* name);

// The form an extension (no dot, any case) names: bmp and dib, png, jpg and jpeg, webp; false
// for any other.
bool FormOfExtension(const wchar_t* extension, PictureForm* form);
bool FormOfExtension(const char* extension, PictureForm* form);

// "BMP", "PNG", "JPEG", "WebP".
const char* PictureFormName(PictureForm form);

// Whether this build reads and writes the form: BMP always, the others where libspng,
// libjpeg-turbo and libwebp were found when it was built (loaded when first needed).
bool FormInThisBuild(PictureForm form);

// The encoder of a form other than BMP, JPEG and lossy WebP at quality 1 to 100, WebP held to
// memoryLimit bytes, PNG at zlib level pngLevel (0 to 9, or kPngRunLength: png_deflate.h) on
// pngThreads threads (0: the calling one alone); nullptr for BMP and for a form not in this
// build.
std::unique_ptr<varnelith::PictureSink> MakeFormSink(PictureForm form, int quality, bool lossless,
                                                     std::uint64_t memoryLimit, int pngLevel = -1, int pngThreads = 1);

}  // namespace quorvantile

#endif
