// The JPEG writer, over libjpeg-turbo's libjpeg interface: baseline, 4:2:0 (libjpeg's
// defaults, jpeg_set_defaults), a JFIF header, the quality's standard tables scaled as
// jpeg_set_quality scales them, and the band's rows handed to jpeg_write_scanlines as they
// are (JCS_EXT_BGR), so that nothing is copied; the encoded bytes go to the output through a
// buffer of 64 KiB. libjpeg holds a few rows of MCUs, whatever the picture's height.
// libjpeg reports errors through a callback that must not return: it jumps back to the setjmp
// of the call that failed, each call in a function of its own that holds no object with a
// destructor. A failed write of the output is such an error too.
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <jerror.h>

#include "forms.h"
#include "codec_libraries.h"

namespace quorvantile {
namespace {

constexpr std::size_t kBufferBytes = std::size_t{1} << 16;
// How many rows one call of jpeg_write_scanlines takes at most.
constexpr std::int64_t kRowsPerCall = 64;

struct ErrorTrap {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    int code;
};

[[noreturn]] void Fail(j_common_ptr cinfo) {
    auto* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
    trap->code = trap->manager.msg_code;
    std::longjmp(trap->jump, 1);
}

// The encoder's warnings and trace messages are not the output's concern: it writes on.
void Message(j_common_ptr, int) {}

// The output as libjpeg's destination manager.
struct Destination {
    jpeg_destination_mgr manager;
    varnelith::ByteSink* out;
    JOCTET* buffer;
    int writeError;  // the output's errno, once a write failed
};

void InitDestination(j_compress_ptr cinfo) {
    auto* destination = reinterpret_cast<Destination*>(cinfo->dest);
    destination->manager.next_output_byte = destination->buffer;
    destination->manager.free_in_buffer = kBufferBytes;
}

// Writes count bytes of the buffer, or fails the call in the trap.
void Flush(j_compress_ptr cinfo, std::size_t count) {
    auto* destination = reinterpret_cast<Destination*>(cinfo->dest);
    if (count == 0) return;
    destination->writeError = destination->out->Write(destination->buffer, count);
    if (destination->writeError != 0) ERREXIT(cinfo, JERR_FILE_WRITE);
}

boolean EmptyBuffer(j_compress_ptr cinfo) {
    Flush(cinfo, kBufferBytes);
    InitDestination(cinfo);
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    auto* destination = reinterpret_cast<Destination*>(cinfo->dest);
    Flush(cinfo, kBufferBytes - destination->manager.free_in_buffer);
}

class JpegSink final : public varnelith::PictureSink {
public:
    explicit JpegSink(int quality) : quality_(quality) {
        destination_.manager.init_destination = InitDestination;
        destination_.manager.empty_output_buffer = EmptyBuffer;
        destination_.manager.term_destination = TermDestination;
    }
    ~JpegSink() override {
        if (created_) jpeg_destroy_compress(&cinfo_);
        std::free(destination_.buffer);
    }
    JpegSink(const JpegSink&) = delete;
    JpegSink& operator=(const JpegSink&) = delete;

    int Begin(std::int32_t width, std::int32_t height, varnelith::ByteSink* out) override {
        if (!LoadJpeg(reason_, sizeof reason_)) return ELIBACC;
        destination_.out = out;
        destination_.buffer = static_cast<JOCTET*>(std::malloc(kBufferBytes));
        if (destination_.buffer == nullptr) return ENOMEM;
        // JPEG's sides are 16-bit.
        if (width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) {
            std::snprintf(reason_, sizeof reason_, "%d x %d pixels, more than JPEG's %d on a side", width, height,
                          static_cast<int>(JPEG_MAX_DIMENSION));
            return EFBIG;
        }
        return Error(Start(width, height));
    }

    int Rows(const std::uint8_t* top, std::ptrdiff_t step, std::int64_t count) override {
        JSAMPROW rows[kRowsPerCall];
        for (std::int64_t done = 0; done < count;) {
            const std::int64_t n = count - done < kRowsPerCall ? count - done : kRowsPerCall;
            for (std::int64_t k = 0; k < n; ++k)
                rows[k] = const_cast<JSAMPROW>(top + (done + k) * step);
            if (const int failed = Write(rows, static_cast<JDIMENSION>(n)); failed != 0) return Error(failed);
            done += n;
        }
        return 0;
    }

    int Finish() override { return Error(End()); }
    const char* Reason() const override { return reason_[0] != '\0' ? reason_ : nullptr; }
    // Nothing runs beside the blend: what was not written is dropped with the compressor.
    void Abandon() override {}

private:
    // The steps, each under its own setjmp: 0, or 1 after a failure in the trap.
    int Start(std::int32_t width, std::int32_t height);
    int Write(JSAMPARRAY rows, JDIMENSION count);
    int End();
    // An errno for a step's result: the output's own error, ENOMEM, or EIO with libjpeg's
    // message as the reason.
    int Error(int failed);

    int quality_;
    jpeg_compress_struct cinfo_{};
    ErrorTrap trap_{};
    Destination destination_{};
    bool created_ = false;
    char reason_[varnelith::kReasonBytes] = {};
};

int JpegSink::Start(std::int32_t width, std::int32_t height) {
    cinfo_.err = jpeg_std_error(&trap_.manager);
    trap_.manager.error_exit = Fail;
    trap_.manager.emit_message = Message;
    if (setjmp(trap_.jump) != 0) return 1;
    jpeg_create_compress(&cinfo_);
    created_ = true;
    cinfo_.dest = &destination_.manager;
    cinfo_.image_width = static_cast<JDIMENSION>(width);
    cinfo_.image_height = static_cast<JDIMENSION>(height);
    cinfo_.input_components = 3;
    cinfo_.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo_);
    jpeg_set_quality(&cinfo_, quality_, TRUE);
    jpeg_start_compress(&cinfo_, TRUE);
    return 0;
}

int JpegSink::Write(JSAMPARRAY rows, JDIMENSION count) {
    if (setjmp(trap_.jump) != 0) return 1;
    jpeg_write_scanlines(&cinfo_, rows, count);
    return 0;
}

int JpegSink::End() {
    if (setjmp(trap_.jump) != 0) return 1;
    jpeg_finish_compress(&cinfo_);
    return 0;
}

int JpegSink::Error(int failed) {
    if (failed == 0) return 0;
    if (destination_.writeError != 0) return destination_.writeError;
    if (trap_.code == JERR_OUT_OF_MEMORY) return ENOMEM;
    char message[JMSG_LENGTH_MAX];
    (*cinfo_.err->format_message)(reinterpret_cast<j_common_ptr>(&cinfo_), message);
    std::snprintf(reason_, sizeof reason_, "libjpeg failed (%s)", message);
    return EIO;
}

}  // namespace

std::unique_ptr<varnelith::PictureSink> MakeJpegSink(int quality) { return std::make_unique<JpegSink>(quality); }

}  // namespace quorvantile
