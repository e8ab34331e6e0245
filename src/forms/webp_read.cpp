// The WebP reader, over libwebp's decoder: the whole file is read into memory (libwebp decodes
// from a buffer), its header read with WebPGetFeatures and checked, and at the first row the
// picture is decoded whole into 8-bit blue, green, red rows (MODE_BGR, libwebp's default
// fancy upsampling, as dwebp and Pillow decode it), which then go out top first. A lossless
// picture needs libwebp's own whole-picture buffer beside it too: what the decode holds is
// known from the header and the file's size, and checked against the memory limit before
// any of it is taken. Alpha is dropped (the stored colours are blended as they are), and an
// animation is refused: the blend takes one picture.
#include <webp/decode.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "forms.h"
#include "codec_libraries.h"

namespace quorvantile {
namespace {

using varnelith::PictureOpen;
using varnelith::ReadResult;

// The tool's peak resident memory reading 4000 x 3000 pictures of random pixels was within the
// 8 MiB of its start and bands of what these count: 51 MiB for a 10 MB lossy file (counted
// 44.4), 121 MiB lossless (114.5), 64 MiB lossy with alpha (55.8).
// What libwebp's lossless decoder holds beside the picture: 4 bytes a pixel (its ARGB picture)
// and some 17 rows of 4 bytes a pixel (the rows it transforms and the one above them).
constexpr std::uint64_t kLosslessBytesPerPixel = 4;
constexpr std::uint64_t kLosslessBytesPerColumn = 17 * 4;
// The lossy decoder's caches of macroblock rows (luma, chroma, the filter's rows), at most
// some 100 bytes a column; an alpha plane is decoded whole, a byte a pixel.
constexpr std::uint64_t kLossyBytesPerColumn = 128;
constexpr std::uint64_t kAlphaBytesPerPixel = 1;

const char* StatusText(VP8StatusCode status) {
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "the file ends early";
    default: return "decoding failed";
    }
}

class WebpPicture final : public varnelith::PictureSource {
public:
    WebpPicture(const varnelith::ByteSource& source, std::uint64_t memoryLimit, bool withAlpha)
        : source_(source), memoryLimit_(memoryLimit), withAlpha_(withAlpha) {}
    ~WebpPicture() override {
        std::free(file_);
        std::free(whole_);
        std::free(rowAlpha_);
    }
    WebpPicture(const WebpPicture&) = delete;
    WebpPicture& operator=(const WebpPicture&) = delete;

    PictureOpened Open(char* reason, std::size_t reasonSize);
    std::int32_t Width() const override { return features_.width; }
    std::int32_t Height() const override { return features_.height; }
    ReadResult NextRow(std::uint8_t* row) override;
    const char* Reason() const override { return reason_; }
    bool HasAlpha() const override { return withAlpha_ && features_.has_alpha != 0; }
    const std::uint8_t* RowAlpha() const override { return HasAlpha() ? rowAlpha_ : nullptr; }

private:
    ReadResult DecodeWhole();

