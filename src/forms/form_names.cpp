/*
 * Maps file names to picture forms and forms to their encoders. A name goes through ExtensionOf,
 * whose result, nullptr included, can be handed straight to FormOfExtension; the form found there
 * then selects the sink in MakeFormSink. No state is kept between calls, and the build switch
 * changes only FormInThisBuild and MakeFormSink, so a form can be recognised by name and still
 * have no encoder.
 */
#include "forms/form_names.h"

#include <cwctype>
#include <type_traits>

#include "forms/forms.h"
#include "forms/png_deflate.h"

namespace quorvantile {
namespace {

bool IsSeparator(wchar_t ch) {
#if defined(_WIN32)
    if (ch == L'\\') return true;
#endif
    return ch == L'/';
}

// Extensions must be in lower case here: SameInAnyCase folds only the caller's text.
constexpr struct {
    const wchar_t* extension;
    PictureForm form;
} kExtensions[] = {{L"bmp", PictureForm::kBmp},  {L"dib", PictureForm::kBmp},   {L"png", PictureForm::kPng},
                   {L"jpg", PictureForm::kJpeg}, {L"jpeg", PictureForm::kJpeg}, {L"webp", PictureForm::kWebp}};

template <class Char>
bool SameInAnyCase(const Char* text, const wchar_t* lower) {
    for (; *text != 0 && *lower != L'\0'; ++text, ++lower) {
        // Going through the unsigned type keeps a negative char from being sign-extended: byte
        // 0xE9 becomes 233 and fails the ASCII test below.
        const auto ch = static_cast<wint_t>(static_cast<std::make_unsigned_t<Char>>(*text));
        if (ch > 0x7F || std::towlower(ch) != static_cast<wint_t>(*lower)) return false;
    }
    // Both must end together, so neither "jpe" nor "jpegs" matches "jpeg".
    return *text == 0 && *lower == L'\0';
}

template <class Char>
bool FormOf(const Char* extension, PictureForm* form) {
    if (extension == nullptr) return false;
    for (const auto& known : kExtensions)
        if (SameInAnyCase(extension, known.extension)) {
            *form = known.form;
            return true;
        }
    // *form is left as it was.
    return false;
}

}  // namespace

const wchar_t* ExtensionOf(const wchar_t* name) {
    // The leaf is found first so that a folder's dot does not count: "shots.v2/out" gives nullptr,
    // "a.b/photo.tar.PNG" gives "PNG". The result points into name and lives only as long as it.
    const wchar_t* leaf = name;
    for (const wchar_t* p = name; *p != L'\0'; ++p)
        if (IsSeparator(*p)) leaf = p + 1;
    const wchar_t* dot = nullptr;
    for (const wchar_t* p = leaf; *p != L'\0'; ++p)
        if (*p == L'.') dot = p;
    if (dot == nullptr || dot == leaf || dot[1] == L'\0') return nullptr;
    return dot + 1;
}

bool FormOfExtension(const wchar_t* extension, PictureForm* form) { return FormOf(extension, form); }
bool FormOfExtension(const char* extension, PictureForm* form) { return FormOf(extension, form); }

const char* PictureFormName(PictureForm form) {
    switch (form) {
    case PictureForm::kBmp: return "BMP";
    case PictureForm::kPng: return "PNG";
    case PictureForm::kJpeg: return "JPEG";
    case PictureForm::kWebp: return "WebP";
    }
    return "BMP";
}

bool FormInThisBuild(PictureForm form) {
#if defined(QUORVANTILE_PICTURE_FORMS)
    (void)form;
    return true;
#else
    return form == PictureForm::kBmp;
#endif
}

std::unique_ptr<varnelith::PictureSink> MakeFormSink(PictureForm form, int quality, bool lossless,
                                                     std::uint64_t memoryLimit, int pngLevel, int pngThreads) {
#if defined(QUORVANTILE_PICTURE_FORMS)
    // The header writes that default as a plain -1, so a changed constant stops the build here.
    static_assert(kPngRunLength == -1, "MakeFormSink's default PNG level is the run-length strategy");
    switch (form) {
    case PictureForm::kBmp: return nullptr;
    case PictureForm::kPng: return MakePngSink(pngLevel, pngThreads);
    case PictureForm::kJpeg: return MakeJpegSink(quality);
    case PictureForm::kWebp: return MakeWebpSink(quality, lossless, memoryLimit);
    }
#else
    (void)form;
    (void)quality;
    (void)lossless;
    (void)memoryLimit;
    (void)pngLevel;
    (void)pngThreads;
#endif
    return nullptr;
}

}  // namespace quorvantile
