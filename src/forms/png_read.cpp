// The PNG reader, over libspng: the file's bytes come from the input's byte source in order,
// rows go out top first. A non-interlaced image is decoded one row at a time as the bands
// ask; an interlaced one (its passes each cover the whole picture) whole, at the first row,
// each pass's rows placed into 8-bit blue, green, red rows of the whole picture as they come.
// Every CRC is checked, an ancillary chunk's too (libspng would drop such a chunk and go on),
// and so is the zlib stream's checksum.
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

// Where each Adam7 pass's pixels lie along a row: the first column and the step.
constexpr std::uint32_t kPassFirstColumn[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr std::uint32_t kPassColumnStep[7] = {8, 8, 4, 4, 2, 2, 1};

// Bytes of one stored row (its filter byte and its samples) of a picture width wide.
std::uint64_t StoredRowBytes(const spng_ihdr& ihdr) {
    const int channels = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR         ? 3
                         : ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? 4
                         : ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ? 2
                                                                              : 1;
    return 1 + (std::uint64_t{ihdr.width} * channels * ihdr.bit_depth + 7) / 8;
}

class PngPicture final : public varnelith::PictureSource {
public:
    PngPicture(const varnelith::ByteSource& source, std::uint64_t memoryLimit, bool withAlpha)
        : source_(source), memoryLimit_(memoryLimit), withAlpha_(withAlpha) {}
    ~PngPicture() override {
        spng_ctx_free(ctx_);
        std::free(row_);
        std::free(whole_);
        std::free(rowAlpha_);
        std::free(wholeAlpha_);
    }
    PngPicture(const PngPicture&) = delete;
    PngPicture& operator=(const PngPicture&) = delete;

    PictureOpened Open(char* reason, std::size_t reasonSize);
    std::int32_t Width() const override { return static_cast<std::int32_t>(ihdr_.width); }
    std::int32_t Height() const override { return static_cast<std::int32_t>(ihdr_.height); }
    ReadResult NextRow(std::uint8_t* row) override;
    const char* Reason() const override { return reason_; }
    bool HasAlpha() const override { return alpha_; }
    const std::uint8_t* RowAlpha() const override { return alpha_ ? rowAlpha_ : nullptr; }

private:
    static int ReadBytes(spng_ctx*, void* user, void* into, std::size_t length) {
        auto* self = static_cast<PngPicture*>(user);
        const std::size_t n = self->source_.readAt(self->source_.context, self->offset_, static_cast<std::uint8_t*>(into), length);
        self->offset_ += n;
        return n == length ? 0 : SPNG_IO_EOF;
    }
    ReadResult Failed(int error) {
        reason_[0] = '\0';
        if (error == SPNG_EMEM) return ReadResult::kNoMemory;
        SayDamaged(error, reason_, sizeof reason_);
        return ReadResult::kUnsupported;
    }
    // Pixels first, first + step, ... of one decoded row (RGB8, RGBA8, or RGBA16 in host
    // order) as blue, green, red, each into its place in row, and their alpha into alpha
    // where the picture has it.
    void Convert(const std::uint8_t* from, std::uint8_t* row, std::uint8_t* alpha, std::uint32_t first = 0,
                 std::uint32_t step = 1) const;
    // Every pass of an interlaced picture into whole_.
    ReadResult DecodeInterlaced();

    varnelith::ByteSource source_;
    std::uint64_t memoryLimit_;
    bool withAlpha_;  // decoded with alpha (RGBA), to hand it over where the picture has some
    std::uint64_t offset_ = 0;
    spng_ctx* ctx_ = nullptr;
    spng_ihdr ihdr_{};
    int format_ = SPNG_FMT_RGB8;
    std::size_t rowBytes_ = 0;
    std::uint8_t* row_ = nullptr;    // the row being decoded
    std::uint8_t* whole_ = nullptr;  // an interlaced image, decoded to blue, green, red
    bool alpha_ = false;                  // withAlpha_, and an alpha channel or a tRNS chunk
    std::uint8_t* rowAlpha_ = nullptr;    // the alpha of the row handed over last
    std::uint8_t* wholeAlpha_ = nullptr;  // an interlaced image's alpha
    std::uint32_t next_ = 0;
    char reason_[varnelith::kReasonBytes] = {};
};

PictureOpened PngPicture::Open(char* reason, std::size_t reasonSize) {
    ctx_ = spng_ctx_new(0);
    if (ctx_ == nullptr) return {PictureOpen::kNoMemory, false};
    spng_set_png_stream(ctx_, ReadBytes, this);
    spng_set_chunk_limits(ctx_, kMostPngChunkBytes, kMostPngCacheBytes);
    spng_set_crc_action(ctx_, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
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
    format_ = ihdr_.bit_depth == 16 ? SPNG_FMT_RGBA16 : withAlpha_ ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
    const std::uint64_t decodedRow =
        std::uint64_t{ihdr_.width} * (format_ == SPNG_FMT_RGBA16 ? 8 : format_ == SPNG_FMT_RGBA8 ? 4 : 3);
    // What the decode holds: libspng's two stored rows (this one and the one above, for the
    // filters) and its decoded row, this reader's decoded row, and an interlaced picture
    // whole at 3 bytes a pixel. All of it is known from the header, before any is taken.
    const bool interlaced = ihdr_.interlace_method != SPNG_INTERLACE_NONE;
    const std::uint64_t needed =
        2 * StoredRowBytes(ihdr_) + 2 * decodedRow + (interlaced ? pixels * (withAlpha_ ? 4 : 3) : 0);
    if (needed > memoryLimit_) {
        SayNeedsMoreMemory(needed, memoryLimit_, reason, reasonSize);
        return {PictureOpen::kNoMemory, false};
    }
    rowBytes_ = static_cast<std::size_t>(decodedRow);
    row_ = static_cast<std::uint8_t*>(std::malloc(rowBytes_));
    if (row_ == nullptr) return {PictureOpen::kNoMemory, false};
    if (withAlpha_) {
        rowAlpha_ = static_cast<std::uint8_t*>(std::malloc(ihdr_.width));
        if (rowAlpha_ == nullptr) return {PictureOpen::kNoMemory, false};
    }
    // With alpha, tRNS becomes the alpha of the pixels it names (255 for every other pixel).
    error = spng_decode_image(ctx_, nullptr, 0, format_, SPNG_DECODE_PROGRESSIVE | (withAlpha_ ? SPNG_DECODE_TRNS : 0));
    if (error == SPNG_EMEM) return {PictureOpen::kNoMemory, false};
    if (error != 0) {
        SayDamaged(error, reason, reasonSize);
        return {PictureOpen::kUnsupported, false};
    }
    // Asking for tRNS reads the chunks up to the image data, where it must stand.
    const bool alphaChannel = ihdr_.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                              ihdr_.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_trns trns{};
    const bool transparency = spng_get_trns(ctx_, &trns) == 0;
    alpha_ = withAlpha_ && (alphaChannel || transparency);
    return {PictureOpen::kOk, alphaChannel || transparency};
}

void PngPicture::Convert(const std::uint8_t* from, std::uint8_t* row, std::uint8_t* alpha, std::uint32_t first,
                         std::uint32_t step) const {
    const std::uint32_t width = ihdr_.width;
    if (format_ != SPNG_FMT_RGBA16) {
        const std::size_t channels = format_ == SPNG_FMT_RGBA8 ? 4 : 3;
        for (std::uint32_t x = first; x < width; x += step) {
            const std::uint8_t* pixel = from + std::size_t{x} * channels;
            std::uint8_t* to = row + std::size_t{x} * 3;
            to[0] = pixel[2];
            to[1] = pixel[1];
            to[2] = pixel[0];
            if (channels == 4) alpha[x] = pixel[3];
        }
        return;
    }
    for (std::uint32_t x = first; x < width; x += step) {
        std::uint16_t rgba[4];
        std::memcpy(rgba, from + std::size_t{x} * 8, sizeof rgba);
        std::uint8_t* to = row + std::size_t{x} * 3;
        for (int c = 0; c < 3; ++c)
            to[2 - c] = static_cast<std::uint8_t>((std::uint32_t{rgba[c]} * 255 + 32767) / 65535);
        if (withAlpha_) alpha[x] = static_cast<std::uint8_t>((std::uint32_t{rgba[3]} * 255 + 32767) / 65535);
    }
}

ReadResult PngPicture::DecodeInterlaced() {
    const std::size_t wholeRow = std::size_t{ihdr_.width} * 3;
    whole_ = static_cast<std::uint8_t*>(std::malloc(wholeRow * ihdr_.height));
    if (whole_ == nullptr) return ReadResult::kNoMemory;
    if (withAlpha_) {
        wholeAlpha_ = static_cast<std::uint8_t*>(std::malloc(std::size_t{ihdr_.width} * ihdr_.height));
        if (wholeAlpha_ == nullptr) return ReadResult::kNoMemory;
    }
    // libspng places each pass's pixels at their columns of a whole decoded row; the ones of
    // that pass are taken from it into the picture's row.
    int error = 0;
    do {
        spng_row_info info{};
        error = spng_get_row_info(ctx_, &info);
        if (error == 0) error = spng_decode_row(ctx_, row_, rowBytes_);
        if (error == 0 || error == SPNG_EOI)
            Convert(row_, whole_ + std::size_t{info.row_num} * wholeRow,
                    withAlpha_ ? wholeAlpha_ + std::size_t{info.row_num} * ihdr_.width : nullptr,
                    kPassFirstColumn[info.pass], kPassColumnStep[info.pass]);
    } while (error == 0);
    if (error == SPNG_EOI) error = spng_decode_chunks(ctx_);
    return error != 0 ? Failed(error) : ReadResult::kOk;
}

ReadResult PngPicture::NextRow(std::uint8_t* row) {
    if (next_ >= ihdr_.height) {
        std::snprintf(reason_, sizeof reason_, "no more rows");
        return ReadResult::kUnsupported;
    }
    if (ihdr_.interlace_method != SPNG_INTERLACE_NONE) {
        if (whole_ == nullptr) {
            const ReadResult decoded = DecodeInterlaced();
            if (decoded != ReadResult::kOk) return decoded;
        }
        const std::size_t wholeRow = std::size_t{ihdr_.width} * 3;
        if (withAlpha_) std::memcpy(rowAlpha_, wholeAlpha_ + std::size_t{next_} * ihdr_.width, ihdr_.width);
        std::memcpy(row, whole_ + std::size_t{next_++} * wholeRow, wholeRow);
        return ReadResult::kOk;
    }
    int error = spng_decode_row(ctx_, row_, rowBytes_);
    // The last row comes with SPNG_EOI; the chunks after the image data, to IEND, are then
    // read too, so that a file cut short or damaged there is not taken as whole.
    if (error == SPNG_EOI && next_ + 1 == ihdr_.height) error = spng_decode_chunks(ctx_);
    if (error != 0) return Failed(error);
    ++next_;
    Convert(row_, row, rowAlpha_);
    return ReadResult::kOk;
}

}  // namespace

PictureOpened OpenPng(const varnelith::ByteSource& source, std::uint64_t memoryLimit,
                      std::unique_ptr<varnelith::PictureSource>* picture, char* reason, std::size_t reasonSize,
                      bool withAlpha) {
    if (!LoadSpng(reason, reasonSize)) return {PictureOpen::kUnsupported, false};
    return OpenPicture<PngPicture>(source, memoryLimit, picture, reason, reasonSize, withAlpha);
}

}  // namespace quorvantile
