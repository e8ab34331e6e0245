// BMPBlend's work with the blend's options, for the tool, which may run the pass on every core:
// the same statuses, lines and bytes as BMPBlend.
#ifndef VARNELITH_BLEND_ENTRY_H
#define VARNELITH_BLEND_ENTRY_H

#include "blend_files.h"

namespace varnelith {

int BlendAndReport(const wchar_t* imagefile1, const wchar_t* imagefile2, const wchar_t* outputfile,
                   const wchar_t* ratio, const BlendOptions& options);

}  // namespace varnelith

#endif
