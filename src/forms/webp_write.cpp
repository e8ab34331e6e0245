// The WebP writer, over libwebp's encoder, which takes the picture whole: the bands' rows are
// gathered into it as they come and encoded when the last has come (Finish), the encoded
// bytes going to the output as libwebp emits them. Lossy output gathers blue, green, red rows
// and imports them into libwebp's YUV 4:2:0 picture (WebPPictureImportBGR, as cwebp imports
// its input), then frees them before the encoder runs; lossless output writes each row
// straight into libwebp's ARGB picture, exactly what the import would make of it. What the
// encode will hold is checked against the memory limit at Begin, before any of it is taken.
#include <webp/encode.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "forms.h"
#include "codec_libraries.h"

namespace quorvantile {
namespace {

// What the encoders hold all told, a pixel: the tool's peak resident memory writing a 4000 x 3000
// picture of random pixels (the encoders' worst case: the most tokens and references) from a
// BMP file was 21.3 bytes a pixel at the default quality (the rows gathered, the YUV picture,
// the encoder's coefficients and tokens) and 34.4 lossless (the ARGB picture, its transformed
// copy, hash chains and backward references), cwebp's own within 1% of it; 4.9 and 18.7 for
// a smooth picture.
constexpr std::uint64_t kLossyBytesPerPixel = 22;
constexpr std::uint64_t kLosslessBytesPerPixel = 36;

class WebpSink final : public varnelith::PictureSink {
public:
    WebpSink(int quality, bool lossless, std::uint64_t memoryLimit)
        : quality_(quality), lossless_(lossless), memoryLimit_(memoryLimit) {}
    ~WebpSink() override {
        if (pictureInitialized_) WebPPictureFree(&picture_);
        std::free(rows_);
    }
    WebpSink(const WebpSink&) = delete;
    WebpSink& operator=(const WebpSink&) = delete;

    int Begin(std::int32_t width, std::int32_t height, varnelith::ByteSink* out) override {
        out_ = out;
        width_ = width;
        height_ = height;
        if (!LoadWebp(reason_, sizeof reason_)) return ELIBACC;
        if (width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION) {
            std::snprintf(reason_, sizeof reason_, "%d x %d pixels, more than WebP's %d on a side", width, height,
                          WEBP_MAX_DIMENSION);
            return EFBIG;
        }
        const std::uint64_t pixels = std::uint64_t{static_cast<std::uint32_t>(width)} * static_cast<std::uint32_t>(height);
        const std::uint64_t needed = pixels * (lossless_ ? kLosslessBytesPerPixel : kLossyBytesPerPixel);
        if (needed > memoryLimit_) {
            SayNeedsMoreMemory(needed, memoryLimit_, reason_, sizeof reason_);
            return ENOMEM;
        }
        if (!WebPPictureInit(&picture_) || !WebPConfigInit(&config_)) {
            std::snprintf(reason_, sizeof reason_, "the libwebp loaded is not the one this tool was built for");
            return EIO;
        }
        pictureInitialized_ = true;
        // Lossless output keeps libwebp's default quality, which there is the effort spent
        // on a smaller file (cwebp -lossless's).
        if (!lossless_) config_.quality = static_cast<float>(quality_);
        config_.lossless = lossless_ ? 1 : 0;
        picture_.width = width;
        picture_.height = height;
        picture_.use_argb = lossless_ ? 1 : 0;
        picture_.writer = WriteBytes;
        picture_.custom_ptr = this;
        if (lossless_) return WebPPictureAlloc(&picture_) ? 0 : ENOMEM;
        rows_ = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(pixels) * (alpha_ ? 4 : 3)));
        return rows_ != nullptr ? 0 : ENOMEM;
    }

    bool TakeAlpha() override {
        alpha_ = true;
        return true;
    }

