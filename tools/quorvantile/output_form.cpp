#include "output_form.h"

#include <cwctype>

#include "forms/forms.h"
#include "report.h"

namespace quorvantile {
#if defined(QUORVANTILE_PICTURE_FORMS)
namespace {

// What follows the last dot of the name's last part, unless that dot starts it (".profile")
// or ends it ("out."); nullptr then.
const wchar_t* Extension(const wchar_t* name) {
    const wchar_t* leaf = name;
    for (const wchar_t* p = name; *p != L'\0'; ++p)
        if (IsPathSeparator(*p)) leaf = p + 1;
    const wchar_t* dot = std::wcsrchr(leaf, L'.');
    if (dot == nullptr || dot == leaf || dot[1] == L'\0') return nullptr;
    return dot + 1;
}

bool SameInAnyCase(const wchar_t* text, const wchar_t* lower) {
    for (; *text != L'\0' && *lower != L'\0'; ++text, ++lower)
        if (std::towlower(static_cast<wint_t>(*text)) != static_cast<wint_t>(*lower)) return false;
    return *text == L'\0' && *lower == L'\0';
}

// The form an extension names, or false.
bool FormOfExtension(const wchar_t* extension, WrittenForm* form) {
    static constexpr struct {
        const wchar_t* extension;
        WrittenForm form;
    } kExtensions[] = {{L"bmp", WrittenForm::kBmp},
                       {L"dib", WrittenForm::kBmp},
                       {L"png", WrittenForm::kPng},
                       {L"jpg", WrittenForm::kJpeg},
                       {L"jpeg", WrittenForm::kJpeg},
                       {L"webp", WrittenForm::kWebp}};
    for (const auto& known : kExtensions)
        if (SameInAnyCase(extension, known.extension)) {
            *form = known.form;
            return true;
        }
    return false;
}

}  // namespace
#endif

OutputChoice ChooseOutputForm(OutputForm format, const wchar_t* outputfile) {
    OutputChoice choice{WrittenForm::kBmp, nullptr, false, false};
#if defined(QUORVANTILE_PICTURE_FORMS)
    switch (format) {
    case OutputForm::kByName: break;
    case OutputForm::kBmp: choice.form = WrittenForm::kBmp; break;
    case OutputForm::kPng: choice.form = WrittenForm::kPng; break;
    case OutputForm::kJpeg: choice.form = WrittenForm::kJpeg; break;
    case OutputForm::kWebp: choice.form = WrittenForm::kWebp; break;
    }
    if (IsStandardStream(outputfile)) return choice;
    choice.extension = Extension(outputfile);
    if (choice.extension == nullptr) return choice;
    WrittenForm named = WrittenForm::kBmp;
    const bool known = FormOfExtension(choice.extension, &named);
    if (format == OutputForm::kByName) {
        choice.form = named;
        choice.unwritable = !known;
    } else {
        choice.againstName = known && named != choice.form;
    }
#else
    (void)format;
    (void)outputfile;
#endif
    return choice;
}

const char* FormName(WrittenForm form) {
    switch (form) {
    case WrittenForm::kBmp: return "BMP";
    case WrittenForm::kPng: return "PNG";
    case WrittenForm::kJpeg: return "JPEG";
    case WrittenForm::kWebp: return "WebP";
    }
    return "BMP";
}

int CheckOutputChoice(const OutputChoice& choice, const Invocation& invocation, const wchar_t* outputfile) {
    if (choice.unwritable) {
        ReportUnwritableForm(outputfile, choice.extension);
        return kUsageExit;
    }
    if (invocation.quality != 0 && choice.form != WrittenForm::kJpeg && choice.form != WrittenForm::kWebp) {
        ReportOptionNotForForm("--quality", "JPEG and WebP", FormName(choice.form));
        return kUsageExit;
    }
    if (invocation.lossless && choice.form != WrittenForm::kWebp) {
        ReportOptionNotForForm("--lossless", "WebP", FormName(choice.form));
        return kUsageExit;
    }
    return 0;
}

void WarnOfOutputName(const OutputChoice& choice, const wchar_t* outputfile) {
    if (IsStandardStream(outputfile)) return;
#if defined(QUORVANTILE_PICTURE_FORMS)
    if (choice.againstName) WarnOfFormAgainstName(outputfile, FormName(choice.form), choice.extension);
#else
    (void)choice;
    WarnOfImageExtension(outputfile);
#endif
}

std::unique_ptr<varnelith::PictureSink> MakeOutputSink(WrittenForm form, const Invocation& invocation) {
#if !defined(QUORVANTILE_PICTURE_FORMS)
    (void)form;
    (void)invocation;
    return nullptr;
#else
    const int quality = invocation.quality != 0 ? invocation.quality : kDefaultQuality;
    switch (form) {
    case WrittenForm::kBmp: return nullptr;
    case WrittenForm::kPng: return MakePngSink();
    case WrittenForm::kJpeg: return MakeJpegSink(quality);
    case WrittenForm::kWebp: return MakeWebpSink(quality, invocation.lossless, invocation.memoryLimit);
    }
    return nullptr;
#endif
}

}  // namespace quorvantile
