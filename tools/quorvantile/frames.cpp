#include "frames.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>

#include "bitmap/bitmap.h"
#include "bitmap/bitmap_decode.h"
#include "bitmap/bitmap_layout.h"
#include "blend/pipeline/blend_files.h"
#include "blend/call/ratio.h"
#include "forms/forms.h"
#include "frame_ratio.h"
#include "frame_stream.h"
#include "output_form.h"
#include "platform/files.h"
#include "platform/quiet_signals.h"
#include "platform/read_at.h"
#include "platform/text.h"
#include "report.h"
#include "standard_streams.h"
#include "varnelith.h"

namespace quorvantile {
namespace {

// An unnamed file, read and written, gone when closed: in memory on Linux, elsewhere (and
// where the kernel refuses a memory file) a scratch file in the temporary folder.
std::FILE* MemoryFile() {
#if defined(__linux__)
    const int fd = memfd_create("quorvantile-frame", MFD_CLOEXEC);
    if (fd >= 0) {
        if (std::FILE* file = fdopen(fd, "w+b")) return file;
        close(fd);
    }
#endif
    return ScratchFile();
}

bool WriteAll(std::FILE* file, const void* bytes, std::size_t count) {
    return std::fwrite(bytes, 1, count, file) == count;
}

// The 54 bytes of a 24-bit BMP file of the blend's output form for these headers.
bool WriteHeaders(std::FILE* file, const varnelith::BitmapImage& image) {
    varnelith::BITMAPFILEHEADER fileHeader;
    varnelith::BITMAPINFOHEADER infoHeader;
    varnelith::MakeOutputHeaders(image, &fileHeader, &infoHeader);
    std::uint8_t head[varnelith::kHeadersBytes];
    varnelith::EncodeHeaders(fileHeader, infoHeader, head);
    return WriteAll(file, head, sizeof head);
}

// A picture of another form as a top-down 24-bit BMP file, as the blend counts it.
bool WritePicture(std::FILE* file, varnelith::PictureSource& picture) {
    varnelith::BitmapImage image{};
    image.file.bfType = 0x4D42;
    image.info.biSize = static_cast<std::uint32_t>(varnelith::kInfoHeaderBytes);
    image.info.biWidth = picture.Width();
    image.info.biHeight = -picture.Height();
    image.info.biPlanes = 1;
    image.info.biBitCount = 24;
    if (!WriteHeaders(file, image)) return false;
    const std::int64_t stride = varnelith::RowStride(picture.Width());
    std::unique_ptr<std::uint8_t[]> row(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(stride)]());
    if (row == nullptr) return false;
    for (std::int32_t y = 0; y < picture.Height(); ++y)
        if (picture.NextRow(row.get()) != varnelith::ReadResult::kOk || !WriteAll(file, row.get(), static_cast<std::size_t>(stride)))
            return false;
    return true;
}

// An input held in memory, or why it is not.
struct Holding {
    std::FILE* file = nullptr;
    int writeError = 0;       // errno of a failed write into the memory file
    std::uint64_t bytes = 0;  // what it takes there, once known
};

// Reads the input once into a memory file holding it as the 24-bit BMP file the blend reads
// alike: for a BMP input its pixels in the 24-bit form, in its own row order, with the header
// fields the output takes from it; for PNG, JPEG and WebP the top-down image they blend as. Nothing
// is decoded for a file that would take more than memoryLimit bytes there. No file on any
// failure: the blend of the input itself then tells what is wrong with it, unless the memory
// file was refused a write or the limit was passed, which the caller reports.
Holding HoldDecoded(const varnelith::BlendInput& input, ToolReaders& readers, int which,
                    std::uint64_t memoryLimit) {
    Holding holding;
    std::FILE* stream = input.stream;
    std::uint64_t length = 0;
    varnelith::InputError error{};
    if (stream != nullptr ? !varnelith::InputLength(stream, &length, &error)
                          : !varnelith::OpenInput(input.path, &stream, &length, &error))
        return holding;
    varnelith::InputReader reader{stream, 0};
    const varnelith::ByteSource source{length, varnelith::ReadInputAt, &reader};
    std::FILE* memory = MemoryFile();
    bool held = false;
    // A file size limit fails the writes (EFBIG) rather than ending the tool.
    const varnelith::QuietSignals quiet;
    errno = 0;
    if (memory != nullptr) {
        std::unique_ptr<varnelith::PictureSource> picture;
        const char* form = nullptr;
        char reason[varnelith::kReasonBytes];
        const varnelith::PictureOpen open = readers.Open(source, which, &picture, &form, reason, sizeof reason);
        if (open == varnelith::PictureOpen::kOk) {
            holding.bytes = varnelith::kHeadersBytes + static_cast<std::uint64_t>(varnelith::RowStride(picture->Width())) *
                                                           static_cast<std::uint64_t>(picture->Height());
            held = holding.bytes <= memoryLimit && WritePicture(memory, *picture);
        } else if (open == varnelith::PictureOpen::kNotThisForm) {
            varnelith::BitmapLayout layout;
            std::uint64_t available = 0;
            if (varnelith::CheckBitmap(source, &layout, &available, reason, sizeof reason) == varnelith::ReadResult::kOk)
                holding.bytes = varnelith::kHeadersBytes + varnelith::PixelArrayBytes(layout.info);
            varnelith::BitmapImage image{};
            if (holding.bytes != 0 && holding.bytes <= memoryLimit &&
                varnelith::ReadBitmap(source, &image, reason, sizeof reason) == varnelith::ReadResult::kOk) {
                held = WriteHeaders(memory, image) &&
                       WriteAll(memory, image.pixels, static_cast<std::size_t>(varnelith::PixelArrayBytes(image.info)));
                varnelith::FreeBitmap(&image);
            }
        }
        held = held && std::fflush(memory) == 0;
        if (!held && FileSystemRefused(errno)) holding.writeError = errno;
    }
    if (stream != input.stream) std::fclose(stream);
    if (!held && memory != nullptr) {
        std::fclose(memory);
        memory = nullptr;
    }
    holding.file = memory;
    return holding;
}

// The reason the input could not be held in memory, reported with its exit status; 0 where the
// blend of the input itself is to say what is wrong.
int ReportHolding(const Holding& holding, std::uint64_t memoryLimit, int which, const wchar_t* operand) {
    const char* role = which == 0 ? "imagefile1" : "imagefile2";
    if (holding.file != nullptr) return 0;
    if (holding.writeError != 0) {
        char reason[varnelith::kReasonBytes];
        varnelith::DescribeError(holding.writeError, reason, sizeof reason);
        ReportHoldFailure(role, operand, -1, reason);
        return BLEND_ERR_OUTPUT;
    }
    if (holding.bytes > memoryLimit) {
        ReportHoldFailure(role, operand, -1, MemoryLimitReason(holding.bytes, memoryLimit));
        return BLEND_ERR_MEMORY;
    }
    return 0;
}

// The inputs, "-" and pipes copied first as for a single blend.
struct Inputs {
    varnelith::BlendInput inputs[2];
    StreamInput copies[2];
    ~Inputs() {
        for (const StreamInput& copy : copies)
            if (copy.stream != nullptr) CloseStreamInput(copy);
    }
};

// Opens the operands as inputs (skipping skip, the stream of --each); an exit code, or 0.
int OpenInputs(const wchar_t* const operands[2], int skip, Inputs* opened) {
    for (int k = 0; k < 2; ++k) {
        opened->inputs[k] = {operands[k], nullptr};
        opened->copies[k] = {};
        if (k == skip) continue;
        const char* role = k == 0 ? "imagefile1" : "imagefile2";
        const int status = k == 0 ? BLEND_ERR_IMAGE1 : BLEND_ERR_IMAGE2;
        if (IsStandardStream(operands[k])) {
            if (const int closed = ClosedAtStart(stdin); closed != 0 || IsTerminal(stdin)) {
                ReportStandardInputFailure(role, closed);
                return status;
            }
            opened->copies[k] = OpenStandardInput();
        } else {
            char* name = varnelith::NarrowText(operands[k], varnelith::NarrowUse::kFileName);
            const bool pipe = name != nullptr && IsPipe(name);
            if (pipe) opened->copies[k] = OpenPipedInput(name);
            std::free(name);
            if (!pipe) continue;
        }
        if (opened->copies[k].stream == nullptr) {
            if (opened->copies[k].copyFailed)
                ReportTemporaryCopyFailure(role, operands[k], TemporaryFolder(), opened->copies[k].error);
            else
                ReportPipedInputFailure(role, operands[k], opened->copies[k].notOpened, opened->copies[k].error);
            return opened->copies[k].copyFailed && FileSystemRefused(opened->copies[k].error) ? BLEND_ERR_OUTPUT : status;
        }
        opened->inputs[k] = {nullptr, opened->copies[k].stream};
    }
    return 0;
}

std::wstring Widened(const std::string& text) { return std::wstring(text.begin(), text.end()); }

struct Held {
    std::FILE* files[2] = {nullptr, nullptr};
    ~Held() {
        for (std::FILE* file : files)
            if (file != nullptr) std::fclose(file);
    }
};

void WarnOfAlpha(const ToolReaders& readers, const wchar_t* const operands[2]) {
    for (int k = 0; k < 2; ++k)
        if (readers.AlphaIgnored(k)) WarnOfIgnoredAlpha(k == 0 ? "imagefile1" : "imagefile2", operands[k]);
}

}  // namespace

