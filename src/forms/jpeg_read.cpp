// The JPEG reader, over libjpeg-turbo's libjpeg interface: the file's bytes come from the
// input's byte source in order, rows go out top first as blue, green, red (JCS_EXT_BGR). With
// the last row the rest of the file is read to EOI (jpeg_finish_decompress), where libjpeg
// finds junk after the last scan and the end of damaged entropy data: a file is whole only
// once that passed too.
// libjpeg reports errors through a callback that must not return: it jumps back to the
// setjmp of the call that failed, each call in a function of its own that holds no object
// with a destructor.
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <jerror.h>

#include "forms.h"
#include "codec_libraries.h"

namespace quorvantile {
namespace {

using varnelith::PictureOpen;
using varnelith::ReadResult;

constexpr std::size_t kBufferBytes = std::size_t{1} << 16;

// Why a call into libjpeg failed: its message code (0 for the scan limit) and text.
struct ErrorTrap {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    int code;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void Fail(j_common_ptr cinfo) {
    auto* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
    trap->code = trap->manager.msg_code;
    (*cinfo->err->format_message)(cinfo, trap->message);
    std::longjmp(trap->jump, 1);
}

// A warning (level -1) is damaged data: libjpeg would fill the rest with grey, or skip the
// bytes it cannot place, and go on. The trace messages (level 0 and up) are dropped.
void Message(j_common_ptr cinfo, int level) {
    if (level < 0) Fail(cinfo);
}

// Endless scans of a progressive file each cost a full pass: stop past the limit.
void Progress(j_common_ptr cinfo) {
    auto* decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (decompress->input_scan_number > kMostJpegScans) {
        auto* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
        trap->code = 0;
        std::snprintf(trap->message, sizeof trap->message, "more than %d scans", kMostJpegScans);
        std::longjmp(trap->jump, 1);
    }
}

// The coefficients libjpeg holds for the whole picture when it must read every scan before
// the first row (a progressive file): one block of 64 two-byte values for each 8 x 8 block
// of each component, the blocks rounded up to whole MCUs as libjpeg lays them out.
std::uint64_t WholeCoefficientBytes(const jpeg_decompress_struct& cinfo) {
    std::uint64_t bytes = 0;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& component = cinfo.comp_info[c];
        const auto roundUp = [](std::uint64_t n, std::uint64_t m) { return (n + m - 1) / m * m; };
        bytes += roundUp(component.width_in_blocks, static_cast<std::uint64_t>(component.h_samp_factor)) *
                 roundUp(component.height_in_blocks, static_cast<std::uint64_t>(component.v_samp_factor)) *
                 sizeof(JBLOCK);
    }
    return bytes;
}

// The input's byte source as libjpeg's source manager, through a buffer of 64 KiB.
struct Source {
    jpeg_source_mgr manager;
    varnelith::ByteSource bytes;
    std::uint64_t offset;
    JOCTET* buffer;
};

void InitSource(j_decompress_ptr) {}

boolean FillBuffer(j_decompress_ptr cinfo) {
    auto* source = reinterpret_cast<Source*>(cinfo->src);
    const std::size_t n = source->bytes.readAt(source->bytes.context, source->offset, source->buffer, kBufferBytes);
    source->offset += n;
    if (n == 0) {
        // The file ends early: libjpeg's own warning (which Message makes a failure).
        WARNMS(cinfo, JWRN_JPEG_EOF);
        source->buffer[0] = 0xFF;
        source->buffer[1] = JPEG_EOI;
        source->manager.next_input_byte = source->buffer;
        source->manager.bytes_in_buffer = 2;
        return TRUE;
    }
    source->manager.next_input_byte = source->buffer;
    source->manager.bytes_in_buffer = n;
    return TRUE;
}

void SkipBytes(j_decompress_ptr cinfo, long count) {
    auto* source = reinterpret_cast<Source*>(cinfo->src);
    if (count <= 0) return;
    const auto skip = static_cast<std::size_t>(count);
    if (skip <= source->manager.bytes_in_buffer) {
        source->manager.next_input_byte += skip;
        source->manager.bytes_in_buffer -= skip;
        return;
    }
    source->offset += skip - source->manager.bytes_in_buffer;
    source->manager.bytes_in_buffer = 0;
    source->manager.next_input_byte = source->buffer;
}

void TermSource(j_decompress_ptr) {}

class JpegPicture final : public varnelith::PictureSource {
public:
    JpegPicture(const varnelith::ByteSource& bytes, std::uint64_t memoryLimit) : memoryLimit_(memoryLimit) {
        source_.manager.init_source = InitSource;
        source_.manager.fill_input_buffer = FillBuffer;
        source_.manager.skip_input_data = SkipBytes;
        source_.manager.resync_to_restart = jpeg_resync_to_restart;
        source_.manager.term_source = TermSource;
        source_.bytes = bytes;
    }
    ~JpegPicture() override {
        if (created_) jpeg_destroy_decompress(&cinfo_);
        std::free(source_.buffer);
    }
    JpegPicture(const JpegPicture&) = delete;
    JpegPicture& operator=(const JpegPicture&) = delete;

