// The stream of BMP frames that --each reads from standard input, one frame at a time.
#ifndef QUORVANTILE_FRAME_STREAM_H
#define QUORVANTILE_FRAME_STREAM_H

#include <cstdint>
#include <cstdio>

namespace quorvantile {

enum class FrameRead { kFrame, kEnd, kFailed };

// Reads frame number (from 0) of the stream in (input which, 0 or 1) into memory, replacing
// the frame before it. Its headers are read and checked first, as the reader checks a file's
// (the signature, the header sizes, the pixel form and geometry), and bfSize, the frame's
// length in the stream, against them: at least its pixels, at most what its geometry can
// take (its pixels, or the longest RLE data that draws them, and an embedded colour profile).
// Only then is the rest copied, and only when the frame fits in memoryLimit bytes. kEnd where
// the stream ends before a frame (after one frame at least); kFailed, with the message given
// and the exit status in *status, for a stream that fails, holds no frame at all, is no BMP
// frames, ends inside one or holds one that does not fit.
FrameRead ReadFrame(std::FILE* in, std::FILE* memory, long number, int which, std::uint64_t memoryLimit,
                    int* status);

}  // namespace quorvantile

#endif
