// The PNG writer, over libspng's progressive encoder: each row is turned from blue, green,
// red into red, green, blue and encoded as it comes, the bytes going straight to the output.
#include <spng.h>

#include <cerrno>
#include <cstdlib>

#include "forms.h"

namespace quorvantile {
namespace {

class PngSink final : public varnelith::PictureSink {
public:
    PngSink() = default;
    ~PngSink() override {
        spng_ctx_free(ctx_);
        std::free(row_);
    }
    PngSink(const PngSink&) = delete;
    PngSink& operator=(const PngSink&) = delete;

    int Begin(std::int32_t width, std::int32_t height, varnelith::ByteSink* out) override {
        out_ = out;
        width_ = width;
        height_ = height;
        ctx_ = spng_ctx_new(SPNG_CTX_ENCODER);
        row_ = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(width) * 3));
        if (ctx_ == nullptr || row_ == nullptr) return ENOMEM;
        spng_set_png_stream(ctx_, WriteBytes, this);
        spng_ihdr ihdr{};
        ihdr.width = static_cast<std::uint32_t>(width);
        ihdr.height = static_cast<std::uint32_t>(height);
        ihdr.bit_depth = 8;
        ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
        int error = spng_set_ihdr(ctx_, &ihdr);
        if (error == 0) error = spng_set_option(ctx_, SPNG_IMG_COMPRESSION_LEVEL, kPngCompressionLevel);
        if (error == 0) error = spng_encode_image(ctx_, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
        return Error(error);
    }

    int Rows(const std::uint8_t* top, std::ptrdiff_t step, std::int64_t count) override {
        for (std::int64_t k = 0; k < count; ++k, top += step) {
            for (std::int32_t x = 0; x < width_; ++x) {
                row_[3 * x] = top[3 * x + 2];
                row_[3 * x + 1] = top[3 * x + 1];
                row_[3 * x + 2] = top[3 * x];
            }
            const int error = spng_encode_row(ctx_, row_, static_cast<std::size_t>(width_) * 3);
            // The last row comes back with SPNG_EOI, once the file is finished.
            ++written_;
            if (error != 0 && !(error == SPNG_EOI && written_ == height_)) return Error(error);
        }
        return 0;
    }

    int Finish() override { return written_ == height_ ? 0 : EINVAL; }

private:
    static int WriteBytes(spng_ctx*, void* user, void* bytes, std::size_t length) {
        auto* self = static_cast<PngSink*>(user);
        self->writeError_ = self->out_->Write(bytes, length);
        return self->writeError_ == 0 ? 0 : SPNG_IO_ERROR;
    }
    // An errno for a libspng result: the output's own error, or ENOMEM, or EIO.
    int Error(int error) const {
        if (error == 0) return 0;
        if (writeError_ != 0) return writeError_;
        return error == SPNG_EMEM ? ENOMEM : EIO;
    }

    varnelith::ByteSink* out_ = nullptr;
    spng_ctx* ctx_ = nullptr;
    std::uint8_t* row_ = nullptr;
    std::int32_t width_ = 0, height_ = 0;
    std::int64_t written_ = 0;
    int writeError_ = 0;
};

}  // namespace

std::unique_ptr<varnelith::PictureSink> MakePngSink() { return std::make_unique<PngSink>(); }

}  // namespace quorvantile