    PictureOpened Open(char* reason, std::size_t reasonSize);
    std::int32_t Width() const override { return static_cast<std::int32_t>(cinfo_.output_width); }
    std::int32_t Height() const override { return static_cast<std::int32_t>(cinfo_.output_height); }
    ReadResult NextRow(std::uint8_t* row) override;
    const char* Reason() const override { return reason_; }

private:
    // The steps of Open, each under its own setjmp: 0, or 1 after a failure in the trap.
    int Create();
    int ReadHeader();
    int Start();
    // What the trap caught, as Open's result and reason or as NextRow's.
    PictureOpen Refused(char* reason, std::size_t reasonSize) const;
    // One row's decode, and with the last one the rest of the file to EOI: 0, -1 for no row,
    // 1 after a failure in the trap.
    int ReadRow(JSAMPROW row, bool last);

    jpeg_decompress_struct cinfo_{};
    ErrorTrap trap_{};
    Source source_{};
    jpeg_progress_mgr progress_{};
    std::uint64_t memoryLimit_;
    bool created_ = false;
    char reason_[varnelith::kReasonBytes] = {};
};

int JpegPicture::Create() {
    cinfo_.err = jpeg_std_error(&trap_.manager);
    trap_.manager.error_exit = Fail;
    trap_.manager.emit_message = Message;
    if (setjmp(trap_.jump) != 0) return 1;
    jpeg_create_decompress(&cinfo_);
    created_ = true;
    cinfo_.src = &source_.manager;
    // libjpeg sizes what it holds for a whole picture (a progressive file's coefficients)
    // against this, and fails with JERR_NO_BACKING_STORE past it.
    cinfo_.mem->max_memory_to_use =
        memoryLimit_ < static_cast<std::uint64_t>(LONG_MAX) ? static_cast<long>(memoryLimit_) : LONG_MAX;
    progress_.progress_monitor = Progress;
    cinfo_.progress = &progress_;
    return 0;
}

int JpegPicture::ReadHeader() {
    if (setjmp(trap_.jump) != 0) return 1;
    jpeg_read_header(&cinfo_, TRUE);
    return 0;
}

int JpegPicture::Start() {
    if (setjmp(trap_.jump) != 0) return 1;
    jpeg_start_decompress(&cinfo_);
    return 0;
}

PictureOpen JpegPicture::Refused(char* reason, std::size_t reasonSize) const {
    switch (trap_.code) {
    case JERR_OUT_OF_MEMORY: reason[0] = '\0'; return PictureOpen::kNoMemory;
    case JERR_NO_BACKING_STORE:
        // libjpeg has no temporary files here: what does not fit the limit is refused.
        SayMemoryLimitReached(memoryLimit_, reason, reasonSize);
        return PictureOpen::kNoMemory;
    case JERR_BAD_PRECISION:
        std::snprintf(reason, reasonSize, "a %d-bit JPEG, which this tool does not decode: convert it to 8-bit first",
                      trap_.manager.msg_parm.i[0]);
        return PictureOpen::kUnsupported;
    case JERR_ARITH_NOTIMPL:
    case JERR_NOT_COMPILED:
        std::snprintf(reason, reasonSize, "not decoded by the libjpeg here (%s)", trap_.message);
        return PictureOpen::kUnsupported;
    default: std::snprintf(reason, reasonSize, "damaged (%s)", trap_.message); return PictureOpen::kUnsupported;
    }
}

PictureOpened JpegPicture::Open(char* reason, std::size_t reasonSize) {
    source_.buffer = static_cast<JOCTET*>(std::malloc(kBufferBytes));
    if (source_.buffer == nullptr) return {PictureOpen::kNoMemory, false};
    if (Create() != 0) return {Refused(reason, reasonSize), false};
    if (ReadHeader() != 0) return {Refused(reason, reasonSize), false};
    if (cinfo_.jpeg_color_space == JCS_CMYK || cinfo_.jpeg_color_space == JCS_YCCK) {
        std::snprintf(reason, reasonSize,
                      "a CMYK JPEG, whose colours need the printer's profile to become RGB: convert it to RGB first");
        return {PictureOpen::kUnsupported, false};
    }
    const std::uint64_t pixels = std::uint64_t{cinfo_.image_width} * cinfo_.image_height;
    if (pixels > kMostPicturePixels) {
        std::snprintf(reason, reasonSize, "%u x %u pixels, more than the %llu this tool decodes", cinfo_.image_width,
                      cinfo_.image_height, static_cast<unsigned long long>(kMostPicturePixels));
        return {PictureOpen::kUnsupported, false};
    }
    if (cinfo_.progressive_mode) {
        const std::uint64_t needed = WholeCoefficientBytes(cinfo_);
        if (needed > memoryLimit_) {
            SayNeedsMoreMemory(needed, memoryLimit_, reason, reasonSize);
            return {PictureOpen::kNoMemory, false};
        }
    }
    cinfo_.out_color_space = JCS_EXT_BGR;
    if (Start() != 0) return {Refused(reason, reasonSize), false};
    return {PictureOpen::kOk, false};
}

int JpegPicture::ReadRow(JSAMPROW row, bool last) {
    if (setjmp(trap_.jump) != 0) return 1;
    JSAMPROW rows[1] = {row};
    if (jpeg_read_scanlines(&cinfo_, rows, 1) != 1) return -1;
    if (last) jpeg_finish_decompress(&cinfo_);
    return 0;
}

ReadResult JpegPicture::NextRow(std::uint8_t* row) {
    if (cinfo_.output_scanline >= cinfo_.output_height) {
        std::snprintf(reason_, sizeof reason_, "no more rows");
        return ReadResult::kUnsupported;
    }
    // The source never suspends, so each call gives its row or fails in the trap.
    const int read = ReadRow(row, cinfo_.output_scanline + 1 == cinfo_.output_height);
    if (read > 0) return Refused(reason_, sizeof reason_) == PictureOpen::kNoMemory ? ReadResult::kNoMemory
                                                                                 : ReadResult::kUnsupported;
    if (read < 0) {
        std::snprintf(reason_, sizeof reason_, "damaged (a row is missing)");
        return ReadResult::kUnsupported;
    }
    return ReadResult::kOk;
}

}  // namespace

PictureOpened OpenJpeg(const varnelith::ByteSource& source, std::uint64_t memoryLimit,
                       std::unique_ptr<varnelith::PictureSource>* picture, char* reason, std::size_t reasonSize) {
    if (!LoadJpeg(reason, reasonSize)) return {PictureOpen::kUnsupported, false};
    return OpenPicture<JpegPicture>(source, memoryLimit, picture, reason, reasonSize);
}

}  // namespace quorvantile