bool ReadFramePattern(const wchar_t* text, FramePattern* pattern) {
    *pattern = FramePattern{};
    bool found = false;
    std::wstring* part = &pattern->before;
    for (const wchar_t* p = text; *p != L'\0'; ++p) {
        if (*p != L'%') {
            *part += *p;
            continue;
        }
        if (p[1] == L'%') {
            *part += L'%';
            ++p;
            continue;
        }
        const wchar_t* q = p + 1;
        int width = 0;
        if (*q == L'0') {
            ++q;
            if (*q < L'1' || *q > L'9') return false;
            width = *q++ - L'0';
        }
        if (*q != L'd' || found) return false;
        found = true;
        pattern->width = width;
        part = &pattern->after;
        p = q;
    }
    return found;
}

std::wstring FrameName(const FramePattern& pattern, long number) {
    wchar_t digits[32];
    std::swprintf(digits, sizeof digits / sizeof digits[0], L"%0*ld", pattern.width, number);
    return pattern.before + digits + pattern.after;
}

int BlendFrames(const Invocation& invocation, int threads) {
    const wchar_t* const* operands = invocation.operands;
    FramePattern pattern;
    if (!ReadFramePattern(operands[2], &pattern)) {
        Invocation usage{};
        usage.problem = "the frames' name needs one %d or %03d for the frame number (and %% for a %)";
        usage.culprit = operands[2];
        ReportUsageError(usage);
        return kUsageExit;
    }
    const long n = invocation.frames;
    const std::wstring firstName = FrameName(pattern, 0);
    const OutputChoice choice = ChooseOutputForm(invocation.format, firstName.c_str());
    if (const int refused = CheckOutputChoice(choice, invocation, firstName.c_str()); refused != 0) return refused;
    Inputs opened;
    if (const int status = OpenInputs(operands, -1, &opened); status != 0) return status;

    varnelith::BlendOptions options;
    options.threads = threads;
    ToolReaders readers(invocation.memoryLimit);
    Held held;
    for (int k = 0; k < 2; ++k) {
        const Holding holding = HoldDecoded(opened.inputs[k], readers, k, invocation.memoryLimit);
        if (const int status = ReportHolding(holding, invocation.memoryLimit, k, operands[k]); status != 0) return status;
        held.files[k] = holding.file;
        if (held.files[k] == nullptr) break;  // the blend of the inputs themselves says why
    }
    for (long k = 0; k < n; ++k) {
        const std::string ratioText = FrameRatioText(k, n);
        const std::wstring ratioWide = Widened(ratioText), name = FrameName(pattern, k);
        const wchar_t* frameOperands[kOperandCount] = {operands[0], operands[1], ratioWide.c_str(), name.c_str()};
        const std::unique_ptr<varnelith::PictureSink> sink = MakeOutputSink(choice.form, invocation);
        options.sink = sink.get();
        varnelith::BlendResult result{};
        if (held.files[0] == nullptr || held.files[1] == nullptr) {
            // The inputs themselves say why they could not be held.
            options.readers = &readers;
            result = varnelith::BlendFiles(opened.inputs[0], opened.inputs[1], {name.c_str(), nullptr},
                                           varnelith::ParseRatio(ratioText.c_str()), options);
            if (result.status == BLEND_SUCCESS) {
                ReportNoMemory();
                return BLEND_ERR_MEMORY;
            }
        } else {
            result = varnelith::BlendFiles({nullptr, held.files[0]}, {nullptr, held.files[1]}, {name.c_str(), nullptr},
                                           varnelith::ParseRatio(ratioText.c_str()), options);
        }
        if (result.status != BLEND_SUCCESS) {
            ShowFrameProgress(k, n, true);
            ReportBlendFailure(result, frameOperands);
            return result.status;
        }
        if (k == 0) WarnOfOutputName(choice, name.c_str());
        ShowFrameProgress(k + 1, n, k + 1 == n);
    }
    WarnOfAlpha(readers, operands);
    return 0;
}