    // Lossy: gathered as blue, green, red, alpha rows for WebPPictureImportBGRA; lossless:
    // straight into the ARGB picture.
    int AlphaRows(const std::uint8_t* top, std::ptrdiff_t step, const std::uint8_t* alphaTop, std::ptrdiff_t alphaStep,
                  std::int64_t count) override {
        if (!alpha_) return EINVAL;
        for (std::int64_t k = 0; k < count; ++k, top += step, alphaTop += alphaStep, ++gathered_) {
            if (!lossless_) {
                std::uint8_t* to = rows_ + static_cast<std::size_t>(gathered_) * static_cast<std::size_t>(width_) * 4;
                for (std::int32_t x = 0; x < width_; ++x) {
                    to[4 * x] = top[3 * x];
                    to[4 * x + 1] = top[3 * x + 1];
                    to[4 * x + 2] = top[3 * x + 2];
                    to[4 * x + 3] = alphaTop[x];
                }
                continue;
            }
            std::uint32_t* argb = picture_.argb + static_cast<std::size_t>(gathered_) * static_cast<std::size_t>(picture_.argb_stride);
            for (std::int32_t x = 0; x < width_; ++x)
                argb[x] = std::uint32_t{alphaTop[x]} << 24 | std::uint32_t{top[3 * x + 2]} << 16 |
                          std::uint32_t{top[3 * x + 1]} << 8 | top[3 * x];
        }
        return 0;
    }

    int Rows(const std::uint8_t* top, std::ptrdiff_t step, std::int64_t count) override {
        if (alpha_) return EINVAL;
        const std::size_t rowBytes = static_cast<std::size_t>(width_) * 3;
        for (std::int64_t k = 0; k < count; ++k, top += step, ++gathered_) {
            if (!lossless_) {
                std::memcpy(rows_ + static_cast<std::size_t>(gathered_) * rowBytes, top, rowBytes);
                continue;
            }
            std::uint32_t* argb = picture_.argb + static_cast<std::size_t>(gathered_) * static_cast<std::size_t>(picture_.argb_stride);
            for (std::int32_t x = 0; x < width_; ++x)
                argb[x] = 0xFF000000u | std::uint32_t{top[3 * x + 2]} << 16 | std::uint32_t{top[3 * x + 1]} << 8 | top[3 * x];
        }
        return 0;
    }

    int Finish() override {
        if (gathered_ != height_) return EINVAL;
        if (!lossless_) {
            const int imported = alpha_ ? WebPPictureImportBGRA(&picture_, rows_, width_ * 4)
                                        : WebPPictureImportBGR(&picture_, rows_, width_ * 3);
            std::free(rows_);
            rows_ = nullptr;
            if (!imported) return ENOMEM;
        }
        if (WebPEncode(&config_, &picture_)) return 0;
        if (writeError_ != 0) return writeError_;
        if (picture_.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY ||
            picture_.error_code == VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY)
            return ENOMEM;
        std::snprintf(reason_, sizeof reason_, "libwebp's encoder failed (error %d)", static_cast<int>(picture_.error_code));
        return EIO;
    }

    const char* Reason() const override { return reason_[0] != '\0' ? reason_ : nullptr; }
    // Nothing is written before Finish, and nothing runs beside the blend.
    void Abandon() override {}

private:
    static int WriteBytes(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
        auto* self = static_cast<WebpSink*>(picture->custom_ptr);
        self->writeError_ = self->out_->Write(data, size);
        return self->writeError_ == 0;
    }

    int quality_;
    bool lossless_;
    bool alpha_ = false;  // blue, green, red and alpha, through AlphaRows
    std::uint64_t memoryLimit_;
    varnelith::ByteSink* out_ = nullptr;
    std::int32_t width_ = 0, height_ = 0;
    std::int64_t gathered_ = 0;
    WebPConfig config_{};
    WebPPicture picture_{};
    bool pictureInitialized_ = false;
    std::uint8_t* rows_ = nullptr;  // lossy output's rows, until they are imported
    int writeError_ = 0;
    char reason_[varnelith::kReasonBytes] = {};
};

}  // namespace

std::unique_ptr<varnelith::PictureSink> MakeWebpSink(int quality, bool lossless, std::uint64_t memoryLimit) {
    return std::make_unique<WebpSink>(quality, lossless, memoryLimit);
}

}  // namespace quorvantile
