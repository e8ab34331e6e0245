// The PNG writer, over libspng's progressive encoder, on a thread of its own (the platform
// layer's, as the band workers'): Rows turns each
// band's rows from blue, green, red into red, green, blue and queues them, and the encoder
// thread compresses them and writes the bytes to the output, so that compressing a band
// (most of a PNG blend's time) overlaps decoding and blending the next ones. At most
// kQueuedBands bands wait; Rows waits when that many do.
#include <spng.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <new>
#include <vector>

#include "forms.h"
#include "codec_libraries.h"
#include "platform/threads.h"

namespace quorvantile {
namespace {

constexpr std::size_t kQueuedBands = 2;

class PngSink final : public varnelith::PictureSink {
public:
    PngSink() = default;
    ~PngSink() override {
        Abandon();
        // No context where libspng could not be loaded.
        if (ctx_ != nullptr) spng_ctx_free(ctx_);
        if (changed_ != nullptr) varnelith::DestroyThreadCondition(changed_);
        if (lock_ != nullptr) varnelith::DestroyThreadLock(lock_);
    }
    PngSink(const PngSink&) = delete;
    PngSink& operator=(const PngSink&) = delete;

    int Begin(std::int32_t width, std::int32_t height, varnelith::ByteSink* out) override {
        out_ = out;
        width_ = width;
        height_ = height;
        if (!LoadSpng(reason_, sizeof reason_)) return ELIBACC;
        ctx_ = spng_ctx_new(SPNG_CTX_ENCODER);
        if (ctx_ == nullptr) return ENOMEM;
        spng_set_png_stream(ctx_, WriteBytes, this);
        spng_ihdr ihdr{};
        ihdr.width = static_cast<std::uint32_t>(width);
        ihdr.height = static_cast<std::uint32_t>(height);
        ihdr.bit_depth = 8;
        ihdr.color_type = alpha_ ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
        int error = spng_set_ihdr(ctx_, &ihdr);
        if (error == 0) error = spng_set_option(ctx_, SPNG_IMG_COMPRESSION_LEVEL, kPngCompressionLevel);
        if (error == 0) error = spng_encode_image(ctx_, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
        if (error != 0) return Error(error);
        lock_ = varnelith::CreateThreadLock();
        changed_ = varnelith::CreateThreadCondition();
        if (lock_ == nullptr || changed_ == nullptr) return ENOMEM;
        encoder_ = varnelith::StartThread([](void* self) { static_cast<PngSink*>(self)->Encode(); }, this);
        return encoder_ != nullptr ? 0 : ENOMEM;
    }

    int Rows(const std::uint8_t* top, std::ptrdiff_t step, std::int64_t count) override {
        return alpha_ ? EINVAL : Queue(top, step, nullptr, 0, count);
    }

    bool TakeAlpha() override {
        alpha_ = true;
        return true;
    }

    int AlphaRows(const std::uint8_t* top, std::ptrdiff_t step, const std::uint8_t* alphaTop, std::ptrdiff_t alphaStep,
                  std::int64_t count) override {
        return alpha_ ? Queue(top, step, alphaTop, alphaStep, count) : EINVAL;
    }

    // Waits for the encoder to write what is queued, and the end of the file.
    int Finish() override {
        if (encoder_ == nullptr) return EINVAL;
        End(0);
        if (error_ == 0 && written_ != height_) error_ = EINVAL;
        return error_;
    }

    const char* Reason() const override { return reason_[0] != '\0' ? reason_ : nullptr; }

    void Abandon() override {
        if (encoder_ != nullptr) End(ECANCELED);
    }

private:
    // Turns count rows into red, green, blue (and alpha, where alphaTop is given) and queues
    // them for the encoder.
    int Queue(const std::uint8_t* top, std::ptrdiff_t step, const std::uint8_t* alphaTop, std::ptrdiff_t alphaStep,
              std::int64_t count) {
        const int channels = alphaTop != nullptr ? 4 : 3;
        std::vector<std::uint8_t> band;
        try {
            band.resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(width_) * channels);
        } catch (...) {
            return ENOMEM;
        }
        std::uint8_t* rgb = band.data();
        for (std::int64_t k = 0; k < count; ++k, top += step) {
            const std::uint8_t* alpha = alphaTop != nullptr ? alphaTop + k * alphaStep : nullptr;
            for (std::int32_t x = 0; x < width_; ++x, rgb += channels) {
                rgb[0] = top[3 * x + 2];
                rgb[1] = top[3 * x + 1];
                rgb[2] = top[3 * x];
                if (alpha != nullptr) rgb[3] = alpha[x];
            }
        }
        varnelith::Acquire(lock_);
        while (queue_.size() >= kQueuedBands && error_ == 0) varnelith::WaitOn(changed_, lock_);
        int failure = error_;
        if (failure == 0) {
            try {
                queue_.push_back(std::move(band));
            } catch (...) {
                failure = ENOMEM;
            }
        }
        varnelith::WakeAll(changed_);
        varnelith::Release(lock_);
        return failure;
    }