int BlendEach(const Invocation& invocation, float ratio, int threads) {
    const wchar_t* const* operands = invocation.operands;
    const int stream = IsStandardStream(operands[0]) ? 0 : 1, other = 1 - stream;
    const char* streamRole = stream == 0 ? "imagefile1" : "imagefile2";
    const wchar_t* outputfile = operands[3];
    const bool toStream = IsStandardStream(outputfile);
    FramePattern pattern;
    if (!toStream && !ReadFramePattern(outputfile, &pattern)) {
        Invocation usage{};
        usage.problem = "with --each, outputfile is - or a name with one %d or %03d for the frame number";
        usage.culprit = outputfile;
        ReportUsageError(usage);
        return kUsageExit;
    }
    const std::wstring firstName = toStream ? std::wstring(L"-") : FrameName(pattern, 0);
    const OutputChoice choice = ChooseOutputForm(invocation.format, firstName.c_str());
    if (const int refused = CheckOutputChoice(choice, invocation, firstName.c_str()); refused != 0) return refused;
    if (const int closed = ClosedAtStart(stdin); closed != 0 || IsTerminal(stdin)) {
        ReportStandardInputFailure(streamRole, closed);
        return stream == 0 ? BLEND_ERR_IMAGE1 : BLEND_ERR_IMAGE2;
    }
    if (toStream) {
        if (const int closed = ClosedAtStart(stdout); closed != 0 || IsTerminal(stdout)) {
            ReportStandardOutputFailure(closed);
            return BLEND_ERR_OUTPUT;
        }
        UseBinaryMode(stdout);
    }
    UseBinaryMode(stdin);
    Inputs opened;
    if (const int status = OpenInputs(operands, stream, &opened); status != 0) return status;
    ToolReaders readers(invocation.memoryLimit);
    Held held;
    const Holding holding = HoldDecoded(opened.inputs[other], readers, other, invocation.memoryLimit);
    if (const int status = ReportHolding(holding, invocation.memoryLimit, other, operands[other]); status != 0)
        return status;
    held.files[other] = holding.file;
    held.files[stream] = MemoryFile();
    if (held.files[stream] == nullptr) {
        ReportNoMemory();
        return BLEND_ERR_MEMORY;
    }
    varnelith::BlendOptions options;
    options.threads = threads;
    for (long number = 0;; ++number) {
        int status = 0;
        const FrameRead read = ReadFrame(stdin, held.files[stream], number, stream, invocation.memoryLimit, &status);
        if (read == FrameRead::kFailed) return status;
        if (read == FrameRead::kEnd) break;
        const std::wstring name = toStream ? std::wstring(L"-") : FrameName(pattern, number);
        const varnelith::BlendOutput output = toStream ? varnelith::BlendOutput{nullptr, stdout}
                                                       : varnelith::BlendOutput{name.c_str(), nullptr};
        const std::unique_ptr<varnelith::PictureSink> sink = MakeOutputSink(choice.form, invocation);
        options.sink = sink.get();
        varnelith::BlendInput inputs[2];
        inputs[stream] = {nullptr, held.files[stream]};
        inputs[other] = held.files[other] != nullptr ? varnelith::BlendInput{nullptr, held.files[other]} : opened.inputs[other];
        // An input that could not be held is read (and its failure told) by the blend itself.
        options.readers = held.files[other] != nullptr ? nullptr : &readers;
        const varnelith::BlendResult result = varnelith::BlendFiles(inputs[0], inputs[1], output, ratio, options);
        if (result.status == BLEND_SUCCESS && held.files[other] == nullptr) {
            ReportNoMemory();
            return BLEND_ERR_MEMORY;
        }
        if (result.status != BLEND_SUCCESS) {
            const wchar_t* frameOperands[kOperandCount] = {operands[0], operands[1], operands[2], name.c_str()};
            ReportBlendFailure(result, frameOperands);
            if (result.argument == (stream == 0 ? varnelith::BlendArgument::kImagefile1 : varnelith::BlendArgument::kImagefile2))
                ReportFailedFrame(number);
            return result.status;
        }
    }
    if (std::fflush(stdout) != 0) {
        ReportStandardOutputFailure(errno != 0 ? errno : EIO);
        return BLEND_ERR_OUTPUT;
    }
    const wchar_t* names[2] = {operands[0], operands[1]};
    if (readers.AlphaIgnored(other)) WarnOfIgnoredAlpha(other == 0 ? "imagefile1" : "imagefile2", names[other]);
    return 0;
}

}  // namespace quorvantile