    varnelith::ByteSource source_;
    std::uint64_t memoryLimit_;
    bool withAlpha_;  // the alpha handed over where the picture has some
    std::uint8_t* file_ = nullptr;  // the file's bytes, until the picture is decoded
    WebPBitstreamFeatures features_{};
    // The picture as blue, green, red rows; with alpha, blue, green, red, alpha.
    std::uint8_t* whole_ = nullptr;
    std::uint8_t* rowAlpha_ = nullptr;  // the alpha of the row handed over last
    std::int32_t next_ = 0;
    char reason_[varnelith::kReasonBytes] = {};
};

PictureOpened WebpPicture::Open(char* reason, std::size_t reasonSize) {
    const std::uint64_t length = source_.length;
    if (length > memoryLimit_) {
        SayNeedsMoreMemory(length, memoryLimit_, reason, reasonSize);
        return {PictureOpen::kNoMemory, false};
    }
    file_ = static_cast<std::uint8_t*>(std::malloc(length > 0 ? static_cast<std::size_t>(length) : 1));
    if (file_ == nullptr) return {PictureOpen::kNoMemory, false};
    if (source_.readAt(source_.context, 0, file_, static_cast<std::size_t>(length)) != length) {
        std::snprintf(reason, reasonSize, "damaged (the file ends early)");
        return {PictureOpen::kUnsupported, false};
    }
    const VP8StatusCode status = WebPGetFeatures(file_, static_cast<std::size_t>(length), &features_);
    if (status != VP8_STATUS_OK) {
        if (status == VP8_STATUS_OUT_OF_MEMORY) return {PictureOpen::kNoMemory, false};
        std::snprintf(reason, reasonSize, "damaged (%s)", StatusText(status));
        return {PictureOpen::kUnsupported, false};
    }
    if (features_.has_animation) {
        std::snprintf(reason, reasonSize,
                      "an animated WebP, which this tool does not blend: take one frame out first "
                      "(webpmux -get frame 1 in.webp -o frame.webp)");
        return {PictureOpen::kUnsupported, false};
    }
    // WebP's sides are 14-bit, so no picture passes kMostPicturePixels; the memory limit can.
    const auto width = static_cast<std::uint64_t>(features_.width), height = static_cast<std::uint64_t>(features_.height);
    const std::uint64_t pixels = width * height;
    std::uint64_t needed = length + pixels * (HasAlpha() ? 4 : 3);
    if (features_.format == 2)
        needed += pixels * kLosslessBytesPerPixel + width * kLosslessBytesPerColumn;
    else
        needed += width * kLossyBytesPerColumn + (features_.has_alpha ? pixels * kAlphaBytesPerPixel : 0);
    if (needed > memoryLimit_) {
        SayNeedsMoreMemory(needed, memoryLimit_, reason, reasonSize);
        return {PictureOpen::kNoMemory, false};
    }
    return {PictureOpen::kOk, features_.has_alpha != 0};
}

ReadResult WebpPicture::DecodeWhole() {
    const std::size_t rowBytes = static_cast<std::size_t>(features_.width) * (HasAlpha() ? 4 : 3);
    const std::size_t bytes = rowBytes * static_cast<std::size_t>(features_.height);
    whole_ = static_cast<std::uint8_t*>(std::malloc(bytes));
    if (whole_ == nullptr) return ReadResult::kNoMemory;
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) {
        std::snprintf(reason_, sizeof reason_, "the libwebp loaded is not the one this tool was built for");
        return ReadResult::kUnsupported;
    }
    // Straight (not premultiplied) alpha, the colours as they are stored.
    config.output.colorspace = HasAlpha() ? MODE_BGRA : MODE_BGR;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = whole_;
    config.output.u.RGBA.stride = static_cast<int>(rowBytes);
    config.output.u.RGBA.size = bytes;
    const VP8StatusCode status = WebPDecode(file_, static_cast<std::size_t>(source_.length), &config);
    WebPFreeDecBuffer(&config.output);
    std::free(file_);
    file_ = nullptr;
    if (status == VP8_STATUS_OUT_OF_MEMORY) return ReadResult::kNoMemory;
    if (status != VP8_STATUS_OK) {
        std::snprintf(reason_, sizeof reason_, "damaged (%s)", StatusText(status));
        return ReadResult::kUnsupported;
    }
    return ReadResult::kOk;
}

ReadResult WebpPicture::NextRow(std::uint8_t* row) {
    if (next_ >= features_.height) {
        std::snprintf(reason_, sizeof reason_, "no more rows");
        return ReadResult::kUnsupported;
    }
    if (whole_ == nullptr) {
        const ReadResult decoded = DecodeWhole();
        if (decoded != ReadResult::kOk) return decoded;
        if (HasAlpha() && (rowAlpha_ = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(features_.width)))) == nullptr)
            return ReadResult::kNoMemory;
    }
    const auto width = static_cast<std::size_t>(features_.width);
    if (!HasAlpha()) {
        std::memcpy(row, whole_ + static_cast<std::size_t>(next_++) * width * 3, width * 3);
        return ReadResult::kOk;
    }
    const std::uint8_t* from = whole_ + static_cast<std::size_t>(next_++) * width * 4;
    for (std::size_t x = 0; x < width; ++x) {
        row[3 * x] = from[4 * x];
        row[3 * x + 1] = from[4 * x + 1];
        row[3 * x + 2] = from[4 * x + 2];
        rowAlpha_[x] = from[4 * x + 3];
    }
    return ReadResult::kOk;
}

}  // namespace

PictureOpened OpenWebp(const varnelith::ByteSource& source, std::uint64_t memoryLimit,
                       std::unique_ptr<varnelith::PictureSource>* picture, char* reason, std::size_t reasonSize,
                       bool withAlpha) {
    if (!LoadWebp(reason, reasonSize)) return {PictureOpen::kUnsupported, false};
    return OpenPicture<WebpPicture>(source, memoryLimit, picture, reason, reasonSize, withAlpha);
}

}  // namespace quorvantile
