// Which form the tool writes: PNG for --format png, or without --format for a name that ends
// in .png (in any case); BMP otherwise, and for "-" unless --format says PNG. A build without
// the PNG writer writes BMP whatever the name (--format png is refused there).
#ifndef QUORVANTILE_OUTPUT_FORM_H
#define QUORVANTILE_OUTPUT_FORM_H

#include <cwchar>
#include <cwctype>

#include "arguments.h"

namespace quorvantile {

inline bool WritesPng(OutputForm format, const wchar_t* outputfile) {
#if defined(QUORVANTILE_PICTURE_FORMS)
    if (format != OutputForm::kByName) return format == OutputForm::kPng;
    if (IsStandardStream(outputfile)) return false;
    const std::size_t length = std::wcslen(outputfile);
    if (length <= 4) return false;
    const wchar_t* extension = outputfile + length - 4;
    return extension[0] == L'.' && std::towlower(static_cast<wint_t>(extension[1])) == L'p' &&
           std::towlower(static_cast<wint_t>(extension[2])) == L'n' && std::towlower(static_cast<wint_t>(extension[3])) == L'g';
#else
    (void)format;
    (void)outputfile;
    return false;
#endif
}

}  // namespace quorvantile

#endif
