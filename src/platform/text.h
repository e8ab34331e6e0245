// Wide text to the narrow text that the runtime library takes, and on Linux back again.
#ifndef VARNELITH_TEXT_H
#define VARNELITH_TEXT_H

#include <cwchar>

namespace varnelith {

// What the narrow text is for, which decides what becomes of a unit it cannot spell.
enum class NarrowUse {
    // A file name: the conversion fails rather than name another file.
    kFileName,
    // A number read as atof reads it: such a unit becomes '?', which ends any number, and no
    // character ever turns into a digit, a sign or a point it is not.
    kNumber,
};

// A new zero-terminated narrow copy of text, to be released with std::free; nullptr with errno
// ENOMEM when memory runs out, or EILSEQ when a file name cannot be spelled.
// On Windows it is text in the ANSI code page, converted without "best fit" (full-width digits
// and U+2212 stay what they are). Elsewhere it is UTF-8, the file-name convention of Linux:
// each code point is encoded as such, a surrogate pair counts as the one code point it spells,
// and a lone U+DC80..U+DCFF is the single byte 0x80..0xFF that it carries through wide text
// (the convention for bytes that are not UTF-8); any other lone surrogate and any value above
// U+10FFFF cannot be spelled.
char* NarrowText(const wchar_t* text, NarrowUse use = NarrowUse::kFileName);

#if !defined(_WIN32)
// A new zero-terminated wide copy of narrow text, to be released with std::free; nullptr when
// memory runs out. A Linux file name is bytes, not necessarily UTF-8: valid UTF-8 becomes the
// code points it spells, and every byte that is not part of a valid sequence becomes
// U+DC00 + byte (U+DC80..U+DCFF), so that NarrowText gives back exactly the same bytes.
wchar_t* WidenText(const char* text);
#endif

}  // namespace varnelith

#endif
