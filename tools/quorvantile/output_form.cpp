/*
 * Settles which form the output gets and hands back an encoder for it. ChooseOutputForm only
 * records what --format and the name's extension say; CheckOutputChoice turns that record into a
 * refusal before any work, WarnOfOutputName into a warning after it, and MakeOutputSink into a
 * sink. No state is kept between the calls: the OutputChoice carries everything.
 */
#include "output_form.h"

#include "forms/form_names.h"
#include "forms/png_deflate.h"
#include "report.h"

namespace quorvantile {

OutputChoice ChooseOutputForm(OutputForm format, const wchar_t* outputfile) {
    // BMP is the starting value and, in a build without the picture forms, the final one too.
    OutputChoice choice{WrittenForm::kBmp, nullptr, false, false};
#if defined(QUORVANTILE_PICTURE_FORMS)
    switch (format) {
    case OutputForm::kByName: break;
    case OutputForm::kBmp: choice.form = WrittenForm::kBmp; break;
    case OutputForm::kPng: choice.form = WrittenForm::kPng; break;
    case OutputForm::kJpeg: choice.form = WrittenForm::kJpeg; break;
    case OutputForm::kWebp: choice.form = WrittenForm::kWebp; break;
    }
    // Standard output has no extension to compare, so --format or the BMP default stands and both
    // flags stay false.
    if (IsStandardStream(outputfile)) return choice;
    choice.extension = ExtensionOf(outputfile);
    if (choice.extension == nullptr) return choice;
    WrittenForm named = WrittenForm::kBmp;
    const bool known = FormOfExtension(choice.extension, &named);
    if (format == OutputForm::kByName) {
        choice.form = named;
        // For "out.gif" the form means nothing, which is why CheckOutputChoice tests unwritable
        // before it looks at the form.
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

const char* FormName(WrittenForm form) { return PictureFormName(form); }

int CheckOutputChoice(const OutputChoice& choice, const Invocation& invocation, const wchar_t* outputfile) {
    if (choice.unwritable) {
        ReportUnwritableForm(outputfile, choice.extension);
        return kUsageExit;
    }
    // Quality 0 stands for "not given"; MakeOutputSink replaces it with kDefaultQuality.
    if (invocation.quality != 0 && choice.form != WrittenForm::kJpeg && choice.form != WrittenForm::kWebp) {
        ReportOptionNotForForm("--quality", "JPEG and WebP", FormName(choice.form));
        return kUsageExit;
    }
    if (invocation.pngLevel != kPngDefaultLevel && choice.form != WrittenForm::kPng) {
        ReportOptionNotForForm("--png-level", "PNG", FormName(choice.form));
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

std::unique_ptr<varnelith::PictureSink> MakeOutputSink(WrittenForm form, const Invocation& invocation, int threads) {
    // pngLevel is passed on untranslated, so the "not given" value must itself be the one that
    // selects run-length.
    static_assert(kPngDefaultLevel == kPngRunLength, "--png-level not given is the PNG writer's run-length strategy");
    const int quality = invocation.quality != 0 ? invocation.quality : kDefaultQuality;
    return MakeFormSink(form, quality, invocation.lossless, invocation.memoryLimit, invocation.pngLevel, threads);
}

}  // namespace quorvantile
