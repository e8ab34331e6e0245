// The PNG reader, over libspng: the file's bytes come from the input's byte source in order,
// rows go out top first. A non-interlaced image is decoded one row at a time as the bands
// ask; an interlaced one (its passes each cover the whole picture) whole, at the first row.
#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "forms.h"
#include "codec_libraries.h"

namespace quorvantile {
namespace {

using varnelith::PictureOpen;
using varnelith::ReadResult;

void SayDamaged(int error, char* reason, std::size_t reasonSize) {
    std::snprintf(reason, reasonSize, "damaged (%s)", spng_strerror(error));
}

class PngPicture final : public varnelith::PictureSource {
public:
    explicit PngPicture(const varnelith::ByteSource& source) : source_(source) {}
    ~PngPicture() override {
        spng_ctx_free(ctx_);
        std::free(row_);
        std::free(whole_);
    }
    PngPicture(const PngPicture&) = delete;
    PngPicture& operator=(const PngPicture&) = delete;

    PictureOpened Open(char* reason, std::size_t reasonSize);
    std::int32_t Width() const override { return static_cast<std::int32_t>(ihdr_.width); }
    std::int32_t Height() const override { return static_cast<std::int32_t>(ihdr_.height); }
    ReadResult NextRow(std::uint8_t* row) override;
    const char* Reason() const override { return reason_; }

private:
    static int ReadBytes(spng_ctx*, void* user, void* into, std::size_t length) {
        auto* self = static_cast<PngPicture*>(user);
        const std::size_t n = self->source_.readAt(self->source_.context, self->offset_, static_cast<std::uint8_t*>(into), length);
        self->offset_ += n;
        return n == length ? 0 : SPNG_IO_EOF;
    }
    ReadResult Failed(int error) {
        if (error == SPNG_EMEM) return ReadResult::kNoMemory;
        SayDamaged(error, reason_, sizeof reason_);
        return ReadResult::kUnsupported;
    }
    // One decoded row (RGB8, or RGBA16 in host order) as blue, green, red.
    void Convert(const std::uint8_t* from, std::uint8_t* row) const;

    varnelith::ByteSource source_;
    std::uint64_t offset_ = 0;
    spng_ctx* ctx_ = nullptr;
    spng_ihdr ihdr_{};
    int format_ = SPNG_FMT_RGB8;
    std::size_t rowBytes_ = 0;
    std::uint8_t* row_ = nullptr;    // the row being decoded
    std::uint8_t* whole_ = nullptr;  // an interlaced image, decoded
    std::uint32_t next_ = 0;
    char reason_[varnelith::kReasonBytes] = {};
};

PictureOpened PngPicture::Open(char* reason, std::size_t reasonSize) {
    ctx_ = spng_ctx_new(0);
    if (ctx_ == nullptr) return {PictureOpen::kNoMemory, false};
    spng_set_png_stream(ctx_, ReadBytes, this);
    spng_set_chunk_limits(ctx_, kMostPngChunkBytes, kMostPngCacheBytes);
    int error = spng_get_ihdr(ctx_, &ihdr_);
    if (error == SPNG_EMEM) return {PictureOpen::kNoMemory, false};
    if (error != 0) {
        SayDamaged(error, reason, reasonSize);
        return {PictureOpen::kUnsupported, false};
    }
    // libspng refuses sides past 2^31 - 1 itself; the pixel count is ours, checked before
    // anything is decoded.
    const std::uint64_t pixels = std::uint64_t{ihdr_.width} * ihdr_.height;
    if (pixels > kMostPicturePixels) {
        std::snprintf(reason, reasonSize, "%u x %u pixels, more than the %llu this tool decodes", ihdr_.width,
                      ihdr_.height, static_cast<unsigned long long>(kMostPicturePixels));
        return {PictureOpen::kUnsupported, false};
    }
    format_ = ihdr_.bit_depth == 16 ? SPNG_FMT_RGBA16 : SPNG_FMT_RGB8;
    rowBytes_ = std::size_t{ihdr_.width} * (format_ == SPNG_FMT_RGBA16 ? 8 : 3);
    row_ = static_cast<std::uint8_t*>(std::malloc(rowBytes_));
    if (row_ == nullptr) return {PictureOpen::kNoMemory, false};
    if (ihdr_.interlace_method == SPNG_INTERLACE_NONE) {
        error = spng_decode_image(ctx_, nullptr, 0, format_, SPNG_DECODE_PROGRESSIVE);
        if (error == SPNG_EMEM) return {PictureOpen::kNoMemory, false};
        if (error != 0) {
            SayDamaged(error, reason, reasonSize);
            return {PictureOpen::kUnsupported, false};
        }
    }
    // Asking for tRNS reads the chunks up to the image data, where it must stand.
    const bool alphaChannel = ihdr_.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                              ihdr_.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_trns trns{};
    const bool transparency = spng_get_trns(ctx_, &trns) == 0;
    return {PictureOpen::kOk, alphaChannel || transparency};
}

void PngPicture::Convert(const std::uint8_t* from, std::uint8_t* row) const {
    const std::uint32_t width = ihdr_.width;
    if (format_ == SPNG_FMT_RGB8) {
        for (std::uint32_t x = 0; x < width; ++x, from += 3, row += 3) {
            row[0] = from[2];
            row[1] = from[1];
            row[2] = from[0];
        }
        return;
    }
    for (std::uint32_t x = 0; x < width; ++x, from += 8, row += 3) {
        std::uint16_t rgba[4];
        std::memcpy(rgba, from, sizeof rgba);
        for (int c = 0; c < 3; ++c)
            row[2 - c] = static_cast<std::uint8_t>((std::uint32_t{rgba[c]} * 255 + 32767) / 65535);
    }
}

ReadResult PngPicture::NextRow(std::uint8_t* row) {
    if (next_ >= ihdr_.height) {
        std::snprintf(reason_, sizeof reason_, "no more rows");
        return ReadResult::kUnsupported;
    }
    if (ihdr_.interlace_method != SPNG_INTERLACE_NONE) {
        if (whole_ == nullptr) {
            std::size_t bytes = 0;
            int error = spng_decoded_image_size(ctx_, format_, &bytes);
            if (error != 0) return Failed(error);
            whole_ = static_cast<std::uint8_t*>(std::malloc(bytes));
            if (whole_ == nullptr) return ReadResult::kNoMemory;
            error = spng_decode_image(ctx_, whole_, bytes, format_, 0);
            if (error == 0) error = spng_decode_chunks(ctx_);
            if (error != 0) return Failed(error);
        }
        Convert(whole_ + std::size_t{next_++} * rowBytes_, row);
        return ReadResult::kOk;
    }
    int error = spng_decode_row(ctx_, row_, rowBytes_);
    // The last row comes with SPNG_EOI; the chunks after the image data, to IEND, are then
    // read too, so that a file cut short or damaged there is not taken as whole.
    if (error == SPNG_EOI && next_ + 1 == ihdr_.height) error = spng_decode_chunks(ctx_);
    if (error != 0) return Failed(error);
    ++next_;
    Convert(row_, row);
    return ReadResult::kOk;
}

}  // namespace

PictureOpened OpenPng(const varnelith::ByteSource& source, std::unique_ptr<varnelith::PictureSource>* picture,
                      char* reason, std::size_t reasonSize) {
    if (!LoadSpng(reason, reasonSize)) return {PictureOpen::kUnsupported, false};
    return OpenPicture<PngPicture>(source, picture, reason, reasonSize);
}

}  // namespace quorvantile