    // Tells the encoder thread that no band follows (failing the output with error, where it is
    // not 0 and nothing failed it before), and waits for it to end.
    void End(int error) {
        varnelith::Acquire(lock_);
        ended_ = true;
        if (error_ == 0) error_ = error;
        varnelith::WakeAll(changed_);
        varnelith::Release(lock_);
        varnelith::JoinThread(encoder_);
        encoder_ = nullptr;
    }

    // The encoder thread: each queued band row by row, until Finish or Abandon, or a failure.
    void Encode() {
        for (;;) {
            std::vector<std::uint8_t> band;
            varnelith::Acquire(lock_);
            while (queue_.empty() && !ended_ && error_ == 0) varnelith::WaitOn(changed_, lock_);
            const bool stop = error_ != 0 || queue_.empty();
            if (!stop) {
                band = std::move(queue_.front());
                queue_.pop_front();
            }
            varnelith::WakeAll(changed_);
            varnelith::Release(lock_);
            if (stop) return;
            const std::size_t rowBytes = static_cast<std::size_t>(width_) * (alpha_ ? 4 : 3);
            for (std::size_t at = 0; at < band.size(); at += rowBytes) {
                const int result = spng_encode_row(ctx_, band.data() + at, rowBytes);
                ++written_;
                // The last row comes back with SPNG_EOI, once the file is finished.
                if (result != 0 && !(result == SPNG_EOI && written_ == height_)) {
                    const int error = Error(result);
                    varnelith::Acquire(lock_);
                    error_ = error;
                    varnelith::WakeAll(changed_);
                    varnelith::Release(lock_);
                    return;
                }
            }
        }
    }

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

    char reason_[varnelith::kReasonBytes] = {};  // why libspng could not be loaded
    varnelith::ByteSink* out_ = nullptr;
    spng_ctx* ctx_ = nullptr;
    std::int32_t width_ = 0, height_ = 0;
    bool alpha_ = false;  // RGBA, through AlphaRows
    std::int64_t written_ = 0;  // by the encoder thread, read after it is joined
    int writeError_ = 0;        // likewise
    // The encoder's thread, lock and condition, the platform layer's (src/platform/threads.h).
    varnelith::Thread* encoder_ = nullptr;
    varnelith::ThreadLock* lock_ = nullptr;
    varnelith::ThreadCondition* changed_ = nullptr;
    std::deque<std::vector<std::uint8_t>> queue_;  // bands of RGB(A) rows, under lock_
    bool ended_ = false;                           // under lock_
    int error_ = 0;                                // under lock_ while the encoder runs
};

}  // namespace

std::unique_ptr<varnelith::PictureSink> MakePngSink() { return std::make_unique<PngSink>(); }

}  // namespace quorvantile
