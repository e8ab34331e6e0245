// Wide text to the narrow text that the runtime library takes, and on Linux back again.
#ifndef VARNELITH_TEXT_H
#define VARNELITH_TEXT_H

#include <cwchar>

namespace varnelith {

// A new zero-terminated narrow copy of text, to be released with std::free; nullptr when
// memory runs out. On Windows it is text in the ANSI code page, converted by
// WideCharToMultiByte (characters the code page lacks become its default character).
// Elsewhere it is UTF-8, the file-name convention of Linux: each code point is encoded as
// such, a surrogate pair counts as the one code point it spells, U+DC80..U+DCFF standing
// alone is the byte 0x80..0xFF that WidenText could not decode, and anything else UTF-8
// cannot hold (another lone surrogate, a value above U+10FFFF) becomes '?'.
char* NarrowText(const wchar_t* text);

#if !defined(_WIN32)
// A new zero-terminated wide copy of narrow text, to be released with std::free; nullptr when
// memory runs out. A Linux file name is bytes, not necessarily UTF-8: valid UTF-8 becomes the
// code points it spells, and every byte that is not part of a valid sequence becomes
// U+DC00 + byte (U+DC80..U+DCFF), so that NarrowText gives back exactly the same bytes.
wchar_t* WidenText(const char* text);
#endif

}  // namespace varnelith

#endif
