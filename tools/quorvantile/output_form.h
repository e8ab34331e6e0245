// Which form the tool writes: --format's, or without it the one outputfile's extension names
// (.bmp or .dib, .png, .jpg or .jpeg, .webp, in any case). A name without an extension, and "-", is
// BMP. An extension of any other form (.gif, .tif, .xyz) is refused before any input is read.
// A build without the picture forms writes BMP whatever the name.
#ifndef QUORVANTILE_OUTPUT_FORM_H
#define QUORVANTILE_OUTPUT_FORM_H

#include <cwchar>
#include <memory>

#include "arguments.h"
#include "blend/pipeline/picture_forms.h"
#include "forms/form_names.h"

namespace quorvantile {

// The forms layer's names of the forms (forms/form_names.h).
using WrittenForm = PictureForm;

struct OutputChoice {
    WrittenForm form;
    // The name's extension ("gif", no dot), or nullptr for a name without one.
    const wchar_t* extension;
    // The extension names no form the tool writes, and no --format was given: refused.
    bool unwritable;
    // --format gave another form than the extension names: written with a warning.
    bool againstName;
};

OutputChoice ChooseOutputForm(OutputForm format, const wchar_t* outputfile);

// "BMP", "PNG", "JPEG", "WebP".
const char* FormName(WrittenForm form);

// Whether the output can be written as chosen: kUsageExit, after saying why, for an extension
// the tool does not write, or --quality or --lossless where they do not apply; 0 otherwise
int CheckOutputChoice(const OutputChoice& choice, const Invocation& invocation, const wchar_t* outputfile);
// After the output was written: the warning for a --format against the name's extension (in a
// build that writes BMP only, for a BMP file under another image's extension).
void WarnOfOutputName(const OutputChoice& choice, const wchar_t* outputfile);

// The encoder of the chosen form, with --quality, --lossless, --png-level and --memory-limit, on
// threads threads where it can use them (PNG); nullptr for BMP, which the blend writes itself
// (and which is all a build without the codecs chooses).
std::unique_ptr<varnelith::PictureSink> MakeOutputSink(WrittenForm form, const Invocation& invocation, int threads = 1);

}  // namespace quorvantile

#endif
