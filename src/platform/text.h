// Wide argument text to the narrow text that the runtime library takes.
#ifndef VARNELITH_TEXT_H
#define VARNELITH_TEXT_H

#include <cwchar>

namespace varnelith {

// A new zero-terminated narrow copy of text, to be released with std::free; nullptr when
// memory runs out. On Windows it is text in the ANSI code page, converted by
// WideCharToMultiByte (characters the code page lacks become its default character).
// Elsewhere it is UTF-8, the file-name convention of Linux: each code point is encoded as
// such, a surrogate pair counts as the one code point it spells, and anything UTF-8 cannot
// hold (a lone surrogate, a value above U+10FFFF) becomes '?'.
char* NarrowText(const wchar_t* text);

}  // namespace varnelith

#endif
