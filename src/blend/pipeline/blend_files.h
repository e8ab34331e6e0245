// The blend of two BMP files into a third, with its failures as values: the work behind both
// faces of Varnelith, BMPBlend (which prints its three lines) and the quorvantile tool (which
// speaks the shell's language). Nothing here prints.
#ifndef VARNELITH_BLEND_FILES_H
#define VARNELITH_BLEND_FILES_H

#include <cstddef>
#include <cstdio>

namespace varnelith {

class PictureReaders;
class PictureSink;

// An input: a file by its wide name, or a stream the caller opened (standard input), which
// must be a regular file and is read from its start and left open.
struct BlendInput {
    const wchar_t* path;
    std::FILE* stream;
};

// The output: a file by its wide name, replaced only once the new one is complete; or a stream
// the caller opened (standard output), written as it is and left open.
struct BlendOutput {
    const wchar_t* path;
    std::FILE* stream;
};

// Which argument a failure is about.
enum class BlendArgument { kNone, kRatio, kImagefile1, kImagefile2, kOutputfile };

enum class BlendFailure {
    kNone,
    kRatio,        // not within 0 to 1
    kNoName,       // a null name
    kCannotOpen,   // the system refused to open it: systemError
    kCannotRead,   // the system could not read it (a failing disk or share): systemError
    kFolder,       // an input that is a folder
    kNotRegular,   // an input that is a device or a pipe
    kUnsupported,  // not a BMP file the reader supports: reason, and otherFormat where known
    kChanged,      // changed (rewritten in place) while it was read: its pixels may be mixed
    kCannotWrite,  // the output could not be written: systemError
    kNoMemory,
};

constexpr std::size_t kReasonBytes = 256;

struct BlendResult {
    int status;  // BLEND_SUCCESS, or the status BMPBlend returns for this failure
    BlendArgument argument;
    BlendFailure failure;
    int systemError;           // the errno behind kCannotOpen, kCannotRead and kCannotWrite
    const char* otherFormat;   // "PNG", "JPEG", ... for an input that is another kind of image
    const char* pictureForm;   // for kUnsupported from a reader of BlendOptions::readers: its
                               // form ("PNG"), whose reason then says what is wrong
    char reason[kReasonBytes];  // what to fix, in a few words: the reader's reason, the
                                // system's error text
};

// How the blend runs. BMPBlend keeps to the caller's thread; the tool may use every core.
struct BlendOptions {
    int threads = 1;  // threads for the pass, the calling one included
    long bandBytes = 0;  // bytes of base rows per band (at least one row); 0 for the default
    // threads is then the most the blend may take: a blend of two images of equal widths (no
    // column is resampled, so the pass only mixes rows at the pace of memory, while reading
    // and writing are the work) runs on the calling thread alone, where helpers cost more
    // than they save.
    bool onlyThreadsThatPay = false;
    // Forms other than BMP (picture_forms.h), for the tool; BMPBlend leaves both null. An
    // input that readers recognises is read through it; with a sink, the output is encoded
    // by it instead of written as a BMP file.
    PictureReaders* readers = nullptr;
    PictureSink* sink = nullptr;
};

// Blends first and second into output: every colour byte ratio x first + (1 - ratio) x
// second, the narrower image resampled onto the wider one's grid. The order of effects is
// fixed: ratio check; first input opened and its headers checked (sizes against the file's
// length); second input opened and checked; output begun, written and finished. The pixels
// stream through in bands of rows, so memory stays a few MiB whatever the images' sizes and
// forms. The inputs are closed before the output takes the target's place, so the output may name one of them.
BlendResult BlendFiles(const BlendInput& first, const BlendInput& second, const BlendOutput& output,
                       float ratio, const BlendOptions& options = BlendOptions{});

}  // namespace varnelith

#endif
