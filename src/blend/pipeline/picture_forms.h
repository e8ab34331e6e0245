// Pictures in forms other than BMP, for the band pipeline of BlendFiles: a reader that hands
// over its rows top first, one at a time, and a writer that takes the output's rows top first
// as the bands are blended. BlendFiles itself knows only BMP; a caller that reads and writes
// other forms (the quorvantile tool, with PNG, JPEG and WebP) passes these in BlendOptions.
// BMPBlend passes none, and so reads and writes BMP alone.
//
// A picture is 8-bit blue, green, red, exactly as a 24-bit BMP row holds it, so the blend's
// arithmetic is the same whatever form the bytes came in. A picture read this way counts as a
// top-down image: its stored row s is row s from the top.
#ifndef VARNELITH_PICTURE_FORMS_H
#define VARNELITH_PICTURE_FORMS_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "bitmap/bitmap.h"
#include "bitmap/byte_source.h"

namespace varnelith {

// One open picture, read from the top row down. Its rows can only be read in that order. The
// blend reads every row of each picture before the output is finished: all of a base's, and
// of a resampled picture at least its bottom row, which output row 0 (counted from the
// bottom) samples. So a reader may check what follows the pixels with the last row, and a
// failure there still fails the blend.
class PictureSource {
public:
    virtual ~PictureSource() = default;
    virtual std::int32_t Width() const = 0;
    virtual std::int32_t Height() const = 0;
    // Decodes the next row into row: 3 x Width() bytes, blue, green, red. kUnsupported (with
    // Reason()) for damaged data, kNoMemory when the decoder ran out.
    virtual ReadResult NextRow(std::uint8_t* row) = 0;
    // A few words on why the last call failed.
    virtual const char* Reason() const = 0;
    // Whether the picture has alpha (an alpha channel, a PNG tRNS chunk).
    virtual bool HasAlpha() const { return false; }
    // For a picture that has alpha: the alpha of the row NextRow decoded last, Width() bytes,
    // 255 for opaque; nullptr otherwise.
    virtual const std::uint8_t* RowAlpha() const { return nullptr; }
};

enum class PictureOpen {
    kNotThisForm,  // not one of the reader's forms: read it as a BMP file
    kOk,
    kUnsupported,  // one of its forms, refused or damaged: reason says why
    kNoMemory,
};

// Opens pictures by their content (the first bytes), never by their names. A reader may note
// what it found of each input (Open is not const), for its caller to read after the blend.
class PictureReaders {
public:
    virtual ~PictureReaders() = default;
    // which is 0 for the first input, 1 for the second. The picture reads its bytes through
    // source, from its start onward, while it is open. form receives the form's name ("PNG")
    // whenever the result is not kNotThisForm.
    virtual PictureOpen Open(const ByteSource& source, int which, std::unique_ptr<PictureSource>* picture,
                             const char** form, char* reason, std::size_t reasonSize) = 0;
};

// Where an encoder's bytes go: 0, or the errno of a failed write.
class ByteSink {
public:
    virtual int Write(const void* bytes, std::size_t count) = 0;

protected:
    ~ByteSink() = default;
};

// Encodes the output in a form of its own. Each call returns 0 or an errno (ENOMEM when the
// encoder ran out of memory, which the blend reports as status 41, or the sink's own error).
class PictureSink {
public:
    virtual ~PictureSink() = default;
    virtual int Begin(std::int32_t width, std::int32_t height, ByteSink* out) = 0;
    // count rows of blue, green, red, top first: row k at top + k x step (step may be
    // negative, for rows that lie bottom-up in memory). The rows are lent for the call only:
    // their memory takes the next band's rows once it returns.
    virtual int Rows(const std::uint8_t* top, std::ptrdiff_t step, std::int64_t count) = 0;
    virtual int Finish() = 0;
    // A few words on why the last call failed where its errno alone would not say it (a
    // library the encoder needs that could not be loaded), or nullptr.
    virtual const char* Reason() const = 0;
    // Stops an output that will not be finished (the blend failed after Begin, whether Begin
    // succeeded or not): once it returns, the sink writes nothing more.
    virtual void Abandon() = 0;
    // Asks, before Begin, for an output that keeps alpha; true where the form holds it (the
    // rows then come through AlphaRows), false where it does not (they come through Rows).
    virtual bool TakeAlpha() { return false; }
    // As Rows, with each row's alpha (a byte a pixel) at alphaTop + k x alphaStep.
    virtual int AlphaRows(const std::uint8_t* /*top*/, std::ptrdiff_t /*step*/, const std::uint8_t* /*alphaTop*/,
                          std::ptrdiff_t /*alphaStep*/, std::int64_t /*count*/) {
        return EINVAL;
    }
};

}  // namespace varnelith

#endif
