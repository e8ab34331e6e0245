// The command line of quorvantile, read the way convert, ffmpeg and vips read theirs.
#ifndef QUORVANTILE_ARGUMENTS_H
#define QUORVANTILE_ARGUMENTS_H

#include <cstdint>
#include <cwchar>

#include "blend/pass/placed_blend.h"
#include "forms/memory_limit.h"

namespace quorvantile {

enum class Request {
    kBlend,    // the four operands below
    kHelp,     // -h or --help anywhere before "--" (on Windows also /?)
    kVersion,  // --version
    kUsageError,
};

constexpr int kOperandCount = 4;
// --frames N takes three: imagefile1, imagefile2 and the frames' name pattern.
constexpr int kFramesOperandCount = 3;
// The most frames --frames writes.
constexpr int kMostFrames = 100000;

// The output's form as --format gives it, or kByName to take it from outputfile's extension
// (output_form.h).
enum class OutputForm { kByName, kBmp, kPng, kJpeg, kWebp };

// --png-level when not given: the PNG writer's own choice (zlib's run-length strategy).
constexpr int kPngDefaultLevel = -1;

// The JPEG and lossy WebP quality unless --quality says otherwise.
constexpr int kDefaultQuality = 90;

// How the resampled input meets the base when their shapes differ (--fit).
enum class Fit {
    kStretch,  // onto the base's grid whole, as BMPBlend does
    kCover,    // its centre cut to the base's shape first, then onto the base's grid
};

struct Invocation {
    Request request;
    // imagefile1, imagefile2, ratio, outputfile: pointers into argv.
    const wchar_t* operands[kOperandCount];
    // For kUsageError: what is wrong, and the argument it is about (or nullptr).
    const char* problem;
    const wchar_t* culprit;
    // -j N: threads for the resampling pass, 1 to 1024; 0 when not given (every core
    // where the pass resamples columns, one where it only mixes rows).
    int threads;
    OutputForm format;  // --format bmp, png, jpeg or webp
    // --quality N: the JPEG or lossy WebP encoder's quality, 1 to 100; 0 when not given.
    int quality;
    // --lossless: WebP output in libwebp's lossless form.
    bool lossless;
    // --png-level N: the PNG output's zlib level, 0 to 9; kPngDefaultLevel when not given.
    int pngLevel;
    // --frames N: N frames from the pair (operands[2] is then the name pattern, operands[3]
    // unused); 0 when not given.
    int frames;
    // --each: one input is "-", a stream of BMP frames, each blended with the other input.
    bool each;
    // --batch FILE: the pairs to blend, one a line, from FILE ("-" for standard input), with no
    // operands; nullptr when not given.
    const wchar_t* batch;
    // --memory-limit SIZE: the most bytes a decoder may hold for one image (kDefaultMemoryLimit
    // when not given).
    std::uint64_t memoryLimit;
    // --at X,Y and --gravity WORD: the second image placed at its own size on the first
    // (placed_blend.h), rather than resampled onto its grid.
    bool placed;
    varnelith::PlaceRequest place;
    // --alpha: the inputs' alpha kept in the output where its form holds it (otherwise the
    // colours are blended as they are stored, with a warning); --no-alpha: every alpha left
    // out, a placed image's too, without a warning.
    bool keepAlpha;
    bool noAlpha;
    // --keep-orientation: PNG, JPEG and WebP inputs as their pixels are stored, their EXIF
    // orientation not applied.
    bool keepOrientation;
    Fit fit;  // --fit stretch or cover
    // --fit was given: a stretch asked for by name is not noted.
    bool fitNamed;
};

// The operand that stands for standard input (as an input) or standard output (as outputfile).
bool IsStandardStream(const wchar_t* operand);

// Whether ch separates the parts of a path ('/', and on Windows '\\' too).
bool IsPathSeparator(wchar_t ch);

// Reads argv. "--" ends the options; "-" alone and anything that starts like a negative
// number ("-0.5") are operands. Five operands whose first is the tool's own name (the example
// line that the library prints, pasted) are taken as the four after it.
Invocation ReadArguments(int argc, wchar_t** argv);

}  // namespace quorvantile

#endif
