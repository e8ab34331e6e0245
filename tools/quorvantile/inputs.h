// The tool's two inputs opened, and standard output checked, for a single blend, --frames and
// --each alike: "-" and pipes by name copied into temporary files first (the reader goes to
// wherever the header puts the pixels, which a pipe cannot do).
#ifndef QUORVANTILE_INPUTS_H
#define QUORVANTILE_INPUTS_H

#include <cwchar>

#include "blend/pipeline/blend_files.h"
#include "standard_streams.h"

namespace quorvantile {

// The inputs as the blend reads them, and the temporary copies behind them, closed (and so
// removed) with it.
struct Inputs {
    varnelith::BlendInput inputs[2];
    StreamInput copies[2];
    Inputs() = default;
    Inputs(const Inputs&) = delete;
    Inputs& operator=(const Inputs&) = delete;
    ~Inputs();
    // Whether input k, a copy of standard input or of a pipe, holds another image after the
    // one that was read (only the first is blended).
    bool MoreImages(int k) const;
};

// Opens the operands imagefile1 and imagefile2 as inputs (skipping skip, the stream of --each;
// -1 for none): 0, or the exit status after the message on standard error.
int OpenInputs(const wchar_t* const operands[2], int skip, Inputs* opened);

// Standard input as input which (0 or 1): refused (that input's status 2 or 21, after the
// message) where the tool was started without it or it is a terminal; else 0.
int CheckStandardInput(int which);

// Standard output as outputfile "-": refused (BLEND_ERR_OUTPUT, after the message) where the
// tool was started without it or it is a terminal, which shows image data as garbage; else put
// in binary mode, 0.
int OpenStandardOutput();

}  // namespace quorvantile

#endif
