// The PNG writer: an 8-bit RGB (or, where the blend keeps alpha, RGBA) non-interlaced file
// whose chunks it writes itself (signature, IHDR, one IDAT per band, IEND, each CRC by zlib's
// crc32), the pixel data compressed band by band on a pool of the platform layer's threads
// (png_deflate.h). Rows turns the blend's rows from blue, green, red into red, green, blue and
// gathers them into bands; each full band goes to the pool, and the bands compressed are
// written in order as soon as the one before them is. At most a few bands per thread wait;
// Rows waits, compressing a band itself, when that many do. Finish does the same until the
// last band is written. (libspng's encoder compresses the rows itself, on one stream,
// and takes no IDAT data made elsewhere; the format's chunks are few and simple.)
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "codec_libraries.h"
#include "forms.h"
#include "platform/threads.h"
#include "png_deflate.h"

namespace quorvantile {
namespace {

void PutBigEndian(std::uint32_t value, std::uint8_t* out) {
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

struct QueuedBand {
    PngBand band;
    bool taken = false;  // a thread compresses it, or did
    bool done = false;
    int error = 0;
};

class PngSink final : public varnelith::PictureSink {
public:
    PngSink(int level, int threads) : level_(level), threads_(threads < 0 ? 0 : threads) {}
    ~PngSink() override {
        Abandon();
        if (changed_ != nullptr) varnelith::DestroyThreadCondition(changed_);
        if (lock_ != nullptr) varnelith::DestroyThreadLock(lock_);
    }
    PngSink(const PngSink&) = delete;
    PngSink& operator=(const PngSink&) = delete;

    int Begin(std::int32_t width, std::int32_t height, varnelith::ByteSink* out) override {
        out_ = out;
        pixelBytes_ = alpha_ ? 4 : 3;
        rowBytes_ = static_cast<std::size_t>(width) * pixelBytes_;
        height_ = height;
        if (!LoadZlib(reason_, sizeof reason_)) return ELIBACC;
        lock_ = varnelith::CreateThreadLock();
        changed_ = varnelith::CreateThreadCondition();
        if (lock_ == nullptr || changed_ == nullptr) return ENOMEM;
        bandRows_ = static_cast<std::int64_t>(kPngBandBytes / rowBytes_);
        if (bandRows_ < 1) bandRows_ = 1;
        static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        std::uint8_t ihdr[13];
        PutBigEndian(static_cast<std::uint32_t>(width), ihdr);
        PutBigEndian(static_cast<std::uint32_t>(height), ihdr + 4);
        ihdr[8] = 8;   // bits per sample
        ihdr[9] = alpha_ ? 6 : 2;  // colour type: RGBA or RGB
        ihdr[10] = 0;  // deflate
        ihdr[11] = 0;  // the five filters
        ihdr[12] = 0;  // not interlaced
        if (const int error = out_->Write(kSignature, sizeof kSignature); error != 0) return error;
        if (const int error = WriteChunk("IHDR", nullptr, 0, ihdr, sizeof ihdr, nullptr, 0); error != 0) return error;
        // Bands of one picture for one thread, or a few for each of several.
        const std::int64_t bands = (height_ + bandRows_ - 1) / bandRows_;
        try {
            workers_.reserve(static_cast<std::size_t>(threads_));
        } catch (...) {
            return ENOMEM;
        }
        // The first is the writer's own thread, as much a part of it as its memory: without it
        // the output fails for memory. Past it, the caller's thread does what others cannot;
        // with threads 0 it does it all.
        for (int k = 0; k < threads_ && k < bands; ++k) {
            varnelith::Thread* thread = varnelith::StartThread(Work, this);
            if (thread == nullptr && k == 0) return ENOMEM;
            if (thread == nullptr) break;
            workers_.push_back(thread);
        }
        begun_ = true;
        return 0;
    }

    int Rows(const std::uint8_t* top, std::ptrdiff_t step, std::int64_t count) override {
        return alpha_ ? EINVAL : Gather(top, step, nullptr, 0, count);
    }

    bool TakeAlpha() override {
        alpha_ = true;
        return true;
    }

    int AlphaRows(const std::uint8_t* top, std::ptrdiff_t step, const std::uint8_t* alphaTop, std::ptrdiff_t alphaStep,
                  std::int64_t count) override {
        return alpha_ ? Gather(top, step, alphaTop, alphaStep, count) : EINVAL;
    }

    int Finish() override {
        if (!begun_) return EINVAL;
        if (gathered_ != height_) return Fail(EINVAL);
        int error = Drain(0);
        if (error == 0) error = WriteChunk("IEND", nullptr, 0, nullptr, 0, nullptr, 0);
        Stop();
        return error;
    }

    const char* Reason() const override { return reason_[0] != '\0' ? reason_ : nullptr; }

    void Abandon() override {
        if (lock_ != nullptr) {
            varnelith::Acquire(lock_);
            if (error_ == 0) error_ = ECANCELED;
            varnelith::WakeAll(changed_);
            varnelith::Release(lock_);
        }
        Stop();
    }

private:
    // Turns count rows into red, green, blue (and alpha, where alphaTop is given) into the band
    // being gathered, handing each full band to the pool.
    int Gather(const std::uint8_t* top, std::ptrdiff_t step, const std::uint8_t* alphaTop, std::ptrdiff_t alphaStep,
               std::int64_t count) {
        for (std::int64_t k = 0; k < count; ++k, top += step) {
            if (gathering_.rows.empty()) {
                try {
                    gathering_.rows.reserve(static_cast<std::size_t>(bandRows_) * rowBytes_);
                } catch (...) {
                    return Fail(ENOMEM);
                }
            }
            const std::size_t at = gathering_.rows.size();
            gathering_.rows.resize(at + rowBytes_);
            std::uint8_t* out = gathering_.rows.data() + at;
            const std::uint8_t* alpha = alphaTop != nullptr ? alphaTop + k * alphaStep : nullptr;
            for (const std::uint8_t* pixel = top; out < gathering_.rows.data() + at + rowBytes_; pixel += 3) {
                out[0] = pixel[2];
                out[1] = pixel[1];
                out[2] = pixel[0];
                if (alpha != nullptr) out[3] = *alpha++;
                out += pixelBytes_;
            }
            ++gathered_;
            if (static_cast<std::int64_t>(gathering_.rows.size() / rowBytes_) == bandRows_ || gathered_ == height_)
                if (const int error = Queue(); error != 0) return error;
        }
        return 0;
    }

    // Hands the gathered band to the pool and writes what is compressed; waits (compressing bands
    // itself) while too many are queued.
    int Queue() {
        std::unique_ptr<QueuedBand> queued;
        try {
            queued = std::make_unique<QueuedBand>();
            queued->band.above = std::move(lastRow_);
            lastRow_.assign(gathering_.rows.end() - static_cast<std::ptrdiff_t>(rowBytes_), gathering_.rows.end());
        } catch (...) {
            return Fail(ENOMEM);
        }
        queued->band.rows = std::move(gathering_.rows);
        gathering_.rows = {};
        queued->band.last = gathered_ == height_;
        varnelith::Acquire(lock_);
        bool added = true;
        try {
            queue_.push_back(std::move(queued));
        } catch (...) {
            added = false;
        }
        varnelith::WakeAll(changed_);
        varnelith::Release(lock_);
        if (!added) return Fail(ENOMEM);
        // A few bands for each thread that compresses, so that none waits for the next.
        return Drain(2 * (workers_.size() + 1));
    }

    // Writes the compressed bands at the queue's front until at most most remain.
    int Drain(std::size_t most) {
        varnelith::Acquire(lock_);
        for (;;) {
            if (error_ != 0) break;
            while (!queue_.empty() && queue_.front()->done) {
                std::unique_ptr<QueuedBand> front = std::move(queue_.front());
                queue_.pop_front();
                if (front->error != 0) {
                    error_ = front->error;
                    break;
                }
                varnelith::Release(lock_);
                const int error = WriteBand(front->band);
                varnelith::Acquire(lock_);
                if (error != 0 && error_ == 0) error_ = error;
                if (error_ != 0) break;
            }
            if (error_ != 0 || queue_.size() <= most) break;
            if (!CompressOne()) varnelith::WaitOn(changed_, lock_);
        }
        const int error = error_;
        varnelith::WakeAll(changed_);
        varnelith::Release(lock_);
        return error;
    }

    // Under lock_: compresses the first band no thread has taken, releasing the lock meanwhile;
    // false when there is none.
    bool CompressOne() {
        for (const std::unique_ptr<QueuedBand>& queued : queue_) {
            if (queued->taken) continue;
            queued->taken = true;
            QueuedBand* band = queued.get();  // stays in the queue until it is written
            varnelith::Release(lock_);
            const int error = DeflatePngBand(&band->band, rowBytes_, pixelBytes_, level_);
            varnelith::Acquire(lock_);
            band->error = error;
            band->done = true;
            varnelith::WakeAll(changed_);
            return true;
        }
        return false;
    }

    static void Work(void* self) { static_cast<PngSink*>(self)->Work(); }
    void Work() {
        varnelith::Acquire(lock_);
        while (!stopping_) {
            if (error_ != 0 || !CompressOne()) varnelith::WaitOn(changed_, lock_);
        }
        varnelith::Release(lock_);
    }

    int WriteBand(const PngBand& band) {
        std::uint8_t header[2];
        PngZlibHeader(level_, header);
        adler_ = first_ ? band.adler : CombineAdler(adler_, band.adler, band.filtered);
        std::uint8_t trailer[4];
        PutBigEndian(adler_, trailer);
        const int error = WriteChunk("IDAT", first_ ? header : nullptr, first_ ? 2 : 0, band.deflated.data(),
                                     band.deflated.size(), band.last ? trailer : nullptr, band.last ? 4 : 0);
        first_ = false;
        return error;
    }

    // A chunk whose data is head, body and tail end to end.
    int WriteChunk(const char type[4], const std::uint8_t* head, std::size_t headBytes, const std::uint8_t* body,
                   std::size_t bodyBytes, const std::uint8_t* tail, std::size_t tailBytes) {
        std::uint8_t opening[8];
        PutBigEndian(static_cast<std::uint32_t>(headBytes + bodyBytes + tailBytes), opening);
        std::memcpy(opening + 4, type, 4);
        std::uint32_t crc = Crc32(0, opening + 4, 4);
        crc = Crc32(crc, head, headBytes);
        crc = Crc32(crc, body, bodyBytes);
        crc = Crc32(crc, tail, tailBytes);
        std::uint8_t closing[4];
        PutBigEndian(crc, closing);
        int error = out_->Write(opening, sizeof opening);
        if (error == 0 && headBytes > 0) error = out_->Write(head, headBytes);
        if (error == 0 && bodyBytes > 0) error = out_->Write(body, bodyBytes);
        if (error == 0 && tailBytes > 0) error = out_->Write(tail, tailBytes);
        if (error == 0) error = out_->Write(closing, sizeof closing);
        return error;
    }

    int Fail(int error) {
        varnelith::Acquire(lock_);
        if (error_ == 0) error_ = error;
        error = error_;
        varnelith::WakeAll(changed_);
        varnelith::Release(lock_);
        return error;
    }

    // Ends the pool's threads, once they finish the band each compresses.
    void Stop() {
        if (lock_ == nullptr) return;
        varnelith::Acquire(lock_);
        stopping_ = true;
        varnelith::WakeAll(changed_);
        varnelith::Release(lock_);
        for (varnelith::Thread* thread : workers_) varnelith::JoinThread(thread);
        workers_.clear();
    }

    const int level_;
    const int threads_;
    char reason_[varnelith::kReasonBytes] = {};  // why zlib could not be loaded
    varnelith::ByteSink* out_ = nullptr;
    bool alpha_ = false;  // RGBA, asked for before Begin
    std::size_t pixelBytes_ = 3;
    std::size_t rowBytes_ = 0;
    std::int32_t height_ = 0;
    std::int64_t bandRows_ = 1;
    bool begun_ = false;
    // The blend's thread alone: the band being gathered, the row above it, the rows so far, the
    // stream's checksum so far.
    PngBand gathering_;
    std::vector<std::uint8_t> lastRow_;
    std::int64_t gathered_ = 0;
    bool first_ = true;
    std::uint32_t adler_ = 1;
    std::vector<varnelith::Thread*> workers_;
    varnelith::ThreadLock* lock_ = nullptr;
    varnelith::ThreadCondition* changed_ = nullptr;
    std::deque<std::unique_ptr<QueuedBand>> queue_;  // in the picture's order, under lock_
    int error_ = 0;                                  // under lock_
    bool stopping_ = false;                          // under lock_
};

}  // namespace

std::unique_ptr<varnelith::PictureSink> MakePngSink(int level, int threads) {
    return std::make_unique<PngSink>(level, threads);
}

}  // namespace quorvantile
